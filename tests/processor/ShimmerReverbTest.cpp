#include "processor/ShimmerReverb.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

// The shimmer reverb driven with real signals at 48 kHz: its geometry, the silence before the
// first echo, the decay time in the full band and below the crossover, the shimmer's climb pass
// after pass, sleeping, stopping and waking, the pass-through while off, bad settings and bad
// samples, and the audio thread's heap.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using fx::test::allFinite;
using fx::test::impulse;
using fx::test::largestDifference;
using fx::test::noise;
using fx::test::spectralCentroidHz;
using fx::test::spectralPeak;
using fx::test::StereoSignal;

std::unique_ptr<ShimmerReverb> makeReverb (const ShimmerReverb::Settings& settings, double sampleRate = rate)
{
    auto reverb = std::make_unique<ShimmerReverb>();
    reverb->setSettings (settings);
    reverb->prepare (sampleRate);
    return reverb;
}

/** A reverb of the network alone: no shimmer, no damping, the layer signal fully sent. */
ShimmerReverb::Settings plainNetwork()
{
    ShimmerReverb::Settings s;
    s.shimmer = 0.0f;
    s.damping = 0.0f;
    s.mix = 100.0f;
    s.dryMix = 0.0f;
    s.preDelayMs = 0.0f;
    return s;
}

/** Runs wet (and an optional dry pair, else silence as the chain would give) through the reverb
    in blocks; returns the wet pair after it. */
StereoSignal run (ShimmerReverb& reverb, const StereoSignal& wet, const StereoSignal* dry = nullptr, int block = blockSize)
{
    StereoSignal out = wet;
    const StereoSignal silentDry (wet.size());
    fx::test::processWetAndDryInBlocks (reverb, out, dry != nullptr ? *dry : silentDry, block);
    return out;
}

/** A Hann-shaped sine burst in both channels. */
StereoSignal toneBurst (int length, double hz, double seconds, float amplitude)
{
    StereoSignal s (length);
    const int burst = std::min (length, (int) (seconds * rate));

    for (int k = 0; k < burst; ++k)
    {
        const double envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * k / burst);
        const auto v = (float) (amplitude * envelope * std::sin (juce::MathConstants<double>::twoPi * hz * k / rate));
        s.left[(size_t) k] = s.right[(size_t) k] = v;
    }

    return s;
}

/** The reverb's part of an impulse response: the output less the direct (dry-gain) sample. */
std::vector<float> reverbPart (const StereoSignal& out, double directGain, int channel)
{
    auto part = channel == 0 ? out.left : out.right;
    part[0] -= (float) directGain;
    return part;
}

/** Reverberation time from the Schroeder backward integral, fitted between -5 and -35 dB. */
double reverberationSeconds (const std::vector<float>& response)
{
    std::vector<double> energy (response.size());
    double sum = 0.0;

    for (size_t k = response.size(); k-- > 0;)
    {
        sum += (double) response[k] * response[k];
        energy[k] = sum;
    }

    const auto firstBelow = [&] (double dB)
    {
        const double threshold = energy[0] * std::pow (10.0, dB / 10.0);
        const auto found = std::find_if (energy.begin(), energy.end(), [threshold] (double e) { return e < threshold; });
        return (double) std::distance (energy.begin(), found);
    };

    const double start = firstBelow (-5.0), end = firstBelow (-35.0);
    return 2.0 * (end - start) / rate;
}

/** Two cascaded second-order Butterworth sections (24 dB per octave). */
std::vector<float> bandLimited (std::vector<float> x, bool lowPass, double hz)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter filter;
        filter.setCoefficients (lowPass ? juce::IIRCoefficients::makeLowPass (rate, hz)
                                        : juce::IIRCoefficients::makeHighPass (rate, hz));
        filter.processSamples (x.data(), (int) x.size());
    }

    return x;
}

