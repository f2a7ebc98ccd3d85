// The freeze engine heard through the whole processor: parameters set as a host would, real
// audio through processBlock.
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double twoPi = 2.0 * 3.14159265358979323846;

// A parameter change due at an input sample. A list has to be in ascending order of sample: play()
// walks it with one index, so an early event placed behind a later one would wait for the later
// one.
struct Event
{
    int sample;
    juce::String id;
    float value;
};

/** A processor with every effect after the layers off, so the output is dry + layers, delayed by
    the limiter's fixed latency. */
struct FreezeHarness : ProcessorHarness
{
    explicit FreezeHarness (int inputs = 2, int hostBlock = block) : ProcessorHarness (rate, hostBlock, inputs, 2)
    {
        bypassEffects();
        set ("aquaOn", 0.0f);
        set ("delayOn", 0.0f);
        processor->prepareToPlay (sampleRate, blockSize);   // start with every switch settled
    }

    /** Only the layers are heard. Re-prepares, so the DRY ramp starts at its target. */
    void silenceDry()
    {
        // FadeInAndOutFollowFade expects exact zeros while the input is still playing, so -60 has
        // to mean off here; a plain gain of 0.001 would fail it.
        set ("dry", -60.0f);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    /** Runs the input, applying each event before the first block that starts at or after it;
        `applied` receives the block start at which each event took effect. */
    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& input, std::vector<Event> events, int hostBlock = -1)
    {
        size_t next = 0;
        beforeBlock = [this, &events, &next] (int start)
        {
            // A loop, because several events can fall due in one block. With 512-sample blocks, an
            // event at 96000 misses the block that starts at 95744 and is set before the one at
            // 96256, which is the value stored under "freeze@96000".
            while (next < events.size() && events[next].sample <= start)
            {
                set (events[next].id, events[next].value);
                applied[events[next].id + "@" + juce::String (events[next].sample)] = start;
                ++next;
            }
        };
        auto out = run (input, hostBlock);
        // The hook refers to `events` and `next`, which end with this call; left in place, it
        // would be called with dangling references by a later run().
        beforeBlock = nullptr;
        return out;
    }

    /** Output index of an engine sample (the limiter's look-ahead delays everything). */
    [[nodiscard]] int out (int engineSample) const { return engineSample + latency(); }

    std::map<juce::String, int> applied;
};

juce::AudioBuffer<float> signal (int length, const std::function<std::pair<float, float> (int)>& generator)
{
    juce::AudioBuffer<float> b (2, length);
    for (int k = 0; k < length; ++k)
    {
        const auto [l, r] = generator (k);
        b.setSample (0, k, l);
        b.setSample (1, k, r);
    }
    return b;
}

float sine (double hz, int k, float amplitude = 0.5f) { return amplitude * (float) std::sin (twoPi * hz * k / rate); }

double amplitudeAt (const juce::AudioBuffer<float>& b, int channel, int start, int length, double hz)
{
    return fx::test::toneAmplitude (b, channel, start, length, hz, rate);
}

double rmsAt (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return b.getRMSLevel (channel, start, length);
}

// The floor keeps log10 finite: a level of zero reads as -240 dB instead of minus infinity.
double decibels (double x) { return 20.0 * std::log10 (std::max (x, 1.0e-12)); }

constexpr int seconds (double s) { return (int) (s * rate); }
} // namespace

