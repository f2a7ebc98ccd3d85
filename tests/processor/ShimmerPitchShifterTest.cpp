#include "processor/ShimmerPitchShifter.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The shimmer's granular pitch shifter with real signals: window and buffer sizes, the pure delay
// at ratio 1, the output frequency for every ratio and grain count, and a click-free change of
// the grain count.

namespace
{
constexpr double rate = 48000.0;

using fx::test::peakHz;
using fx::test::processEachSample;
using fx::test::rms;
using fx::test::sine;

float largestStep (const std::vector<float>& y, int from, int to)
{
    float largest = 0.0f;

    for (int k = std::max (from, 1); k < to; ++k)
        largest = std::max (largest, std::abs (y[(size_t) k] - y[(size_t) k - 1]));

    return largest;
}
} // namespace

//==============================================================================
TEST (ShimmerPitchShifter, WindowAndBufferFollowTheRate)
{
    struct Row { double sampleRate, windowMs; float windowSamples; int bufferLength, crossfadeLength; };
    const Row rows[] {
        { 48000.0, 80.0, 3840.0f, 8192, 960 },
        { 48000.0, 91.0, 4368.0f, 16384, 960 },
        { 44100.0, 80.0, 3528.0f, 8192, 882 },
        { 500.0, 80.0, 64.0f, 256, 10 },        // the window never drops below 64 samples
        { 0.0, 80.0, 3528.0f, 8192, 882 },      // no rate: 44.1 kHz
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 64.0f, 256, 960 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.sampleRate << " Hz, " << row.windowMs << " ms");
        ShimmerPitchShifter shifter;
        shifter.prepare (row.sampleRate, row.windowMs);
        EXPECT_FLOAT_EQ (shifter.getWindowSamples(), row.windowSamples);
        EXPECT_EQ (shifter.getBufferLength(), row.bufferLength);
        EXPECT_EQ (shifter.getCrossfadeLength(), row.crossfadeLength);
    }
}

TEST (ShimmerPitchShifter, RatioOneIsAPureDelayOfHalfTheWindow)
{
    // The first tap sits mid-window (window value 1), the second at its edge (value 0).
    ShimmerPitchShifter shifter;
    shifter.prepare (rate, 80.0);
    shifter.setStep (0.0f);

    std::vector<float> x (6000, 0.0f);
    x[100] = 1.0f;
    const auto y = processEachSample (shifter, x);
    const int delay = 3840 / 2 + 2;

    for (int k = 0; k < (int) y.size(); ++k)
        ASSERT_EQ (y[(size_t) k], k == 100 + delay ? 1.0f : 0.0f) << k;
}

TEST (ShimmerPitchShifter, ShiftsBySteadyRatiosWithEveryGrainCount)
{
    // 450 Hz completes a whole number of cycles in a quarter, a third and a half of the 80 ms
    // window, so the taps join in phase and the output is one clean line at input x ratio
    // (other tones come out as lines on the grain rate's harmonics around it).
    const double ratios[] { 2.0, 0.5, std::pow (2.0, 7.0 / 12.0), std::pow (2.0, 19.0 / 12.0), 4.0, 1.01 };
    const double inputHz = 450.0;
    juce::Random random (5);
    std::vector<float> noise (100000);

    for (auto& v : noise)
        v = 0.5f * (2.0f * random.nextFloat() - 1.0f);
    const auto x = sine (inputHz, 100000, rate);

    for (const double ratio : ratios)
        for (const int voices : { 2, 3, 4 })
        {
            SCOPED_TRACE (testing::Message() << "ratio " << ratio << ", " << voices << " voices");
            ShimmerPitchShifter shifter;
            shifter.prepare (rate, 80.0);
            shifter.setStep ((float) (ratio - 1.0));
            shifter.setVoiceCount (voices);

            const auto y = processEachSample (shifter, x);
            const double expectHz = inputHz * ratio;
            EXPECT_NEAR (peakHz (y, 20000, 0.8 * expectHz, 1.2 * expectHz, rate), expectHz, 0.001 * expectHz);

            // The grain gains keep the power of uncorrelated material (less up to about 1 dB that
            // the cubic read at fractional positions takes from white noise's top octave).
            shifter.clear();
            const auto shiftedNoise = processEachSample (shifter, noise);
            EXPECT_NEAR (20.0 * std::log10 (rms (shiftedNoise, 20000) / rms (noise, 20000)), -0.5, 0.7);
        }
}

TEST (ShimmerPitchShifter, ChangingTheGrainCountCrossfadesWithoutAClick)
{
    ShimmerPitchShifter shifter;
    shifter.prepare (rate, 80.0);
    shifter.setStep (1.0f);
    const auto x = sine (440.0, 40000, rate);
    std::vector<float> y (x.size());
    const int switchAt = 20000;
    int crossfadeSamples = 0;

    for (int k = 0; k < (int) x.size(); ++k)
    {
        if (k == switchAt)
            shifter.setVoiceCount (4);

        y[(size_t) k] = shifter.process (x[(size_t) k]);
        crossfadeSamples += shifter.isCrossfading() ? 1 : 0;
    }

    // The counter runs for the 20 ms crossfade length (the last sample of it reads the new
    // layout alone).
    EXPECT_EQ (crossfadeSamples, shifter.getCrossfadeLength() - 1);
    EXPECT_EQ (shifter.getVoiceCount(), 4);

    // An 880 Hz tone moves by at most about 2 pi 880 / 48000 of its peak per sample; a switch
    // without the crossfade jumps by a sizeable part of it.
    const float steady = std::max (largestStep (y, 5000, switchAt), largestStep (y, switchAt + 2000, 40000));
    EXPECT_LE (largestStep (y, switchAt, switchAt + 2000), 1.1f * steady);
}

//==============================================================================
// The block form pushes a run of samples before it reads their taps; it must give what one
// sample at a time gives, bit for bit, through a change of the grain count and its crossfade.
TEST (ShimmerPitchShifter, BlockProcessMatchesSampleBySample)
{
    struct Row { float step; int voicesBefore, voicesAfter, block; };
    const Row rows[] {
        { 1.0f, 2, 2, 512 }, { -0.5f, 2, 4, 64 }, { 0.0123f, 3, 2, 37 }, { 1.9966f, 4, 3, 1 }, { -0.0118f, 2, 3, 100 },
    };
    const auto x = sine (440.0, 20000, rate);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.step);
        ShimmerPitchShifter single, blocked;

        for (auto* shifter : { &single, &blocked })
        {
            shifter->prepare (rate, 80.0);
            shifter->setStep (row.step);
            shifter->setVoiceCount (row.voicesBefore);
            shifter->clear();
        }

        std::vector<float> expected (x.size()), actual (x.size());

        for (size_t k = 0; k < x.size(); ++k)
        {
            if (k == 7000)
                single.setVoiceCount (row.voicesAfter);
            expected[k] = single.process (x[k]);
        }

        for (int start = 0; start < (int) x.size(); start += row.block)
        {
            if (start <= 7000 && 7000 < start + row.block)
            {
                // The change lands on the same sample: split the block there.
                blocked.process (x.data() + start, actual.data() + start, 7000 - start);
                blocked.setVoiceCount (row.voicesAfter);
                blocked.process (x.data() + 7000, actual.data() + 7000, start + row.block - 7000);
                continue;
            }

            blocked.process (x.data() + start, actual.data() + start, std::min (row.block, (int) x.size() - start));
        }

        EXPECT_EQ (actual, expected);
    }
}
