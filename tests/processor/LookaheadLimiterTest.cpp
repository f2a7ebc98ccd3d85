/*
 * Feeds generated stereo signals into a LookaheadLimiter block by block and compares what comes
 * out with numbers worked out from the settings. A test sets the levels, prepares the limiter for
 * a rate and passes the signal to run(), which collects the output, the gain reduction read after
 * each block and the heap traffic of processing. The limiter keeps delayed audio between calls, so
 * output sample k answers to input sample k minus the delay, and independent cases get their own
 * instance. A threshold of -T dB raises the input by T dB before the ceiling holds it.
 */
#include "processor/LookaheadLimiter.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The output limiter driven with real signals: the look-ahead delay, the level it holds a loud
// signal at, the drive of quiet material, the timing of the gain around a single peak and its
// recovery, the restart of the gain with audio still in the line, and bad input.

namespace
{
using fx::test::noise;
using fx::test::peakMagnitude;
using fx::test::StereoSignal;

struct RunResult
{
    StereoSignal out;
    std::vector<float> blockReductionsDb;
    int64_t heapCalls = 0;
};

/** Pushes the signal through the limiter in blocks whose lengths cycle through blockSizes. */
RunResult run (LookaheadLimiter& limiter, const StereoSignal& in, const std::vector<int>& blockSizes = { 512 })
{
    const int total = in.size();
    const int largest = std::max (1, *std::max_element (blockSizes.begin(), blockSizes.end()));
    juce::AudioBuffer<float> buffer (2, largest);

    RunResult result;
    result.out.left.resize ((size_t) total);
    result.out.right.resize ((size_t) total);

    int position = 0;
    // The second condition runs one block even for an empty signal, so blockReductionsDb always
    // has an entry to read. A size of 0 makes an empty process() call without moving position, so
    // a non-empty signal needs a positive size in the list for the loop to end.
    for (size_t block = 0; position < total || block == 0; ++block)
    {
        const int n = std::min (blockSizes[block % blockSizes.size()], total - position);
        buffer.clear();
        std::copy_n (in.left.data() + position, n, buffer.getWritePointer (0));
        std::copy_n (in.right.data() + position, n, buffer.getWritePointer (1));

        {
            // The counter lives only around process(), so the push_back below, which may allocate,
            // stays out of the sum. Frees count as well as allocations.
            fx::test::ScopedAllocationCount heap;
            limiter.process (buffer, n);
            result.heapCalls += heap.count() + heap.deallocationCount();
        }

        std::copy_n (buffer.getReadPointer (0), n, result.out.left.data() + position);
        std::copy_n (buffer.getReadPointer (1), n, result.out.right.data() + position);
        result.blockReductionsDb.push_back (limiter.getGainReductionDb());
        position += n;
    }
    return result;
}

/** Left at full amplitude, right at half, so the peak is the left channel's. */
StereoSignal sine (double rate, double hz, double seconds, float amplitude)
{
    StereoSignal s ((int) (rate * seconds));
    for (int k = 0; k < s.size(); ++k)
    {
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * k / rate);
        s.left[(size_t) k] = v;
        s.right[(size_t) k] = 0.5f * v;
    }
    return s;
}

/** Index of the first sample where out differs from in × gain delayed by delay, or -1. */
int firstMismatch (const std::vector<float>& out, const std::vector<float>& in, int delay, float gain, float relTol)
{
    // The tolerance scales with the expected value, so the first delay samples must be exactly
    // zero, and a relTol of 0 demands equality throughout.
    for (int k = 0; k < (int) out.size(); ++k)
    {
        const float expected = k >= delay ? in[(size_t) (k - delay)] * gain : 0.0f;
        if (std::abs (out[(size_t) k] - expected) > relTol * std::abs (expected))
            return k;
    }
    return -1;
}

float dbToGain (float dB) { return std::pow (10.0f, 0.05f * dB); }
} // namespace

