#include "processor/LayerCutFilter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace
{
constexpr double testRate = 48000.0;

/** Steady-state gain in dB of a prepared and configured filter at one frequency (both channels). */
double gainDbAt (LayerFilterSettings settings, double hz, double rate = testRate)
{
    LayerCutFilter filter;
    filter.prepare (rate);
    filter.configure (settings, true);
    filter.reset();   // jump straight to the targets

    const int length = (int) (rate * 2.0);
    std::vector<float> l ((size_t) length), r ((size_t) length);
    for (int k = 0; k < length; ++k)
        l[(size_t) k] = r[(size_t) k] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * k / rate);

    filter.process (l.data(), r.data(), length);

    double in = 0.0, out = 0.0;
    for (int k = length / 2; k < length; ++k)
    {
        const double x = std::sin (2.0 * juce::MathConstants<double>::pi * hz * k / rate);
        in += x * x;
        out += (double) l[(size_t) k] * l[(size_t) k];
        EXPECT_EQ (l[(size_t) k], r[(size_t) k]);
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

TEST (LayerCutFilter, EdgesAreFourthOrderButterworthCuts)
{
    struct Row { int type; float low, high, q; double hz, expectDb, tolDb; const char* where; };
    const Row rows[] {
        { 1, 20.0f, 20000.0f, 0.70710677f, 20.0, -3.01, 0.15, "low cut at its edge" },
        { 1, 200.0f, 20000.0f, 0.70710677f, 100.0, -24.1, 0.5, "low cut an octave below" },
        { 1, 200.0f, 20000.0f, 0.70710677f, 2000.0, 0.0, 0.01, "low cut passband" },
        { 2, 20.0f, 2000.0f, 0.70710677f, 2000.0, -3.01, 0.15, "high cut at its edge" },
        { 2, 20.0f, 2000.0f, 0.70710677f, 4000.0, -24.5, 0.8, "high cut an octave above (a little steeper: bilinear warping)" },
        { 3, 400.0f, 1000.0f, 0.70710677f, 632.0, -0.5, 0.5, "band centre" },
        { 3, 400.0f, 1000.0f, 0.70710677f, 100.0, -48.0, 2.0, "band far below" },
        { 0, 400.0f, 1000.0f, 0.70710677f, 100.0, 0.0, 1.0e-6, "full passes untouched" },
        { 2, 20.0f, 2000.0f, 10.0f, 1900.0, 20.0, 6.0, "q 10 resonates below the edge" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.where);
        EXPECT_NEAR (gainDbAt ({ row.type, row.low, row.high, row.q }, row.hz), row.expectDb, row.tolDb);
    }
}

TEST (LayerCutFilter, EdgesAreClampedToTheRateAndTheQRange)
{
    // 20 kHz at 32 kHz is limited to 14.4 kHz: -3 dB there.
    EXPECT_NEAR (gainDbAt ({ 2, 20.0f, 20000.0f, 0.70710677f }, 14400.0, 32000.0), -3.01, 0.3);
    // Below 10 Hz is raised to 10 Hz.
    EXPECT_NEAR (gainDbAt ({ 1, 1.0f, 20000.0f, 0.70710677f }, 10.0), -3.01, 0.2);

    LayerCutFilter filter;
    filter.prepare (testRate);
    filter.configure ({ 3, 100.0f, 5000.0f, 0.1f }, true);
    EXPECT_FLOAT_EQ (filter.lowCut.qTarget, 0.5f);
    filter.configure ({ 3, 100.0f, 5000.0f, 40.0f }, true);
    filter.reset();
    std::vector<float> l (64, 0.0f), r (64, 0.0f);
    filter.process (filter.highCut, l.data(), r.data(), 64);
    EXPECT_NEAR (1.0f / filter.highCut.stages[0].k, 0.5411961f, 1.0e-5f);
    EXPECT_NEAR (1.0f / filter.highCut.stages[1].k, 10.0f * 1.3065629f / 0.70710677f, 1.0e-3f);

    // Non-finite settings fall back to safe edges instead of poisoning the states.
    filter.configure ({ 1, std::nanf (""), INFINITY, std::nanf ("") }, true);
    std::vector<float> x (256, 0.5f), y (256, 0.5f);
    filter.process (x.data(), y.data(), 256);
    for (float v : x)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (LayerCutFilter, SwitchingFadesOverTwentyMillisecondsAndStartsAtTheTarget)
{
    LayerCutFilter filter;
    filter.prepare (testRate);
    filter.configure ({ 1, 20.0f, 20000.0f, 0.70710677f }, false);
    filter.reset();
    EXPECT_FALSE (filter.isEngaged());

    // Off, then a section switched on at 400 Hz starts right there (no glide from a stale 20 Hz).
    filter.configure ({ 1, 400.0f, 20000.0f, 0.70710677f }, true);
    EXPECT_TRUE (filter.isEngaged());
    std::vector<float> l (2000, 0.0f), r (2000, 0.0f);
    filter.process (l.data(), r.data(), 480);
    EXPECT_NEAR (std::exp (filter.lowCut.logFrequencyCurrent), 400.0f, 0.5f);
    EXPECT_NEAR (filter.lowCut.gainCurrent, 0.5f, 0.01f);   // half way after 10 ms

    filter.process (l.data(), r.data(), 482);   // a little past 20 ms, for the rounding of the steps
    EXPECT_FLOAT_EQ (filter.lowCut.gainCurrent, 1.0f);

    // Turning the type to FULL fades the section out, after which it passes samples untouched.
    filter.configure ({ 0, 400.0f, 20000.0f, 0.70710677f }, true);
    filter.process (l.data(), r.data(), 1000);
    EXPECT_FALSE (filter.isEngaged());
    std::vector<float> noise (512);
    juce::Random random (7);
    for (auto& v : noise)
        v = random.nextFloat() - 0.5f;
    auto left = noise, right = noise;
    filter.process (left.data(), right.data(), 512);
    EXPECT_EQ (left, noise);

    // A frequency change of an engaged section glides (20 ms time constant).
    filter.configure ({ 1, 100.0f, 20000.0f, 0.70710677f }, true);
    filter.reset();
    filter.configure ({ 1, 400.0f, 20000.0f, 0.70710677f }, true);
    std::vector<float> z (960, 0.0f), w (960, 0.0f);
    filter.process (z.data(), w.data(), 960);   // 20 ms: about one time constant
    const float hz = std::exp (filter.lowCut.logFrequencyCurrent);
    EXPECT_GT (hz, 200.0f);
    EXPECT_LT (hz, 330.0f);
}

// The filter runs a block in stretches between coefficient updates, both channels together:
// through fades, glides and a switch-off, the output must not depend on the block size, and a
// lone channel must come out as it does beside its partner, bit for bit.
TEST (LayerCutFilter, OutputDoesNotDependOnBlockSizeOrOnTheOtherChannel)
{
    const int length = 24000;
    juce::Random random (17);
    std::vector<float> left ((size_t) length), right ((size_t) length);
    for (int k = 0; k < length; ++k)
    {
        left[(size_t) k] = random.nextFloat() - 0.5f;
        right[(size_t) k] = random.nextFloat() - 0.5f;
    }

    const auto run = [&] (int block, bool stereo)
    {
        LayerCutFilter filter;
        filter.prepare (testRate);
        std::vector<float> l = left, r = right;

        // Every block is cut where a control moves, so that the moves land on the same samples.
        const int moves[] { 5000, 9000, 12000, 16000, 19000, 21000, length };

        for (int start = 0; start < length; start += block)
        {
            const int end = std::min (start + block, length);

            for (int at = start; at < end;)
            {
                const int next = std::min (end, *std::upper_bound (std::begin (moves), std::end (moves), at));
                LayerFilterSettings s;
                s.type = at < 16000 ? 3 : 1;
                s.lowCutHz = at < 5000 ? 80.0f : 900.0f;
                s.highCutHz = at < 9000 ? 6000.0f : 1500.0f;
                s.q = at < 12000 ? 0.7071f : 3.0f;
                filter.configure (s, at < 19000 || at >= 21000);
                filter.process (l.data() + at, stereo ? r.data() + at : nullptr, next - at);
                at = next;
            }
        }

        return std::make_pair (l, r);
    };

    const auto reference = run (1, true);
    EXPECT_NE (reference.first, left);

    for (int block : { 512, 37, 32 })
    {
        SCOPED_TRACE (block);
        const auto blocked = run (block, true);
        EXPECT_EQ (blocked.first, reference.first);
        EXPECT_EQ (blocked.second, reference.second);
    }

    EXPECT_EQ (run (512, false).first, reference.first);
}