/** The energy-weighted mean time of a band around hz (Goertzel over 20 ms frames). */
double bandCentroidSeconds (const std::vector<float>& x, double hz)
{
    constexpr int frame = 960;
    const double coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * hz / rate);
    double weighted = 0.0, total = 0.0;

    for (int start = 0; start + frame <= (int) x.size(); start += frame)
    {
        double s1 = 0.0, s2 = 0.0;

        for (int k = 0; k < frame; ++k)
        {
            const double s0 = x[(size_t) (start + k)] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        weighted += power * (start + 0.5 * frame) / rate;
        total += power;
    }

    return weighted / total;
}

} // namespace

//==============================================================================
TEST (ShimmerReverb, GeometryFollowsTheSampleRate)
{
    const auto reverb = makeReverb ({});
    const int lengths[] { 1163, 1433, 1697, 2003, 2309, 2609, 2939, 3307 };
    const int buffers[] { 4096, 4096, 4096, 4096, 8192, 8192, 8192, 8192 };

    for (int j = 0; j < ShimmerReverb::lineCount; ++j)
    {
        SCOPED_TRACE (j);
        EXPECT_EQ (reverb->getBaseLineLength (j), lengths[j]);
        EXPECT_EQ (reverb->getLineBufferLength (j), buffers[j]);
    }

    EXPECT_FLOAT_EQ (reverb->getLineModulationDepth(), 3.0f);
    EXPECT_EQ (reverb->getPreDelayRingFrames(), 9604);
    EXPECT_EQ (reverb->getPreDelayFrames(), 960);
    EXPECT_EQ (reverb->getFirstShifter().getWindowSamples(), 3840.0f);

    EXPECT_EQ (makeReverb ({}, 44100.0)->getBaseLineLength (0), 1063);
    EXPECT_EQ (makeReverb ({}, 0.0)->getBaseLineLength (0), 1063); // no rate: 44.1 kHz
}