//==============================================================================
TEST (LookaheadLimiter, OffPassesTheInputThroughDelayedByTheLookahead)
{
    struct Row { double rate; int delay; };
    // The lengths come to about 5 ms (219 / 44100 = 4.97 ms, 479 / 96000 = 4.99 ms). A zero,
    // negative or NaN rate must give the 44.1 kHz length.
    const Row rows[] { { 44100.0, 219 }, { 48000.0, 239 }, { 88200.0, 441 }, { 96000.0, 479 },
                       { 0.0, 219 }, { -48000.0, 219 }, { std::numeric_limits<double>::quiet_NaN(), 219 } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.rate);
        LookaheadLimiter limiter;
        limiter.setSettings (false, -12.0f, -0.3f);   // off: neither drive nor ceiling may act
        limiter.prepare (r.rate);
        ASSERT_EQ (limiter.getDelayLength(), r.delay);

        // Amplitude 1.5 lies above the ceiling of 0.966, so a limiter still at work would show.
        // Blocks shorter and longer than the delay make the line carry over between calls.
        const auto in = noise (3000, 1.5f, 378272);
        const auto result = run (limiter, in, { 1, 0, 37, 512, 3 });

        EXPECT_EQ (firstMismatch (result.out.left, in.left, r.delay, 1.0f, 0.0f), -1);
        EXPECT_EQ (firstMismatch (result.out.right, in.right, r.delay, 1.0f, 0.0f), -1);
        EXPECT_EQ (*std::max_element (result.blockReductionsDb.begin(), result.blockReductionsDb.end()), 0.0f);
    }
}

TEST (LookaheadLimiter, SteadyFullScaleSineSettlesJustUnderTheCeiling)
{
    // reductionDb is the drive plus the distance from full scale to the ceiling: threshold -12
    // drives by 12 dB, the ceiling sits at -0.3 dB, so the meter settles at 12.3. settledPeak is
    // the ceiling as a gain, 10^(-0.3 / 20) = 0.96605.
    struct Row { float thresholdDb, ceilingDb; double rate; float settledPeak, reductionDb; };
    const Row rows[] { { 0.0f, -0.3f, 44100.0, 0.96605f, 0.3f },
                       { -12.0f, -0.3f, 48000.0, 0.96605f, 12.3f },
                       { -24.0f, -0.3f, 96000.0, 0.96605f, 24.3f },
                       { 0.0f, -6.0f, 44100.0, 0.501187f, 6.0f } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.thresholdDb);
        SCOPED_TRACE (r.ceilingDb);
        LookaheadLimiter limiter;
        limiter.setSettings (true, r.thresholdDb, r.ceilingDb);
        limiter.prepare (r.rate);

        const auto result = run (limiter, sine (r.rate, 997.0, 1.5, 1.0f));
        const int tail = (int) (1.25 * r.rate);

        EXPECT_LE (peakMagnitude (result.out.left), dbToGain (r.ceilingDb));
        EXPECT_NEAR (peakMagnitude (result.out.left, tail), r.settledPeak, 2.0e-5f);
        // The right channel goes in at half level and must come out at half: both channels share
        // one gain, set here by the louder left one.
        EXPECT_NEAR (peakMagnitude (result.out.right, tail), 0.5f * r.settledPeak, 2.0e-5f);
        EXPECT_NEAR (result.blockReductionsDb.back(), r.reductionDb, 0.01f);
    }
}

TEST (LookaheadLimiter, QuietMaterialIsDrivenByTheInverseOfTheThreshold)
{
    LookaheadLimiter limiter;
    limiter.setSettings (true, -6.0f, -0.3f);
    limiter.prepare (48000.0);
    EXPECT_NEAR (limiter.getDrive(), 1.99526f, 1.0e-4f);

    const auto in = noise (20000, 0.2f, 99);   // at most 0.4 after the drive: under the ceiling
    const auto result = run (limiter, in, { 64, 1000, 7 });

    // Nothing reaches the ceiling, so the limiter acts as a plain delay times the drive; the small
    // tolerance leaves room for rounding in the product.
    EXPECT_EQ (firstMismatch (result.out.left, in.left, 239, limiter.getDrive(), 1.0e-6f), -1);
    EXPECT_EQ (firstMismatch (result.out.right, in.right, 239, limiter.getDrive(), 1.0e-6f), -1);
    for (const auto reduction : result.blockReductionsDb)
        ASSERT_EQ (reduction, 0.0f);

    // -24 dB, the bottom of the range, is a boost of 24 dB into the ceiling.
    limiter.setSettings (true, -24.0f, -0.3f);
    EXPECT_NEAR (limiter.getDrive(), 15.8489f, 1.0e-3f);
}

