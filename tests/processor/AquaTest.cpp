#include "processor/AquaEffect.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// AQUA driven with real signals: the swaying delay read back from a ramp, the low-pass measured
// with steady sines, the 30 ms switch fades, the rates it runs at and what bad samples do.

namespace
{
constexpr double rate = 48000.0;
constexpr float pi = 3.14159265358979f;

using fx::test::rms;
using fx::test::StereoSignal;

void prepareAqua (AquaEffect& aqua, float depth, bool on = true, double sampleRate = rate)
{
    aqua.setOn (on);
    aqua.setDepth (depth);
    aqua.prepare (sampleRate);
}

void run (AquaEffect& aqua, StereoSignal& signal, int block = 512)
{
    fx::test::processInBlocks (aqua, signal, block);
}

StereoSignal sine (int n, float hz, double sampleRate = rate, float amplitude = 0.5f)
{
    StereoSignal s (n);
    for (int j = 0; j < n; ++j)
        s.left[(size_t) j] = s.right[(size_t) j] = amplitude * std::sin (2.0f * pi * hz * (float) ((double) j / sampleRate));
    return s;
}

struct DelayRange
{
    float minMs = 1e9f, maxMs = -1e9f, largestStereoDifferenceMs = 0.0f;
};

/** Feeds the sample count as the signal: the delay read and the low-pass (whose lag on a ramp is
    its small, fixed group delay) turn it into out[j] = j - delay[j], so the output is the delay. */
DelayRange measureDelay (AquaEffect& aqua, int numSamples, int skip)
{
    StereoSignal ramp (numSamples);
    for (int j = 0; j < numSamples; ++j)
        ramp.left[(size_t) j] = ramp.right[(size_t) j] = (float) j;
    run (aqua, ramp);

    DelayRange range;
    for (int j = skip; j < numSamples; ++j)
    {
        const float leftMs = ((float) j - ramp.left[(size_t) j]) / 48.0f;
        const float rightMs = ((float) j - ramp.right[(size_t) j]) / 48.0f;
        range.minMs = std::min (range.minMs, leftMs);
        range.maxMs = std::max (range.maxMs, leftMs);
        range.largestStereoDifferenceMs = std::max (range.largestStereoDifferenceMs, std::abs (leftMs - rightMs));
    }
    return range;
}
} // namespace

TEST (Aqua, DepthZeroIsASteadySixMillisecondDelay)
{
    AquaEffect aqua;
    prepareAqua (aqua, 0.0f);
    const auto range = measureDelay (aqua, 96000, 4800);

    // 6 ms plus the 12 kHz low-pass's lag (about 15 us).
    EXPECT_NEAR (range.minMs, 6.015f, 0.02f);
    EXPECT_LT (range.maxMs - range.minMs, 0.01f) << "no swing at depth 0";
    EXPECT_LT (range.largestStereoDifferenceMs, 0.01f);
}

TEST (Aqua, DepthSwaysTheDelayAroundSixMilliseconds)
{
    // Over three seconds the 0.45 Hz LFO sweeps a full cycle: at full depth the delay swings by
    // 0.8 x 2.5 ms each way plus up to 0.5 ms of random walk, and the right channel leads.
    struct Row { float depth; float minSwingMs, maxSwingMs; };
    const Row rows[] { { 1.0f, 3.6f, 5.0f }, { 0.5f, 1.8f, 2.5f }, { 0.2f, 0.7f, 1.0f } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.depth);
        AquaEffect aqua;
        prepareAqua (aqua, r.depth);
        const auto range = measureDelay (aqua, 144000, 4800);
        const float excursion = 2.5f * r.depth;

        EXPECT_GE (range.maxMs - range.minMs, r.minSwingMs);
        EXPECT_LE (range.maxMs - range.minMs, r.maxSwingMs);
        EXPECT_GE (range.minMs, 6.0f - excursion - 0.01f);
        EXPECT_LE (range.maxMs, 6.0f + excursion + 0.5f) << "the swing plus the low-pass's lag";
        EXPECT_GT (range.largestStereoDifferenceMs, 0.1f * excursion) << "the right LFO leads the left";
    }
}

TEST (Aqua, LowPassFallsWithDepth)
{
    // Steady sines, measured over the second half. The cutoff falls from 12 kHz (depth 0) to
    // 700 Hz (depth 1) and wanders +-0.7 octave x depth; the resonance lifts a little below it.
    struct Row { float depth, hz, minDb, maxDb; const char* why; };
    const Row rows[] { { 0.0f, 200.0f, -0.2f, 0.2f, "depth 0 passes lows" },
                       { 0.0f, 5000.0f, -0.5f, 1.0f, "depth 0 passes 5 kHz, below the 12 kHz cutoff" },
                       { 0.5f, 5000.0f, -16.0f, -3.0f, "depth 0.5: cutoff near 2.9 kHz" },
                       { 1.0f, 200.0f, -0.5f, 2.0f, "depth 1 still passes 200 Hz" },
                       { 1.0f, 5000.0f, -80.0f, -20.0f, "depth 1: cutoff near 700 Hz" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.why);
        AquaEffect aqua;
        prepareAqua (aqua, r.depth);
        auto signal = sine (96000, r.hz);
        const float inputRms = rms (signal.left, 48000, 96000);
        run (aqua, signal);
        const float db = 20.0f * std::log10 (rms (signal.left, 48000, 96000) / inputRms);
        EXPECT_GE (db, r.minDb);
        EXPECT_LE (db, r.maxDb);
    }
}

