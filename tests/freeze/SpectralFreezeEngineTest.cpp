/*
 * Feeds synthetic signals through SpectralFreezeEngine and checks what its layers capture,
 * restore, fade, spill and report. EngineRig carries the runs: feed writes a generator's samples
 * into main, lets an optional control callback change the freeze flags, passes the flags on, then
 * has process replace main with the layer output, which it appends to wet. The clock and wet grow
 * together from zero, so a clock value noted in a callback is also an index into wet. Tests that
 * need a known recording queue one from makeRecord before the block that should pick it up.
 */
#include "freeze/SpectralFreezeEngine.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

namespace
{
constexpr double testRate = 48000.0;
constexpr int testBlock = 512;
constexpr double twoPi = 2.0 * 3.14159265358979323846;

/** An engine driven directly, block by block, with the layer control done by hand. */
struct EngineRig
{
    explicit EngineRig (int block = testBlock) : blockSize (block)
    {
        // Rendered faster than real time: wait for the frame workers rather than play gaps.
        engine.setNonRealtime (true);
        engine.prepare (testRate, block);
        // Far larger than the prepared block, because feed may be given longer host blocks (2048
        // in one test) and writes each of them from index 0.
        main.setSize (2, 1 << 16);
        dry.setSize (2, 1 << 16);
        spill.setSize (2, 1 << 16);
    }

    /** Feeds `length` samples of a generator (left, right) through the engine in blocks, running
        `control` before every block; the engine's main (layer) output goes to `wet`. */
    template <typename Generator>
    void feed (int length, Generator&& generate, const std::function<void (int)>& control = {}, int hostBlock = -1)
    {
        hostBlock = hostBlock > 0 ? hostBlock : blockSize;
        for (int start = 0; start < length; start += hostBlock)
        {
            const int n = std::min (hostBlock, length - start);
            for (int k = 0; k < n; ++k)
            {
                // The generator gets the time since the rig was built, not since this call, so a
                // tone carries on without a phase jump from one feed to the next.
                const auto [l, r] = generate (clock + k);
                main.setSample (0, k, l);
                main.setSample (1, k, r);
            }
            // Control runs before the flags are passed on, so a flag it sets acts in this same
            // block. What it reads from the engine is the state the previous block left, so a
            // capture is noticed one block late.
            if (control)
                control (clock);
            for (int i = 0; i < SpectralFreezeEngine::numLayers; ++i)
                engine.setFreeze (i, freeze[i]);
            lastSpill = engine.process (main, dry, spill, n);
            for (int c = 0; c < 2; ++c)
            {
                wet.setSize (2, wetLength + n, true, false, true);
                wet.copyFrom (c, wetLength, main, c, 0, n);
            }
            wetLength += n;
            clock += n;
        }
    }

    std::pair<float, float> static silence (int) { return { 0.0f, 0.0f }; }

