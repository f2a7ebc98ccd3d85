/*
 * Plays synthetic tones of known partials through a spectral voice and measures the result one
 * frequency at a time. A rig renders on the calling thread and computes a frame whenever the voice
 * runs low, so no worker timing enters the result. The tests then compare amplitudes, peak
 * positions and level swings with figures worked out beforehand or with an unaffected run of the
 * same tone. Measurements of the sound start after the first second, because the controls fade in
 * over that time; the last test follows that fade frame by frame.
 */
#include "freeze/SpectralVoice.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double effectsRate = 48000.0;
constexpr int effectsBlock = 512;
constexpr double effectsTwoPi = 2.0 * 3.14159265358979323846;

struct Partial
{
    double hz;
    float amplitude;
};

// Each partial starts at phase zero and both channels are identical, so measuring the left one is
// enough and equal lists give equal samples. Nothing limits the sum; the lists used here add up to
// less than 1.
juce::AudioBuffer<float> partials (const std::vector<Partial>& list, double seconds)
{
    const int length = (int) (seconds * effectsRate);
    juce::AudioBuffer<float> b (2, length);
    for (int k = 0; k < length; ++k)
    {
        double v = 0.0;
        for (const auto& p : list)
            v += p.amplitude * std::sin (effectsTwoPi * p.hz * k / effectsRate);
        b.setSample (0, k, (float) v);
        b.setSample (1, k, (float) v);
    }
    return b;
}

/** Amplitude of one frequency in a Hann-windowed stretch of the left channel. */
double amplitudeAt (const juce::AudioBuffer<float>& b, int start, int length, double hz)
{
    double re = 0.0, im = 0.0, weight = 0.0;
    const float* x = b.getReadPointer (0) + start;
    for (int k = 0; k < length; ++k)
    {
        const double w = 0.5 - 0.5 * std::cos (effectsTwoPi * k / length);
        re += w * x[k] * std::cos (effectsTwoPi * hz * k / effectsRate);
        im += w * x[k] * std::sin (effectsTwoPi * hz * k / effectsRate);
        weight += w;
    }
    // A sine of amplitude A correlated with its own frequency gives A/2 times the window's sum, so
    // doubling and dividing by that sum reads back A. Squaring both parts removes the phase.
    return 2.0 * std::sqrt (re * re + im * im) / weight;
}

/** The frequency of the strongest component between low and high, in 0.5 Hz steps. */
double strongestBetween (const juce::AudioBuffer<float>& b, int start, int length, double low, double high)
{
    // Starting below zero lets the first candidate win even in silence, so the result is then
    // `low`.
    double best = low, bestAmplitude = -1.0;
    for (double hz = low; hz <= high; hz += 0.5)
        if (const double a = amplitudeAt (b, start, length, hz); a > bestAmplitude)
        {
            bestAmplitude = a;
            best = hz;
        }
    return best;
}

// The floor keeps a ratio of zero finite: it reads as -240 dB.
double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-12)); }

int at (double seconds) { return (int) (seconds * effectsRate); }

/** A stereo voice playing a source with its spectral controls, frames computed on this thread
    as the engine does without workers; `control` runs before every block. */
struct EffectRig : SpectralVoice
{
    using SpectralVoice::snapToHarmonic;

    EffectRig() { prepare (effectsRate, effectsBlock, &bank); }

    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& audio, double seconds,
                                   const std::function<void (int)>& control = {})
    {
        // The voice is given a pointer, so the rig keeps its own copy, which outlives the
        // temporary that callers pass in.
        source.makeCopyOf (audio);
        EXPECT_TRUE (setSource (&source, source.getNumSamples()));
        // Each run starts with the same two arguments, so a plain and an affected run differ only
        // in their tone and controls.
        EXPECT_TRUE (start (0.0, 0x5EED));

        const int length = at (seconds);
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        juce::AudioBuffer<float> block (2, effectsBlock);
        for (int k = 0; k < length; k += effectsBlock)
        {
            // Calling an empty std::function would throw, and most tests pass none.
            if (control)
                control (k);
            // The last block may be short: 2.5 s is 120000 samples, which is 234 full blocks and
            // one of 192.
            const int n = std::min (effectsBlock, length - k);
            block.clear();
            render (block, n, n);
            // At most one frame is computed per block. The lock is tried last, so it is taken only
            // when a frame is due and is released in the same branch.
            if (needsFrames (n, getFftSize() / 2) && tryLock())
            {
                // The bank is set while the lock is held and before the frame is computed.
                activeBank = &bank;
                renderFrame (true);
                unlock();
            }
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, k, block, c, 0, n);
        }
        return out;
    }

    /** Hz to the voice's bins and back. */
    [[nodiscard]] float bins (double hz) const { return (float) (hz * getFftSize() / effectsRate); }
    [[nodiscard]] double hertz (float bins) const { return bins * effectsRate / getFftSize(); }

    SpectralFftBank bank;
    juce::AudioBuffer<float> source;
};

