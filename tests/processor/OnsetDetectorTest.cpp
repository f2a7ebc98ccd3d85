#include "processor/OnsetDetector.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// The onset detector on real signals: clicks and drum-like hits after silence, level steps in a
// sustained tone, and a change of note inside a tone whose level stays put.

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

/** Runs a mono signal (fed to both channels) in blocks and returns the absolute onset positions. */
std::vector<int> detect (OnsetDetector& detector, const std::vector<float>& signal, OnsetDetector::Settings settings,
                         int blockSize = 512)
{
    std::vector<int> found;
    int positions[OnsetDetector::maxOnsetsPerBlock];
    for (int start = 0; start < (int) signal.size(); start += blockSize)
    {
        const int n = std::min (blockSize, (int) signal.size() - start);
        const int count = detector.process (signal.data() + start, signal.data() + start, n, settings, positions);
        for (int i = 0; i < count; ++i)
            found.push_back (start + positions[i]);
    }
    return found;
}

std::vector<int> detect (const std::vector<float>& signal, OnsetDetector::Settings settings)
{
    OnsetDetector detector;
    detector.prepare (rate);
    return detect (detector, signal, settings);
}

/** A drum-like hit: a decaying noise burst of the given peak level, added at `at`. */
void addHit (std::vector<float>& signal, int at, float decibels, int seed = 7)
{
    const float peak = std::pow (10.0f, decibels / 20.0f);
    juce::Random random (seed);
    for (int k = 0; k < 4800 && at + k < (int) signal.size(); ++k)
        signal[(size_t) (at + k)] += peak * std::exp (-(float) k / 600.0f) * (2.0f * random.nextFloat() - 1.0f);
}

/** A harmonic tone with 24 partials and a fixed level, from `from` to `to`. */
void addTone (std::vector<float>& signal, int from, int to, double hz, float amplitude)
{
    for (int k = from; k < to; ++k)
    {
        double v = 0.0;
        for (int h = 1; h <= 24; ++h)
            v += std::sin (2.0 * pi * hz * h * k / rate) / h;
        signal[(size_t) k] += amplitude * (float) (v / 2.0);
    }
}

constexpr double gap100ms = 0.1 * rate;
} // namespace

TEST (OnsetDetector, SilenceGivesNothingAndTheSlowEnvelopeSettlesToZero)
{
    OnsetDetector detector;
    detector.prepare (rate);
    std::vector<float> signal (48000, 0.0f);
    addHit (signal, 1000, -20.0f);
    std::fill (signal.begin(), signal.end(), 0.0f);
    EXPECT_TRUE (detect (detector, signal, { 100.0f, 0.0 }).empty());
    EXPECT_EQ (detector.getSlowEnvelope(), 0.0f);

    // After a hit, the envelope decays all the way back to exactly 0.
    std::vector<float> hit (96000 * 2, 0.0f);
    addHit (hit, 100, -6.0f);
    detect (detector, hit, { 70.0f, gap100ms });
    EXPECT_EQ (detector.getSlowEnvelope(), 0.0f);
}

TEST (OnsetDetector, AHitAfterSilenceIsFoundAtItsAttackAndTheGapSuppressesAnother)
{
    std::vector<float> signal (48000, 0.0f);
    addHit (signal, 10000, -20.0f);
    addHit (signal, 10000 + 2400, -20.0f, 8);    // 50 ms later: inside a 100 ms gap
    addHit (signal, 30000, -20.0f, 9);           // well after it

    const auto found = detect (signal, { 70.0f, gap100ms });
    ASSERT_EQ (found.size(), 2u);
    EXPECT_NEAR (found[0], 10000, 8);
    EXPECT_NEAR (found[1], 30000, 8);

    // A block size that splits the attack does not change where it is found.
    OnsetDetector detector;
    detector.prepare (rate);
    const auto split = detect (detector, signal, { 70.0f, gap100ms }, 37);
    EXPECT_EQ (split, found);
}