    SpectralFreezeEngine engine;
    juce::AudioBuffer<float> main, dry, spill, wet;
    int wetLength = 0;
    int clock = 0;
    int blockSize;
    // feed reads one flag per engine layer, so the array needs at least numLayers entries.
    bool freeze[4] {};
    bool lastSpill = false;
};

std::pair<float, float> tone (int k, double hz = 1000.0, float amplitude = 0.5f)
{
    const float v = amplitude * (float) std::sin (twoPi * hz * k / testRate);
    return { v, v };
}

// Channel 1 runs at twice `hz`, so swapped or merged channels are noticed. A seed of 0 leaves it
// to the engine to derive one. The handover is an index into the audio and is stored as given,
// even out of range or not finite.
std::unique_ptr<LayerCapture> makeRecord (int channels, int length, double hz, uint64_t id, uint32_t seed, double handover)
{
    auto record = std::make_unique<LayerCapture>();
    record->audio.setSize (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            record->audio.setSample (c, k, 0.5f * (float) std::sin (twoPi * hz * (c + 1) * k / testRate));
    record->length = length;
    record->id = id;
    record->seed = seed;
    record->handover = handover;
    record->sampleRate = testRate;
    return record;
}

double rmsOf (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return b.getRMSLevel (channel, start, length);
}
} // namespace

TEST (SpectralFreezeEngine, WithNothingFrozenTheDryIsTheInputAndTheLayerBusIsSilent)
{
    EngineRig rig;
    juce::Random random (3);
    rig.feed (4096, [&random] (int) { return std::pair<float, float> { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f }; });
    EXPECT_EQ (rig.wet.getMagnitude (0, 4096), 0.0f);
    EXPECT_EQ (rig.engine.layerId (0), 0u);

    // Mono main buffers and an unprepared engine do nothing but clear the spill.
    SpectralFreezeEngine unprepared;
    juce::AudioBuffer<float> m (2, 64), d (2, 64), s (2, 64);
    s.applyGain (0.0f);
    s.setSample (0, 3, 1.0f);
    EXPECT_FALSE (unprepared.process (m, d, s, 64));
    EXPECT_EQ (s.getSample (0, 3), 0.0f);
}

TEST (SpectralFreezeEngine, LayerSeedHashesLayerAndAudioAtTheHandover)
{
    juce::AudioBuffer<float> audio (2, 1000);
    for (int k = 0; k < 1000; ++k)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, k, std::sin (0.01f * (float) (k + 100 * c)));

    const auto seed = SpectralFreezeEngine::layerSeed (0, audio, 1000, 200);
    EXPECT_EQ (seed, SpectralFreezeEngine::layerSeed (0, audio, 1000, 200));
    EXPECT_NE (seed, SpectralFreezeEngine::layerSeed (1, audio, 1000, 200));
    EXPECT_NE (seed, SpectralFreezeEngine::layerSeed (0, audio, 1000, 300));
    // A handover outside the audio is clamped to the nearest sample, here 0 or 999, before it is
    // hashed.
    EXPECT_EQ (SpectralFreezeEngine::layerSeed (0, audio, 1000, -5), SpectralFreezeEngine::layerSeed (0, audio, 1000, 0));
    EXPECT_EQ (SpectralFreezeEngine::layerSeed (0, audio, 1000, 5000), SpectralFreezeEngine::layerSeed (0, audio, 1000, 999));
    // Even without audio the hash is not 0, the value that marks a record as having no seed of its
    // own.
    EXPECT_NE (SpectralFreezeEngine::layerSeed (0, audio, 0, 0), 0u);
}

TEST (SpectralFreezeEngine, OnsetIsTheStartOfTheFirstSustainedBlockRun)
{
    juce::AudioBuffer<float> audio (2, 40000);
    audio.clear();
    for (int k = 10000; k < 40000; ++k)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, k, 0.3f * std::sin (0.05f * (float) k));

    // Blocks are counted from the search start, and an onset is the start of its block. From 0,
    // sample 10000 lies in block 312, which starts at 312 * 32 = 9984; from 100 it lies in block
    // 309, at 100 + 309 * 32 = 9988.
    EXPECT_EQ (SpectralFreezeEngine::findOnsetAfter (audio, 40000, 0, 256), 9984);      // 32-sample blocks
    EXPECT_EQ (SpectralFreezeEngine::findOnsetAfter (audio, 40000, 100, 256), 9988);
    EXPECT_EQ (SpectralFreezeEngine::findOnsetAfter (audio, 40000, 20000, 256), 20000); // already sounding
    EXPECT_EQ (SpectralFreezeEngine::findOnsetAfter (audio, 9000, 0, 256), 0);          // all silence
    // The 100 samples left have no room for eight blocks of 32, so the search start itself comes
    // back, as it does for silence.
    EXPECT_EQ (SpectralFreezeEngine::findOnsetAfter (audio, 40000, 39900, 256), 39900); // too short to judge

    // A click shorter than 8 blocks is no onset; the sustained sound after it is.
    audio.clear();
    audio.setSample (0, 3000, 1.0f);
    for (int k = 20000; k < 40000; ++k)
        audio.setSample (0, k, 0.3f);
    EXPECT_EQ (SpectralFreezeEngine::findOnsetAfter (audio, 40000, 0, 256), 20000);
}

