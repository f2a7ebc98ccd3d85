#include "modulation/InputPitchFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
std::vector<float> tone (double rate, double hz, float amplitude, int numSamples, double decaySeconds = 0.0)
{
    std::vector<float> x ((size_t) numSamples);
    for (int k = 0; k < numSamples; ++k)
    {
        const double envelope = decaySeconds > 0.0 ? std::exp (-k / (decaySeconds * rate)) : 1.0;
        x[(size_t) k] = (float) (amplitude * envelope * std::sin (2.0 * juce::MathConstants<double>::pi * hz * k / rate));
    }
    return x;
}

/** Feeds a mono signal in host-sized blocks; returns the last output value. */
float feed (InputPitchFollower& follower, const std::vector<float>& x, const PitchFollowerSettings& settings = {},
            int blockSize = 512)
{
    std::vector<float> out ((size_t) blockSize);
    float last = 0.0f;
    for (size_t start = 0; start < x.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, x.size() - start);
        follower.process (x.data() + start, x.data() + start, n, settings, out.data());
        for (int k = 0; k < n; ++k)
            EXPECT_TRUE (std::isfinite (out[(size_t) k]));
        last = out[(size_t) n - 1];
    }
    return last;
}
} // namespace

TEST (InputPitchFollower, SizesItsSearchForTheRate)
{
    struct Case { double rate; int decimation, minLag, maxLag, window, hop; };
    const Case cases[] = {
        { 44100.0, 4, 5, 276, 552, 110 },
        { 48000.0, 4, 6, 300, 600, 120 },
        { 16000.0, 1, 8, 400, 800, 160 },
        { 0.0, 4, 5, 276, 552, 110 },                                        // unknown rate: 44.1 kHz
        { std::numeric_limits<double>::quiet_NaN(), 4, 5, 276, 552, 110 },
    };
    for (const auto& c : cases)
    {
        InputPitchFollower follower;
        follower.prepare (c.rate);
        EXPECT_EQ (follower.getDecimation(), c.decimation) << c.rate;
        EXPECT_EQ (follower.getMinLag(), c.minLag) << c.rate;
        EXPECT_EQ (follower.getMaxLag(), c.maxLag) << c.rate;
        EXPECT_EQ (follower.getWindow(), c.window) << c.rate;
        EXPECT_EQ (follower.getHop(), c.hop) << c.rate;
    }

    // Whatever the rate, the frame fits the ring and the search still finds a tone.
    for (double r : { 8000.0, 22050.0, 96000.0, 192000.0, 384000.0 })
    {
        InputPitchFollower follower;
        follower.prepare (r);
        EXPECT_LE (follower.getWindow() + follower.getMaxLag(), InputPitchFollower::ringSize - 2) << r;
        feed (follower, tone (r, 330.0, 0.5f, (int) r));
        EXPECT_NEAR (follower.displayNote.load(), 12.0f * std::log2 (330.0f / 440.0f) + 69.0f, 0.15f) << r;
    }
}

TEST (InputPitchFollower, MapsTheHeldNoteBetweenLowAndHigh)
{
    struct Case { float low, high, expected; };
    const Case cases[] = {
        { 36.0f, 84.0f, (69.0f - 36.0f) / 48.0f },
        { 84.0f, 36.0f, (69.0f - 84.0f) / -48.0f },   // low above high runs downwards
        { 60.0f, 60.0f, 1.0f },                       // low = high: a step at that note
        { 80.0f, 80.0f, 0.0f },
        { 70.0f, 100.0f, 0.0f },                      // clamped
    };
    for (const auto& c : cases)
    {
        InputPitchFollower follower;
        follower.prepare (48000.0);
        const float out = feed (follower, tone (48000.0, 440.0, 0.5f, 48000), { c.low, c.high, 20.0f });
        EXPECT_NEAR (out, c.expected, 0.005f) << c.low << " " << c.high;
    }
}

TEST (InputPitchFollower, GatesQuietAndUnsteadyFramesAndHoldsTheLastNote)
{
    InputPitchFollower follower;
    follower.prepare (48000.0);

    feed (follower, tone (48000.0, 440.0, 0.0005f, 24000));   // about -69 dBFS RMS: under the gate
    EXPECT_EQ (follower.getAnalysisCount(), 0);
    EXPECT_EQ (follower.displayNote.load(), -1.0f);

    feed (follower, tone (48000.0, 440.0, 0.9f, 24000, 0.02));  // a plucked, fast-fading note
    EXPECT_EQ (follower.getAnalysisCount(), 0);

    feed (follower, tone (48000.0, 220.0, 0.5f, 24000));
    EXPECT_NEAR (follower.getHeldPitch(), 57.0f, 0.15f);
    const int found = follower.getAnalysisCount();

    // Silence finds nothing new but keeps showing the last note.
    std::vector<float> silence (24000, 0.0f);
    const float out = feed (follower, silence);
    EXPECT_EQ (follower.getAnalysisCount(), found);
    EXPECT_NEAR (follower.displayNote.load(), 57.0f, 0.15f);
    EXPECT_NEAR (out, (57.0f - 36.0f) / 48.0f, 0.005f);
}

