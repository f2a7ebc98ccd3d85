#include "modulation/Lfo.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double testRate = 48000.0;
constexpr int blockSize = 512;

LfoBlockSettings settingsFor (int shape, float skew = 0.5f)
{
    LfoBlockSettings s;
    s.shape = shape;
    s.rate = 1.0f;
    s.smooth = 0.0f;  // shortest output ramp (30 samples), so the curves stay close to the shape
    s.skew = skew;
    return s;
}

/** Runs the LFO for numSamples in host-sized blocks; the transport's position advances with the
    blocks while it plays, as a host's would. restartSample / retrigger apply to the first block. */
std::vector<float> render (Lfo& lfo, const LfoBlockSettings& settings, int numSamples,
                           TransportState transport = {}, int restartSample = -1, bool retrigger = false,
                           int block = blockSize)
{
    std::vector<float> out ((size_t) numSamples);
    for (int start = 0; start < numSamples; start += block)
    {
        const auto n = std::min (block, numSamples - start);
        lfo.process (out.data() + start, n, settings, transport,
                     start == 0 ? restartSample : -1, start == 0 && retrigger);
        if (transport.playing)
            transport.ppqPosition += n * transport.bpm / 60.0 / testRate;
    }
    return out;
}

Lfo preparedLfo (int seed = 0)
{
    Lfo lfo;
    lfo.setSeed (seed);
    lfo.prepare (testRate);
    return lfo;
}

/** Sample index at which a 1 Hz LFO (48000 samples per cycle) shows cycle fraction f of cycle k. */
size_t at (double f, int k = 0) { return (size_t) std::lround ((k + f) * testRate); }

struct ShapeCase
{
    const char* name;
    int shape;
    float skew;
    double fraction;
    float expected;
};
} // namespace

TEST (Lfo, ShapesAndSkewFollowTheirCurves)
{
    const ShapeCase cases[] {
        { "sine start", Lfo::sine, 0.5f, 0.0, 0.0f },
        { "sine quarter", Lfo::sine, 0.5f, 0.25, 0.5f },
        { "sine middle", Lfo::sine, 0.5f, 0.5, 1.0f },
        { "sine three quarters", Lfo::sine, 0.5f, 0.75, 0.5f },
        { "sine skewed peak", Lfo::sine, 0.25f, 0.25, 1.0f },
        { "sine skewed rise", Lfo::sine, 0.25f, 0.125, 0.5f },
        { "sine skewed fall", Lfo::sine, 0.25f, 0.625, 0.5f },
        { "saw", Lfo::saw, 0.5f, 0.3, 0.3f },
        { "saw skewed first half", Lfo::saw, 0.2f, 0.1, 0.25f },
        { "saw skewed second half", Lfo::saw, 0.2f, 0.6, 0.75f },
        { "square low", Lfo::square, 0.5f, 0.45, 0.0f },
        { "square high", Lfo::square, 0.5f, 0.55, 1.0f },
        { "square skew 0.3 low", Lfo::square, 0.3f, 0.25, 0.0f },
        { "square skew 0.3 high", Lfo::square, 0.3f, 0.35, 1.0f },
        { "square skew 0 acts as 0.02 low", Lfo::square, 0.0f, 0.01, 0.0f },
        { "square skew 0 acts as 0.02 high", Lfo::square, 0.0f, 0.05, 1.0f },
        { "square skew 1 acts as 0.98 low", Lfo::square, 1.0f, 0.95, 0.0f },
        { "square skew 1 acts as 0.98 high", Lfo::square, 1.0f, 0.99, 1.0f },
        { "triangle up", Lfo::triangle, 0.5f, 0.25, 0.5f },
        { "triangle top", Lfo::triangle, 0.5f, 0.5, 1.0f },
        { "triangle down", Lfo::triangle, 0.5f, 0.75, 0.5f },
        { "stairs first step", Lfo::stairs, 0.5f, 0.1, 1.0f / 7.0f },
        { "stairs middle step", Lfo::stairs, 0.5f, 0.3, 4.0f / 7.0f },
        { "stairs top before half", Lfo::stairs, 0.5f, 0.49, 1.0f },
        { "stairs top after half", Lfo::stairs, 0.5f, 0.505, 1.0f },
        { "exp", Lfo::exponential, 0.5f, 0.5, 0.1192029f },    // (e^2 - 1) / (e^4 - 1)
        { "log", Lfo::logarithmic, 0.5f, 0.5, 0.8807971f },    // (1 - e^-2) / (1 - e^-4)
        { "bounce drop", Lfo::bounce, 0.5f, 0.01, 0.99679f },
        { "bounce first peak", Lfo::bounce, 0.5f, 0.3, 0.49f },
        { "bounce second peak", Lfo::bounce, 0.5f, 8.67 / 17.0, 0.2401f },
        { "bounce ground", Lfo::bounce, 0.5f, 3.0 / 17.0, 0.0f },
    };

    for (const auto& c : cases)
    {
        auto lfo = preparedLfo();
        // The second cycle, clear of the output ramp's start from 0; the 30-sample ramp lags a
        // 48000-sample cycle by well under 0.01.
        const auto out = render (lfo, settingsFor (c.shape, c.skew), (int) at (c.fraction, 1) + 1);
        EXPECT_NEAR (out[at (c.fraction, 1)], c.expected, 0.01f) << c.name;
    }
}

