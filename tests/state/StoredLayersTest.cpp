// Frozen layers kept outside the freeze engine: the compressed block behind the host state, its
// reader on crafted data, conversion to another rate, and the processor's session captures heard
// through processBlock.
#include "support/ProcessorHarness.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include "state/StoredLayers.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Tests how frozen layers travel through the host state. Signals go one of two ways: a LayerRig
// freezes a tone in a real processor and saves it, or hand-written payloads are compressed, framed
// like a host state and given straight to the reader. What comes back is judged by which slots are
// filled, by the fields and samples restored, or by the amplitude of single tones in the
// processor's output. Layers loaded into a processor are installed while blocks run, so those
// tests play silence before they listen or read an engine id.
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr int block = 512;

/** Amplitude of one frequency over a stretch of a channel (a single DFT bin). */
double amplitudeAt (const juce::AudioBuffer<float>& b, int start, int length, double hz, double rate)
{
    // Measures channel 0 only, so a tone present in just the right channel would not be seen.
    return fx::test::toneAmplitude (b, 0, start, length, hz, rate);
}

/** A processor whose output is dry + layers: no reverb, delay, aqua or limiter. */
struct LayerRig : ProcessorHarness
{
    explicit LayerRig (double rate) : ProcessorHarness (rate, block)
    {
        set ("reverbOn", 0.0f);
        set ("limiterOn", 0.0f);
        set ("aquaOn", 0.0f);
        set ("delayOn", 0.0f);
        set ("drift", 0.0f);
        set ("drift2", 0.0f);
        // Prepares again once the parameters are set, so preparation starts from the values above.
        processor->prepareToPlay (sampleRate, blockSize);
    }

    /** Plays two seconds of a tone, then presses the layer's FREEZE and plays half a second of
        silence, so the layer holds the tone. */
    uint64_t freezeTone (const char* freezeId, int slot, double hz)
    {
        // The tone has to be played before FREEZE is pressed, because the layer is made from audio
        // already heard. Its amplitude of 0.5 is the reference for the thresholds of about 0.2 to
        // 0.25 used later.
        run (ProcessorHarness::sine (2, (int) (2.0 * sampleRate), sampleRate, hz, 0.5f));
        set (freezeId, 1.0f);
        run (silence (0.5));
        // Read only after the silent run, when blocks have been processed with FREEZE on. The
        // tests take 0 to mean that the slot holds no layer.
        return processor->getFreezeEngine().layerId (slot);
    }

    [[nodiscard]] juce::AudioBuffer<float> silence (double seconds) const
    {
        juce::AudioBuffer<float> b (2, (int) (seconds * sampleRate));
        b.clear();
        return b;
    }

    /** Runs three seconds of silence; the amplitudes of the tones heard at 2 to 2.5 s. */
    std::vector<double> tonesAfterLoad (std::initializer_list<double> hz)
    {
        // The first two seconds are left out of the measurement, so the moment of installation
        // does not weigh on it. At 48 kHz the window starts at sample 96000 and is 24000 samples
        // long.
        const auto out = run (silence (3.0));
        std::vector<double> amplitudes;
        for (double f : hz)
            amplitudes.push_back (amplitudeAt (out, (int) (2.0 * sampleRate), (int) (0.5 * sampleRate), f, sampleRate));
        return amplitudes;
    }

    double toneAfterLoad (double hz) { return tonesAfterLoad ({ hz })[0]; }

    void prepareAt (double rate)
    {
        // The rig's own rate must change along with the processor's: silence() and
        // tonesAfterLoad() derive their lengths, window and frequencies from it.
        sampleRate = rate;
        processor->prepareToPlay (rate, blockSize);
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock b;
        processor->getStateInformation (b);
        return b;
    }

    void load (const juce::MemoryBlock& b) { processor->setStateInformation (b.getData(), (int) b.getSize()); }
};

/** The bytes behind the XML's zero byte (the stored-layer block and its trailer). */
juce::MemoryBlock afterXml (const juce::MemoryBlock& state)
{
    // L, the XML's byte count, sits after the four magic bytes. The 9 below is magic (4), L (4)
    // and the zero byte (1): with the 27-byte XML that frame() writes, the block starts at byte
    // 36. A state that ends at the zero byte gives an empty result. L is used unchecked, so the
    // state must be well formed.
    const auto xmlBytes = juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4);
    return juce::MemoryBlock (static_cast<const char*> (state.getData()) + 9 + xmlBytes, state.getSize() - 9 - xmlBytes);
}