const std::vector<Partial> harmonicTone { { 200.0, 0.4f }, { 400.0, 0.15f }, { 600.0, 0.12f }, { 800.0, 0.1f } };
} // namespace

TEST (SpectralEffects, StretchSpreadsAndSqueezesThePartialsAroundTheFundamental)
{
    struct Row { float stretch; double low, high, expected; };
    // The ratios are 2^0.25 = 1.1892 and 2^-0.25 = 0.8409, so the fourth harmonic goes to 200 x
    // 4^1.1892 = 1040 Hz or 200 x 4^0.8409 = 642 Hz. The third lands near 739 or 504 Hz, outside
    // both search ranges.
    for (const auto& row : { Row { 1.0f, 950.0, 1150.0, 1040.0 }, Row { -1.0f, 560.0, 720.0, 642.0 } })
    {
        SCOPED_TRACE (row.stretch);
        EffectRig rig;
        rig.setStretch (row.stretch);
        const auto out = rig.play (partials (harmonicTone, 3.0), 2.5);
        const int from = at (1.5), length = at (0.9);

        // The fourth harmonic moved to 200 x 4^ratio; the fundamental stays.
        EXPECT_NEAR (strongestBetween (out, from, length, row.low, row.high), row.expected, 6.0);
        EXPECT_NEAR (strongestBetween (out, from, length, 180.0, 220.0), 200.0, 2.0);
        // The old place must be nearly empty, so a copy added beside the original partial would
        // fail here.
        EXPECT_LT (amplitudeAt (out, from, length, 800.0), 0.2 * amplitudeAt (out, from, length, row.expected));
        EXPECT_NEAR (rig.getStretchRatio(), row.stretch > 0 ? 1.1892f : 0.8409f, 1.0e-3f);
    }
}

TEST (SpectralEffects, SnapPullsPartialsToTheHarmonicsAndWeakensThoseThatStayOff)
{
    // 610 Hz is 28.6 cents above the third harmonic of 200 Hz; 700 Hz lies half way between two.
    const std::vector<Partial> tone { { 200.0, 0.4f }, { 610.0, 0.1f }, { 700.0, 0.1f } };
    const int from = at (1.5), length = at (0.9);

    EffectRig plain;
    const auto dry = plain.play (partials (tone, 3.0), 2.5);
    EffectRig snapped;
    snapped.setSnap (1.0f);
    const auto wet = snapped.play (partials (tone, 3.0), 2.5);

    // This asks for the mapping directly, apart from the audio. It works in bins, hence the
    // conversion both ways.
    EXPECT_NEAR (snapped.hertz (snapped.snapToHarmonic (snapped.bins (610.0), 1.0f)), 605.0, 0.5);
    EXPECT_NEAR (snapped.hertz (snapped.snapToHarmonic (snapped.bins (700.0), 1.0f)), 700.0, 0.01);
    // The tolerance of 1.5 Hz is well under the 5 Hz shift, so an unmoved partial cannot pass.
    EXPECT_NEAR (strongestBetween (wet, from, length, 590.0, 625.0), 605.0, 1.5);
    EXPECT_NEAR (strongestBetween (dry, from, length, 590.0, 625.0), 610.0, 1.5);

    // Levels against the fundamental: about 10 dB lower at 605 Hz (s = 0.336), 30 dB at 700 Hz.
    const auto relative = [&] (const juce::AudioBuffer<float>& b, double hz)
    { return decibels (amplitudeAt (b, from, length, hz) / amplitudeAt (b, from, length, 200.0)); };
    // The expected drop is 30 dB times s: 30 x 0.336 = 10.1. At 700 Hz the full 30 dB applies.
    EXPECT_NEAR (relative (wet, 605.0) - relative (dry, 610.0), -10.1, 2.5);
    EXPECT_NEAR (relative (wet, 700.0) - relative (dry, 700.0), -30.0, 5.0);
    EXPECT_NEAR (strongestBetween (wet, from, length, 180.0, 220.0), 200.0, 1.0);
}