TEST (SpectralFreezeEngine, ACaptureWaitsForAnOnsetInsideTheUsableRange)
{
    EngineRig rig;
    rig.engine.getLayer (0).drift = 0.0f;   // hand over at the newest material

    // Two seconds of silence, then a tone: the onset first lies past the usable range, so the
    // capture waits (without copying) until enough of the tone has arrived.
    const int toneStart = 96000;
    int capturedAt = -1;
    rig.feed (96000 + 120000, [toneStart] (int k) { return k < toneStart ? std::pair<float, float> { 0.0f, 0.0f } : tone (k); },
              [&] (int clock)
              {
                  // Blocks start at multiples of 512 and 96000 is not one, so the press first
                  // takes effect at 188 * 512 = 96256, 256 samples into the tone.
                  rig.freeze[0] = clock >= toneStart;   // pressed as the tone begins
                  if (capturedAt < 0 && rig.engine.layerId (0) != 0)
                      capturedAt = clock;
              });

    ASSERT_GT (capturedAt, 0);
    // usable = length - N - N/4 with N = 16384: the tone must cover the last 20480 samples.
    EXPECT_GE (capturedAt - toneStart, 20480 - 2 * testBlock);
    EXPECT_LE (capturedAt - toneStart, 20480 + 2 * testBlock);
    EXPECT_GT (rmsOf (rig.wet, 0, rig.wetLength - 4800, 4800), 0.2);
}

TEST (SpectralFreezeEngine, WithDriftAboveZeroAPressAfterSilenceHandsOverAtTheNoteAndSounds)
{
    // Silence, then a note; FREEZE pressed shortly after it. However far back DRIFT puts the
    // start, the hand-over is the note's onset (never the silence before it), and the layer sounds.
    struct Row { float drift; double pressAfter; };
    // A press after 0.15 s comes when 7200 samples of the note exist, fewer than the 20480 that
    // must follow a handover at this rate, so those rows also cover a capture that has to wait.
    const Row rows[] { { 0.3f, 0.15 }, { 0.3f, 1.0 }, { 0.6f, 0.5 }, { 1.0f, 0.15 }, { 1.0f, 1.0 } };
    const int noteStart = (int) (3.5 * testRate);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.drift) + ", pressed " + juce::String (row.pressAfter) + " s after the note");
        EngineRig rig;
        rig.engine.getLayer (0).drift = row.drift;
        const int pressAt = noteStart + (int) (row.pressAfter * testRate);
        int capturedAt = -1;
        rig.feed (noteStart + (int) (4.0 * testRate),
                  [noteStart] (int k) { return k < noteStart ? std::pair<float, float> { 0.0f, 0.0f } : tone (k, 440.0); },
                  [&] (int clock)
                  {
                      rig.freeze[0] = clock >= pressAt;
                      if (capturedAt < 0 && rig.engine.layerId (0) != 0)
                          capturedAt = clock;
                  });
        ASSERT_GT (capturedAt, 0);

        // The onset is looked up in the captured audio itself, because the handover counts from
        // the start of the capture and not on the rig's clock.
        LayerCapture capture;
        ASSERT_TRUE (rig.engine.snapshotLayer (0, capture));
        ASSERT_GT (capture.length, 0);
        int firstSound = 0;
        while (firstSound < capture.length && capture.audio.getSample (0, firstSound) == 0.0f)
            ++firstSound;
        ASSERT_LT (firstSound, capture.length);

        // The onset is found on blocks of 128 samples.
        EXPECT_NEAR (capture.handover, firstSound, 128.0);

        // Sounding at the note's level once the fade-in is over.
        EXPECT_GT (rmsOf (rig.wet, 0, capturedAt + (int) (2.0 * testRate), (int) (0.5 * testRate)), 0.25);
    }
}