// Builds a capture with a known tone at 0.5. With mono the two channels are bit for bit equal;
// otherwise the right one is the left inverted at half level, so swapped, merged or duplicated
// channels show up.
LayerCapture toneCapture (int length, double rate, double hz, bool mono)
{
    LayerCapture c;
    c.audio.setSize (2, length);
    for (int k = 0; k < length; ++k)
    {
        const float v = 0.5f * (float) std::sin (twoPi * hz * k / rate);
        c.audio.setSample (0, k, v);
        c.audio.setSample (1, k, mono ? v : -0.5f * v);
    }
    c.length = length;
    // A fractional handover and an id with bits above the low 32 make rounding or narrowing on the
    // way through the block visible.
    c.handover = 1234.5;
    c.seed = 77;
    c.id = 0x1234567890abcdefULL;
    c.sampleRate = rate;
    return c;
}

//==============================================================================
// Crafted blocks: payloads written field by field, compressed, and framed as a host state.

struct RawEntry
{
    // The defaults describe an entry the reader accepts, so each test changes just the field it is
    // about. The fields are signed or floating where a crafted block may carry negative, NaN or
    // infinite values.
    int32_t slot = 0;
    int64_t id = 1;
    double rate = 48000.0;
    // Samples per channel; with two channels the default entry carries 8000 floats.
    int32_t n = 4000;
    double handover = 10.0;
    uint32_t seed = 5;
    int32_t channels = 2;
    // Counts floats over all channels together, not per channel. A value below n x channels makes
    // an entry that claims more audio than it has.
    int samplesWritten = -1;   // -1: all n x channels
};

// Deflates a payload at the fastest level, optionally followed by a long run of zeros that packs
// down to very little.
juce::MemoryBlock compress (const juce::MemoryBlock& payload, int64_t trailingZeroBytes = 0)
{
    // The inner scope matters: the compressor writes the end of its stream when destroyed, and the
    // memory stream then trims the block to the bytes written. Returned from inside the scope, the
    // block would not be complete.
    juce::MemoryBlock out;
    {
        juce::MemoryOutputStream raw (out, false);
        juce::GZIPCompressorOutputStream zip (raw, 1);
        zip.write (payload.getData(), payload.getSize());
        // Zeros go out in pieces of at most 1 MiB, so a 64 MiB tail takes 64 writes and never
        // needs a buffer of that size.
        const juce::HeapBlock<char> zeros (1 << 20, true);
        for (int64_t left = trailingZeroBytes; left > 0; left -= 1 << 20)
            zip.write (zeros, (size_t) juce::jmin<int64_t> (left, 1 << 20));
    }
    return out;
}

// Means "write the real number of entries". It lies outside the 32-bit range of the count field,
// which leaves 0 and negative counts free to be written as they are.
constexpr int64_t countOfEntries = std::numeric_limits<int64_t>::min();

// Writes version and count (8 bytes), then for each entry a 40-byte header followed by its floats.
// Nothing is validated or corrected here, so a count, rate or channel number that makes no sense
// reaches the reader unchanged.
juce::MemoryBlock payload (const std::vector<RawEntry>& entries, int64_t count = countOfEntries, uint32_t version = 1)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) version);
    out.writeInt (count != countOfEntries ? (int) count : (int) entries.size());
    for (const auto& e : entries)
    {
        out.writeInt (e.slot);
        out.writeInt64 (e.id);
        out.writeDouble (e.rate);
        out.writeInt (e.n);
        out.writeDouble (e.handover);
        out.writeInt ((int) e.seed);
        out.writeInt (e.channels);
        // For the default entry 4000 x 2 = 8000 floats. They all have one value that depends on
        // the slot, 0.01 for slot 0 up to 0.04 for slot 3.
        const int samples = e.samplesWritten >= 0 ? e.samplesWritten : e.n * e.channels;
        for (int k = 0; k < samples; ++k)
            out.writeFloat ((float) (e.slot + 1) * 0.01f);
    }
    return out.getMemoryBlock();
}

/** A host state: magic, L, a small XML text and its zero byte, then the block, B and "QVXL". */
juce::MemoryBlock frame (const juce::MemoryBlock& compressed, int64_t xmlLengthField = -1, int64_t blockLengthField = -1)
{
    const juce::String xml ("<VelmoraFX session=\"save\"/>");
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // A length field of 0 or more replaces the true one while the bytes themselves stay the same,
    // so the field and the data can be made to disagree. The cast keeps the low 32 bits, so
    // 0xfffffff0 is written with exactly that pattern.
    out.writeInt ((int) (xmlLengthField >= 0 ? xmlLengthField : (int64_t) xml.getNumBytesAsUTF8()));
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    out.write (compressed.getData(), compressed.getSize());
    // B counts the compressed bytes alone, without itself or the tag. That lets a reader find the
    // block backwards from the end of the state.
    out.writeInt ((int) (blockLengthField >= 0 ? blockLengthField : (int64_t) compressed.getSize()));
    out.write ("QVXL", 4);
    return out.getMemoryBlock();
}