TEST (FreezeProcessor, AFrozenToneKeepsItsPitchAndLevelForAMinuteAndFrozenSilenceIsSilent)
{
    FreezeHarness h;
    const int pressAt = seconds (2.0);
    const auto input = signal (seconds (62.0), [pressAt] (int k)
    {
        const float v = k < pressAt ? sine (1000.0, k) : 0.0f;
        return std::pair<float, float> { v, v };
    });
    const auto output = h.play (input, { { pressAt, "freeze", 1.0f } });

    const int steadyFrom = h.out (pressAt + seconds (2.0));
    const double first = rmsAt (output, 0, steadyFrom, seconds (1.0));
    // A sine of amplitude 0.5 has an RMS of 0.354, or about -9 dB. This ties the level to the
    // input; the loop then holds the later seconds to the first one.
    EXPECT_NEAR (decibels (first), decibels (0.5 / std::sqrt (2.0)), 1.0);
    for (int start = steadyFrom; start + seconds (1.0) <= output.getNumSamples(); start += seconds (1.0))
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (start / rate);
            // Amplitude over sqrt (2) is the tone's RMS. Above 0.9 of the whole level means that
            // over 81 % of the power sits at 1 kHz.
            const double level = rmsAt (output, c, start, seconds (1.0));
            EXPECT_NEAR (decibels (level), decibels (first), 1.0);
            // Nearly all of it at 1 kHz.
            EXPECT_GT (amplitudeAt (output, c, start, seconds (0.5), 1000.0) / std::sqrt (2.0), 0.9 * level);
            // Half a second holds 500 cycles of 1000 Hz and 550 of 1100 Hz, both whole numbers, so
            // a steady 1 kHz tone does not leak into this reading.
            EXPECT_LT (amplitudeAt (output, c, start, seconds (0.5), 1100.0), 0.05 * level);
        }

    FreezeHarness quiet;
    const auto silent = quiet.play (signal (seconds (5.0), [] (int) { return std::pair<float, float> {}; }),
                                    { { seconds (1.0), "freeze", 1.0f } });
    EXPECT_EQ (silent.getMagnitude (0, 0, silent.getNumSamples()), 0.0f);
    EXPECT_EQ (silent.getMagnitude (1, 0, silent.getNumSamples()), 0.0f);
    EXPECT_NE (quiet.processor->getFreezeEngine().layerId (0), 0u);   // it did capture
}

TEST (FreezeProcessor, FadeInAndOutFollowFade)
{
    FreezeHarness h;
    h.set ("fade", 1.0f);
    h.silenceDry();
    const auto input = signal (seconds (6.0), [] (int k) { const float v = sine (1000.0, k); return std::pair<float, float> { v, v }; });
    const auto output = h.play (input, { { seconds (2.0), "freeze", 1.0f }, { seconds (4.0), "freeze", 0.0f } });

    // The fades count from the block that served the event, not from the event itself: 2.0 s is
    // sample 96000 and is served at 96256, while 4.0 s is sample 192000, already a block start.
    const int on = h.out (h.applied["freeze@" + juce::String (seconds (2.0))]);
    const int off = h.out (h.applied["freeze@" + juce::String (seconds (4.0))]);
    // Measured from 1.3 to 1.8 s after the press: past the 1 s fade-in and before the release,
    // which comes 95744 samples, or 1.99 s, after it.
    const double steady = rmsAt (output, 0, on + seconds (1.3), seconds (0.5));
    ASSERT_GT (steady, 0.3);

    // A raised cosine from 0 to 1: 0.146 at a quarter, 0.5 half way, 0.854 at three quarters. The
    // release runs the same curve backwards, hence 1 - x below.
    const auto fadeAt = [] (double x) { return 0.5 - 0.5 * std::cos (3.14159265358979 * x); };
    // 10 ms, or ten whole cycles of 1 kHz, so the RMS does not depend on the phase; each window is
    // centred on its point of the fade.
    const int window = 480;
    for (double x : { 0.25, 0.5, 0.75 })
    {
        SCOPED_TRACE (x);
        EXPECT_NEAR (rmsAt (output, 0, on + seconds (x) - window / 2, window) / steady, fadeAt (x), 0.03);
        EXPECT_NEAR (rmsAt (output, 0, off + seconds (x) - window / 2, window) / steady, fadeAt (1.0 - x), 0.03);
    }
    EXPECT_EQ (output.getMagnitude (0, 0, on), 0.0f);
    EXPECT_EQ (output.getMagnitude (0, off + seconds (1.0) + 1, seconds (0.5)), 0.0f);
    EXPECT_EQ (h.processor->getFreezeEngine().getLayer (0).presence.load(), 0.0f);
}

TEST (FreezeProcessor, NothingSoundsUntil2560SamplesOfHistoryHaveArrived)
{
    FreezeHarness h;
    h.silenceDry();
    // Pressed before the first block, so the press has to stay pending: after four blocks the
    // history has grown through 512, 1024 and 1536 to 2048 samples, still short of 2560.
    h.set ("freeze", 1.0f);
    const auto input = signal (seconds (1.0), [] (int k) { const float v = sine (300.0, k); return std::pair<float, float> { v, v }; });
    const auto output = h.run (input);

    // The block that brings the history to 2560 samples (512-sample blocks: the fifth) captures.
    EXPECT_EQ (output.getMagnitude (0, 0, h.out (2048)), 0.0f);
    EXPECT_GT (output.getMagnitude (0, h.out (2048), 512), 0.0f);
    EXPECT_GT (rmsAt (output, 0, seconds (0.9), seconds (0.1)), 0.0);
}