TEST (ShimmerReverb, SettingsBecomeGainsAndTargets)
{
    struct Row
    {
        const char* what;
        void (*change) (ShimmerReverb::Settings&);
        double layerDry, layerSend, sizeFactor, feedbackGain;
        int preDelayFrames;
    };

    const Row rows[] {
        { "defaults", [] (ShimmerReverb::Settings&) {}, 0.8910065, 0.5901876, 1.1, 0.2975, 960 },
        { "mix 100 removes the dry layer signal", [] (ShimmerReverb::Settings& s) { s.mix = 100.0f; }, 0.0, 1.3, 1.1, 0.2975, 960 },
        { "size 0", [] (ShimmerReverb::Settings& s) { s.size = 0.0f; }, 0.8910065, 0.5901876, 0.35, 0.2975, 960 },
        { "size 100", [] (ShimmerReverb::Settings& s) { s.size = 100.0f; }, 0.8910065, 0.5901876, 1.85, 0.2975, 960 },
        { "decay 16 halves the shimmer", [] (ShimmerReverb::Settings& s) { s.decaySeconds = 16.0f; }, 0.8910065, 0.5901876, 1.1, 0.14875, 960 },
        { "pre-delay 200 ms fits the ring", [] (ShimmerReverb::Settings& s) { s.preDelayMs = 200.0f; }, 0.8910065, 0.5901876, 1.1, 0.2975, 9600 },
        { "-12 +12 with 3 voices", [] (ShimmerReverb::Settings& s) { s.pitchIndex = 6; s.voiceCount = 3; }, 0.8910065, 0.5901876, 1.1, 0.2975 * 0.196 * 0.905, 960 },
        { "off: dry through, no send", [] (ShimmerReverb::Settings& s) { s.on = false; }, 1.0, 0.0, 1.1, 0.2975, 960 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ShimmerReverb::Settings settings;
        row.change (settings);
        const auto reverb = makeReverb (settings);
        EXPECT_NEAR (reverb->getLayerDryGain(), row.layerDry, 1e-6);
        EXPECT_NEAR (reverb->getLayerSendGain(), row.layerSend, 1e-6);
        EXPECT_NEAR (reverb->getSizeFactor(), row.sizeFactor, 1e-9);
        EXPECT_NEAR (reverb->getShimmerFeedbackGainTarget(), row.feedbackGain, 1e-6);
        EXPECT_EQ (reverb->getPreDelayFrames(), row.preDelayFrames);
    }
}

TEST (ShimmerReverb, TakesTheChainSnapshotFieldByField)
{
    FxSettings fx;
    fx.reverbOn = false;
    fx.space = 11.0f;
    fx.dryReverbMix = 12.0f;
    fx.reverbPreDelay = 13.0f;
    fx.reverbDecay = 14.0f;
    fx.reverbDamping = 15.0f;
    fx.reverbSize = 16.0f;
    fx.reverbWidth = 17.0f;
    fx.reverbShimmer = 18.0f;
    fx.shimmerPitchIndex = 5;
    fx.shimmerChorus = 19.0f;
    fx.shimmerTimbre = 20.0f;
    fx.shimmerFilter = 21.0f;
    fx.reverbLow = 0.5f;
    fx.reverbLowXover = 300.0f;
    fx.shimmerVoiceCount = 3;
    fx.shimmerLowCut = 400.0f;
    fx.shimmerHighCut = 5000.0f;
    fx.shimmerStereo = 22.0f;
    fx.shimmerOut = 23.0f;

    ShimmerReverb reverb;
    reverb.applySettings (fx);
    const auto& s = reverb.getSettings();

    EXPECT_FALSE (s.on);
    const float got[] { s.mix, s.dryMix, s.preDelayMs, s.decaySeconds, s.damping, s.size, s.width, s.shimmer,
                        s.chorus, s.timbre, s.filter, s.lowFactor, s.crossoverHz, s.lowCutHz, s.highCutHz,
                        s.stereo, s.out };
    const float want[] { 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0.5f, 300, 400, 5000, 22, 23 };

    for (size_t k = 0; k < std::size (want); ++k)
        EXPECT_EQ (got[k], want[k]) << "field " << k;

    EXPECT_EQ (s.pitchIndex, 5);
    EXPECT_EQ (s.voiceCount, 3);
}

//==============================================================================
TEST (ShimmerReverb, NothingArrivesBeforeThePreDelayAndTheShortestLine)
{
    struct Row { float preDelayMs, size; };
    const Row rows[] { { 0.0f, 50.0f }, { 20.0f, 50.0f }, { 200.0f, 0.0f }, { 50.0f, 100.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "pre-delay " << row.preDelayMs << " ms, size " << row.size);
        auto settings = plainNetwork();
        settings.preDelayMs = row.preDelayMs;
        settings.size = row.size;
        settings.shimmer = 35.0f; // the shimmer path cannot shortcut the network either
        settings.out = 100.0f;
        const auto reverb = makeReverb (settings);

        const auto out = run (*reverb, impulse (24000));
        const auto left = reverbPart (out, reverb->getLayerDryGain(), 0);
        const auto right = reverbPart (out, reverb->getLayerDryGain(), 1);

        const double shortestLine = reverb->getBaseLineLength (0) * reverb->getSizeFactor();
        const double depth = reverb->getLineModulationDepth();
        const int firstPossible = reverb->getPreDelayFrames() + (int) std::floor (shortestLine - depth);
        const auto isSilent = [] (float v) { return v == 0.0f; };

        EXPECT_TRUE (std::all_of (left.begin(), left.begin() + firstPossible, isSilent));
        EXPECT_TRUE (std::all_of (right.begin(), right.begin() + firstPossible, isSilent));

        // ... and the first echo comes right then.
        const int window = (int) (2.0 * depth) + 4;
        const auto firstEcho = std::max_element (left.begin() + firstPossible, left.begin() + firstPossible + window,
                                                 [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_GT (std::abs (*firstEcho), 1e-3f);
    }
}

TEST (ShimmerReverb, DecaysInTheReverbDecayTime)
{
    // Below the crossover the network decays in Reverb Low Decay times the decay.
    enum class Band { full, low, high };
    struct Row { float decaySeconds, lowFactor, size; Band band; double expectSeconds; };
    const Row rows[] {
        { 1.0f, 1.0f, 50.0f, Band::full, 1.0 },
        { 4.0f, 1.0f, 50.0f, Band::full, 4.0 },
        { 4.0f, 1.0f, 100.0f, Band::full, 4.0 },
        { 10.0f, 1.0f, 0.0f, Band::full, 10.0 },
        { 4.0f, 0.5f, 50.0f, Band::low, 2.0 },
        { 4.0f, 0.5f, 50.0f, Band::high, 4.0 },
        { 2.0f, 2.0f, 50.0f, Band::low, 4.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "decay " << row.decaySeconds << " s, low " << row.lowFactor
                                         << ", size " << row.size << ", band " << (int) row.band);
        auto settings = plainNetwork();
        settings.decaySeconds = row.decaySeconds;
        settings.lowFactor = row.lowFactor;
        settings.size = row.size;
        settings.crossoverHz = 200.0f;
        const auto reverb = makeReverb (settings);

        const int length = (int) ((1.6 * row.expectSeconds + 0.3) * rate);
        auto response = reverbPart (run (*reverb, impulse (length), nullptr, 4096), reverb->getLayerDryGain(), 0);

        if (row.band == Band::low)
            response = bandLimited (std::move (response), true, 50.0);
        else if (row.band == Band::high)
            response = bandLimited (std::move (response), false, 2000.0);

        EXPECT_NEAR (reverberationSeconds (response), row.expectSeconds, 0.08 * row.expectSeconds);
    }
}

TEST (ShimmerReverb, ShimmerClimbsByItsPitchRatioEveryPass)
{
    // A tone burst: each pass through the shifter comes back ratio times higher, and later.
    struct Row { int pitchIndex; double toneHz; std::vector<double> ratios; };
    const double fifth = std::pow (2.0, 7.0 / 12.0);
    const Row rows[] {
        { 2, 300.0, { 2.0 } },
        { 1, 300.0, { fifth } },
        { 3, 200.0, { 2.0 * fifth } },
        { 4, 150.0, { 4.0 } },
        { 0, 1600.0, { 0.5 } },
        { 5, 250.0, { 2.0, 2.0 * fifth } }, // "+12 +19": both climb at once
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "pitch index " << row.pitchIndex);
        auto settings = plainNetwork();
        settings.pitchIndex = row.pitchIndex;
        settings.shimmer = 100.0f;
        settings.decaySeconds = 2.0f;
        const auto reverb = makeReverb (settings);

        const int length = (int) (3.0 * rate);
        const auto response = run (*reverb, toneBurst (length, row.toneHz, 0.5, 0.5f)).left;
        // The network's dense modes colour the burst's band by a few tenths of a per cent, far
        // less than the semitone that separates neighbouring intervals.
        const double tolerance = 0.01;
        const auto fundamental = spectralPeak (response, 0, 0.97 * row.toneHz, 1.03 * row.toneHz, rate);
        EXPECT_NEAR (spectralCentroidHz (response, 0, 0.97 * row.toneHz, 1.03 * row.toneHz, rate), row.toneHz, tolerance * row.toneHz);

        for (const double ratio : row.ratios)
        {
            const int passes = row.ratios.size() == 1 ? 2 : 1;
            double previousHz = row.toneHz;
            double previousCentroid = bandCentroidSeconds (response, row.toneHz);

            for (int pass = 1; pass <= passes; ++pass)
            {
                SCOPED_TRACE (testing::Message() << "ratio " << ratio << ", pass " << pass);
                const double expectHz = previousHz * ratio;
                const auto peak = spectralPeak (response, 0, 0.97 * expectHz, 1.03 * expectHz, rate);
                EXPECT_NEAR (spectralCentroidHz (response, 0, 0.97 * expectHz, 1.03 * expectHz, rate), expectHz, tolerance * expectHz);
                EXPECT_GT (peak.magnitude, 1e-3 * fundamental.magnitude);

                const double centroid = bandCentroidSeconds (response, expectHz);
                EXPECT_GT (centroid, previousCentroid);
                previousHz = expectHz;
                previousCentroid = centroid;
            }
        }
    }
}

//==============================================================================
TEST (ShimmerReverb, SleepsOnSilenceAndWakesOnNewInput)
{
    struct Row { const char* what; float decaySeconds, shimmer; double sleepsWithinSeconds; };
    const Row rows[] { { "short plain tail", 1.0f, 0.0f, 4.0 }, { "default shimmer tail", 4.0f, 35.0f, 14.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ShimmerReverb::Settings settings;
        settings.decaySeconds = row.decaySeconds;
        settings.shimmer = row.shimmer;
        const auto reverb = makeReverb (settings);

        StereoSignal burst = noise (blockSize, 0.5f, 7);
        run (*reverb, burst);
        ASSERT_FALSE (reverb->isAsleep());

        int silentBlocks = 0;
        const int limit = (int) (row.sleepsWithinSeconds * rate / blockSize);

        while (! reverb->isAsleep() && silentBlocks < limit)
        {
            run (*reverb, StereoSignal (blockSize));
            ++silentBlocks;
        }

        ASSERT_TRUE (reverb->isAsleep()) << "still awake after " << row.sleepsWithinSeconds << " s";
        // The hold time after the tail fell below the threshold.
        EXPECT_GE (silentBlocks * blockSize, reverb->getHoldSamples());

        // Asleep: the network is not run; input at or below the silence threshold passes at
        // the dry gains and does not wake it.
        StereoSignal wet (blockSize), dry (blockSize);
        wet.right[20] = -5e-8f;
        dry.left[10] = 5e-8f;
        const auto asleep = run (*reverb, wet, &dry);
        EXPECT_EQ (asleep.right[20], -5e-8f);
        EXPECT_EQ (asleep.left[10], 5e-8f * (float) std::cos (0.15 * juce::MathConstants<double>::pi));
        EXPECT_EQ (asleep.left[11], 0.0f);
        EXPECT_TRUE (reverb->isAsleep());

        // New input wakes it at once and the reverb answers after its pre-delay and first line.
        const auto woken = run (*reverb, impulse (12000));
        EXPECT_FALSE (reverb->isAsleep());
        const auto tail = reverbPart (woken, reverb->getLayerDryGain(), 0);
        const int firstEcho = reverb->getPreDelayFrames() + (int) (reverb->getBaseLineLength (0) * reverb->getSizeFactor()) + 1;
        float energy = 0.0f;

        for (int k = firstEcho - 8; k < 12000; ++k)
            energy += tail[(size_t) k] * tail[(size_t) k];

        EXPECT_GT (energy, 1e-4f);
        // Before it only the remains of the old tail, below the silence threshold.
        EXPECT_TRUE (std::all_of (tail.begin(), tail.begin() + firstEcho - 8, [] (float v) { return std::abs (v) < 1e-6f; }));
    }
}

TEST (ShimmerReverb, SwitchedOffItFadesOutThenStopsAndRestartsSilent)
{
    auto settings = plainNetwork();
    settings.decaySeconds = 1.0f;
    settings.dryMix = 40.0f;
    const auto reverb = makeReverb (settings);

    // A ringing tail, then the switch.
    run (*reverb, noise ((int) rate, 0.3f, 3));
    settings.on = false;
    reverb->setSettings (settings);

    const auto wet = noise (blockSize, 0.2f, 4), dry = noise (blockSize, 0.2f, 5);
    int blocks = 0;

    // While the input is silent the tail dies out and three silent blocks stop the network.
    while (! reverb->isStopped() && blocks < (int) (4.0 * rate / blockSize))
    {
        run (*reverb, StereoSignal (blockSize));
        ++blocks;
    }

    ASSERT_TRUE (reverb->isStopped());
    EXPECT_GT (blocks, 3); // the tail rang on after the switch

    // Stopped: exactly wet + dry, whatever comes in.
    const auto out = run (*reverb, wet, &dry);

    for (int k = 0; k < blockSize; ++k)
    {
        ASSERT_EQ (out.left[(size_t) k], wet.left[(size_t) k] + dry.left[(size_t) k]) << k;
        ASSERT_EQ (out.right[(size_t) k], wet.right[(size_t) k] + dry.right[(size_t) k]) << k;
    }

    EXPECT_TRUE (reverb->isStopped());

    // On again: the old tail is gone, the network starts from silence.
    settings.on = true;
    reverb->setSettings (settings);
    // (Sample 0 is the direct sound, whose gain has just begun to glide from the off state's 1.)
    const auto restarted = run (*reverb, impulse (1000)).left;
    EXPECT_NEAR (restarted[0], 1.0f, 0.01f);
    EXPECT_TRUE (std::all_of (restarted.begin() + 1, restarted.end(), [] (float v) { return std::abs (v) < 1e-6f; }));
    EXPECT_FALSE (reverb->isStopped());
}

TEST (ShimmerReverb, OffPassesWetPlusDryOnceItsGainsHaveSettled)
{
    // Off while the input keeps playing: the sends glide to zero and the dry gains to one.
    ShimmerReverb::Settings settings;
    settings.dryMix = 60.0f;
    const auto reverb = makeReverb (settings);

    const int length = (int) (4.0 * rate);
    const auto wet = noise (length, 0.3f, 11), dry = noise (length, 0.3f, 12);
    const int switchAt = 94 * blockSize; // about 1 s in
    StereoSignal out = wet;

    for (int start = 0; start < length; start += blockSize)
    {
        if (start == switchAt)
        {
            settings.on = false;
            reverb->setSettings (settings);
        }

        reverb->process (out.left.data() + start, out.right.data() + start, dry.left.data() + start,
                         dry.right.data() + start, blockSize);
    }

    // Just after the switch the tail is still audible ...
    float tailDifference = 0.0f;

    for (int k = switchAt; k < switchAt + blockSize; ++k)
        tailDifference = std::max (tailDifference, std::abs (out.left[(size_t) k] - wet.left[(size_t) k] - dry.left[(size_t) k]));

    EXPECT_GT (tailDifference, 1e-3f);

    // ... two seconds later the output is wet + dry sample for sample.
    for (int k = switchAt + (int) (2.0 * rate); k < length; ++k)
    {
        ASSERT_EQ (out.left[(size_t) k], wet.left[(size_t) k] + dry.left[(size_t) k]) << k;
        ASSERT_EQ (out.right[(size_t) k], wet.right[(size_t) k] + dry.right[(size_t) k]) << k;
    }
}

//==============================================================================
TEST (ShimmerReverb, NonFiniteSettingsFallBackToDefaults)
{
    // A non-finite control behaves exactly like its default; a huge one like its limit.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct Row
    {
        const char* what;
        void (*bad) (ShimmerReverb::Settings&);
        void (*same) (ShimmerReverb::Settings&);
    };

    const Row rows[] {
        { "NaN pre-delay and size", [] (ShimmerReverb::Settings& s) { s.preDelayMs = nan; s.size = nan; },
          [] (ShimmerReverb::Settings&) {} },
        { "infinite pre-delay and size", [] (ShimmerReverb::Settings& s) { s.preDelayMs = inf; s.size = -inf; },
          [] (ShimmerReverb::Settings&) {} },
        { "huge pre-delay and size", [] (ShimmerReverb::Settings& s) { s.preDelayMs = 1e30f; s.size = 1e30f; },
          [] (ShimmerReverb::Settings& s) { s.preDelayMs = 200.0f; s.size = 100.0f; } },
        { "negative pre-delay", [] (ShimmerReverb::Settings& s) { s.preDelayMs = -1e30f; },
          [] (ShimmerReverb::Settings& s) { s.preDelayMs = 0.0f; } },
        { "every other control NaN", [] (ShimmerReverb::Settings& s)
          {
              s.mix = s.dryMix = s.decaySeconds = s.damping = s.width = s.shimmer = s.chorus = s.timbre = s.filter = nan;
              s.lowFactor = s.crossoverHz = s.lowCutHz = s.highCutHz = s.stereo = s.out = nan;
          },
          [] (ShimmerReverb::Settings&) {} },
        { "infinite decay and shimmer", [] (ShimmerReverb::Settings& s) { s.decaySeconds = inf; s.shimmer = inf; s.timbre = -inf; },
          [] (ShimmerReverb::Settings&) {} },
    };

    const auto input = noise ((int) (0.5 * rate), 0.3f, 21);
    const auto dry = noise ((int) (0.5 * rate), 0.3f, 22);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ShimmerReverb::Settings bad, same;
        row.bad (bad);
        row.same (same);
        const auto badReverb = makeReverb (bad);
        const auto sameReverb = makeReverb (same);
        EXPECT_GE (badReverb->getPreDelayFrames(), 0);
        EXPECT_LT (badReverb->getPreDelayFrames(), badReverb->getPreDelayRingFrames());

        const auto got = run (*badReverb, input, &dry);
        const auto want = run (*sameReverb, input, &dry);
        ASSERT_TRUE (allFinite (got));
        EXPECT_EQ (largestDifference (got.left, want.left), 0.0f);
        EXPECT_EQ (largestDifference (got.right, want.right), 0.0f);
    }
}

TEST (ShimmerReverb, NonFiniteSamplesAreTakenAsSilence)
{
    // Both reverbs hear the same music; one also gets NaN and infinities (in both pairs and in
    // the Shimmer Out stream) where the other gets zeros. Nothing of them may reach the state.
    ShimmerReverb::Settings settings;
    settings.stereo = 50.0f;
    settings.out = 40.0f;
    const auto poisoned = makeReverb (settings);
    const auto clean = makeReverb (settings);

    const int length = (int) (1.0 * rate);
    auto wet = noise (length, 0.3f, 31), dry = noise (length, 0.3f, 32);
    auto badWet = wet, badDry = dry;
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };

    for (int k = 100; k < 3000; k += 97)
    {
        const float v = bad[(size_t) k % 3];
        badWet.left[(size_t) k] = badDry.right[(size_t) k] = badWet.right[(size_t) k + 1] = badDry.left[(size_t) k + 2] = v;
        wet.left[(size_t) k] = dry.right[(size_t) k] = wet.right[(size_t) k + 1] = dry.left[(size_t) k + 2] = 0.0f;
    }

    std::vector<float> badStream ((size_t) blockSize, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> zeroStream ((size_t) blockSize, 0.0f);

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);

        if (start < 4096)
        {
            poisoned->setShimmerOutStream (badStream.data());
            clean->setShimmerOutStream (zeroStream.data());
        }

        poisoned->process (badWet.left.data() + start, badWet.right.data() + start, badDry.left.data() + start,
                           badDry.right.data() + start, n);
        clean->process (wet.left.data() + start, wet.right.data() + start, dry.left.data() + start,
                        dry.right.data() + start, n);
    }

    ASSERT_TRUE (allFinite (badWet));
    EXPECT_EQ (largestDifference (badWet.left, wet.left), 0.0f);
    EXPECT_EQ (largestDifference (badWet.right, wet.right), 0.0f);
}