// One bit per slot that holds a capture: slots 0 and 2 give 0b0101. The order in which entries
// were stored does not show.
int slotMask (const StoredLayers::Captures& captures)
{
    int mask = 0;
    for (size_t i = 0; i < captures.size(); ++i)
        mask |= captures[i] != nullptr ? 1 << i : 0;
    return mask;
}

// Takes the whole host state, XML included, not the bytes returned by afterXml().
StoredLayers::Captures read (const juce::MemoryBlock& state)
{
    return StoredLayers::readBlock (state.getData(), state.getSize());
}
} // namespace

//==============================================================================
TEST (StoredLayers, ResampleCaptureConvertsLengthAndHandoverAndKeepsThePitch)
{
    // One second of audio, so the length expected after conversion equals the new rate.
    const auto capture = toneCapture (44100, 44100.0, 1000.0, false);

    const auto up = resampleCapture (capture, 48000.0);
    EXPECT_EQ (up->length, 48000);
    EXPECT_EQ (up->audio.getNumChannels(), 2);
    // The expected value adds 100 source samples before scaling: 1334.5 x 48000 / 44100 is about
    // 1452.52.
    EXPECT_NEAR (up->handover, (1234.5 + 100.0) * 48000.0 / 44100.0, 1.0e-9);
    EXPECT_EQ (up->sampleRate, 48000.0);
    EXPECT_EQ (up->id, capture.id);
    EXPECT_EQ (up->seed, capture.seed);
    // 1 kHz at the new rate, each channel with its own signal.
    EXPECT_NEAR (amplitudeAt (up->audio, 1000, 24000, 1000.0, 48000.0), 0.5, 0.01);
    EXPECT_LT (amplitudeAt (up->audio, 1000, 24000, 1000.0 * 44100.0 / 48000.0, 48000.0), 0.01);
    const float* right = up->audio.getReadPointer (1);
    // The right channel was written as -0.5 times the left. The same ratio at one sample after
    // conversion shows that both channels were read at the same positions.
    EXPECT_NEAR (right[5000], -0.5f * up->audio.getSample (0, 5000), 1.0e-3f);

    // The length is rounded down: 48000 x 44100 / 48000 falls a hair below 44100.
    const auto down = resampleCapture (*up, 44100.0);
    EXPECT_EQ (down->length, 44099);
    EXPECT_NEAR (amplitudeAt (down->audio, 1000, 22050, 1000.0, 44100.0), 0.5, 0.01);

    // Cases in which there is nothing to convert: the audio passes through at its old length, or
    // the result is empty.
    struct Row { const char* what; double captureRate, targetRate; int channels, length; int expectLength; };
    const Row rows[] {
        { "same rate: unchanged", 44100.0, 44100.0, 2, 3000, 3000 },
        { "unknown rate: unchanged", 0.0, 48000.0, 2, 3000, 3000 },
        { "NaN rate: unchanged", std::numeric_limits<double>::quiet_NaN(), 48000.0, 2, 3000, 3000 },
        { "no channels", 44100.0, 48000.0, 0, 3000, 0 },
        { "no audio", 44100.0, 48000.0, 2, 0, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        LayerCapture c;
        c.audio.setSize (r.channels, r.length);
        c.audio.clear();
        c.length = r.length;
        c.sampleRate = r.captureRate;
        // An infinite handover has to come out as 0 even where the audio itself is left unchanged.
        c.handover = std::numeric_limits<double>::infinity();
        const auto result = resampleCapture (c, r.targetRate);
        EXPECT_EQ (result->length, r.expectLength);
        // Only results with audio must have the handover at 0. For an empty one the value is
        // compared with itself, which fails only for NaN.
        EXPECT_EQ (result->handover, r.expectLength > 0 ? 0.0 : result->handover);
        // The result carries the target rate in every row, also where the capture's own rate was 0
        // or NaN and its samples were kept.
        EXPECT_EQ (result->sampleRate, r.targetRate);
    }
}

// Compares captures before and after a trip through the writer and the reader, and checks that
// equal channels are stored as one.
TEST (StoredLayers, BlockRoundTripsStereoAndStoresMonoOnce)
{
    const auto stereo = toneCapture (6000, 48000.0, 700.0, false);
    auto mono = toneCapture (6000, 44100.0, 300.0, true);
    mono.id = 42;

    // Slots 1 and 3 leave gaps, so a reader that filled slots in order of arrival would fail the
    // mask 0b1010 below.
    const auto both = StoredLayers::compressEntries ({ { 1, &stereo }, { 3, &mono } });
    const auto stereoOnly = StoredLayers::compressEntries ({ { 1, &stereo } });
    const auto monoOnly = StoredLayers::compressEntries ({ { 3, &mono } });
    // The mono layer costs about half a stereo one.
    EXPECT_LT (monoOnly.getSize(), stereoOnly.getSize() * 2 / 3);

    // Inflated, the mono entry holds one channel of samples.
    juce::MemoryInputStream compressed (monoOnly, false);
    juce::GZIPDecompressorInputStream inflating (compressed);
    juce::MemoryBlock inflated;
    inflating.readIntoMemoryBlock (inflated);
    // 8 bytes of version and count, one entry header and 24000 bytes of floats. Two stored
    // channels would take 48000.
    EXPECT_EQ (inflated.getSize(), (size_t) (8 + StoredLayers::entryHeaderBytes + 6000 * 4));

    const auto captures = read (frame (both));
    ASSERT_EQ (slotMask (captures), 0b1010);
    for (const LayerCapture* original : { &stereo, static_cast<const LayerCapture*> (&mono) })
    {
        // The address of the original tells which slot to look in: the stereo capture went to 1,
        // the mono one to 3.
        const auto& restored = *captures[original == &stereo ? 1 : 3];
        EXPECT_EQ (restored.length, original->length);
        EXPECT_EQ (restored.id, original->id);
        EXPECT_EQ (restored.seed, original->seed);
        EXPECT_EQ (restored.sampleRate, original->sampleRate);
        EXPECT_EQ (restored.handover, original->handover);
        // The mono layer also comes back with two channels, and memcmp asks for identical bits in
        // both, so the single stored channel must be copied without any arithmetic.
        ASSERT_EQ (restored.audio.getNumChannels(), 2);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (restored.audio.getReadPointer (c), original->audio.getReadPointer (c), 6000 * sizeof (float)), 0);
    }
}