TEST (FreezeProcessor, DriftZeroPlaysTheNewestMaterialAndAHundredTheOldestTravellingToTheNewest)
{
    // The last 3 s before the press: 1.5 s at 500 Hz, then 1.5 s at 2 kHz.
    const int pressAt = seconds (3.5);
    const auto input = signal (seconds (37.0), [pressAt] (int k)
    {
        const float v = k >= pressAt ? 0.0f : sine (k < seconds (2.0) ? 500.0 : 2000.0, k);
        return std::pair<float, float> { v, v };
    });

    struct Row { float drift; double at; double dominantHz, otherHz; };
    // At drift 0 the layer stays on the 2 kHz that came last, at 2 s and still at 20 s. At 100 it
    // starts in the 500 Hz part and has to reach the 2 kHz part by 33 s.
    const Row rows[] { { 0.0f, 2.0, 2000.0, 500.0 }, { 0.0f, 20.0, 2000.0, 500.0 },
                       { 100.0f, 2.0, 500.0, 2000.0 }, { 100.0f, 33.0, 2000.0, 500.0 } };

    std::map<float, juce::AudioBuffer<float>> outputs;
    for (float drift : { 0.0f, 100.0f })
    {
        FreezeHarness h;
        h.set ("drift", drift);
        h.silenceDry();
        outputs[drift] = h.play (input, { { pressAt, "freeze", 1.0f } });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.drift) + " at " + juce::String (row.at));
        const auto& output = outputs[row.drift];
        // Leaving out the latency keeps the last window inside the input's length: 3.5 + 33 + 0.5
        // s is exactly its 37 s.
        const int start = pressAt + seconds (row.at);
        const double dominant = amplitudeAt (output, 0, start, seconds (0.5), row.dominantHz);
        EXPECT_GT (dominant, 0.2);
        EXPECT_LT (amplitudeAt (output, 0, start, seconds (0.5), row.otherHz), 0.1 * dominant);
    }
}

TEST (FreezeProcessor, LevelPanAndTailScaleTheLayer)
{
    struct Row { const char* id; float value; double left, right; };
    // The row without an id has to come first, since the others are divided by its level. Decibels
    // become factors by 10^(dB / 20): -6 gives 0.501, -12 gives 0.251. Pan follows equal power
    // scaled to 1 at the centre: 50 is the angle 0.75 * pi / 2 = 0.375 pi, so the left gets 0.541
    // and the right 1.307.
    const Row rows[] {
        { nullptr, 0.0f, 1.0, 1.0 },
        { "level1", -6.0f, 0.501, 0.501 },
        { "level1", -60.0f, 0.0, 0.0 },
        { "pan1", -100.0f, std::sqrt (2.0), 0.0 },
        { "pan1", 100.0f, 0.0, std::sqrt (2.0) },
        { "pan1", 50.0f, std::sqrt (2.0) * std::cos (0.375 * 3.14159265358979), std::sqrt (2.0) * std::sin (0.375 * 3.14159265358979) },
        { "tail", -12.0f, 0.251, 0.251 },
    };

    const int pressAt = seconds (2.0);
    const auto input = signal (seconds (4.0), [] (int k) { const float v = sine (700.0, k); return std::pair<float, float> { v, v }; });
    double reference = 0.0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id != nullptr ? row.id : "reference");
        FreezeHarness h;
        if (row.id != nullptr)
            h.set (row.id, row.value);
        h.silenceDry();
        const auto output = h.play (input, { { pressAt, "freeze", 1.0f } });
        const int start = h.out (pressAt + seconds (1.6));
        const double l = rmsAt (output, 0, start, seconds (0.3));
        const double r = rmsAt (output, 1, start, seconds (0.3));
        if (row.id == nullptr)
        {
            reference = l;
            EXPECT_GT (reference, 0.3);
            EXPECT_NEAR (l, r, 1.0e-6);
        }
        EXPECT_NEAR (l / reference, row.left, 0.005);
        EXPECT_NEAR (r / reference, row.right, 0.005);
    }
}