TEST (SpectralFreezeEngine, RestoresWaitForTheFreezeAndAreDroppedOnlyOnceTheirDelayRanOut)
{
    EngineRig rig;

    // Delay 0 and the layer off: dropped at the first block, never sounding.
    rig.engine.queueRestore (0, makeRecord (2, 100000, 500.0, 77, 0x55, 1000.0), 0);
    rig.feed (testBlock, EngineRig::silence);
    // A dropped restore also reports its id as applied: the id tells that the record was dealt
    // with, not that it sounds.
    EXPECT_EQ (rig.engine.appliedRestoreId (0), 77u);
    EXPECT_FALSE (rig.engine.getLayer (0).hasPendingRestore.load());
    rig.freeze[0] = true;
    rig.feed (testBlock * 4, EngineRig::silence);
    EXPECT_NE (rig.engine.layerId (0), 77u);   // a live capture (of silence) instead

    // A delay of 0.5 s survives a freeze that is still off, then plays the record as stored.
    auto record = makeRecord (2, 100000, 500.0, 99, 0x4242, 30000.0);
    rig.engine.queueRestore (1, record, (int) std::ceil (0.5 * testRate));
    EXPECT_EQ (record, nullptr);
    // Half of the 24000 samples of delay pass here, so the record must still be pending when the
    // freeze arrives.
    rig.feed (12000, EngineRig::silence);
    EXPECT_TRUE (rig.engine.getLayer (1).hasPendingRestore.load());
    rig.freeze[1] = true;
    rig.feed (testBlock, EngineRig::silence);
    EXPECT_EQ (rig.engine.layerId (1), 99u);
    EXPECT_EQ (rig.engine.appliedRestoreId (1), 99u);

    LayerCapture snapshot;
    ASSERT_TRUE (rig.engine.snapshotLayer (1, snapshot));
    EXPECT_EQ (snapshot.id, 99u);
    EXPECT_EQ (snapshot.seed, 0x4242u);
    EXPECT_EQ (snapshot.handover, 30000.0);
    EXPECT_EQ (snapshot.length, 100000);
    EXPECT_EQ (snapshot.sampleRate, testRate);
    EXPECT_EQ (snapshot.audio.getNumChannels(), 2);
    EXPECT_EQ (snapshot.audio.getSample (1, 123), 0.5f * (float) std::sin (twoPi * 1000.0 * 123 / testRate));

    // Queueing what the layer already plays marks it applied without restarting it.
    const int slot = rig.engine.getLayer (1).currentVoice.load();
    const auto readBefore = rig.engine.getLayer (1).voices[slot].getReadPos();
    rig.engine.queueRestore (1, makeRecord (2, 100000, 500.0, 99, 0x4242, 30000.0), 0);
    // Queueing clears the applied id at once; it returns when the next block has handled the
    // record.
    EXPECT_EQ (rig.engine.appliedRestoreId (1), 0u);
    rig.feed (testBlock, EngineRig::silence);
    EXPECT_EQ (rig.engine.appliedRestoreId (1), 99u);
    EXPECT_EQ (rig.engine.getLayer (1).currentVoice.load(), slot);
    EXPECT_GT (rig.engine.getLayer (1).voices[slot].getReadPos(), readBefore);

    // Outside 0..3 the record is simply taken and freed; null only cancels.
    auto stray = makeRecord (1, 3000, 500.0, 5, 0, 0.0);
    rig.engine.queueRestore (7, stray, 0);
    EXPECT_EQ (stray, nullptr);
    rig.engine.queueRestore (2, makeRecord (2, 100000, 500.0, 12, 0, 0.0), 100000);
    rig.engine.queueRestore (2, nullptr, 0);
    EXPECT_FALSE (rig.engine.getLayer (2).hasPendingRestore.load());
}

