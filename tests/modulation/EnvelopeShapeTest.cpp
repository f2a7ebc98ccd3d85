#include "modulation/EnvelopeShape.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr double testRate = 48000.0;

std::vector<float> render (EnvelopeShape& envelope, const EnvelopeBlockSettings& settings, int numSamples,
                           const TransportState& transport = {}, int restartSample = -1, bool retrigger = false)
{
    std::vector<float> out ((size_t) numSamples);
    envelope.process (out.data(), numSamples, settings, transport, restartSample, retrigger);
    return out;
}

std::vector<EnvelopePoint> straightLine (std::vector<std::pair<float, float>> xy)
{
    return EnvelopeShape::pointsWithMidHandles (xy);
}

/** The curve the audio thread plays, taken by running one block. */
std::vector<float> playedCurve (EnvelopeShape& envelope)
{
    float dummy = 0.0f;
    envelope.process (&dummy, 1, {}, {}, -1, false);
    std::vector<float> curve;
    for (int j = 0; j < EnvelopeShape::curveSize; ++j)
        curve.push_back (envelope.audioCurveAt (j));
    return curve;
}

void expectPoint (const EnvelopePoint& p, float x, float y, float cx, float cy, const char* what)
{
    EXPECT_FLOAT_EQ (p.x, x) << what;
    EXPECT_FLOAT_EQ (p.y, y) << what;
    EXPECT_FLOAT_EQ (p.cx, cx) << what;
    EXPECT_FLOAT_EQ (p.cy, cy) << what;
}
} // namespace

TEST (EnvelopeShape, DefaultCurveRisesByAQuarterAndFallsBack)
{
    EnvelopeShape envelope;
    ASSERT_EQ (envelope.copyPoints().size(), 3u);
    EXPECT_EQ (envelope.getPointsVersion(), 1);

    const auto curve = playedCurve (envelope);
    EXPECT_FLOAT_EQ (curve[0], 0.0f);
    EXPECT_NEAR (curve[256], 1.0f, 1.0e-6f);   // x 0.25
    EXPECT_NEAR (curve[1024], 0.0f, 1.0e-6f);
    for (int j = 1; j <= 256; ++j)
        ASSERT_GE (curve[(size_t) j], curve[(size_t) j - 1]) << j;
    for (int j = 257; j <= 1024; ++j)
        ASSERT_LE (curve[(size_t) j], curve[(size_t) j - 1]) << j;
    // The first handle (0.05, 0.85) pulls the rise up early: a straight rise would be at 0.25.
    EXPECT_GT (curve[64], 0.5f);

    // Played at 1 Hz the output walks along the curve.
    envelope.prepare (testRate);
    const auto out = render (envelope, {}, 24000);
    EXPECT_NEAR (out[12000], 1.0f, 1.0e-5f);
    EXPECT_NEAR (envelope.getPlayhead(), 0.5f, 1.0e-6f);
}

TEST (EnvelopeShape, SetPointsCleansTheList)
{
    EnvelopeShape envelope;

    envelope.setPoints ({});
    EXPECT_EQ (envelope.copyPoints().size(), 3u);  // default shape
    envelope.setPoints ({ { 0.3f, 0.3f, 0.3f, 0.3f } });
    expectPoint (envelope.copyPoints()[1], 0.25f, 1.0f, 0.4f, 0.05f, "one point gives the default");

    // 70 points: the first 64 given are kept, then sorted (descending x in, ascending out).
    std::vector<EnvelopePoint> many;
    for (int i = 0; i < 70; ++i)
        many.push_back ({ 1.0f - (float) i / 100.0f, 0.5f, 0.0f, 0.5f });
    envelope.setPoints (many);
    auto points = envelope.copyPoints();
    ASSERT_EQ (points.size(), 64u);
    EXPECT_FLOAT_EQ (points[0].x, 0.0f);         // was 0.37, the 64th given: moved to 0
    EXPECT_FLOAT_EQ (points[1].x, 0.38f);
    EXPECT_FLOAT_EQ (points[63].x, 1.0f);

    // Ends forced to 0 and 1, coordinates clamped, handles kept inside their segments, the last
    // handle on its point; points with equal x keep their given order.
    envelope.setPoints ({ { 0.9f, 1.5f, 0.2f, 0.2f },     // last: moved to x 1, handle on the point
                          { 0.5f, 0.4f, 0.3f, -3.0f },    // handle left of its point
                          { 0.1f, -1.0f, 0.05f, 2.0f },   // first: moved to x 0
                          { 0.5f, 0.6f, 0.9f, 0.5f },     // same x as the second, handle beyond the next point
                          { 0.7f, 0.2f, 0.75f, 0.2f } });
    points = envelope.copyPoints();
    ASSERT_EQ (points.size(), 5u);
    expectPoint (points[0], 0.0f, 0.0f, 0.05f, 1.0f, "first");
    expectPoint (points[1], 0.5f, 0.4f, 0.5f, 0.0f, "handle left of its point");
    expectPoint (points[2], 0.5f, 0.6f, 0.7f, 0.5f, "handle beyond the next point");
    expectPoint (points[3], 0.7f, 0.2f, 0.75f, 0.2f, "handle inside");
    expectPoint (points[4], 1.0f, 1.0f, 1.0f, 1.0f, "last");

    EXPECT_GT (envelope.getPointsVersion(), 3);
}