TEST (LookaheadLimiter, ClickMeetsTheFullReductionAsItLeavesAndTheGainThenRecovers)
{
    // A full-scale click in silence on the left; on the right a constant probe far below the
    // ceiling, which never sets the gain but shows it at every output sample.
    struct Row { float thresholdDb; float recoveredAt40msLow, recoveredAt40msHigh; const char* where; };
    // The bounds bracket a one-pole recovery 40 ms after the lowest gain: 1 - e^(-1) = 0.63 with a
    // 40 ms time constant, 1 - e^(-0.1) = 0.095 with 400 ms.
    const Row rows[] { { 0.0f, 0.5f, 0.7f, "light reduction: mostly the 40 ms release" },
                       { -12.0f, 0.05f, 0.15f, "deep reduction: the 400 ms release" } };

    constexpr double rate = 44100.0;
    constexpr int delay = 219, clickAt = 2000;
    constexpr float probe = 1.0e-3f;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.where);
        LookaheadLimiter limiter;
        limiter.setSettings (true, r.thresholdDb, -0.3f);
        limiter.prepare (rate);
        const float drive = limiter.getDrive();
        const float ceiling = limiter.getCeilingGain();

        StereoSignal in ((int) (2.5 * rate));
        in.left[clickAt] = 1.0f;
        std::fill (in.right.begin(), in.right.end(), probe);

        const auto result = run (limiter, in, { 256 });
        // The first 219 entries stay 0 because only the silence of the empty line has come out by
        // then; the search for the lowest gain starts at delay to leave them out.
        std::vector<float> gain ((size_t) in.size());
        for (int k = delay; k < in.size(); ++k)
            gain[(size_t) k] = result.out.right[(size_t) k] / probe;

        const int leaves = clickAt + delay;
        EXPECT_LE (peakMagnitude (result.out.left), ceiling);
        EXPECT_NEAR (result.out.left[leaves], 0.96605f, 1.0e-5f);

        // Untouched before the click enters, still falling half-way, lowest as it leaves.
        EXPECT_NEAR (gain[clickAt - 1], drive, 1.0e-6f * drive);
        // At -12 dB the gain falls from 3.981 to 0.966, so half-way it must still be above 0.966 +
        // 0.1 × 3.015 = 1.27. A gain that dropped at once when the click entered would fail here.
        EXPECT_GT (gain[clickAt + delay / 2], gain[leaves] + 0.1f * (drive - gain[leaves]));
        const float lowest = *std::min_element (gain.begin() + delay, gain.end());
        EXPECT_NEAR (gain[leaves], lowest, 1.0e-6f * drive);

        // The click leaves at sample 2219, inside the block from 2048 to 2303, so the meter must
        // still show the deepest gain 84 samples later, when run() reads it.
        const float reductionDb = *std::max_element (result.blockReductionsDb.begin(), result.blockReductionsDb.end());
        EXPECT_NEAR (reductionDb, -20.0f * std::log10 (lowest / drive), 1.0e-3f);

        for (int k = leaves + 1; k < in.size(); ++k)
            ASSERT_GE (gain[(size_t) k], gain[(size_t) k - 1] - 1.0e-6f * drive) << "recovery turned down at " << k;

        // 0 stands for the lowest gain, 1 for the full drive. After 2 s a 400 ms release has run
        // five time constants, 1 - e^(-5) = 0.993, just over the 0.99 asked for below.
        const auto recoveredAt = [&] (double seconds)
        { return (gain[(size_t) (leaves + (int) (seconds * rate))] - lowest) / (drive - lowest); };
        EXPECT_GT (recoveredAt (0.04), r.recoveredAt40msLow);
        EXPECT_LT (recoveredAt (0.04), r.recoveredAt40msHigh);
        EXPECT_GT (recoveredAt (2.0), 0.99f);
    }
}