TEST (Lfo, SampleAndHoldValuesDependOnTheSeedAndTheCycle)
{
    // Golden values of the per-LFO random sequences: changing them changes every saved sound.
    const float lfo1[] { 0.7795742f, 0.5227891f, 0.4464009f };
    const float lfo2[] { 0.5266705f, 0.6896303f, 0.9132059f };

    for (int seed : { 0, 1 })
    {
        auto lfo = preparedLfo (seed);
        const auto out = render (lfo, settingsFor (Lfo::sampleAndHold, 0.1f), (int) at (0.0, 3));
        for (int k = 0; k < 3; ++k)
        {
            const auto expected = seed == 0 ? lfo1[k] : lfo2[k];
            // Held flat over the whole cycle (after the output ramp), and SKEW does not bend it.
            EXPECT_NEAR (out[at (0.1, k)], expected, 1.0e-6f) << "seed " << seed << " cycle " << k;
            EXPECT_NEAR (out[at (0.9, k)], expected, 1.0e-6f) << "seed " << seed << " cycle " << k;
        }
    }

    // A synced LFO at a negative host position is in cycle -1, whose index wraps to 0xFFFFFFFF.
    auto lfo = preparedLfo (0);
    auto s = settingsFor (Lfo::sampleAndHold);
    s.sync = true;
    s.division = 4;  // 1BAR
    TransportState transport { true, 120.0, -2.0 };
    const auto out = render (lfo, s, 512, transport);
    EXPECT_NEAR (out[400], 0.8496152f, 1.0e-6f);
}

TEST (Lfo, DriftGlidesBetweenTheHeldValues)
{
    auto lfo = preparedLfo (0);
    const auto out = render (lfo, settingsFor (Lfo::drift), (int) at (0.0, 2));
    EXPECT_NEAR (out[at (0.0, 1)], 0.5227891f, 0.001f);                   // cycle 1's value at its start
    EXPECT_NEAR (out[at (0.5, 1)], 0.5f * (0.5227891f + 0.4464009f), 0.001f); // half-way to cycle 2's
}