TEST (SpectralEffects, DarkenTiltsTheSpectrumDeepensOverThreeSecondsAndReleases)
{
    const std::vector<Partial> tone { { 200.0, 0.3f }, { 300.0, 0.2f }, { 400.0, 0.2f } };
    const int window = at (0.5);
    EffectRig rig;
    const auto out = rig.play (partials (tone, 3.0), 8.0, [&rig] (int k)
    {
        // The switch falls on a block boundary: 5 s is sample 240000, so the first block without
        // the effect starts at 240128.
        rig.setDarken (k < at (5.0) ? 1.0f : 0.0f);
    });

    // Half an octave and one octave above the 200 Hz reference, relative to the reference.
    const auto tilt = [&] (double seconds, double hz)
    { return decibels (amplitudeAt (out, at (seconds), window, hz) / amplitudeAt (out, at (seconds), window, 200.0)); };
    // The tone itself already has 300 and 400 Hz 3.5 dB below the reference; subtracting this
    // leaves only the effect's share.
    const double plainOctave = decibels (0.2 / 0.3);

    const double early = tilt (1.2, 400.0) - plainOctave;
    // This window ends at 4.9 s, just before the control is released.
    const double deep = tilt (4.4, 400.0) - plainOctave;
    EXPECT_LT (early, -12.0);
    EXPECT_LT (deep, early - 10.0);   // the tilt deepens towards 5.18 (45 dB per octave)
    EXPECT_LT (tilt (4.4, 300.0) - plainOctave, -15.0);
    // Falling from 5.18 at 3.45 per second takes about 1.5 s, so the release is over well before
    // 7.4 s.
    EXPECT_NEAR (tilt (7.4, 400.0) - plainOctave, 0.0, 3.0);   // released at 3.45 per second
    EXPECT_FLOAT_EQ (rig.getDarkenGrowth(), 0.0f);
    EXPECT_FALSE (rig.areEffectsActive());
}

TEST (SpectralEffects, BeatsModulatesTheEnvelopeAndKeepsTheMeanPower)
{
    const std::vector<Partial> tone { { 1000.0, 0.3f } };
    const auto envelope = [] (const juce::AudioBuffer<float>& b, int from, int to)
    {
        std::vector<double> levels;
        // Stretches of 960 samples last 20 ms and hold 20 whole periods of 1000 Hz, so a steady
        // tone gives equal levels. An incomplete stretch at the end is left out.
        for (int k = from; k + 960 <= to; k += 960)
            levels.push_back (b.getRMSLevel (0, k, 960));
        return levels;
    };
    const auto swingDb = [] (const std::vector<double>& levels)
    { return decibels (*std::max_element (levels.begin(), levels.end()) / *std::min_element (levels.begin(), levels.end())); };

    EffectRig plain;
    const auto dry = plain.play (partials (tone, 3.0), 4.0);
    EffectRig beating;
    beating.setBeats (1.0f);
    beating.setBeatsAmp (1.0f);
    const auto wet = beating.play (partials (tone, 3.0), 4.0);

    const auto dryLevels = envelope (dry, at (1.5), at (4.0));
    const auto wetLevels = envelope (wet, at (1.5), at (4.0));
    EXPECT_LT (swingDb (dryLevels), 1.0);
    EXPECT_GT (swingDb (wetLevels), 10.0);
    EXPECT_NEAR (decibels (wet.getRMSLevel (0, at (1.5), at (2.5)) / dry.getRMSLevel (0, at (1.5), at (2.5))), 0.0, 1.5);
    // Both are the sine and cosine of 45 degrees; their squares add to 0.5 + 0.5 = 1, which fits
    // the unchanged mean power checked above.
    EXPECT_NEAR (beating.getBeatsCos(), 0.70711f, 1.0e-4f);
    EXPECT_NEAR (beating.getBeatsSin(), 0.70711f, 1.0e-4f);

    // No twin and no attenuation when either control is 0.
    EffectRig noAmount;
    noAmount.setBeats (1.0f);
    noAmount.setBeatsAmp (0.0f);
    const auto still = noAmount.play (partials (tone, 3.0), 2.0);
    EXPECT_FALSE (noAmount.areEffectsActive());
    // Exact equality is meant: with the amount at 0 the samples must match the plain run, not just
    // sound alike.
    EXPECT_EQ (still.getRMSLevel (0, at (1.5), at (0.5)), dry.getRMSLevel (0, at (1.5), at (0.5)));
}