TEST (EnvelopeShape, StraightSegmentsAndJumps)
{
    const auto handles = EnvelopeShape::pointsWithMidHandles ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    ASSERT_EQ (handles.size(), 2u);
    expectPoint (handles[0], 0.0f, 0.0f, 0.5f, 0.5f, "mid handle");
    expectPoint (handles[1], 1.0f, 1.0f, 1.0f, 1.0f, "last handle");

    EnvelopeShape envelope;
    envelope.setPoints (handles);
    auto curve = playedCurve (envelope);
    for (int j = 0; j < EnvelopeShape::curveSize; ++j)
        ASSERT_NEAR (curve[(size_t) j], (float) j / 1024.0f, 1.0e-5f) << j;

    // Two points at x 0.5: the zero-width segment is skipped and the curve jumps between
    // neighbouring entries.
    envelope.setPoints (straightLine ({ { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 1.0f } }));
    curve = playedCurve (envelope);
    EXPECT_FLOAT_EQ (curve[512], 0.0f);
    EXPECT_FLOAT_EQ (curve[513], 1.0f);
}

TEST (EnvelopeShape, TriggerModes)
{
    EnvelopeShape envelope;
    envelope.prepare (testRate);
    envelope.setPoints (straightLine ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }));

    EnvelopeBlockSettings s;
    s.rate = 10.0f;  // 4800 samples per cycle

    // ONE SHOT: armed at the start when switched on, one cycle after a restart, then holds x = 1.
    s.trigMode = EnvelopeShape::oneShot;
    auto out = render (envelope, s, 1000);
    EXPECT_FLOAT_EQ (out[999], 0.0f);
    out = render (envelope, s, 6000, {}, 0, false);
    EXPECT_NEAR (out[2400], 0.5f, 1.0e-4f);
    EXPECT_FLOAT_EQ (out[5999], 1.0f);
    EXPECT_FLOAT_EQ (envelope.getPlayhead(), 1.0f);
    out = render (envelope, s, 512, {}, -1, true);  // a block retrigger does not restart it
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    out = render (envelope, s, 512, {}, 100, false);  // a restart mid-block does
    EXPECT_FLOAT_EQ (out[99], 1.0f);
    EXPECT_FLOAT_EQ (out[100], 0.0f);

    // RETRIG: restarts at the restart sample, ignores a block retrigger.
    s.trigMode = EnvelopeShape::retrigger;
    render (envelope, s, 1200, {}, 0, false);
    out = render (envelope, s, 10, {}, -1, true);
    EXPECT_NEAR (out[0], 0.25f, 1.0e-4f);
    out = render (envelope, s, 10, {}, 0, false);
    EXPECT_FLOAT_EQ (out[0], 0.0f);

    // FREE: a restart sample changes nothing, a block retrigger starts again, and it wraps.
    s.trigMode = EnvelopeShape::freeRunning;
    render (envelope, s, 1190);
    out = render (envelope, s, 10, {}, 0, false);
    EXPECT_NEAR (out[0], 0.25f, 1.0e-4f);
    out = render (envelope, s, 4800 + 2400, {}, -1, true);
    EXPECT_FLOAT_EQ (out[0], 0.0f);
    EXPECT_NEAR (out[4800 + 1200], 0.25f, 1.0e-4f);
}