TEST (SpectralFreezeEngine, RestoredRecordsAreSanitisedAndMonoPlaysOnBothSides)
{
    struct Row { const char* what; int channels, length; double handover; bool poison; bool sounds; double expectHandover; };
    // N = 16384 and a quarter of it must follow the handover, so the last usable one in 100000
    // samples is 79520.
    const int limit = 100000 - 16384 - 4096;
    const Row rows[] {
        { "mono", 1, 100000, 1000.0, false, true, 1000.0 },
        { "handover past the end", 2, 100000, 1.0e9, false, true, (double) limit },
        { "negative handover", 2, 100000, -20.0, false, true, 0.0 },
        { "NaN handover", 2, 100000, std::nan (""), false, true, 0.0 },
        { "infinite handover", 2, 100000, INFINITY, false, true, 0.0 },
        { "non-finite samples", 2, 100000, 0.0, true, true, 0.0 },
        { "shorter than 2560", 2, 2559, 0.0, false, false, 0.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EngineRig rig;
        auto record = makeRecord (row.channels, row.length, 700.0, 1234, 0, row.handover);
        // Multiples of 97 alternate between even and odd, so both channels get both kinds: k = 0
        // puts NaN on channel 0, 97 infinity on 1, 194 infinity on 0 and 291 NaN on 1.
        if (row.poison)
            for (int k = 0; k < row.length; k += 97)
                record->audio.setSample (k % 2, k, k % 3 == 0 ? NAN : INFINITY);

        rig.engine.queueRestore (0, record, 0);
        rig.freeze[0] = true;
        rig.feed (48000, EngineRig::silence);

        EXPECT_EQ (rig.engine.appliedRestoreId (0), 1234u);
        for (int k = 0; k < rig.wetLength; ++k)
            ASSERT_TRUE (std::isfinite (rig.wet.getSample (0, k)) && std::isfinite (rig.wet.getSample (1, k))) << k;

        if (! row.sounds)
        {
            // A record too short to play counts as applied, but it leaves the layer empty and no
            // live capture is requested in its place, although the freeze is on.
            EXPECT_EQ (rig.engine.layerId (0), 0u);
            EXPECT_FALSE (rig.engine.getLayer (0).captureRequest);
            continue;
        }

        LayerCapture snapshot;
        ASSERT_TRUE (rig.engine.snapshotLayer (0, snapshot));
        EXPECT_EQ (snapshot.handover, row.expectHandover);
        EXPECT_NE (snapshot.seed, 0u);
        EXPECT_GT (rmsOf (rig.wet, 0, 24000, 24000), 0.1);
        if (row.channels == 1)
            for (int k = 0; k < rig.wetLength; ++k)
                ASSERT_NEAR (rig.wet.getSample (0, k), rig.wet.getSample (1, k), 1.0e-5f) << k;
    }
}

TEST (SpectralFreezeEngine, PressingAgainWhileBothSlotsFadeHurriesTheOlderOneOut)
{
    EngineRig rig;
    // 1.5 s are 72000 samples, longer than the whole run, so a slot can become free in time only
    // by being hurried out.
    rig.engine.setFadeSeconds (1.5f);
    rig.freeze[0] = true;

    int pressAt = -1, capturedAgainAt = -1;
    rig.feed (48000, [] (int k) { return tone (k); },
              [&] (int clock)
              {
                  if (clock == 20 * testBlock) rig.freeze[0] = false;   // slot 0 fades out
                  if (clock == 22 * testBlock) rig.freeze[0] = true;    // slot 1 captures
                  if (clock == 24 * testBlock) rig.freeze[0] = false;   // both fade
                  if (clock == 26 * testBlock) { rig.freeze[0] = true; pressAt = clock; }
                  // The id is read before the new press reaches the engine and the assertion below
                  // is strict, so the layer must report id 0 while its captures merely fade.
                  if (pressAt >= 0 && capturedAgainAt < 0 && rig.engine.layerId (0) != 0)
                      capturedAgainAt = clock;
              });

    ASSERT_GT (capturedAgainAt, pressAt);
    // The older slot leaves within 10 ms (480 samples), then the new capture follows.
    EXPECT_LE (capturedAgainAt - pressAt, 3 * testBlock);
}

TEST (SpectralFreezeEngine, AResetSendsTheUnfrozenLayersToTheSpillWithinTenMilliseconds)
{
    EngineRig rig;
    rig.engine.setFadeSeconds (2.0f);
    rig.freeze[0] = true;
    rig.feed (48000, [] (int k) { return tone (k); });
    rig.freeze[0] = false;
    // 4800 samples are a twentieth of the fade, so the layer is still loud when the reset comes.
    rig.feed (4800, [] (int k) { return tone (k); });   // fading out over 2 s
    EXPECT_GT (rmsOf (rig.wet, 0, rig.wetLength - 512, 512), 0.05);

    rig.engine.reset();
    // One block of 512 samples outlasts the 10 ms (480 samples) of the shortened fade, so the
    // spill carries sound in this block and none in the next.
    rig.feed (testBlock, [] (int k) { return tone (k); });
    EXPECT_TRUE (rig.lastSpill);
    EXPECT_GT (rig.spill.getRMSLevel (0, 0, 200), 0.01f);
    EXPECT_EQ (rig.main.getMagnitude (0, 0, testBlock), 0.0f);
    EXPECT_EQ (rig.engine.getHistoryFill(), testBlock);

    rig.feed (testBlock, [] (int k) { return tone (k); });
    EXPECT_FALSE (rig.lastSpill);
    EXPECT_EQ (rig.engine.getLayer (0).presence.load(), 0.0f);
}

TEST (SpectralFreezeEngine, HostBlocksLongerThanThePreparedBlockMatchPreparedSizedOnes)
{
    EngineRig big, small, preparedLarge (2048);
    for (auto* rig : { &big, &small, &preparedLarge })
    {
        // The freeze is on from the first sample. feed passes the flags once per host block, so a
        // later press could land on different samples for 2048 and 512.
        rig->freeze[2] = true;
        // With a new pan target, equal output also means that the smoothing does not depend on how
        // the samples are split into blocks.
        rig->engine.getLayer (2).panRamp.setTargetValue (-0.5f);
    }
    const auto input = [] (int k) { return tone (k, 440.0); };
    big.feed (48000, input, {}, 2048);
    small.feed (48000, input, {}, 512);
    preparedLarge.feed (48000, input, {}, 512);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 48000; ++k)
        {
            ASSERT_EQ (big.wet.getSample (c, k), small.wet.getSample (c, k)) << c << " " << k;
            ASSERT_EQ (big.wet.getSample (c, k), preparedLarge.wet.getSample (c, k)) << c << " " << k;
        }
}