TEST (Lfo, SyncedSawFollowsA120BpmHost)
{
    auto lfo = preparedLfo();
    auto s = settingsFor (Lfo::saw);
    s.sync = true;
    s.division = 4;  // 1BAR: one cycle per four quarter notes, 2 s at 120 bpm

    TransportState transport { true, 120.0, 1.0 };  // one quarter note into the bar
    const auto samplesPerBeat = testRate * 60.0 / 120.0;
    const auto out = render (lfo, s, 48000, transport);

    for (int n : { 1000, 12000, 30000, 47000 })
    {
        // Sample n shows the position of sample n - 1 (the output lags the shape by one sample).
        const auto ppq = 1.0 + (n - 1) / samplesPerBeat;
        EXPECT_NEAR (out[(size_t) n], std::fmod (ppq, 4.0) / 4.0, 0.002) << n;
    }

    // A jump of the host position jumps the LFO (FREE follows the host sample by sample).
    transport.ppqPosition = 2.0;  // the bar would have been at beat 3 by now
    const auto jumped = render (lfo, s, 512, transport);
    EXPECT_NEAR (jumped[200], (2.0 + 199 / samplesPerBeat) / 4.0, 0.002);

    // With the host stopped it runs free at the synced rate: 0.5 Hz.
    auto freeLfo = preparedLfo();
    const auto stopped = render (freeLfo, s, 24001, TransportState { false, 120.0, 0.0 });
    EXPECT_NEAR (stopped[24000], 0.25, 0.002);

    // "1/8" at 120 bpm is 4 Hz.
    s.division = 13;
    auto eighths = preparedLfo();
    const auto fast = render (eighths, s, 3001, TransportState { false, 120.0, 0.0 });
    EXPECT_NEAR (fast[3000], 0.25, 0.005);
}

TEST (Lfo, DepthBipolarAndDepthRamp)
{
    // A SQUARE held in its high half: rate at the 0.0001 Hz floor, phase offset 0.75.
    auto high = settingsFor (Lfo::square);
    high.rate = 0.0f;
    high.phase = 0.75f;

    {
        auto lfo = preparedLfo();
        auto s = settingsFor (Lfo::sine);
        s.bipolar = true;
        s.depth = 0.0f;
        const auto out = render (lfo, s, 48000);
        for (auto v : out)
            ASSERT_FLOAT_EQ (v, 0.5f);  // a bipolar LFO at depth 0 stays centred
        s.bipolar = false;
        const auto unipolar = render (lfo, s, 512);
        EXPECT_FLOAT_EQ (unipolar[300], 0.0f);
    }

    auto lfo = preparedLfo();
    high.depth = 0.3f;
    const auto first = render (lfo, high, blockSize);
    EXPECT_FLOAT_EQ (first[200], 0.3f);  // the first block after prepare takes its depth at once

    high.depth = 1.0f;
    render (lfo, high, blockSize);
    high.depth = 0.5f;
    const auto ramp = render (lfo, high, blockSize);
    // 1 ms = 48 samples of linear ramp from 1 to 0.5.
    EXPECT_NEAR (ramp[0], 1.0f - 0.5f / 48.0f, 1.0e-6f);
    EXPECT_NEAR (ramp[23], 0.75f, 1.0e-6f);
    EXPECT_NEAR (ramp[47], 0.5f, 1.0e-6f);
    EXPECT_FLOAT_EQ (ramp[300], 0.5f);

    // Bipolar scales about the centre: 0.5 + (1 - 0.5) x 0.5.
    high.bipolar = true;
    const auto bipolar = render (lfo, high, blockSize);
    EXPECT_FLOAT_EQ (bipolar[300], 0.75f);
}