TEST (StoredLayers, CraftedBlocksRestoreWhatComesBeforeTheFirstBadEntry)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Entries in the given slot order with ids 100, 101 and so on, otherwise with the defaults.
    const auto entries = [] (std::initializer_list<int> slots)
    {
        std::vector<RawEntry> list;
        for (int s : slots)
        {
            RawEntry e;
            e.slot = s;
            e.id = 100 + (int64_t) list.size();
            list.push_back (e);
        }
        return list;
    };
    // Takes the list by value, so each row changes its own copy.
    const auto with = [] (std::vector<RawEntry> list, size_t index, auto change)
    {
        change (list[index]);
        return list;
    };

    struct Row { const char* what; juce::MemoryBlock state; int expectMask; };
    // A bad entry ends the reading: those before it are kept, those after it are lost even if they
    // are sound. With three channels in the third of four entries the mask is 0b0011, and a bad
    // rate in the first entry gives 0. The limits are probed just outside: 7999 and 768001 Hz, and
    // 80001 samples at 8 kHz, one more than ten seconds. In the wrapping row, L plus the 17 bytes
    // of header, zero byte and trailer would come to 1 in 32-bit arithmetic.
    const Row rows[] {
        { "four entries", frame (compress (payload (entries ({ 0, 1, 2, 3 })))), 0b1111 },
        { "count 6 restores four", frame (compress (payload (entries ({ 3, 2, 1, 0, 0, 1 })))), 0b1111 },
        { "third entry with 3 channels", frame (compress (payload (with (entries ({ 0, 1, 2, 3 }), 2, [] (auto& e) { e.channels = 3; })))), 0b0011 },
        { "rate 7999 stops", frame (compress (payload (with (entries ({ 0, 1 }), 0, [] (auto& e) { e.rate = 7999.0; })))), 0 },
        { "NaN rate stops", frame (compress (payload (with (entries ({ 0, 1 }), 1, [nan] (auto& e) { e.rate = nan; })))), 0b0001 },
        { "rate above 768 kHz stops", frame (compress (payload (with (entries ({ 0 }), 0, [] (auto& e) { e.rate = 768001.0; })))), 0 },
        { "longer than 10 s stops", frame (compress (payload (with (entries ({ 0 }), 0, [] (auto& e) { e.rate = 8000.0; e.n = 80001; })))), 0 },
        { "slot 4 stops", frame (compress (payload (with (entries ({ 2, 4 }), 1, [] (auto&) {})))), 0b0100 },
        { "no samples stops", frame (compress (payload (with (entries ({ 0 }), 0, [] (auto& e) { e.n = 0; })))), 0 },
        { "truncated samples", frame (compress (payload (with (entries ({ 0, 1 }), 1, [] (auto& e) { e.samplesWritten = 100; })))), 0b0001 },
        { "count larger than the entries", frame (compress (payload (entries ({ 0 }), 3))), 0b0001 },
        { "count 0", frame (compress (payload (entries ({ 0 }), 0))), 0 },
        { "count negative", frame (compress (payload (entries ({ 0 }), -5))), 0 },
        { "version 2", frame (compress (payload (entries ({ 0 }), countOfEntries, 2))), 0 },
        { "not zlib", frame (juce::MemoryBlock (64, true)), 0 },
        { "B past the data", frame (compress (payload (entries ({ 0 }))), -1, 1 << 20), 0 },
        { "B zero", frame (compress (payload (entries ({ 0 }))), -1, 0), 0 },
        { "L that would wrap 32-bit arithmetic", frame (compress (payload (entries ({ 0 }))), 0xfffffff0), 0 },
        { "payload running on for 64 MB", frame (compress (payload (entries ({ 0, 1 })), (int64_t) 64 << 20)), 0b0011 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        EXPECT_EQ (slotMask (read (r.state)), r.expectMask);
    }

    const auto good = frame (compress (payload (entries ({ 0 }))));
    // The first 23 bytes end inside the XML text, so neither block nor trailer is there to be
    // found.
    EXPECT_EQ (slotMask (StoredLayers::readBlock (good.getData(), 23)), 0);
    EXPECT_EQ (slotMask (StoredLayers::readBlock (nullptr, 0)), 0);
    juce::MemoryBlock noTag (good);
    // Only the last letter of the tag changes. Lengths and block are still right, yet without the
    // exact tag nothing is read.
    static_cast<char*> (noTag.getData())[noTag.getSize() - 1] = 'l';
    EXPECT_EQ (slotMask (read (noTag)), 0);
}