TEST (Aqua, CutoffIsHeldBelowNyquistAtEveryRate)
{
    struct Row { double rate; float cutoffHz; int bufferLength; };
    const Row rows[] { { 22050.0, 9922.5f, 512 }, { 44100.0, 12000.0f, 1024 }, { 48000.0, 12000.0f, 1024 },
                       { 192000.0, 12000.0f, 4096 }, { 0.0, 12000.0f, 1024 },
                       { std::numeric_limits<double>::quiet_NaN(), 12000.0f, 1024 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.rate);
        AquaEffect aqua;
        prepareAqua (aqua, 0.0f, true, r.rate);
        EXPECT_NEAR (aqua.getFilterCutoffHz(), r.cutoffHz, 0.01f);
        EXPECT_EQ (aqua.getBufferLength(), r.bufferLength);

        // Full depth at the rate: stable and about as loud as a low tone going in.
        aqua.setDepth (1.0f);
        const double actualRate = r.rate > 0.0 ? r.rate : 44100.0;
        auto signal = sine ((int) actualRate, 150.0f, actualRate);
        run (aqua, signal);
        for (float x : signal.left)
            ASSERT_TRUE (std::isfinite (x));
        const int n = signal.size();
        EXPECT_NEAR (rms (signal.left, n / 2, n), 0.5f / std::sqrt (2.0f), 0.05f);
    }
}

TEST (Aqua, SwitchingFadesOverThirtyMilliseconds)
{
    AquaEffect aqua;
    prepareAqua (aqua, 0.7f, false);

    auto untouched = sine (1024, 440.0f);
    const auto reference = untouched.left;
    run (aqua, untouched);
    EXPECT_EQ (untouched.left, reference) << "off and faded out: the stage does nothing";

    aqua.setOn (true);
    auto in = sine (720, 440.0f);
    run (aqua, in);
    EXPECT_NEAR (aqua.getRampLevel(), 0.5f, 0.001f) << "half way after 15 ms";
    run (aqua, in);
    EXPECT_NEAR (aqua.getRampLevel(), 1.0f, 1e-4f) << "fully in after 30 ms";

    aqua.setOn (false);
    run (aqua, in);
    EXPECT_TRUE (aqua.isActive()) << "still fading out";
    auto rest = sine (760, 440.0f);   // 15 ms more, with a little room for rounding
    run (aqua, rest);
    EXPECT_FALSE (aqua.isActive());
    auto after = sine (512, 440.0f);
    const auto afterReference = after.left;
    run (aqua, after);
    EXPECT_EQ (after.left, afterReference);
}

TEST (Aqua, SwitchingOnAgainStartsFromEmptyBuffers)
{
    AquaEffect aqua;
    prepareAqua (aqua, 0.5f);
    auto loud = sine (4800, 300.0f, rate, 0.9f);
    run (aqua, loud);

    aqua.setOn (false);
    auto fadeOut = sine (4800, 300.0f, rate, 0.9f);   // the buffers fill with it while fading
    run (aqua, fadeOut);
    ASSERT_FALSE (aqua.isActive());

    aqua.setOn (true);
    StereoSignal silence (4800);
    run (aqua, silence);
    EXPECT_EQ (rms (silence.left, 0, silence.size()), 0.0f);
    EXPECT_EQ (rms (silence.right, 0, silence.size()), 0.0f);
}

TEST (Aqua, NonFiniteInputActsAsSilence)
{
    // The same input twice, once with NaN and infinities where the other has zeros: the outputs
    // must agree sample for sample, so nothing non-finite reached the delay or the filter.
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    auto clean = sine (9600, 500.0f);
    auto dirty = sine (9600, 500.0f);
    for (int i = 0; i < 3; ++i)
    {
        const auto at = (size_t) (1000 + 333 * i);
        clean.left[at] = clean.right[at] = 0.0f;
        dirty.left[at] = dirty.right[at] = bad[i];
    }

    AquaEffect a, b;
    prepareAqua (a, 1.0f);
    prepareAqua (b, 1.0f);
    run (a, clean);
    run (b, dirty);
    EXPECT_EQ (dirty.left, clean.left);
    EXPECT_EQ (dirty.right, clean.right);
}

TEST (Aqua, RewoundModulationReplaysTheSameSway)
{
    AquaEffect used, fresh;
    prepareAqua (used, 0.8f);
    prepareAqua (fresh, 0.8f);

    auto warmUp = sine (100000, 700.0f);
    run (used, warmUp);
    used.reset();
    used.rewindModulation();

    auto a = sine (48000, 330.0f);
    auto b = sine (48000, 330.0f);
    run (used, a);
    run (fresh, b);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (Aqua, SettingsAndProcessAreRealTimeSafe)
{
    AquaEffect unprepared;
    unprepared.setOn (true);
    float x[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    unprepared.process (x, x, 4);
    EXPECT_EQ (x[3], 4.0f) << "does nothing before prepare";

    AquaEffect aqua;
    prepareAqua (aqua, 0.3f);
    aqua.setDepth (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (aqua.getDepth(), 0.3f) << "a non-finite depth keeps the previous one";
    aqua.setDepth (1.7f);
    EXPECT_EQ (aqua.getDepth(), 1.0f);

    auto signal = sine (4096, 440.0f);
    fx::test::ScopedAllocationCount heap;
    run (aqua, signal, 256);
    aqua.setOn (false);
    aqua.process (signal.left.data(), signal.right.data(), 2048);
    aqua.setOn (true);
    aqua.process (signal.left.data(), signal.right.data(), 1);
    aqua.reset();
    aqua.rewindModulation();
    const auto allocations = heap.count() + heap.deallocationCount();
    EXPECT_EQ (allocations, 0);
}