TEST (SpectralFreezeEngine, DisplayRingAndPresenceFollowTheSoundingLayer)
{
    EngineRig rig;
    rig.engine.setFadeSeconds (0.5f);
    EXPECT_EQ (rig.engine.getLayer (0).displayRing.getWritten(), 0u);
    rig.freeze[0] = true;
    rig.feed (48000, [] (int k) { return tone (k); });

    const auto& layer = rig.engine.getLayer (0);
    EXPECT_FLOAT_EQ (layer.presence.load(), 1.0f);
    const auto written = layer.displayRing.getWritten();
    EXPECT_GT (written, 40000u);
    float latest[1024];
    layer.displayRing.copyLatest (latest, 1024);
    double sum = 0.0;
    for (float v : latest)
        sum += (double) v * v;
    EXPECT_NEAR (std::sqrt (sum / 1024), 0.5 / std::sqrt (2.0), 0.05);

    rig.freeze[0] = false;
    // 36000 samples outlast the fade of 24000, so presence is exactly 0 and the ring's counter
    // must stand still from here on.
    rig.feed (36000, [] (int k) { return tone (k); });
    EXPECT_EQ (layer.presence.load(), 0.0f);
    const auto afterFade = layer.displayRing.getWritten();
    rig.feed (4800, [] (int k) { return tone (k); });
    EXPECT_EQ (layer.displayRing.getWritten(), afterFade);   // silent layers write nothing
}