TEST (StoredLayers, ABlockTooSmallForItsEntriesMakesNoBufferForThem)
{
    // Four entries of ten stereo seconds at 768 kHz claimed by a block of some hundred bytes: no
    // deflate stream that small inflates to that much, so nothing is made for them.
    std::vector<RawEntry> entries (4);
    for (int s = 0; s < 4; ++s)
    {
        entries[(size_t) s].slot = s;
        entries[(size_t) s].rate = 768000.0;
        // Exactly ten seconds at the highest rate, so the limits on rate and length do not reject
        // the entry. Each one claims 7680000 x 2 x 4 = 61440000 bytes of samples.
        entries[(size_t) s].n = 7680000;
        entries[(size_t) s].channels = 2;
        entries[(size_t) s].samplesWritten = 16;
    }
    const auto state = frame (compress (payload (entries)));
    // Guards the premise: deflate expands at most about 1032 to 1, so fewer than 1000 bytes can
    // give roughly 1 MB, far below what one entry claims.
    ASSERT_LT (state.getSize(), 1000u);

    std::size_t largest = 0;
    {
        // The counter sees this thread only and starts its largest size at zero. The figure is
        // copied out right after the read, before the checks can allocate anything of their own.
        fx::test::ScopedAllocationCount allocations;
        const auto captures = read (state);
        largest = allocations.largestAllocation();
        EXPECT_EQ (slotMask (captures), 0);
    }
    EXPECT_LT (largest, (std::size_t) 1 << 20);

    // Entries whose samples are all there are read whole.
    std::vector<RawEntry> whole (2);
    for (int s = 0; s < 2; ++s)
    {
        whole[(size_t) s].slot = s;
        // One second of stereo, 384000 bytes per entry. The constant samples pack very tightly, so
        // this also shows that the size check does not turn away a complete entry merely because
        // it compresses well.
        whole[(size_t) s].n = 48000;
    }
    EXPECT_EQ (slotMask (read (frame (compress (payload (whole))))), 0b0011);
}