TEST (FreezeProcessor, ReplaceDucksTheDryWhileLayerKeepsIt)
{
    // 1 kHz is frozen; the input then goes on at 3 kHz.
    const int pressAt = 188 * block;
    const auto input = signal (seconds (5.0), [pressAt] (int k)
    {
        const float v = sine (k < pressAt ? 1000.0 : 3000.0, k);
        return std::pair<float, float> { v, v };
    });

    struct Row { float mode; float level; double dryAmplitude; double tailAmplitude; };
    // The 3 kHz reading stands for the dry signal and 1 kHz for the layer. Mode 0 keeps both, mode
    // 1 takes the dry away. The third row turns the layer down to nothing as well: the dry must
    // stay ducked though no layer is heard.
    const Row rows[] { { 0.0f, 0.0f, 0.5, 0.5 }, { 1.0f, 0.0f, 0.0, 0.5 }, { 1.0f, -60.0f, 0.0, 0.0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.mode) + " " + juce::String (row.level));
        FreezeHarness h;
        h.set ("freezeMode", row.mode);
        h.set ("level1", row.level);
        h.processor->prepareToPlay (rate, block);
        const auto output = h.play (input, { { pressAt, "freeze", 1.0f } });
        const int start = h.out (pressAt + seconds (2.5));
        EXPECT_NEAR (amplitudeAt (output, 0, start, seconds (0.5), 3000.0), row.dryAmplitude, 0.03);
        EXPECT_NEAR (amplitudeAt (output, 0, start, seconds (0.5), 1000.0), row.tailAmplitude, 0.05);
    }
}

TEST (FreezeProcessor, FourLayersSoundAtOnceAndMuteAndSoloPickThem)
{
    const double tones[] { 400.0, 800.0, 1600.0, 3200.0 };
    const int segment = 3 * 512 * 100;   // 3.2 s, a whole number of blocks
    const juce::String freezeIds[] { "freeze", "freeze2", "freeze3", "freeze4" };
    const juce::String driftIds[] { "drift", "drift2", "drift3", "drift4" };

    FreezeHarness h;
    h.silenceDry();
    for (const auto& id : driftIds)
        h.set (id, 0.0f);   // hand over at the newest material: each layer holds its own tone

    // Four segments of 153600 samples, 614400 in all. Each layer is pressed just as its tone ends,
    // so the fourth press falls where the input goes silent.
    const int allFrozen = 4 * segment;
    const auto input = signal (allFrozen + seconds (9.0), [&] (int k)
    {
        const float v = k < allFrozen ? sine (tones[k / segment], k) : 0.0f;
        return std::pair<float, float> { v, v };
    });
    std::vector<Event> events;
    for (int i = 0; i < 4; ++i)
        events.push_back ({ (i + 1) * segment, freezeIds[i], 1.0f });
    events.push_back ({ allFrozen + seconds (4.0), "mute2", 1.0f });
    events.push_back ({ allFrozen + seconds (5.5), "solo3", 1.0f });
    events.push_back ({ allFrozen + seconds (7.0), "mute3", 1.0f });
    const auto output = h.play (input, events);

    struct Row { double at; bool sounding[4]; };
    // The readings after the first follow a change by 1 s: changes at 4.0, 5.5 and 7.0, readings
    // at 5.0, 6.5 and 8.0. Solo on layer 3 silences layers 1 and 4 as well; muting it then leaves
    // nothing, so mute wins over solo.
    const Row rows[] { { 3.0, { true, true, true, true } }, { 5.0, { true, false, true, true } },
                       { 6.5, { false, false, true, false } }, { 8.0, { false, false, false, false } } };
    for (const auto& row : rows)
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE (juce::String (row.at) + " layer " + juce::String (i + 1));
            const double amplitude = amplitudeAt (output, 0, allFrozen + seconds (row.at), seconds (0.4), tones[i]);
            if (row.sounding[i])
                EXPECT_GT (amplitude, 0.3);
            else
                EXPECT_LT (amplitude, 0.005);
        }
}