TEST (Lfo, RestartsByTriggerMode)
{
    auto saw = settingsFor (Lfo::saw);

    // FREE: a restart sample leaves the phase alone; a block retrigger starts the cycle again.
    {
        auto lfo = preparedLfo();
        saw.trigMode = Lfo::freeRunning;
        render (lfo, saw, 24000);
        const auto restarted = render (lfo, saw, 512, {}, 0, false);
        EXPECT_NEAR (restarted[300], (24000 + 300) / testRate, 0.002);
        const auto retriggered = render (lfo, saw, 512, {}, -1, true);
        EXPECT_NEAR (retriggered[300], 300 / testRate, 0.002);
    }

    // RETRIG: restarts at the restart sample, even mid-block; ignores a block retrigger.
    {
        auto lfo = preparedLfo();
        saw.trigMode = Lfo::retrigger;
        render (lfo, saw, 24000);
        const auto ignored = render (lfo, saw, 512, {}, -1, true);
        EXPECT_NEAR (ignored[300], (24000 + 300) / testRate, 0.002);

        std::vector<float> out (1024);
        lfo.process (out.data(), 1024, saw, {}, 200, false);
        EXPECT_NEAR (out[100], (24512 + 100) / testRate, 0.002);
        EXPECT_NEAR (out[700], 500 / testRate, 0.002);
    }

    // ONE SHOT: armed at the start when switched on, runs one cycle after a restart, then holds.
    {
        auto lfo = preparedLfo();
        render (lfo, saw, 24000);
        saw.trigMode = Lfo::oneShot;
        const auto armed = render (lfo, saw, 4800);
        EXPECT_NEAR (armed[4000], 0.0f, 0.001f);

        const auto running = render (lfo, saw, 60000, {}, 0, false);
        EXPECT_NEAR (running[24000], 0.5f, 0.002f);
        EXPECT_NEAR (running[59000], 0.999999f, 0.001f);
        EXPECT_TRUE (lfo.oneShotDone);

        const auto stillHeld = render (lfo, saw, 2048, {}, -1, true);
        EXPECT_NEAR (stillHeld[2000], 0.999999f, 0.001f);
    }
}

TEST (Lfo, FadeInDipsThenRisesAfterARestart)
{
    auto high = settingsFor (Lfo::square);
    high.rate = 0.0f;
    high.phase = 0.75f;
    high.fade = 0.1f;  // 4800 samples

    auto lfo = preparedLfo();
    render (lfo, high, 2048);  // settled at 1, no restart yet: no fade

    // FREE too: the restart sample does not move the phase but starts the fade.
    const auto out = render (lfo, high, 8192, {}, 0, false);
    EXPECT_NEAR (out[0], 1.0f - 1.0f / 48.0f, 1.0e-5f);
    EXPECT_NEAR (out[47], 0.0f, 1.0e-5f);           // dipped to 0 over 1 ms
    EXPECT_NEAR (out[48 + 2399], 0.5f, 1.0e-3f);     // linear rise over FADE
    EXPECT_FLOAT_EQ (out[48 + 4800 + 10], 1.0f);

    // FADE 0: a restart leaves the gain as it is.
    high.fade = 0.0f;
    const auto noFade = render (lfo, high, 512, {}, 0, false);
    EXPECT_FLOAT_EQ (noFade[10], 1.0f);
}

TEST (Lfo, FreeRateGlidesAndARetriggerEndsTheGlide)
{
    auto lfo = preparedLfo();
    auto s = settingsFor (Lfo::sine);
    render (lfo, s, 512);
    s.rate = 10.0f;
    render (lfo, s, 512);
    EXPECT_GT (lfo.rate, 1.0f);
    EXPECT_LT (lfo.rate, 10.0f);  // 100 ms glide
    render (lfo, s, 4800);
    EXPECT_FLOAT_EQ (lfo.rate, 10.0f);

    s.rate = 2.0f;
    render (lfo, s, 512);
    EXPECT_GT (lfo.rate, 2.0f);
    render (lfo, s, 512, {}, -1, true);
    EXPECT_FLOAT_EQ (lfo.rate, 2.0f);
}