// Entries with an unusable id or handover are repaired rather than refused, so all four slots must
// be filled.
TEST (StoredLayers, ReadEntriesGetAnIdentityAndAHandoverWithinTheirSamples)
{
    std::vector<RawEntry> list (4);
    for (int i = 0; i < 4; ++i)
        list[(size_t) i].slot = i;
    list[0].id = 0;
    list[1].handover = std::numeric_limits<double>::quiet_NaN();
    list[2].handover = 1.0e12;
    list[3].handover = -std::numeric_limits<double>::infinity();
    list[3].channels = 1;

    const auto captures = read (frame (compress (payload (list))));
    ASSERT_EQ (slotMask (captures), 0b1111);
    EXPECT_NE (captures[0]->id, 0u);
    // An entry stored with id 0 gets a new one whose lowest bit is set, which also rules out 0.
    EXPECT_EQ (captures[0]->id & 1u, 1u);
    EXPECT_EQ (captures[1]->handover, 0.0);
    // The handover is limited to the entry's samples: 1.0e12 becomes n = 4000, while NaN and minus
    // infinity become 0.
    EXPECT_EQ (captures[2]->handover, 4000.0);
    EXPECT_EQ (captures[3]->handover, 0.0);
    EXPECT_EQ (captures[3]->audio.getNumChannels(), 2);
    // Sample 3999 is the last one, so the single stored channel must reach the right channel over
    // its full length.
    EXPECT_EQ (captures[3]->audio.getSample (1, 3999), captures[3]->audio.getSample (0, 3999));
}

//==============================================================================
TEST (StoredLayers, AFrozenLayerComesBackAtItsPitchAtTheSameAndAtAnotherRate)
{
    LayerRig source (48000.0);
    // Without a layer in the source the state would hold none, and every later check would fail
    // for the wrong reason.
    ASSERT_NE (source.freezeTone ("freeze", 0, 900.0), 0u);
    const auto saved = source.state();

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        LayerRig target (rate);
        target.load (saved);
        EXPECT_EQ (target.get ("freeze"), 1.0f);
        EXPECT_TRUE (target.processor->layerHasFreeze (0));
        // Played unconverted, 48 kHz audio would sound at 900 x 44100 / 48000 Hz here.
        const auto tones = target.tonesAfterLoad ({ 900.0, 900.0 * 44100.0 / 48000.0 });
        EXPECT_GT (tones[0], 0.25);
        EXPECT_LT (tones[1], 0.05);

        if (rate == 44100.0)
        {
            // ...and from 44.1 kHz back to 48 kHz.
            LayerRig back (48000.0);
            back.load (target.state());
            EXPECT_GT (back.toneAfterLoad (900.0), 0.25);
        }
    }
}

// Covers the order in which a state arrives before any sample rate is known. LayerRig cannot be
// used for the receiving side because its constructor prepares the processor.
TEST (StoredLayers, LoadedBeforeTheFirstPrepareTheLayerArrivesWithIt)
{
    LayerRig source (48000.0);
    ASSERT_NE (source.freezeTone ("freeze2", 1, 1200.0), 0u);
    const auto saved = source.state();

    // A new instance, as a host reopening a project: the state first, then the preparation.
    VelmoraFXProcessor p;
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (p.layerHasFreeze (1));   // waiting for the first preparation
    p.setNonRealtime (true);
    p.prepareToPlay (44100.0, block);

    juce::AudioBuffer<float> output (2, 3 * 44100), buffer (2, block);
    // The loop runs whole blocks only: 258 x 512 = 132096 of 132300 samples. The last 204 are
    // never written and would otherwise hold arbitrary values.
    output.clear();
    juce::MidiBuffer midi;
    for (int start = 0; start + block <= output.getNumSamples(); start += block)
    {
        // processBlock works in place, so without clearing, each block's output would be fed back
        // as the next input.
        buffer.clear();
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, buffer, c, 0, block);
    }
    EXPECT_GT (amplitudeAt (output, 2 * 44100, 22050, 1200.0, 44100.0), 0.2);
}

// Two saves in a row must match in full, XML included. Between two processors only the part behind
// the XML is compared.
TEST (StoredLayers, SavesAreByteIdenticalUntilTheLayersChange)
{
    LayerRig source (48000.0);
    ASSERT_NE (source.freezeTone ("freeze", 0, 900.0), 0u);

    const auto first = source.state();
    const auto second = source.state();
    EXPECT_EQ (first, second);

    // A reloaded state saves the same block, before and after its layer is installed.
    LayerRig target (44100.0);
    target.load (first);
    // The target runs at 44.1 kHz but must store the 48 kHz samples it was given, not converted
    // ones; otherwise each save and reload would wear the audio down.
    EXPECT_EQ (afterXml (target.state()), afterXml (first));
    target.run (target.silence (1.0));
    // The id survives the save, the load and the conversion to another rate.
    EXPECT_EQ (target.processor->getFreezeEngine().layerId (0), source.processor->getFreezeEngine().layerId (0));
    EXPECT_EQ (afterXml (target.state()), afterXml (first));

    // Freezing another layer changes the keys and the block.
    ASSERT_NE (source.freezeTone ("freeze3", 2, 1500.0), 0u);
    const auto third = source.state();
    EXPECT_NE (afterXml (third), afterXml (first));
    EXPECT_EQ (slotMask (read (third)), 0b0101);
}