TEST (FreezeProcessor, StereoCapturesKeepTheirSidesAndMonoInputsGiveIdenticalSides)
{
    FreezeHarness stereo;
    stereo.silenceDry();
    const auto input = signal (seconds (5.0), [] (int k) { return std::pair<float, float> { sine (500.0, k), sine (2000.0, k) }; });
    const auto output = stereo.play (input, { { seconds (2.0), "freeze", 1.0f } });
    const int start = seconds (4.0);
    EXPECT_GT (amplitudeAt (output, 0, start, seconds (0.5), 500.0), 0.4);
    EXPECT_LT (amplitudeAt (output, 0, start, seconds (0.5), 2000.0), 0.005);
    EXPECT_GT (amplitudeAt (output, 1, start, seconds (0.5), 2000.0), 0.4);
    EXPECT_LT (amplitudeAt (output, 1, start, seconds (0.5), 500.0), 0.005);

    FreezeHarness mono (1);
    mono.silenceDry();
    const auto monoOut = mono.play (input, { { seconds (2.0), "freeze", 1.0f } });
    // One side at full level has an RMS of 0.354. The mean of both tones would give only 0.25 and
    // fail.
    EXPECT_GT (rmsAt (monoOut, 0, start, seconds (0.5)), 0.3);
    for (int k = 0; k < monoOut.getNumSamples(); ++k)
        ASSERT_NEAR (monoOut.getSample (0, k), monoOut.getSample (1, k), 1.0e-5f) << k;
}

namespace
{
juce::AudioBuffer<float> determinismInput()
{
    return signal (seconds (8.0), [] (int k)
    {
        // The seed is the sample index, so the noise is the same on each call and no generator
        // state runs along. Left adds it and right subtracts it, which keeps the sides different.
        juce::Random random (k);
        const float noise = 0.1f * (random.nextFloat() - 0.5f);
        return std::pair<float, float> { sine (330.0, k) + noise, sine (550.0, k) - noise };
    });
}

// Events on 2048-sample boundaries, so that every block size sees them at the same sample.
std::vector<Event> determinismEvents()
{
    // Integer division drops the remainder: 1.0 s is sample 48000, 48000 / 2048 gives 23, and the
    // event lands on 47104.
    const auto at = [] (double s) { return seconds (s) / 2048 * 2048; };
    return { { at (1.0), "freeze", 1.0f }, { at (2.5), "freeze2", 1.0f }, { at (4.0), "freeze", 0.0f },
             { at (4.5), "freeze", 1.0f }, { at (5.0), "pan2", -40.0f } };
}

// Exact equality, not a tolerance. The lengths are compared first because the loops index both
// buffers by a's length. A failed ASSERT leaves this helper at the first differing sample; it does
// not end the calling test.
void expectBitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < a.getNumSamples(); ++k)
            ASSERT_EQ (a.getSample (ch, k), b.getSample (ch, k)) << ch << " " << k;
}
} // namespace

TEST (FreezeProcessor, FreshInstancesFedTheSameInputAreBitIdentical)
{
    const auto input = determinismInput();
    FreezeHarness a (2, 2048), b (2, 2048);
    const auto outA = a.play (input, determinismEvents(), 2048);
    const auto outB = b.play (input, determinismEvents(), 2048);
    EXPECT_GT (rmsAt (outA, 0, seconds (7.0), seconds (0.5)), 0.1);
    expectBitIdentical (outA, outB);
}