TEST (Lfo, ModulatedSmoothKeepsTheOutputGliding)
{
    // SQUARE steps from 0 to 1 half-way through a 1 Hz cycle. With SMOOTH changing every block,
    // as it does when SMOOTH has a modulation source, the ramp must carry on from the current
    // output, not jump to the raw shape at each block start.
    auto lfo = preparedLfo();
    auto s = settingsFor (Lfo::square);
    std::vector<float> out (30000);
    for (int start = 0, block = 0; start < 30000; start += 64, ++block)
    {
        s.smooth = (block % 2 == 0) ? 0.5f : 0.52f;
        lfo.process (out.data() + start, std::min (64, 30000 - start), s, {}, -1, false);
    }

    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largestStep, 1.0f / 250.0f);  // a ramp of about 300 samples, not a jump
    EXPECT_NEAR (out[29000], 1.0f, 1.0e-4f);
}

TEST (Lfo, NonFiniteSettingsAndTransportBecomeDefaults)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    LfoBlockSettings bad;
    bad.rate = nan;
    bad.depth = nan;
    bad.phase = inf;
    bad.smooth = nan;
    bad.skew = nan;
    bad.fade = -inf;

    for (int shape = 0; shape < Lfo::numShapes; ++shape)
    {
        auto reference = preparedLfo();
        auto lfo = preparedLfo();
        LfoBlockSettings good;  // the parameter defaults
        good.shape = bad.shape = shape;
        const auto expected = render (reference, good, 4096);
        const auto out = render (lfo, bad, 4096, TransportState { false, std::nan (""), std::nan ("") });
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_FLOAT_EQ (out[i], expected[i]) << "shape " << shape << " sample " << i;
    }

    // Synced and playing with a broken host tempo and position, at a broken sample rate.
    for (auto rate : { 0.0, -1.0, std::nan (""), HUGE_VAL })
    {
        Lfo lfo;
        lfo.prepare (rate);
        EXPECT_EQ (lfo.sampleRate, 44100.0);
        auto s = settingsFor (Lfo::sine);
        s.sync = true;
        s.division = 99;
        const auto out = render (lfo, s, 2048, TransportState { true, HUGE_VAL, -HUGE_VAL });
        for (auto v : out)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
    }

    // A CHAOS state that overflowed starts again from its initial point.
    auto lfo = preparedLfo();
    lfo.chaosX = std::numeric_limits<double>::max();
    lfo.chaosY = std::numeric_limits<double>::max();
    const auto out = render (lfo, settingsFor (Lfo::chaos), 2048);
    for (auto v : out)
        ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
    EXPECT_TRUE (std::isfinite (lfo.chaosX) && std::isfinite (lfo.chaosZ));
}