TEST (EnvelopeShape, SyncedFreeEnvelopeLocksToTheHostAtBlockStarts)
{
    EnvelopeShape envelope;
    envelope.prepare (testRate);
    envelope.setPoints (straightLine ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }));

    EnvelopeBlockSettings s;
    s.sync = true;
    s.division = 4;  // 1BAR: 2 s at 120 bpm, increment 1 / 96000

    auto out = render (envelope, s, 10, TransportState { true, 120.0, 1.0 });
    EXPECT_NEAR (out[0], 0.25f, 1.0e-5f);  // snapped to the host position

    // Within 8 increments of the envelope's own phase: left alone.
    const auto ownPhase = (double) envelope.getPlayhead();
    out = render (envelope, s, 1, TransportState { true, 120.0, 4.0 * ownPhase + 4.0 * 5.0 / 96000.0 });
    EXPECT_NEAR (out[0], ownPhase, 1.0e-6);

    // Further away, also across the wrap at 1: snapped.
    out = render (envelope, s, 1, TransportState { true, 120.0, 3.999 });
    EXPECT_NEAR (out[0], 3.999 / 4.0, 1.0e-5);
    out = render (envelope, s, 1, TransportState { true, 120.0, 4.001 });
    EXPECT_NEAR (out[0], 0.001 / 4.0, 1.0e-5);

    // Host stopped: runs free at the synced rate. Division indices outside 0..12 are clamped.
    s.division = 50;  // 1/16: 16 cycles per bar, 8 Hz
    envelope.prepare (testRate);
    out = render (envelope, s, 1501, TransportState { false, 120.0, 0.0 });
    EXPECT_NEAR (out[1500], 0.25f, 1.0e-4f);
}

TEST (EnvelopeShape, AudioThreadTakesANewCurveOnlyWhenTheLockIsFree)
{
    EnvelopeShape envelope;
    envelope.prepare (testRate);
    envelope.setPoints (straightLine ({ { 0.0f, 0.25f }, { 1.0f, 0.25f } }));
    EXPECT_FLOAT_EQ (render (envelope, {}, 4)[0], 0.25f);

    envelope.setPoints (straightLine ({ { 0.0f, 0.75f }, { 1.0f, 0.75f } }));
    envelope.curveLock.store (1);  // as if the message thread were publishing right now
    EXPECT_FLOAT_EQ (render (envelope, {}, 4)[0], 0.25f);  // plays the old curve, does not wait
    envelope.curveLock.store (0);
    EXPECT_FLOAT_EQ (render (envelope, {}, 4)[0], 0.75f);  // and takes the new one next block

    // A first block that finds the lock busy already plays the default shape, not silence.
    EnvelopeShape fresh;
    fresh.prepare (testRate);
    fresh.curveLock.store (1);
    const auto out = render (fresh, {}, 12001);
    fresh.curveLock.store (0);
    EXPECT_NEAR (out[12000], 1.0f, 1.0e-5f);
}

TEST (EnvelopeShape, CurveHandOverWhileAnotherThreadEditsPoints)
{
    EnvelopeShape envelope;
    envelope.prepare (testRate);

    // One block of 1025 samples visits every entry of the curve, so a torn copy (part old, part
    // new) would show as two different values within one block.
    EnvelopeBlockSettings s;
    s.rate = (float) (testRate / 1024.0);
    const std::vector<EnvelopePoint> low = straightLine ({ { 0.0f, 0.25f }, { 1.0f, 0.25f } });
    const std::vector<EnvelopePoint> high = straightLine ({ { 0.0f, 0.75f }, { 1.0f, 0.75f } });
    envelope.setPoints (low);
    std::vector<float> block (1025);
    envelope.process (block.data(), (int) block.size(), s, {}, -1, false);  // takes the low curve

    constexpr int edits = 3000;
    std::atomic<bool> editorDone { false };
    std::thread editor ([&]
    {
        for (int i = 0; i < edits; ++i)
            envelope.setPoints (i % 2 == 0 ? high : low);
        editorDone = true;
    });

    int lowBlocks = 0, highBlocks = 0, tornBlocks = 0;
    bool finalBlock = false;
    while (! finalBlock)
    {
        finalBlock = editorDone.load();
        envelope.process (block.data(), (int) block.size(), s, {}, -1, false);
        const auto isAll = [&block] (float level)
        {
            return std::all_of (block.begin(), block.end(), [level] (float v) { return std::abs (v - level) < 1.0e-5f; });
        };
        if (isAll (0.25f))
            ++lowBlocks;
        else if (isAll (0.75f))
            ++highBlocks;
        else
            ++tornBlocks;
        juce::Thread::yield();
    }
    editor.join();

    EXPECT_EQ (tornBlocks, 0);
    EXPECT_GT (lowBlocks + highBlocks, 0);
    // The last edit (index edits - 1, odd) published the low curve; the final block after the
    // editor finished must have taken it.
    EXPECT_NEAR (block.back(), 0.25f, 1.0e-5f);
    EXPECT_EQ (envelope.getPointsVersion(), edits + 2);
    EXPECT_EQ (envelope.curveVersion.load(), edits + 2);
}