// A capture takes the history up to the end of the engine sub-block in which the press is served,
// and sub-blocks are as long as the prepared block: so the host's block size changes nothing
// as long as the prepared size is the same, which is what the test below holds to the sample.
// With the engine held at 512-sample sub-blocks (prepared for 512), a host's 2048-sample blocks
// give the same output as 512-sample ones with every effect and the limiter on and their
// settings moving: the glides in AQUA, the delays, the reverb, the volume ramp and the limiter
// run per sample. Reverb Size stays put: the line lengths follow its glide once per block.
TEST (FreezeProcessor, WithEveryEffectOnA2048SampleHostBlockEqualsFour512SampleBlocksOfTheSamePreparedSize)
{
    const auto input = determinismInput();
    const auto at = [] (double s) { return seconds (s) / 2048 * 2048; };
    auto events = determinismEvents();
    for (const Event& e : std::vector<Event> { { at (1.5), "space", 80.0f }, { at (2.0), "delayTime", 120.0f },
                                               { at (3.0), "aquaDepth", 90.0f }, { at (3.5), "shimmerStereo", 60.0f },
                                               { at (5.5), "shimmerPitch", 5.0f }, { at (6.0), "volume", -12.0f },
                                               { at (6.5), "limiterThreshold", -12.0f }, { at (7.0), "reverbOn", 0.0f } })
        events.push_back (e);
    // play() needs ascending samples and the additions were appended: "space" at 1.5 s has to move
    // ahead of "freeze2" at 2.5 s. A stable sort keeps events at the same sample in the order in
    // which they were listed.
    std::stable_sort (events.begin(), events.end(), [] (const Event& x, const Event& y) { return x.sample < y.sample; });

    std::vector<juce::AudioBuffer<float>> outputs;
    for (int hostBlock : { 2048, 512 })
    {
        FreezeHarness h (2, 512);
        for (const char* id : { "reverbOn", "delayOn", "aquaOn", "limiterOn" })
            h.set (id, 1.0f);
        h.processor->prepareToPlay (h.sampleRate, h.blockSize);
        outputs.push_back (h.play (input, events, hostBlock));
    }
    EXPECT_GT (rmsAt (outputs[0], 0, seconds (7.0), seconds (0.5)), 0.1);
    expectBitIdentical (outputs[0], outputs[1]);
}

TEST (FreezeProcessor, ASnapshotRestoredIntoAFreshInstancePlaysTheSameTail)
{
    const int pressAt = 188 * block;
    FreezeHarness a;
    a.silenceDry();
    const auto input = signal (seconds (5.0), [pressAt] (int k)
    {
        const float v = k < pressAt ? sine (900.0, k) + sine (1350.0, k, 0.2f) : 0.0f;
        // Opposite signs on the two sides: a path that mixed them to mono would cancel to silence.
        return std::pair<float, float> { v, -v };
    });
    const auto outA = a.play (input, { { pressAt, "freeze", 1.0f } });

    auto record = std::make_unique<LayerCapture>();
    ASSERT_TRUE (a.processor->getFreezeEngine().snapshotLayer (0, *record));
    // Kept now because queueRestore() takes the owning pointer by reference and may empty it.
    const auto id = record->id;

    FreezeHarness b;
    b.silenceDry();
    // Queued before the switch goes on: b has no history of its own, so the layer must come from
    // the record, which the id check confirms.
    b.processor->getFreezeEngine().queueRestore (0, record, 0);
    b.set ("freeze", 1.0f);
    const int length = seconds (5.0) - pressAt;
    const auto outB = b.run (juce::AudioBuffer<float> (2, length));   // silent input
    EXPECT_EQ (b.processor->getFreezeEngine().layerId (0), id);

    EXPECT_GT (rmsAt (outB, 0, seconds (2.0), seconds (0.5)), 0.3);
    // Sample k of b's layer lines up with a's sample k after the press, both late by the latency.
    // pressAt is a block start, so a served the press exactly there and the two tails begin
    // together.
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k + a.latency() < length; ++k)
            ASSERT_NEAR (outB.getSample (ch, k + a.latency()), outA.getSample (ch, a.out (pressAt) + k), 1.0e-6f) << ch << " " << k;
}