TEST (SpectralEffects, SparkleMakesEachPartialsLevelWanderAndKeepsTheAverage)
{
    std::vector<Partial> tone;
    for (int h = 1; h <= 8; ++h)
        tone.push_back ({ 200.0 * h, 0.08f });
    tone[0].amplitude = 0.2f;

    const auto wander = [] (const juce::AudioBuffer<float>& b, double hz)
    {
        std::vector<double> levels;
        // A window of 0.2 s separates components about 10 Hz apart, so neighbours 200 Hz away do
        // not leak into the level.
        for (double t = 1.5; t < 3.9; t += 0.2)
            levels.push_back (decibels (amplitudeAt (b, at (t), at (0.2), hz)));
        return *std::max_element (levels.begin(), levels.end()) - *std::min_element (levels.begin(), levels.end());
    };

    EffectRig plain;
    const auto dry = plain.play (partials (tone, 3.0), 4.0);
    EffectRig sparkling;
    sparkling.setSparkle (1.0f);
    const auto wet = sparkling.play (partials (tone, 3.0), 4.0);

    double dryWander = 0.0, wetWander = 0.0;
    for (int h = 3; h <= 8; ++h)
    {
        // The dry run is judged by its worst harmonic and the wet one by the mean of six, since a
        // random wander may be small on a single partial.
        dryWander = std::max (dryWander, wander (dry, 200.0 * h));
        wetWander += wander (wet, 200.0 * h) / 6.0;
    }
    EXPECT_LT (dryWander, 1.5);
    EXPECT_GT (wetWander, 6.0);
    EXPECT_NEAR (decibels (wet.getRMSLevel (0, at (1.5), at (2.5)) / dry.getRMSLevel (0, at (1.5), at (2.5))), 0.0, 3.0);
    EXPECT_NEAR (sparkling.getSparkleComp (0), 2.77f, 0.01f);
    EXPECT_NEAR (sparkling.getSparkleComp (1), -0.42f, 0.01f);
}

TEST (SpectralEffects, EveryEffectRampsInOverTheFirstSecondFromAPlainFirstFrame)
{
    struct Row
    {
        const char* name;
        std::function<void (SpectralVoice&)> set;
        // Turns the voice's own value back into a fade from 0 to 1, so one check serves all the
        // effects.
        std::function<float (const SpectralVoice&, float)> amount;   // from the voice and DARKEN's growth before the frame
    };
    const Row rows[] {
        { "stretch", [] (SpectralVoice& v) { v.setStretch (1.0f); }, [] (const SpectralVoice& v, float) { return (v.getStretchRatio() - 1.0f) / 0.18921f; } },
        { "snap", [] (SpectralVoice& v) { v.setSnap (1.0f); }, [] (const SpectralVoice& v, float) { return v.getSnapAmount(); } },
        { "sparkle", [] (SpectralVoice& v) { v.setSparkle (1.0f); }, [] (const SpectralVoice& v, float) { return v.getSparkleAmount(); } },
        { "beats", [] (SpectralVoice& v) { v.setBeats (1.0f); }, [] (const SpectralVoice& v, float) { return std::asin (v.getBeatsSin()) / 0.785398f; } },
        { "darken", [] (SpectralVoice& v) { v.setDarken (1.0f); }, [] (const SpectralVoice& v, float growth) { return (v.getDarkenSlope() - growth) / 1.73f; } },
    };
    const auto source = partials (harmonicTone, 3.0);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Declared before the voice, which holds a pointer to it, so it is destroyed after it.
        SpectralFftBank bank;
        SpectralVoice voice;
        voice.prepare (effectsRate, effectsBlock, &bank);
        row.set (voice);
        ASSERT_TRUE (voice.setSource (&source, source.getNumSamples()));
        ASSERT_TRUE (voice.start (0.0, 77));
        EXPECT_FALSE (voice.areEffectsActive());   // the first frame is the captured sound itself

        const double framesPerSecond = effectsRate / voice.getHopSize();
        juce::AudioBuffer<float> drain (2, voice.getHopSize());
        for (int frame = 1; frame <= 10; ++frame)
        {
            // Nothing plays this voice, so the ring is drained once more than half full to make
            // room for further frames. The drained audio is not examined.
            if (voice.getWritePos() - voice.getReadPos() > voice.getRingCapacity() / 2)
                voice.render (drain, voice.getHopSize(), voice.getHopSize());
            // Read before the frame, because the slope is checked against the growth from before
            // it.
            const float growthBefore = voice.getDarkenGrowth();
            ASSERT_TRUE (voice.tryLock());
            voice.activeBank = &bank;
            voice.renderFrame (true);
            voice.unlock();
            // The fade is the time covered by the frames so far, capped at 1. With a hop of 4096,
            // for example, there are 11.72 frames per second and frame 3 expects 0.256.
            const float fade = (float) std::min (1.0, frame / framesPerSecond);
            EXPECT_TRUE (voice.areEffectsActive());
            EXPECT_NEAR (row.amount (voice, growthBefore), fade, 2.0e-3f) << frame;
        }
    }
}