// The loud sine fills the line and pulls the gain down; reset() then puts the gain back to rest
// but keeps the samples in the line. At -12 dB the drive of 3.98 would send them out at almost
// four times full scale, so when on they must be limited to 0.966 / 3.98 = 0.243 before the drive.
TEST (LookaheadLimiter, ResetRestartsTheGainWithoutLettingTheHeldAudioPastTheCeiling)
{
    struct Row { bool on; const char* where; };
    const Row rows[] { { true, "on: the line is clamped to what the drive carries under the ceiling" },
                       { false, "off: the line leaves untouched at unity" } };

    constexpr double rate = 48000.0;
    constexpr int delay = 239;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.where);
        LookaheadLimiter limiter;
        limiter.setSettings (r.on, -12.0f, -0.3f);
        limiter.prepare (rate);

        const auto loud = sine (rate, 997.0, 0.5, 1.0f);
        run (limiter, loud);
        std::vector<float> held (loud.left.end() - delay, loud.left.end());

        limiter.reset();
        EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);
        // 478 zeros push the line out: the first 239 outputs are the held audio, the rest the
        // zeros themselves.
        const auto after = run (limiter, StereoSignal (2 * delay), { 100 });

        if (r.on)
        {
            EXPECT_LE (peakMagnitude (after.out.left), limiter.getCeilingGain());
            EXPECT_GT (peakMagnitude (after.out.left), 0.96f) << "the held audio was dropped, not clamped";
        }
        else
        {
            for (int k = 0; k < delay; ++k)
                ASSERT_EQ (after.out.left[(size_t) k], held[(size_t) k]) << "at " << k;
        }
        EXPECT_EQ (peakMagnitude (after.out.left, delay), 0.0f);
    }
}

TEST (LookaheadLimiter, NonFiniteInputIsTakenAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    auto clean = sine (44100.0, 440.0, 0.5, 1.0f);
    auto dirty = clean;
    const struct { int at; bool left; float value; } poisons[] {
        { 1000, true, nan }, { 1001, false, inf }, { 5000, true, -inf }, { 5000, false, nan }, { 9000, false, -inf } };
    for (const auto& p : poisons)
    {
        (p.left ? dirty.left : dirty.right)[(size_t) p.at] = p.value;
        (p.left ? clean.left : clean.right)[(size_t) p.at] = 0.0f;
    }

    const auto process = [] (const StereoSignal& in)
    {
        LookaheadLimiter limiter;
        limiter.setSettings (true, -6.0f, -0.3f);
        limiter.prepare (44100.0);
        return run (limiter, in);
    };
    const auto expected = process (clean);
    const auto actual = process (dirty);

    for (int k = 0; k < clean.size(); ++k)
    {
        // ASSERT_EQ also fails on a NaN, which equals nothing, so a bad value that reached the
        // gain or the line would be caught here.
        ASSERT_EQ (actual.out.left[(size_t) k], expected.out.left[(size_t) k]) << "at " << k;
        ASSERT_EQ (actual.out.right[(size_t) k], expected.out.right[(size_t) k]) << "at " << k;
    }
    EXPECT_TRUE (std::isfinite (actual.blockReductionsDb.back()));

    // Levels that are not numbers fall back to a 0 dB threshold and the default ceiling.
    LookaheadLimiter limiter;
    limiter.setSettings (true, nan, inf);
    EXPECT_EQ (limiter.getDrive(), 1.0f);
    EXPECT_NEAR (limiter.getCeilingGain(), 0.96605f, 1.0e-4f);
}

TEST (LookaheadLimiter, BlockLengthsChangeNothingAndTheBlockAllocatesNothing)
{
    // Same settings, but one limiter gets 12000 samples in a single call and the other gets them
    // in pieces; prepare() is told only the rate, not a largest block.
    LookaheadLimiter whole, pieces;
    for (auto* limiter : { &whole, &pieces })
    {
        limiter->setSettings (true, -12.0f, -0.3f);
        limiter->prepare (48000.0);
    }

    auto in = noise (12000, 2.0f, 4711);   // heavy, ever-changing reduction
    const auto reference = run (whole, in, { in.size() });
    const auto split = run (pieces, in, { 0, 1, 5, 64, 0, 333, 1024, 2 });

    EXPECT_EQ (split.heapCalls, 0);
    for (int k = 0; k < in.size(); ++k)
    {
        ASSERT_EQ (split.out.left[(size_t) k], reference.out.left[(size_t) k]) << "at " << k;
        ASSERT_EQ (split.out.right[(size_t) k], reference.out.right[(size_t) k]) << "at " << k;
    }
    EXPECT_LE (peakMagnitude (split.out.left), whole.getCeilingGain());
    EXPECT_LE (peakMagnitude (split.out.right), whole.getCeilingGain());
}