// Needs the processor to keep the playing layers across prepareToPlay: before
// SpectralFreezeEngine::prepare, under sessionLock, snapshot every layer with a layerId into
// sessionCaptures; reinstallSessionCaptures (false) afterwards then queues them at the new rate.
TEST (FreezeProcessor, ARePrepareAtAnotherRateKeepsEveryFrozenLayerSounding)
{
    FreezeHarness h;
    h.silenceDry();
    const auto input = signal (seconds (4.0), [] (int k) { const float v = sine (k < seconds (2.0) ? 600.0 : 1500.0, k); return std::pair<float, float> { v, v }; });
    h.set ("drift", 0.0f);
    h.set ("drift2", 0.0f);
    // The second press falls on the last block, 191488 = 374 * 512, so layer 2 has barely begun
    // when the rate changes, while layer 1 has played for about 2 s.
    h.play (input, { { seconds (2.0), "freeze", 1.0f }, { seconds (4.0) - block, "freeze2", 1.0f } });
    auto& engine = h.processor->getFreezeEngine();
    const uint64_t ids[] { engine.layerId (0), engine.layerId (1) };
    ASSERT_NE (ids[0], 0u);
    ASSERT_NE (ids[1], 0u);

    for (double newRate : { 44100.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (newRate);
        h.sampleRate = newRate;
        h.processor->prepareToPlay (newRate, block);
        const auto after = h.run (juce::AudioBuffer<float> (2, (int) (3.0 * newRate)));
        EXPECT_EQ (engine.layerId (0), ids[0]);
        EXPECT_EQ (engine.layerId (1), ids[1]);
        const int start = (int) (2.0 * newRate);
        const int length = (int) (0.5 * newRate);
        // amplitudeAt() assumes 48 kHz, so this correlates with a cosine and a sine at the new
        // rate. A record replayed without conversion at 44.1 kHz would sound at 600 * 44100 /
        // 48000 = 551 Hz and miss the 600 Hz reading.
        const auto amplitude = [&] (double hz)
        {
            double re = 0.0, im = 0.0;
            for (int k = 0; k < length; ++k)
            {
                re += after.getSample (0, start + k) * std::cos (twoPi * hz * k / newRate);
                im += after.getSample (0, start + k) * std::sin (twoPi * hz * k / newRate);
            }
            return 2.0 * std::sqrt (re * re + im * im) / length;
        };
        EXPECT_GT (amplitude (600.0), 0.3);
        EXPECT_GT (amplitude (1500.0), 0.3);
    }
}

TEST (FreezeProcessor, NoAllocationOnTheAudioThreadAcrossPressesRestoresAndSweeps)
{
    FreezeHarness h;
    auto& processor = *h.processor;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    const juce::String freezeIds[] { "freeze", "freeze2", "freeze3", "freeze4" };
    const juce::String sweeps[] { "level1", "pan2", "drift3", "fade", "tail", "dry", "loopBeats", "loopSnap",
                                  "filtLow1", "filtType2", "level4", "pan4" };
    const float sweepValues[] { -10.0f, 40.0f, 80.0f, 0.5f, -3.0f, -6.0f, 0.5f, 0.5f, 200.0f, 3.0f, -20.0f, -90.0f };

    int64_t allocations = 0, frees = 0;
    bool finite = true;
    // About 21 s of audio. Layers are switched on at blocks 20, 170, 320 and 470, off from 620,
    // and on again from 1220. Releases start again at 1820 but reach only the first two layers, so
    // the third and fourth are still switched on at the end.
    for (int b = 0; b < 2000; ++b)
    {
        // Host and message-thread work happens outside the counted scope.
        if (b % 150 == 20)
            h.set (freezeIds[(b / 150) % 4], (b / 600) % 2 == 0 ? 1.0f : 0.0f);
        if (b % 97 == 5)
            h.set (sweeps[(b / 97) % 12], sweepValues[(b / 97) % 12]);
        if (b == 50)
            h.set ("freezeMode", 1.0f);
        if (b == 700)
            h.set ("solo2", 1.0f);
        // Blocks 300, 700, 1100, 1500 and 1900 queue a restore for layers 0, 1, 2, 3 and 0, with a
        // last argument that alternates between 0 and 24000. The record is allocated and filled
        // here, and whatever the local pointer still holds is released here, outside the counted
        // scope.
        if (b % 400 == 300)
        {
            auto record = std::make_unique<LayerCapture>();
            record->audio = ProcessorHarness::sine (2, 60000, rate, 440.0, 0.3f);
            record->length = 60000;
            record->id = 1000 + (uint64_t) b;
            processor.getFreezeEngine().queueRestore ((b / 400) % 4, record, b % 800 == 300 ? 0 : 24000);
        }

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k)
                buffer.setSample (c, k, 0.3f * std::sin ((float) (b * block + k) * (0.02f + 0.01f * (float) c)));

        {
            // Lives just around processBlock(). Frees are counted as well as allocations, because
            // releasing a replaced capture on the audio thread could stall it just as allocating a
            // new one could.
            fx::test::ScopedAllocationCount counter;
            processor.processBlock (buffer, midi);
            allocations += counter.count();
            frees += counter.deallocationCount();
        }
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k)
                finite = finite && std::isfinite (buffer.getSample (c, k));
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    EXPECT_TRUE (finite);
    int sounding = 0;
    for (int i = 0; i < 4; ++i)
        sounding += processor.getFreezeEngine().getLayer (i).isSounding() ? 1 : 0;
    EXPECT_GT (sounding, 0);
}
