#include "processor/DelayEffect.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

// The delay driven with real signals at 48 kHz: where the echo lands, how its repetitions decay
// and darken, how a moving delay time glides, and what bad settings and samples do.

namespace
{
constexpr double rate = 48000.0;
constexpr float pi = 3.14159265358979f;

using fx::test::impulse;
using fx::test::peakMagnitude;
using fx::test::StereoSignal;

struct DelaySetup
{
    float timeMs = 350.0f, feedback = 0.0f, tone = 100.0f, mix = 100.0f;
};

void configure (DelayEffect& delay, const DelaySetup& s)
{
    delay.setOn (true);
    delay.setTimeMs (s.timeMs);
    delay.setFeedbackPercent (s.feedback);
    delay.setTonePercent (s.tone);
    delay.setMixPercent (s.mix);
}

/** Runs the signal through in blocks; beforeBlock may change settings at each block's start. */
void run (DelayEffect& delay, StereoSignal& signal, int block = 256,
          const std::function<void (int start)>& beforeBlock = {})
{
    fx::test::processInBlocks (delay, signal, block, beforeBlock);
}

/** A 1 kHz tone burst of burstSamples, in both channels. */
StereoSignal toneBurst (int n, int burstSamples, float hz)
{
    StereoSignal s (n);
    for (int j = 0; j < burstSamples; ++j)
        s.left[(size_t) j] = s.right[(size_t) j] = 0.5f * std::sin (2.0f * pi * hz * (float) j / (float) rate);
    return s;
}

/** The amplitude of the hz component over [from, to): a one-bin DFT, blind to the burst's edges. */
float toneAmplitude (const std::vector<float>& x, int from, int to, float hz)
{
    double re = 0.0, im = 0.0;
    for (int j = from; j < to; ++j)
    {
        const double phase = 2.0 * 3.141592653589793 * (double) hz * (double) j / rate;
        re += (double) x[(size_t) j] * std::cos (phase);
        im += (double) x[(size_t) j] * std::sin (phase);
    }
    return (float) (2.0 * std::sqrt (re * re + im * im) / (double) (to - from));
}

int firstAbove (const std::vector<float>& x, float threshold)
{
    for (size_t j = 0; j < x.size(); ++j)
        if (std::abs (x[j]) > threshold)
            return (int) j;
    return -1;
}
} // namespace

TEST (DelayEffect, PrepareSizesTheRingForTwoSecondsAtAnyRate)
{
    struct Row { double rate; int expectedLength; };
    const Row rows[] { { 48000.0, 96004 }, { 44100.0, 88204 }, { 0.0, 88204 }, { -1.0, 88204 },
                       { std::numeric_limits<double>::quiet_NaN(), 88204 }, { 1.0, 8 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.rate);
        DelayEffect delay;
        EXPECT_FALSE (delay.isPrepared());
        delay.prepare (r.rate);
        EXPECT_TRUE (delay.isPrepared());
        EXPECT_EQ (delay.getBufferLength(), r.expectedLength);
    }
}

TEST (DelayEffect, OneEchoLandsAtTheDelayTime)
{
    // Mix 100 with no feedback: the output is the input moved by exactly the delay time, with
    // times outside 1..2000 ms (or not numbers at all) held inside the ring.
    struct Row { float timeMs; int echoAt; const char* why; };
    const Row rows[] { { 350.0f, 16800, "default time" },
                       { 2000.0f, 96000, "longest time, two seconds exactly" },
                       { 5000.0f, 96000, "too long is held at two seconds" },
                       { 0.5f, 48, "below 1 ms is raised to 1 ms" },
                       { -20.0f, 48, "negative is raised to 1 ms" },
                       { 10.0f, 480, "short time" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.why);
        DelayEffect delay;
        delay.prepare (rate);
        configure (delay, { r.timeMs, 0.0f, 100.0f, 100.0f });
        auto signal = impulse (r.echoAt + 1000);
        run (delay, signal);

        EXPECT_EQ (firstAbove (signal.left, 1e-6f), r.echoAt);
        EXPECT_EQ (firstAbove (signal.right, 1e-6f), r.echoAt);
        EXPECT_NEAR (signal.left[(size_t) r.echoAt], 1.0f, 1e-6f) << "the first echo is a clean copy";
        EXPECT_LT (peakMagnitude (signal.left, r.echoAt + 1, signal.size()), 1e-6f) << "only one echo without feedback";
    }
}

TEST (DelayEffect, MixBlendsInputAndEcho)
{
    struct Row { float mix; float direct, echo; };
    const Row rows[] { { 0.0f, 1.0f, 0.0f }, { 25.0f, 0.75f, 0.25f }, { 100.0f, 0.0f, 1.0f } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.mix);
        DelayEffect delay;
        delay.prepare (rate);
        configure (delay, { 100.0f, 0.0f, 100.0f, r.mix });
        auto signal = impulse (6000);
        run (delay, signal);
        EXPECT_NEAR (signal.left[0], r.direct, 1e-6f);
        EXPECT_NEAR (signal.left[4800], r.echo, 1e-6f);
    }
}