TEST (OnsetDetector, SensitivityDecidesWhatCounts)
{
    struct Case
    {
        float hitDecibels;
        float sensitivity;
        bool found;
    };
    // Level floor -45 - 0.25 s dB: a -50 dB hit is below it at s = 0 and above it at s = 70.
    const Case cases[] { { -20.0f, 0.0f, true }, { -50.0f, 0.0f, false }, { -50.0f, 70.0f, true },
                         { -70.0f, 70.0f, false }, { -66.0f, 100.0f, true } };
    for (const auto& c : cases)
    {
        std::vector<float> signal (24000, 0.0f);
        addHit (signal, 6000, c.hitDecibels);
        const auto found = detect (signal, { c.sensitivity, gap100ms });
        EXPECT_EQ (! found.empty(), c.found) << c.hitDecibels << " dB at " << c.sensitivity;
    }

    // A 5 dB step in a sustained tone: above the 2 dB attack ratio of s = 100, below the 12 dB of s = 0.
    std::vector<float> tone (72000, 0.0f);
    addTone (tone, 0, 36000, 220.0, 0.1f);
    addTone (tone, 36000, 72000, 220.0, 0.1f * std::pow (10.0f, 5.0f / 20.0f));
    const auto keen = detect (tone, { 100.0f, gap100ms });
    const auto dull = detect (tone, { 0.0f, gap100ms });
    const auto near = [] (const std::vector<int>& f, int at)
    { return std::any_of (f.begin(), f.end(), [at] (int p) { return std::abs (p - at) < 600; }); };
    EXPECT_TRUE (near (keen, 36000));
    EXPECT_FALSE (near (dull, 36000));
    EXPECT_TRUE (near (dull, 0));   // the tone's own start counts at any sensitivity
}

TEST (OnsetDetector, ANewNoteAtTheSameLevelIsFoundByTheSpectralDetector)
{
    // The level does not move, so only the flux of the new partials can report the change.
    std::vector<float> signal (96000, 0.0f);
    addTone (signal, 0, 48000, 196.0, 0.2f);
    addTone (signal, 48000, 96000, 293.7, 0.2f);
    const auto found = detect (signal, { 70.0f, gap100ms });
    ASSERT_FALSE (found.empty());
    EXPECT_LT (found.front(), 600);
    const auto change = std::find_if (found.begin(), found.end(), [] (int p) { return p > 24000; });
    ASSERT_NE (change, found.end());
    EXPECT_GE (*change, 48000);
    // The flux peaks once the new partials fill the frame, and is reported one hop after its maximum.
    EXPECT_LT (*change, 48000 + 6 * OnsetDetector::hopSize);
    EXPECT_EQ (std::count_if (found.begin(), found.end(), [] (int p) { return p > 24000; }), 1);
}

TEST (OnsetDetector, MoreThanSixteenOnsetsInABlockReportTheFirstSixteen)
{
    OnsetDetector detector;
    detector.prepare (rate);
    std::vector<float> signal (20 * 4800, 0.0f);
    for (int i = 0; i < 20; ++i)
        addHit (signal, 100 + i * 4800, -6.0f, i);

    int positions[OnsetDetector::maxOnsetsPerBlock];
    const int count = detector.process (signal.data(), signal.data(), (int) signal.size(), { 70.0f, 1000.0 }, positions);
    ASSERT_EQ (count, OnsetDetector::maxOnsetsPerBlock);
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR (positions[i], 100 + i * 4800, 128) << i;   // the follower climbs over the last hit's envelope
}

TEST (OnsetDetector, FluxCoversSixtyHertzToFifteenKilohertz)
{
    OnsetDetector detector;
    const struct { double rate; int low, high; } cases[] { { 44100.0, 1, 348 }, { 96000.0, 1, 160 }, { 48000.0, 1, 320 },
                                                          { 0.0, 1, 348 }, { -5.0, 1, 348 }, { 8000.0, 8, 511 } };
    for (const auto& c : cases)
    {
        detector.prepare (c.rate);
        EXPECT_EQ (detector.getLowBin(), c.low) << c.rate;
        EXPECT_EQ (detector.getHighBin(), c.high) << c.rate;
    }
    detector.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (detector.getSampleRate(), 44100.0);
}

TEST (OnsetDetector, BadInputIsSafeAndProcessingAllocatesNothing)
{
    OnsetDetector detector;
    detector.prepare (rate);
    std::vector<float> signal (4096, 0.0f);
    addHit (signal, 1000, -10.0f);
    signal[500] = std::numeric_limits<float>::quiet_NaN();
    signal[501] = std::numeric_limits<float>::infinity();
    int positions[OnsetDetector::maxOnsetsPerBlock];

    fx::test::ScopedAllocationCount allocations;
    int total = 0;
    for (int start = 0; start < 4096; start += 512)
        total += detector.process (signal.data() + start, signal.data() + start, 512,
                                   { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() }, positions);
    total += detector.process (nullptr, signal.data(), 512, {}, positions);
    total += detector.process (signal.data(), signal.data(), -3, {}, positions);
    detector.reset();
    const auto allocated = allocations.count();
    EXPECT_EQ (allocated, 0);
    EXPECT_GE (total, 1);
    EXPECT_TRUE (std::isfinite (detector.getSlowEnvelope()));
}