TEST (ShimmerReverb, ProcessAllocatesNothing)
{
    // The costliest layout (stereo shimmer, two ratios, four grains, chorus, low band, Shimmer
    // Out stream) and every setting change the chain can make between blocks.
    ShimmerReverb::Settings settings;
    settings.pitchIndex = 5;
    settings.voiceCount = 4;
    settings.stereo = 100.0f;
    settings.chorus = 50.0f;
    settings.out = 50.0f;
    settings.lowFactor = 0.5f;
    const auto reverb = makeReverb (settings);

    auto wet = noise (blockSize, 0.3f, 41);
    const auto dry = noise (blockSize, 0.3f, 42);
    std::vector<float> stream ((size_t) blockSize, 30.0f);
    int64_t heapCalls = 0;

    for (int block = 0; block < 64; ++block)
    {
        settings.pitchIndex = block % 7;
        settings.voiceCount = 2 + block % 3;
        settings.stereo = (block / 8) % 2 == 0 ? 100.0f : 0.0f;
        settings.on = block % 16 < 12;
        settings.size = (float) (block % 5) * 25.0f;
        settings.damping = (float) (block % 4) * 30.0f;
        settings.highCutHz = 3000.0f + 500.0f * (float) (block % 9);

        fx::test::ScopedAllocationCount heap;
        reverb->setSettings (settings);

        if (block % 2 == 0)
            reverb->setShimmerOutStream (stream.data());

        reverb->process (wet.left.data(), wet.right.data(), dry.left.data(), dry.right.data(), blockSize);

        if (block == 40)
        {
            reverb->restart();
            reverb->resetLineModulationPhases();
        }

        heapCalls += heap.count() + heap.deallocationCount();
    }

    EXPECT_EQ (heapCalls, 0);
    EXPECT_TRUE (allFinite (wet));
}