TEST (InputPitchFollower, ANonFiniteSampleDoesNotStopTheFollower)
{
    InputPitchFollower follower;
    follower.prepare (48000.0);
    feed (follower, tone (48000.0, 440.0, 0.5f, 24000));
    ASSERT_NEAR (follower.getHeldPitch(), 69.0f, 0.15f);

    auto broken = tone (48000.0, 220.0, 0.5f, 48000);
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    broken[2000] = std::numeric_limits<float>::infinity();
    broken[3000] = 3.0e38f;   // finite, but enough to overflow the filters
    const float out = feed (follower, broken);

    EXPECT_NEAR (follower.getHeldPitch(), 57.0f, 0.15f);
    EXPECT_NEAR (out, (57.0f - 36.0f) / 48.0f, 0.01f);
}

TEST (InputPitchFollower, DisabledKeepsFillingItsRingAndRecordsEventsWhenEnabled)
{
    InputPitchFollower follower;
    follower.prepare (48000.0);
    follower.enabled = false;
    const float out = feed (follower, tone (48000.0, 440.0, 0.5f, 24000));
    EXPECT_EQ (follower.getAnalysisCount(), 0);
    EXPECT_EQ (follower.getEventCount(), 0);
    EXPECT_EQ (out, 0.0f);

    // Enabled again, the full ring gives a note at the very next hop (every 480 input samples).
    follower.enabled = true;
    const auto more = tone (48000.0, 440.0, 0.5f, 4800);
    std::vector<float> o (more.size());
    follower.process (more.data(), more.data(), (int) more.size(), {}, o.data());
    ASSERT_EQ (follower.getEventCount(), 10);
    for (int e = 0; e < 10; ++e)
    {
        EXPECT_NEAR (follower.getEvents()[e].pitch, 69.0f, 0.15f) << e;
        EXPECT_EQ (follower.getEvents()[e].sampleIndex, 479 + 480 * e);
    }

    // A block of more than 64 hops keeps only the first 64 events but analyses them all.
    const auto longBlock = tone (48000.0, 440.0, 0.5f, 480 * 70);
    std::vector<float> lo (longBlock.size());
    const int before = follower.getAnalysisCount();
    follower.process (longBlock.data(), longBlock.data(), (int) longBlock.size(), {}, lo.data());
    EXPECT_EQ (follower.getEventCount(), InputPitchFollower::maxEvents);
    EXPECT_EQ (follower.getAnalysisCount() - before, 70);

    follower.reset();
    EXPECT_EQ (follower.displayNote.load(), -1.0f);
    EXPECT_EQ (follower.getHeldPitch(), -1.0f);
    EXPECT_EQ (follower.getEventCount(), 0);
}

TEST (InputPitchFollower, SmoothingZeroJumps)
{
    InputPitchFollower follower;
    follower.prepare (48000.0);
    auto x = tone (48000.0, 440.0, 0.5f, 48000);
    std::vector<float> out (x.size());
    follower.process (x.data(), x.data(), (int) x.size(), { 36.0f, 84.0f, 0.0f }, out.data());
    // Every output sample is either 0 (no note yet) or a mapped note: no values in between.
    for (float v : out)
        ASSERT_TRUE (v == 0.0f || std::abs (v - 0.6875f) < 0.005f) << v;
}

TEST (InputPitchFollower, FindsTonesAcrossTheWholeLagRange)
{
    // The difference sums run in groups of lags; the lowest notes sit in the last, smaller
    // groups. Every tone must come out at its own note, not a neighbouring lag's.
    for (double rate : { 44100.0, 48000.0 })
        for (double hz : { 40.5, 41.0, 42.0, 43.0, 47.0, 55.0, 110.0, 440.0, 1500.0 })
        {
            InputPitchFollower follower;
            follower.prepare (rate);
            feed (follower, tone (rate, hz, 0.5f, (int) (rate * 0.6)));
            EXPECT_NEAR (follower.displayNote.load(), 12.0 * std::log2 (hz / 440.0) + 69.0, 0.03) << rate << " Hz " << hz;
        }
}