TEST (DelayEffect, FeedbackRepetitionsDecayByTheLoopGain)
{
    // A 1 kHz burst echoed every 200 ms. At Tone 100 (18 kHz) the loop's filters take only about
    // 1 % of a 1 kHz tone (mostly the 90 Hz high-pass), so each repetition is the previous one
    // times 0.95 x feedback. At Tone 0 the loop low-passes at 300 Hz: a pass keeps under a third
    // of the tone.
    struct Row { float feedback, tone; float minRatio, maxRatio; const char* why; };
    const Row rows[] { { 50.0f, 100.0f, 0.475f * 0.975f, 0.475f, "half feedback" },
                       { 100.0f, 100.0f, 0.95f * 0.975f, 0.95f, "full feedback still decays" },
                       { 100.0f, 0.0f, 0.0f, 0.95f * 0.32f, "tone 0 darkens each pass" } };
    constexpr int period = 9600;
    constexpr int burst = 2400;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.why);
        DelayEffect delay;
        delay.prepare (rate);
        configure (delay, { 200.0f, r.feedback, r.tone, 100.0f });
        auto signal = toneBurst (period * 6, burst, 1000.0f);
        run (delay, signal);

        // Skip the first 5 ms of every echo: the filters settle there.
        float previous = 0.0f;
        for (int echo = 1; echo <= 4; ++echo)
        {
            const float peak = toneAmplitude (signal.left, echo * period + 240, echo * period + burst, 1000.0f);
            if (echo == 1)
                EXPECT_NEAR (peak, 0.5f, 0.01f) << "first echo is clean";
            else
            {
                const float ratio = peak / previous;
                EXPECT_GE (ratio, r.minRatio) << "echo " << echo;
                EXPECT_LE (ratio, r.maxRatio) << "echo " << echo;
            }
            previous = peak;
        }
        EXPECT_LT (peakMagnitude (signal.left, 0, period), 1e-6f) << "mix 100 removes the direct sound";
    }
}

TEST (DelayEffect, DelayTimeStepGlidesWithA60MillisecondTimeConstant)
{
    // Feeding the sample count as the signal makes the output read back the delay itself:
    // a linear interpolation of a ramp is exact, so out[j] = j - delay[j].
    DelayEffect delay;
    delay.prepare (rate);
    configure (delay, { 350.0f, 0.0f, 100.0f, 100.0f });

    // A block boundary late enough that even the 700 ms tap reads samples already written.
    constexpr int jumpAt = 36864;
    StereoSignal signal (jumpAt + 9600);
    for (int j = 0; j < signal.size(); ++j)
        signal.left[(size_t) j] = signal.right[(size_t) j] = (float) j;

    run (delay, signal, 256, [&] (int start) { if (start == jumpAt) delay.setTimeMs (700.0f); });

    auto delayAt = [&] (int j) { return (float) j - signal.left[(size_t) j]; };
    EXPECT_NEAR (delayAt (jumpAt - 1), 16800.0f, 0.05f);
    for (double seconds : { 0.03, 0.06, 0.12, 0.18 })
    {
        SCOPED_TRACE (seconds);
        const int j = jumpAt + (int) (seconds * rate) - 1;
        const float expected = 33600.0f - 16800.0f * (float) std::exp (-seconds / 0.06);
        EXPECT_NEAR (delayAt (j), expected, 20.0f);
    }
    for (int j = jumpAt; j < signal.size(); ++j)
        ASSERT_GE (delayAt (j), delayAt (j - 1) - 0.05f) << "the glide never steps back at " << j;
}

TEST (DelayEffect, PerBlockDelayTimeChangesGlideWithoutClicks)
{
    // Delay time modulated once per 64-sample block by a 2 Hz LFO between 250 and 350 ms, as an
    // LFO on Delay Time reaches the delay. A 200 Hz sine through the tap bends in pitch but keeps
    // its shape: sample steps stay below those of the most bent sine, where unsmoothed block steps
    // of up to 20 samples in the tap would jump by up to 0.25.
    constexpr int block = 64;
    constexpr float hz = 200.0f;
    DelayEffect delay;
    delay.prepare (rate);
    configure (delay, { 300.0f, 0.0f, 100.0f, 100.0f });

    StereoSignal signal ((int) rate * 3);
    for (int j = 0; j < signal.size(); ++j)
        signal.left[(size_t) j] = signal.right[(size_t) j] = 0.5f * std::sin (2.0f * pi * hz * (float) j / (float) rate);

    run (delay, signal, block, [&] (int start)
    {
        const float t = (float) (start + block) / (float) rate;   // the block's last sample
        delay.setTimeMs (300.0f + 50.0f * std::sin (2.0f * pi * 2.0f * t));
    });

    // The delay's slope is at most 2 pi x 2 Hz x 50 ms = 0.63 samples per sample, so the tone
    // is bent to at most 1.63 x 200 Hz; with the smoothing's lag allow a little more.
    const float largestStep = 0.5f * 2.0f * pi * hz * 1.8f / (float) rate;
    float worst = 0.0f;
    for (int j = 16800; j < signal.size(); ++j)
        worst = std::max (worst, std::abs (signal.left[(size_t) j] - signal.left[(size_t) j - 1]));
    EXPECT_LT (worst, largestStep);
    EXPECT_GT (worst, 0.5f * 2.0f * pi * hz * 1.1f / (float) rate) << "the pitch really bends";
}