// Takes one installed layer through repeated preparations, with a host save in between, and
// expects the same tone and id at the end.
TEST (StoredLayers, InstalledLayersKeepSoundingAcrossPreparesAndHostSaves)
{
    LayerRig source (48000.0);
    const uint64_t id = source.freezeTone ("freeze", 0, 900.0);
    ASSERT_NE (id, 0u);

    LayerRig target (48000.0);
    target.load (source.state());
    target.run (target.silence (1.0));
    // The reference is kept across the calls to prepareToPlay below, so it relies on the processor
    // holding on to the same engine object.
    auto& engine = target.processor->getFreezeEngine();
    ASSERT_EQ (engine.layerId (0), id);

    target.prepareAt (48000.0);   // the host re-activates at the same rate
    EXPECT_GT (target.toneAfterLoad (900.0), 0.25);
    EXPECT_EQ (engine.layerId (0), id);

    juce::ignoreUnused (target.state());   // a host save drops the capture its layer plays
    target.prepareAt (44100.0);
    EXPECT_GT (target.toneAfterLoad (900.0), 0.25);

    // A second change of rate on the same layer, now upwards from 44.1 to 96 kHz.
    target.prepareAt (96000.0);
    EXPECT_GT (target.toneAfterLoad (900.0), 0.25);
    EXPECT_EQ (engine.layerId (0), id);
}

TEST (StoredLayers, AReleasedLayerIsNoLongerStored)
{
    LayerRig source (48000.0);
    ASSERT_NE (source.freezeTone ("freeze", 0, 900.0), 0u);

    LayerRig target (48000.0);
    target.load (source.state());
    target.run (target.silence (1.0));
    target.set ("freeze", 0.0f);
    // The release also needs blocks to run; the checks come after half a second of them.
    target.run (target.silence (0.5));

    EXPECT_FALSE (target.processor->layerHasFreeze (0));
    // The mask asks for all four slots, so the empty result covers the whole set and not just slot
    // 0.
    EXPECT_TRUE (target.processor->collectSavedLayers (0b1111).empty());
    const auto state = target.state();
    EXPECT_EQ (afterXml (state).getSize(), 0u);   // nothing follows the zero byte
}

// The session attribute inside the incoming XML decides whether the block behind it is used,
// whatever mode the processor is in at that moment.
TEST (StoredLayers, StoredLayersAreReadOnlyWhenTheIncomingStateSavesFreezes)
{
    LayerRig source (48000.0);
    ASSERT_NE (source.freezeTone ("freeze", 0, 900.0), 0u);
    const auto saved = source.state();
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    for (const auto* session : { "save", "follow", "off" })
    {
        SCOPED_TRACE (session);
        xml->setAttribute ("session", session);
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary (*xml, changed);
        // Writing the XML back yields a state that ends at its zero byte, so the original block
        // and trailer are appended by hand. All three variants therefore carry the same stored
        // layer.
        changed.append (afterXml (saved).getData(), afterXml (saved).getSize());

        LayerRig target (48000.0);
        // The processor is put in the opposite mode each time: 0 when the state says "save", and
        // 2, the mode that stores freezes, when it does not.
        target.processor->sessionMode = juce::String (session) == "save" ? 0 : 2;   // the old mode does not count
        target.load (changed);
        const bool expected = juce::String (session) == "save";
        EXPECT_EQ (target.processor->layerHasFreeze (0), expected);
        // When the block is ignored, FREEZE must end up off as well, although the saved XML came
        // from a session with it on.
        EXPECT_EQ (target.get ("freeze"), expected ? 1.0f : 0.0f);
    }
}