//==============================================================================
// The network runs a block in chunks as long as its shortest line allows: with settled settings
// the output must not depend on how the host cuts the signal into blocks, down to the bit, at a
// rate whose lines allow only short chunks as well as at the usual ones.
TEST (ShimmerReverb, OutputDoesNotDependOnTheBlockSize)
{
    struct Row { double sampleRate; float size, stereo, out; int pitchIndex, voiceCount; bool stream; };
    const Row rows[] {
        { 48000.0, 50.0f, 0.0f, 0.0f, 2, 2, false },
        { 48000.0, 100.0f, 100.0f, 40.0f, 5, 4, true },   // both paths, two ratios, four grains
        { 8000.0, 0.0f, 60.0f, 20.0f, 6, 3, false },      // short lines: short chunks
        { 192000.0, 30.0f, 30.0f, 0.0f, 1, 2, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sampleRate);
        ShimmerReverb::Settings s;
        s.size = row.size;
        s.stereo = row.stereo;
        s.out = row.out;
        s.pitchIndex = row.pitchIndex;
        s.voiceCount = row.voiceCount;
        s.shimmer = 80.0f;
        s.lowFactor = 0.5f;   // the low band as well

        const int length = (int) (0.5 * row.sampleRate);
        const auto wet = noise (length, 0.5f, 21);
        const auto dry = noise (length, 0.3f, 22);
        std::vector<float> stream ((size_t) length);
        for (size_t k = 0; k < stream.size(); ++k)
            stream[k] = 50.0f + 50.0f * (float) std::sin (0.001 * (double) k);

        const auto runInBlocks = [&] (int block)
        {
            auto reverb = makeReverb (s, row.sampleRate);
            StereoSignal out = wet;

            for (int start = 0; start < length; start += block)
            {
                const int n = std::min (block, length - start);
                if (row.stream)
                    reverb->setShimmerOutStream (stream.data() + start);
                reverb->process (out.left.data() + start, out.right.data() + start, dry.left.data() + start,
                                 dry.right.data() + start, n);
            }

            return out;
        };

        const auto oneByOne = runInBlocks (1);
        ASSERT_TRUE (allFinite (oneByOne));

        for (int block : { 512, 77 })
        {
            const auto blocked = runInBlocks (block);
            EXPECT_EQ (blocked.left, oneByOne.left) << "block " << block;
            EXPECT_EQ (blocked.right, oneByOne.right) << "block " << block;
        }
    }
}