TEST (EnvelopeShape, NonFiniteInputsNeverReachTheCurveOrTheOutput)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    EnvelopeShape envelope;
    envelope.setPoints ({ { 0.0f, 0.2f, 0.1f, 0.2f },
                          { nan, 0.9f, nan, nan },       // a NaN x must not break the sort
                          { 0.6f, inf, 0.7f, -inf },
                          { 0.4f, nan, 0.5f, 0.5f },
                          { 1.0f, 0.5f, 1.0f, 0.5f } });
    const auto points = envelope.copyPoints();
    ASSERT_EQ (points.size(), 5u);
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto& p = points[i];
        for (auto v : { p.x, p.y, p.cx, p.cy })
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << "point " << i;
        if (i > 0)
            ASSERT_LE (points[i - 1].x, p.x) << "point " << i;
    }
    expectPoint (points[1], 0.0f, 0.9f, 0.0f, 0.0f, "the NaN point reads as x 0, its handle as 0");

    const auto curve = playedCurve (envelope);
    for (auto v : curve)
        ASSERT_TRUE (v >= 0.0f && v <= 1.0f);

    // A non-finite rate is the default 1 Hz; a broken host tempo and position are ignored.
    EnvelopeShape reference;
    reference.setPoints (straightLine ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }));
    envelope.setPoints (reference.copyPoints());
    reference.prepare (testRate);
    envelope.prepare (std::nan (""));
    envelope.prepare (testRate);
    EnvelopeBlockSettings bad;
    bad.rate = nan;
    const auto expected = render (reference, {}, 4096);
    const auto out = render (envelope, bad, 4096);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], expected[i]) << i;

    bad.sync = true;
    const auto synced = render (envelope, bad, 4096, TransportState { true, std::nan (""), HUGE_VAL });
    for (auto v : synced)
        ASSERT_TRUE (v >= 0.0f && v <= 1.0f);

    // A rate at or below zero runs at the 0.0001 Hz floor rather than standing or running back.
    EnvelopeShape slow;
    slow.prepare (testRate);
    EnvelopeBlockSettings still;
    still.rate = -5.0f;
    render (slow, still, 48000);
    EXPECT_NEAR (slow.getPlayhead(), 0.0001f, 1.0e-7f);
}

TEST (EnvelopeShape, ProcessAllocatesNothing)
{
    EnvelopeShape envelope;
    envelope.prepare (testRate);
    std::vector<float> out (512);
    envelope.setPoints (straightLine ({ { 0.0f, 0.0f }, { 0.3f, 1.0f }, { 1.0f, 0.2f } }));

    int64_t allocations = 0;
    {
        fx::test::ScopedAllocationCount counter;
        for (int block = 0; block < 12; ++block)
        {
            EnvelopeBlockSettings s;
            s.trigMode = block % 3;
            s.sync = block > 6;
            envelope.process (out.data(), 512, s, TransportState { block > 8, 125.0, 0.5 * block },
                              block == 4 ? 0 : -1, block == 5);
        }
        allocations = counter.count() + counter.deallocationCount();
    }
    EXPECT_EQ (allocations, 0);
}

TEST (EnvelopeShape, OutputDoesNotDependOnTheBlockSize)
{
    // The envelope renders long blocks in chunks; a restart inside a chunk and a one-shot ending
    // in one must land on the same samples as with single-sample blocks.
    for (int trig = 0; trig < 3; ++trig)
    {
        EnvelopeShape whole, single;
        whole.prepare (testRate);
        single.prepare (testRate);
        EnvelopeBlockSettings s;
        s.trigMode = trig;
        s.rate = 31.0f;

        const int n = 3000, restart = 1700;
        const auto a = render (whole, s, n, {}, restart);
        for (int i = 0; i < n; ++i)
        {
            float y = 0.0f;
            single.process (&y, 1, s, {}, i == restart ? 0 : -1, false);
            ASSERT_EQ (a[(size_t) i], y) << "trig " << trig << " sample " << i;
        }
        EXPECT_EQ (whole.getPlayhead(), single.getPlayhead()) << trig;
    }
}
