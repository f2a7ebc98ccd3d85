#include "processor/ShimmerChorus.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The shimmer's detune chorus with real signals: its equal-power mix and the glide to a new mix,
// the two detuned copies, and the low-pass of the chorus path.

namespace
{
constexpr double rate = 48000.0;

using fx::test::peakHz;
using fx::test::processEachSample;
using fx::test::rms;
using fx::test::sine;
} // namespace

TEST (ShimmerChorus, MixGlidesBetweenEqualPowerGains)
{
    struct Row { float mix; double dry, wet; };
    const Row rows[] { { 0.0f, 1.0, 0.0 }, { 50.0f, 0.70710678, 0.70710678 }, { 100.0f, 6.1e-17, 1.0 },
                       { std::numeric_limits<float>::quiet_NaN(), 1.0, 0.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.mix);
        ShimmerChorus chorus;
        chorus.prepare (rate);
        chorus.setRampLength (960);
        chorus.setMix (row.mix); // the first mix after a clear applies at once
        EXPECT_NEAR (chorus.getDryGain(), row.dry, 1e-8);
        EXPECT_NEAR (chorus.getWetGain(), row.wet, 1e-8);

        // A new mix glides linearly over the ramp.
        chorus.setMix (row.mix == 100.0f ? 0.0f : 100.0f);
        const double startDry = chorus.getDryGain();
        const double endDry = row.mix == 100.0f ? 1.0 : 6.1e-17;

        for (int k = 0; k < 480; ++k)
            chorus.process (0.0f);

        EXPECT_NEAR (chorus.getDryGain(), 0.5 * (startDry + endDry), 1e-6);

        for (int k = 0; k < 480; ++k)
            chorus.process (0.0f);

        EXPECT_NEAR (chorus.getDryGain(), endDry, 1e-12);
    }

    // Mix 0 passes the input untouched.
    ShimmerChorus chorus;
    chorus.prepare (rate);
    chorus.setMix (0.0f);
    const auto x = sine (1000.0, 5000, rate);
    EXPECT_EQ (processEachSample (chorus, x), x);
}

TEST (ShimmerChorus, DetunesBothWaysByUpToEighteenCents)
{
    struct Row { float timbre; double cents; };
    const Row rows[] { { 100.0f, 18.0 }, { 50.0f, 12.73 }, { 25.0f, 9.0 } };
    const double inputHz = 2000.0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.timbre);
        ShimmerChorus chorus;
        chorus.prepare (rate);
        chorus.setMix (100.0f);
        chorus.setFilter (100.0f);
        chorus.setDetune (row.timbre);
        EXPECT_NEAR (chorus.getDetuneCents(), row.cents, 0.01);

        const auto y = processEachSample (chorus, sine (inputHz, 100000, rate));
        const double up = inputHz * std::pow (2.0, row.cents / 1200.0);
        const double down = inputHz * std::pow (2.0, -row.cents / 1200.0);
        EXPECT_NEAR (peakHz (y, 20000, inputHz + 1.0, inputHz + 40.0, rate), up, 0.5);
        EXPECT_NEAR (peakHz (y, 20000, inputHz - 40.0, inputHz - 1.0, rate), down, 0.5);
    }
}

TEST (ShimmerChorus, FilterSetsTheChorusCutoff)
{
    // Without detune both shifters are the same pure delay, so the wet path is the low-pass alone.
    // Near Nyquist the one-pole stages fall short of their analogue models, so at 9 kHz the pair
    // is only about 2 dB down.
    struct Row { float filter; double cutoffHz, toleranceDb; };
    const Row rows[] { { 0.0f, 500.0, 0.25 }, { 60.0f, 2830.0, 0.25 }, { 100.0f, 9000.0, 1.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.filter);
        ShimmerChorus chorus;
        chorus.prepare (rate);
        chorus.setMix (100.0f);
        chorus.setDetune (0.0f);
        chorus.setFilter (row.filter);
        EXPECT_NEAR (chorus.getCutoffHz(), row.cutoffHz, 0.002 * row.cutoffHz);

        const auto x = sine (row.cutoffHz, 20000, rate);
        EXPECT_NEAR (20.0 * std::log10 (rms (processEachSample (chorus, x), 8000) / rms (x, 8000)), -3.0, row.toleranceDb);
    }
}

// The block form runs the two shifters over a run before mixing; it must give what one sample at
// a time gives, bit for bit, while the mix glides.
TEST (ShimmerChorus, BlockProcessMatchesSampleBySample)
{
    const auto x = sine (330.0, 12000, rate);
    ShimmerChorus single, blocked;

    for (auto* chorus : { &single, &blocked })
    {
        chorus->prepare (rate);
        chorus->setRampLength (960);
        chorus->setDetune (70.0f);
        chorus->setFilter (40.0f);
        chorus->setMix (20.0f);
    }

    std::vector<float> expected (x.size()), actual (x.size());
    constexpr int block = 300;

    for (int start = 0; start < (int) x.size(); start += block)
    {
        if (start == 3000)
            for (auto* chorus : { &single, &blocked })
                chorus->setMix (90.0f);   // a glide across several blocks

        for (int k = start; k < start + block; ++k)
            expected[(size_t) k] = single.process (x[(size_t) k]);

        blocked.process (x.data() + start, actual.data() + start, block);
    }

    EXPECT_EQ (actual, expected);
}