TEST (DelayEffect, NonFiniteSettingsKeepThePreviousValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (bad);
        DelayEffect delay;
        delay.prepare (rate);
        configure (delay, { 10.0f, 50.0f, 100.0f, 100.0f });
        delay.setTimeMs (bad);
        delay.setFeedbackPercent (bad);
        delay.setTonePercent (bad);
        delay.setMixPercent (bad);

        auto signal = impulse (2000);
        run (delay, signal);
        EXPECT_EQ (firstAbove (signal.left, 1e-6f), 480) << "still 10 ms";
        EXPECT_NEAR (signal.left[480], 1.0f, 1e-6f) << "still mix 100";
        EXPECT_GT (peakMagnitude (signal.left, 950, 970), 0.1f) << "still feeding back";
        for (float x : signal.left)
            ASSERT_TRUE (std::isfinite (x));
        EXPECT_GE (delay.getCurrentDelaySamples(), 1.0f);
        EXPECT_LE (delay.getCurrentDelaySamples(), (float) delay.getBufferLength() - 2.0f);
    }
}

TEST (DelayEffect, NonFiniteInputIsNeverFedBack)
{
    // An impulse, then NaN and infinities: the buffer keeps the impulse's echoes and nothing else.
    DelayEffect delay;
    delay.prepare (rate);
    configure (delay, { 10.0f, 80.0f, 100.0f, 50.0f });
    auto signal = impulse (4800);
    signal.left[100] = std::numeric_limits<float>::quiet_NaN();
    signal.right[100] = std::numeric_limits<float>::infinity();
    signal.left[200] = -std::numeric_limits<float>::infinity();
    run (delay, signal);

    for (int j = 0; j < signal.size(); ++j)
        if (j != 100 && j != 200)
            ASSERT_TRUE (std::isfinite (signal.left[(size_t) j]) && std::isfinite (signal.right[(size_t) j])) << j;
    EXPECT_NEAR (signal.left[480], 0.5f, 1e-6f) << "the impulse's echo still arrives";
    EXPECT_GT (std::abs (signal.left[960]), 0.05f) << "and repeats";
}

TEST (DelayEffect, SwitchingOffCutsTheEchoesAndOnStartsEmpty)
{
    DelayEffect delay;
    delay.prepare (rate);
    configure (delay, { 100.0f, 90.0f, 100.0f, 50.0f });

    auto loud = toneBurst (4800, 4800, 440.0f);
    run (delay, loud);

    delay.setOn (false);
    auto untouched = toneBurst (512, 512, 440.0f);
    const auto reference = untouched.left;
    run (delay, untouched);
    EXPECT_EQ (untouched.left, reference) << "off leaves the audio untouched";

    delay.setOn (true);
    StereoSignal silence (9600);
    run (delay, silence);
    EXPECT_EQ (peakMagnitude (silence.left, 0, silence.size()), 0.0f) << "no stale echoes after switching on";
}

TEST (DelayEffect, ProcessAllocatesNothingAndToleratesOddCalls)
{
    DelayEffect unprepared;
    float x[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    unprepared.process (x, x, 4);
    EXPECT_EQ (x[0], 1.0f) << "does nothing before prepare";

    DelayEffect delay;
    delay.prepare (rate);
    configure (delay, { 333.3f, 70.0f, 40.0f, 60.0f });
    StereoSignal signal (4096);
    for (int j = 0; j < signal.size(); ++j)
        signal.left[(size_t) j] = signal.right[(size_t) j] = std::sin ((float) j * 0.05f);

    fx::test::ScopedAllocationCount heap;
    delay.process (signal.left.data(), signal.right.data(), 2048);
    delay.process (signal.left.data() + 2048, nullptr, 1024);   // one channel only
    delay.process (nullptr, nullptr, 512);
    delay.process (signal.left.data(), signal.right.data(), 0);
    delay.setTimeMs (1200.0f);
    delay.process (signal.left.data() + 3072, signal.right.data() + 3072, 1024);
    delay.clear();
    const auto allocations = heap.count() + heap.deallocationCount();
    EXPECT_EQ (allocations, 0);
}