TEST (Lfo, SyncedPhaseStaysInTheUnitInterval)
{
    struct Case { double ppq, cyclesPerBar, expected; };
    const Case cases[] { { 0.0, 1.0, 0.0 }, { 6.0, 1.0, 0.5 }, { -1.0, 1.0, 0.75 }, { -6.0, 8.0, 0.0 },
                         { 1.0, 0.0, 0.0 }, { 1.0, -4.0, 0.0 }, { std::nan (""), 1.0, 0.0 }, { HUGE_VAL, 1.0, 0.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (syncedPhase (c.ppq, c.cyclesPerBar), c.expected) << c.ppq << " " << c.cyclesPerBar;

    const auto tiny = syncedPhase (-1.0e-17, 1.0);
    EXPECT_GE (tiny, 0.0);
    EXPECT_LT (tiny, 1.0);
}

TEST (Lfo, ProcessAllocatesNothing)
{
    std::vector<float> out (blockSize);
    for (int shape = 0; shape < Lfo::numShapes; ++shape)
    {
        auto lfo = preparedLfo();
        auto s = settingsFor (shape, 0.3f);
        s.fade = 0.5f;
        s.trigMode = shape % 3;
        int64_t allocations = 0;
        {
            fx::test::ScopedAllocationCount counter;
            for (int block = 0; block < 8; ++block)
            {
                s.smooth = 0.1f * (float) block;
                s.rate = 1.0f + (float) block;
                s.sync = block > 4;
                lfo.process (out.data(), blockSize, s, TransportState { block > 5, 128.0, 4.0 * block },
                             block == 2 ? 0 : -1, block == 3);
            }
            allocations = counter.count() + counter.deallocationCount();
        }
        EXPECT_EQ (allocations, 0) << "shape " << shape;
    }
}

TEST (Lfo, BlockRenderingMatchesStepBySampleAdvance)
{
    // process() renders in chunks and passes; advance() is the plain one-sample step. With full
    // depth and no fade the written value is the output before each step, so both must agree
    // exactly, across chunk and block edges, for every shape, trigger mode, sync and skew, and
    // for positions outside the fast path (negative host positions, huge cycle counts).
    struct Variant { const char* name; float skew; bool sync; double ppq; double startCycles; };
    const Variant variants[] {
        { "free", 0.5f, false, 0.0, 0.0 },
        { "skewed", 0.3f, false, 0.0, 0.0 },
        { "synced, negative host position", 0.5f, true, -3.3, 0.0 },
        { "synced skewed", 0.8f, true, 5.1, 0.0 },
        { "beyond 2^52 cycles", 0.5f, false, 0.0, 9.0e15 },
    };
    const int blockSizes[] { 700, 1, 129, 256, 37 };

    for (int shape = 0; shape < Lfo::numShapes; ++shape)
        for (int trig = 0; trig < 3; ++trig)
            for (const auto& v : variants)
            {
                auto lfo = preparedLfo (shape % 4);
                auto reference = preparedLfo (shape % 4);
                lfo.cycleCount = reference.cycleCount = v.startCycles;

                LfoBlockSettings s;
                s.shape = shape;
                s.trigMode = trig;
                s.sync = v.sync;
                s.division = 20;   // fast enough to wrap many cycles, and a one-shot to finish
                s.rate = 37.0f;
                s.skew = v.skew;
                s.smooth = 0.2f;
                TransportState transport;
                transport.playing = v.sync;
                transport.ppqPosition = v.ppq;

                int b = 0;
                for (int start = 0; start < 6000; ++b)
                {
                    const int n = blockSizes[b % 5];
                    if (b == 3)
                        s.rate = 90.0f;   // a rate glide across chunks

                    std::vector<float> out ((size_t) n);
                    lfo.process (out.data(), n, s, transport, -1, false);

                    reference.updateParameters (s, transport);
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (out[(size_t) i], reference.output)
                            << "shape " << shape << " trig " << trig << " " << v.name << " sample " << start + i;
                        reference.advance();
                        reference.ppqPosition += reference.beatsPerSample;
                    }

                    start += n;
                    transport.ppqPosition += n * transport.bpm / 60.0 / testRate;
                }
            }
}

TEST (Lfo, SineStaysWithinFloatRoundingOfTheLibrarySine)
{
    // The sine shape uses its own polynomial: it must stay at float rounding level of
    // (sin (2 pi f - pi / 2) + 1) / 2, also with skew.
    for (float skew : { 0.5f, 0.27f })
    {
        auto lfo = preparedLfo();
        lfo.updateParameters (settingsFor (Lfo::sine, skew), {});
        double worst = 0.0;
        for (int k = 0; k <= 200000; ++k)
        {
            const double position = 3.0 + k / 200000.0;
            const double s = juce::jlimit (0.02, 0.98, (double) skew);
            const double f = position - 3.0;
            const double g = skew == 0.5f ? f : (f < s ? 0.5 * f / s : 0.5 + 0.5 * (f - s) / (1.0 - s));
            const double expected = (std::sin (2.0 * juce::MathConstants<double>::pi * g - 0.5 * juce::MathConstants<double>::pi) + 1.0) * 0.5;
            worst = std::max (worst, std::abs ((double) lfo.shapeValueAt (position) - expected));
        }
        // The float argument alone rounds by up to about 2.4e-7 of a cycle's angle.
        EXPECT_LT (worst, 3.0e-7) << skew;
    }
}