TEST (StoredLayers, InstallSavedLayersSwitchesItsSlotsOnAndWithClearOthersTheRestOff)
{
    LayerRig source (48000.0);
    const uint64_t id = source.freezeTone ("freeze", 0, 900.0);
    auto layers = source.processor->collectSavedLayers (0b0001);
    ASSERT_EQ (layers.size(), 1u);
    EXPECT_EQ (layers[0].capture.id, id);
    // Moves the layer from slot 0 to slot 2, whose switch is "freeze3": parameter names count from
    // 1, slots from 0.
    layers[0].slot = 2;

    LayerRig target (44100.0);
    // Switched on in slots that will receive nothing, so clearOthers has something to turn off.
    target.set ("freeze", 1.0f);
    target.set ("freeze4", 1.0f);
    target.processor->installSavedLayers (layers, true);
    EXPECT_EQ (target.get ("freeze"), 0.0f);
    EXPECT_EQ (target.get ("freeze2"), 0.0f);
    EXPECT_EQ (target.get ("freeze3"), 1.0f);
    EXPECT_EQ (target.get ("freeze4"), 0.0f);

    auto& p = *target.processor;
    EXPECT_TRUE (p.layerHasFreeze (2));   // still waiting to be installed
    EXPECT_FALSE (p.layerHasFreeze (0));
    // Slot 4 is past the last one and must be answered with false.
    EXPECT_FALSE (p.layerHasFreeze (4));
    // Collecting also finds a layer that no block has installed yet, under its new slot number.
    const auto waiting = p.collectSavedLayers (0b1111);
    ASSERT_EQ (waiting.size(), 1u);
    EXPECT_EQ (waiting[0].slot, 2);
    EXPECT_EQ (waiting[0].capture.sampleRate, 48000.0);   // kept at its own rate

    EXPECT_GT (target.toneAfterLoad (900.0), 0.25);
    EXPECT_EQ (p.getFreezeEngine().layerId (2), id);

    // Without clearOthers the other slots stay as they are.
    target.set ("freeze", 1.0f);
    layers[0].slot = 3;
    layers.push_back ({ 7, layers[0].capture });   // no such slot: ignored
    p.installSavedLayers (layers, false);
    // Slot 0 was just switched on by hand, slot 2 still has the first layer and slot 3 receives
    // the new one, so three switches stay or go on.
    EXPECT_EQ (target.get ("freeze"), 1.0f);
    EXPECT_EQ (target.get ("freeze3"), 1.0f);
    EXPECT_EQ (target.get ("freeze4"), 1.0f);
}

// Checks the bytes the processor itself writes, field by field, instead of relying on the reader
// to agree with the writer.
TEST (StoredLayers, InSaveFreezeModeTheBlockAndItsTrailerFollowTheXmlsZeroByte)
{
    LayerRig rig (48000.0);
    // The rig never sets the mode, so this pins 2 as the mode a new processor starts in.
    ASSERT_EQ (rig.processor->sessionMode.load(), 2);
    EXPECT_EQ (afterXml (rig.state()).getSize(), 0u);   // no frozen layer: nothing follows

    ASSERT_NE (rig.freezeTone ("freeze2", 1, 900.0), 0u);
    // Modes 0 and 1 store nothing behind the XML, even with a layer frozen in slot 1.
    for (int mode : { 0, 1 })
    {
        rig.processor->sessionMode = mode;
        EXPECT_EQ (afterXml (rig.state()).getSize(), 0u) << mode;
    }

    rig.processor->sessionMode = 2;
    const auto state = rig.state();
    const auto* bytes = static_cast<const uint8_t*> (state.getData());
    const auto xmlLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (bytes[8 + xmlLength], 0);

    const auto tail = afterXml (state);
    // B and the tag take 8 bytes, so anything beyond that is compressed data. The check also keeps
    // the reads at end - 8 inside the buffer.
    ASSERT_GT (tail.getSize(), 8u);
    const auto* end = static_cast<const uint8_t*> (tail.getData()) + tail.getSize();
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (end - 8), (uint32_t) tail.getSize() - 8u);
    EXPECT_EQ (std::memcmp (end - 4, "QVXL", 4), 0);

    // A zlib stream (fastest level) of version 1 with one entry for slot 1.
    EXPECT_EQ (static_cast<const uint8_t*> (tail.getData())[0], 0x78);
    EXPECT_EQ (static_cast<const uint8_t*> (tail.getData())[1], 0x01);
    // The 8 trailer bytes are left out, so the decompressor gets the zlib stream alone.
    juce::MemoryInputStream compressed (tail.getData(), tail.getSize() - 8, false);
    juce::GZIPDecompressorInputStream inflating (compressed);
    juce::MemoryBlock inflated;
    inflating.readIntoMemoryBlock (inflated);
    // Three 32-bit fields are read below: version, count and the first entry's slot, at offsets 0,
    // 4 and 8.
    ASSERT_GT (inflated.getSize(), 12u);
    const auto* payloadBytes = static_cast<const uint8_t*> (inflated.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (payloadBytes), 1u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (payloadBytes + 4), 1u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (payloadBytes + 8), 1u);
    EXPECT_EQ (slotMask (read (state)), 0b0010);
}
