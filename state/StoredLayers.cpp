/*
 * Saves frozen layers as a compressed block behind the host's state bytes and brings them back
 * into the engine. On saving, each slot supplies its waiting capture or else a snapshot of the
 * playing layer, and the packed block is cached under the layer IDs. On loading, the block is
 * checked and unpacked into session captures, which a separate call converts to the session rate
 * and queues for the engine. Comparing a capture's ID with the engine's IDs tells whether it is
 * waiting, playing or finished. The session captures and the cache are shared state, used under
 * the session lock.
 */
#include "state/StoredLayers.h"

#include "processor/VelmoraFXProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>
#include <zlib.h>

namespace
{
    constexpr char trailerTag[4] = { 'Q', 'V', 'X', 'L' };
    /** The XML section of the framework's binary form: magic, L, then L bytes and a zero. */
    constexpr int64_t xmlHeaderBytes = 9;
    // Shorter data is refused before any offset is computed, so reading the length at byte 4 and
    // the trailer at the end stays inside it.
    constexpr int smallestStateBytes = 24;
    /** The most bytes one byte of a deflate stream can inflate to. */
    constexpr int64_t maxDeflateRatio = 1032;
    /** How long a loaded layer waits for its FREEZE switch (set after the queueing) before the
        engine would drop it. */
    constexpr double installDelaySeconds = 0.5;

    // Trusts the buffer over the stated length: 500 claimed in a buffer of 480 samples gives 480,
    // and a negative length gives 0.
    [[nodiscard]] int usableLength (const LayerCapture& capture) noexcept
    {
        return juce::jlimit (0, capture.audio.getNumSamples(), capture.length);
    }

    void writeSamples (juce::OutputStream& out, const float* samples, int count)
    {
       #if JUCE_BIG_ENDIAN
        for (int k = 0; k < count; ++k)
            out.writeFloat (samples[k]);
       #else
        // On a little-endian machine the floats already lie in memory as the format stores them,
        // so they go out in one piece.
        out.write (samples, (size_t) count * sizeof (float));
       #endif
    }

    /** Reads from the inflating stream without ever passing the payload cap. */
    class BoundedReader
    {
    public:
        // The limit is a budget for the reader's whole life: header fields and samples of all
        // entries draw on the same remaining count.
        BoundedReader (juce::InputStream& source, int64_t limit) : in (source), remaining (limit) {}

        /** Fills `size` bytes; the part that could not be read is zeroed. Returns the bytes read. */
        size_t read (void* destination, size_t size)
        {
            auto* bytes = static_cast<char*> (destination);
            size_t done = 0;
            while (done < size && remaining > 0)
            {
                // A chunk is at most 1 MiB, which keeps the cast to int in range, and never
                // exceeds what is left of the request or the budget.
                const int chunk = (int) std::min<int64_t> ({ (int64_t) (size - done), remaining, (int64_t) 1 << 20 });
                const int got = in.read (bytes + done, chunk);
                if (got <= 0)
                    break;
                done += (size_t) got;
                remaining -= got;
            }
            // Zeroing the rest gives a caller that ignores the returned count defined bytes
            // instead of leftovers from its buffer.
            if (done < size)
                std::memset (bytes + done, 0, size - done);
            return done;
        }

        bool readSamples (float* samples, int count)
        {
            const size_t bytes = (size_t) count * sizeof (float);
            if (read (samples, bytes) != bytes)
                return false;
           #if JUCE_BIG_ENDIAN
            for (int k = 0; k < count; ++k)
                samples[k] = juce::ByteOrder::swapIfBigEndian (samples[k]);
           #endif
            return true;
        }

    private:
        juce::InputStream& in;
        int64_t remaining;
    };

    // The fields in stored order, 40 bytes without padding. The struct itself may be padded, so it
    // is filled field by field and never copied from the raw bytes.
    struct EntryHeader
    {
        uint32_t slot;
        uint64_t id;
        double sampleRate;
        int32_t length;
        double handover;
        uint32_t seed;
        int32_t channels;
    };

    // The offsets follow the write order in compressEntries; a field added or moved there must be
    // changed here as well, along with the payload version.
    [[nodiscard]] EntryHeader parseEntryHeader (const uint8_t* b) noexcept
    {
        const auto readDouble = [] (const uint8_t* p)
        {
            // The bits are assembled as a little-endian integer first, so the double comes out
            // right on either byte order and from an unaligned address.
            const uint64_t bits = juce::ByteOrder::littleEndianInt64 (p);
            double value;
            std::memcpy (&value, &bits, sizeof value);
            return value;
        };
        return { juce::ByteOrder::littleEndianInt (b),
                 juce::ByteOrder::littleEndianInt64 (b + 4),
                 readDouble (b + 12),
                 (int32_t) juce::ByteOrder::littleEndianInt (b + 20),
                 readDouble (b + 24),
                 juce::ByteOrder::littleEndianInt (b + 32),
                 (int32_t) juce::ByteOrder::littleEndianInt (b + 36) };
    }

    /** Written so that NaN rates fail. */
    [[nodiscard]] bool isAcceptable (const EntryHeader& h) noexcept
    {
        // The slot is unsigned, so a stored negative number turns into a huge one and fails the
        // first test. The length limit is compared as a double and grows with the rate, so it
        // bounds seconds rather than samples.
        return h.slot < (uint32_t) StoredLayers::numSlots
            && h.sampleRate >= StoredLayers::lowestRate && h.sampleRate <= StoredLayers::highestRate
            && h.length >= 1 && (double) h.length <= StoredLayers::longestEntrySeconds * h.sampleRate
            && (h.channels == 1 || h.channels == 2);
    }

    // The engine reports 0 for a slot without a layer, so a capture with ID 0 has to be excluded
    // or it would seem to play in an empty slot.
    [[nodiscard]] bool isPlaying (const SpectralFreezeEngine& engine, int slot, const LayerCapture& capture) noexcept
    {
        return capture.id != 0 && capture.id == engine.layerId (slot);
    }

    /** The engine took the capture from its restore queue (installed or dropped it) and no longer
        plays it: its FREEZE was released, so the capture is no layer to keep any more. */
    [[nodiscard]] bool isFinished (const SpectralFreezeEngine& engine, int slot, const LayerCapture& capture) noexcept
    {
        return capture.id != 0 && capture.id == engine.appliedRestoreId (slot) && ! isPlaying (engine, slot, capture);
    }

    // A capture without an ID also counts as pending, since it can be matched to neither the
    // playing layer nor the last applied restore.
    [[nodiscard]] bool isPending (const SpectralFreezeEngine& engine, int slot, const LayerCapture* capture) noexcept
    {
        return capture != nullptr && ! isPlaying (engine, slot, *capture) && ! isFinished (engine, slot, *capture);
    }

    /** The slot plays a layer or has one waiting to be installed (the session lock held). */
    [[nodiscard]] bool holdsFreeze (const SpectralFreezeEngine& engine, int slot, const LayerCapture* capture) noexcept
    {
        return isPending (engine, slot, capture) || engine.layerId (slot) != 0;
    }

    // A switch that already stands at the target is left alone, so the host hears of real changes
    // only.
    void setFreezeParameter (juce::RangedAudioParameter* parameter, bool on)
    {
        const float target = on ? 1.0f : 0.0f;
        if (parameter != nullptr && parameter->getValue() != target)
            parameter->setValueNotifyingHost (target);
    }
}

//==============================================================================
juce::MemoryBlock StoredLayers::compressEntries (const std::vector<Entry>& entries)
{
    struct Layout
    {
        int n;
        const float* first;
        const float* second;   // null when both channels hold the same samples
    };
    std::vector<Layout> layouts;
    // Starts at 8 for the version and the entry count, four bytes each.
    size_t payloadBytes = 8;
    for (const auto& entry : entries)
    {
        const auto& capture = *entry.capture;
        const int n = usableLength (capture);
        const int channels = capture.audio.getNumChannels();
        jassert (n >= 1 && channels >= 1);
        const float* first = capture.audio.getReadPointer (0);
        // With one channel the index is 0, so both pointers are equal and the entry is mono
        // without comparing samples.
        const float* second = capture.audio.getReadPointer (juce::jmin (channels - 1, 1));
        // The comparison is bit for bit, so a dropped second channel is restored exactly by
        // copying the first.
        const bool mono = first == second || std::memcmp (first, second, (size_t) n * sizeof (float)) == 0;
        layouts.push_back ({ n, first, mono ? nullptr : second });
        // 1000 samples take 8000 bytes after the entry header in stereo, or 4000 when the channels
        // match.
        payloadBytes += (size_t) entryHeaderBytes + (size_t) n * sizeof (float) * (mono ? 1 : 2);
    }

    juce::MemoryOutputStream payload (payloadBytes);
    payload.writeInt ((int) payloadVersion);
    payload.writeInt ((int) entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& capture = *entries[i].capture;
        const auto& layout = layouts[i];
        // From here to the channel count the order and widths are those parseEntryHeader expects;
        // the samples follow, one whole channel after the other.
        payload.writeInt (entries[i].slot);
        payload.writeInt64 ((juce::int64) capture.id);
        payload.writeDouble (capture.sampleRate);
        payload.writeInt (layout.n);
        payload.writeDouble (capture.handover);
        payload.writeInt ((int) capture.seed);
        payload.writeInt (layout.second == nullptr ? 1 : 2);
        writeSamples (payload, layout.first, layout.n);
        if (layout.second != nullptr)
            writeSamples (payload, layout.second, layout.n);
    }

    // A zlib stream at the fastest level. Huffman coding alone: float samples leave string
    // matching next to nothing to find, so it only costs time (about three times as much).
    juce::MemoryBlock block;
    z_stream stream {};
    if (deflateInit2 (&stream, compressionLevel, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        return block;
    // deflateBound gives the worst-case size, so a single deflate call has room to finish the
    // stream.
    block.setSize ((size_t) deflateBound (&stream, (uLong) payload.getDataSize()));
    stream.next_in = static_cast<Bytef*> (const_cast<void*> (payload.getData()));
    stream.avail_in = (uInt) payload.getDataSize();
    stream.next_out = static_cast<Bytef*> (block.getData());
    stream.avail_out = (uInt) block.getSize();
    const bool finished = deflate (&stream, Z_FINISH) == Z_STREAM_END;
    // Cut to the bytes really written, or emptied if the stream did not end. readBlock returns no
    // captures for a block of length 0.
    block.setSize (finished ? (size_t) stream.total_out : 0);
    deflateEnd (&stream);
    return block;
}

// Lays out state, block, block length and tag. A 1000-byte state with a 500-byte block has the
// block at offset 1000, its length at 1500 and the tag at 1504. Readers find the block from the
// end, so the XML section in front keeps its place.
void StoredLayers::appendBlock (juce::MemoryBlock& state, const juce::MemoryBlock& block)
{
    const size_t start = state.getSize();
    state.setSize (start + block.getSize() + trailerBytes);
    // Taken after the resize, which may move the data.
    auto* to = static_cast<char*> (state.getData()) + start;
    std::memcpy (to, block.getData(), block.getSize());
    const auto blockBytes = juce::ByteOrder::swapIfBigEndian ((uint32_t) block.getSize());
    std::memcpy (to + block.getSize(), &blockBytes, sizeof blockBytes);
    std::memcpy (to + block.getSize() + sizeof blockBytes, trailerTag, sizeof trailerTag);
}

StoredLayers::Captures StoredLayers::readBlock (const void* data, size_t sizeInBytes)
{
    // Slots stay null unless an entry for them was read completely. Damage ends the reading, but
    // the entries before it are kept.
    Captures result;
    if (data == nullptr || sizeInBytes < (size_t) smallestStateBytes || sizeInBytes > (size_t) std::numeric_limits<int64_t>::max())
        return result;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto size = (int64_t) sizeInBytes;
    // A state saved without frozen layers has no tag and ends here with an empty result.
    if (std::memcmp (bytes + size - 4, trailerTag, sizeof trailerTag) != 0)
        return result;

    // 64-bit arithmetic: neither length from the data can wrap into an out-of-range read.
    const int64_t blockBytes = juce::ByteOrder::littleEndianInt (bytes + size - trailerBytes);
    const int64_t xmlBytes = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The block must fit between the XML section and the trailer. With 1508 bytes and 991 of XML,
    // a block of 500 just fits (9 + 991 + 500 + 8), while 501 is refused.
    if (blockBytes <= 0 || xmlHeaderBytes + xmlBytes + blockBytes + trailerBytes > size)
        return result;

    // The stream reads the caller's bytes without copying them, so they must stay valid until this
    // method returns.
    juce::MemoryInputStream compressed (bytes + size - trailerBytes - blockBytes, (size_t) blockBytes, false);
    juce::GZIPDecompressorInputStream inflating (compressed);
    BoundedReader in (inflating, maximumPayloadBytes);

    uint8_t header[8];
    if (in.read (header, sizeof header) < sizeof header || juce::ByteOrder::littleEndianInt (header) != payloadVersion)
        return result;
    // Read as signed, so a negative count runs no loop; a count that is too large is cut to
    // numSlots by the loop.
    const auto count = (int32_t) juce::ByteOrder::littleEndianInt (header + 4);

    // Deflate turns one byte into at most 1032, so samples past what the block could ever inflate
    // to are not there: such an entry is damaged, and nothing is made for it. Without this, a few
    // bytes claiming four ten-second entries would have their buffers made before the reading
    // found them missing.
    const int64_t mostInflatedBytes = maxDeflateRatio * blockBytes;
    int64_t claimedBytes = 8;

    for (int e = 0; e < count && e < numSlots; ++e)
    {
        uint8_t fields[entryHeaderBytes];
        in.read (fields, sizeof fields);   // a short read leaves zeros, which fail the checks
        const auto h = parseEntryHeader (fields);
        if (! isAcceptable (h))
            break;
        // The claims add up over the entries. A 500-byte block can inflate to 516000 bytes at
        // most, so a mono entry of 130000 samples, which needs 520000, is refused before its
        // buffer is made.
        claimedBytes += entryHeaderBytes + (int64_t) h.length * (int64_t) sizeof (float) * h.channels;
        if (claimedBytes > mostInflatedBytes)
            break;

        auto capture = makeLayerCapture();
        // The buffer has two channels even for a mono entry, whose samples are copied across
        // below.
        capture->audio.setSize (2, h.length);
        if (! in.readSamples (capture->audio.getWritePointer (0), h.length))
            break;
        if (h.channels == 2)
        {
            if (! in.readSamples (capture->audio.getWritePointer (1), h.length))
                break;
        }
        else
        {
            capture->audio.copyFrom (1, 0, capture->audio, 0, 0, h.length);
        }

        capture->length = h.length;
        // NaN would pass through the clamp, so a value that is not finite becomes 0 first. For a
        // length of 1000, a handover of 1500 becomes 1000.
        capture->handover = std::isfinite (h.handover) ? juce::jlimit (0.0, (double) h.length, h.handover) : 0.0;
        capture->seed = h.seed;
        // 0 means no identity here, so such an entry gets a fresh ID to be recognised by later.
        capture->id = h.id != 0 ? h.id : newLayerId();
        capture->sampleRate = h.sampleRate;
        // Stored last, so an entry that breaks off leaves its slot as it was. A second entry for
        // the same slot replaces the first.
        result[(size_t) h.slot] = std::move (capture);
    }
    return result;
}

uint64_t StoredLayers::newLayerId()
{
    // One generator per thread, so callers need no lock.
    thread_local juce::Random random;
    // The lowest bit is forced on, which keeps the ID from ever being 0.
    return (uint64_t) random.nextInt64() | 1u;
}

//==============================================================================
void StoredLayers::appendSessionFreezes (VelmoraFXProcessor& p, juce::MemoryBlock& state)
{
    const juce::ScopedLock lock (p.sessionLock);
    auto& engine = p.freezeEngine;
    auto& cache = p.sessionBlobCache;

    uint64_t keys[numSlots] {};
    bool keyedByCapture[numSlots] {};
    bool anyKey = false;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& capture = p.sessionCaptures[(size_t) slot];
        // A capture that is playing or finished has done its work; from here on the engine's layer
        // speaks for the slot.
        if (capture != nullptr && ! isPending (engine, slot, capture.get()))
            capture.reset();

        if (capture != nullptr)
        {
            // A key of 0 would mark the slot as empty and leave the capture out of the state.
            if (capture->id == 0)
                capture->id = newLayerId();
            keys[slot] = capture->id;
            keyedByCapture[slot] = true;
        }
        else
        {
            keys[slot] = engine.layerId (slot);
        }
        anyKey = anyKey || keys[slot] != 0;
    }

    // With nothing frozen the state gets no trailer at all.
    if (! anyKey)
        return;

    // An ID stands for unchanged audio, so equal keys in all slots let the last block be reused.
    // If the keys go from {5, 0, 9, 0} to {7, 0, 9, 0}, the whole block is packed again.
    if (! cache.valid || ! std::equal (std::begin (keys), std::end (keys), std::begin (cache.cacheKeys)))
    {
        // The entries point into these snapshots, so they have to live until compressEntries has
        // returned.
        LayerCapture snapshots[numSlots];
        std::vector<Entry> entries;
        for (int slot = 0; slot < numSlots; ++slot)
        {
            if (keys[slot] == 0)
                continue;

            const LayerCapture* source = nullptr;
            // A snapshot counts only if its ID is still the one in the key; otherwise the block
            // would be cached under the ID of another layer.
            if (keyedByCapture[slot])
                source = p.sessionCaptures[(size_t) slot].get();
            else if (engine.snapshotLayer (slot, snapshots[slot]) && snapshots[slot].id == keys[slot])
                source = &snapshots[slot];

            if (source == nullptr || usableLength (*source) < 1 || source->audio.getNumChannels() < 1)
            {
                // The cached keys must describe what the block really holds. With 0 here, the next
                // save sees a difference and tries the slot again.
                keys[slot] = 0;
                continue;
            }
            entries.push_back ({ slot, source });
        }

        cache.block = compressEntries (entries);
        std::copy (std::begin (keys), std::end (keys), std::begin (cache.cacheKeys));
        cache.valid = true;
    }

    appendBlock (state, cache.block);
}

void StoredLayers::readSessionFreezes (VelmoraFXProcessor& p, const void* data, size_t sizeInBytes)
{
    // Inflated outside the lock; the captures are swapped in under it.
    auto loaded = readBlock (data, sizeInBytes);
    const juce::ScopedLock lock (p.sessionLock);
    // Slots without a loaded layer are overwritten with null too, so captures of the previous
    // state do not survive. The engine sees nothing until reinstallSessionCaptures runs.
    for (size_t slot = 0; slot < loaded.size(); ++slot)
        p.sessionCaptures[slot] = std::move (loaded[slot]);
}

void StoredLayers::reinstallSessionCaptures (VelmoraFXProcessor& p, bool force)
{
    const juce::ScopedLock lock (p.sessionLock);
    const double rate = p.sessionSampleRate;
    // Without a known rate the captures simply stay for a later call; the form of the test also
    // catches NaN.
    if (! (rate > 0.0))
        return;

    // The layers are converted at the same time, each on a thread of its own.
    std::array<std::future<std::unique_ptr<LayerCapture>>, numSlots> converted;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& capture = p.sessionCaptures[(size_t) slot];
        // Unless forced, a layer that already plays is not converted and queued a second time.
        if (! force && capture != nullptr && isPlaying (p.freezeEngine, slot, *capture))
            capture.reset();
        if (capture == nullptr)
            continue;

        // The threads read the capture by reference, so the session lock stays held until their
        // results are collected below.
        const auto convert = [&source = *capture, rate] { return resampleCapture (source, rate); };
        // If the system cannot start another thread, the conversion is deferred and runs on this
        // one when its result is fetched.
        try { converted[(size_t) slot] = std::async (std::launch::async, convert); }
        catch (const std::system_error&) { converted[(size_t) slot] = std::async (std::launch::deferred, convert); }
    }

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& future = converted[(size_t) slot];
        // Each slot gets a call, with null where there is no capture. Fetching a result waits for
        // its conversion, so no thread still reads a capture once the loop is done.
        p.freezeEngine.queueRestore (slot, future.valid() ? future.get() : nullptr, 0);
    }
}

int StoredLayers::installSavedLayers (VelmoraFXProcessor& p, const std::vector<SavedLayer>& layers, bool clearOthers)
{
    bool marked[numSlots] {};
    {
        const juce::ScopedLock lock (p.sessionLock);
        const double rate = p.sessionSampleRate;
        for (const auto& layer : layers)
        {
            if (layer.slot < 0 || layer.slot >= numSlots || layer.capture.length <= 0)
                continue;

            marked[layer.slot] = true;
            auto copy = std::make_unique<LayerCapture> (layer.capture);
            // Without an identity the capture could never be recognised as playing.
            if (copy->id == 0)
                copy->id = newLayerId();
            // The engine gets a converted copy with a deadline in samples, 24000 at 48 kHz, while
            // the session keeps the layer at its own rate. Without a rate it is only kept, for
            // reinstallSessionCaptures to queue.
            if (rate > 0.0)
                p.freezeEngine.queueRestore (layer.slot, resampleCapture (*copy, rate), (int) std::ceil (installDelaySeconds * rate));
            p.sessionCaptures[(size_t) layer.slot] = std::move (copy);
        }

        if (clearOthers)
            for (int slot = 0; slot < numSlots; ++slot)
                if (! marked[slot])
                {
                    p.sessionCaptures[(size_t) slot].reset();
                    p.freezeEngine.queueRestore (slot, nullptr, 0);
                }
    }

    // The switches are set after the lock is released, because notifying the host runs its
    // callbacks, which must not happen under the session lock.
    int installed = 0;
    for (int slot = 0; slot < numSlots; ++slot)
    {
        // Without clearOthers, slots that received no layer keep their switch as it is.
        if (marked[slot] || clearOthers)
            setFreezeParameter (p.freezeParams[(size_t) slot], marked[slot]);
        // Slots 0 and 2 give 1 + 4 = 5.
        installed |= marked[slot] ? 1 << slot : 0;
    }
    return installed;
}

std::vector<SavedLayer> StoredLayers::collectSavedLayers (VelmoraFXProcessor& p, int slotMask)
{
    std::vector<SavedLayer> layers;
    const juce::ScopedLock lock (p.sessionLock);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        if ((slotMask & (1 << slot)) == 0)
            continue;

        SavedLayer entry;
        entry.slot = slot;
        const auto* capture = p.sessionCaptures[(size_t) slot].get();
        // A waiting capture goes before the engine's layer, as it is what the slot is about to
        // play.
        if (isPending (p.freezeEngine, slot, capture))
            entry.capture = *capture;
        else if (! p.freezeEngine.snapshotLayer (slot, entry.capture))
            continue;

        if (entry.capture.length > 0)
            layers.push_back (std::move (entry));
    }
    return layers;
}

bool StoredLayers::layerHasFreeze (VelmoraFXProcessor& p, int slot)
{
    if (slot < 0 || slot >= numSlots)
        return false;

    const juce::ScopedLock lock (p.sessionLock);
    return holdsFreeze (p.freezeEngine, slot, p.sessionCaptures[(size_t) slot].get());
}

// Returns whether an answer was found, not the answer itself. When the lock is taken it gives up
// at once and leaves hasFreeze untouched; a slot out of range is answered with no freeze.
bool StoredLayers::tryLayerHasFreeze (VelmoraFXProcessor& p, int slot, bool& hasFreeze)
{
    if (slot < 0 || slot >= numSlots)
    {
        hasFreeze = false;
        return true;
    }

    const juce::ScopedTryLock lock (p.sessionLock);
    if (! lock.isLocked())
        return false;
    hasFreeze = holdsFreeze (p.freezeEngine, slot, p.sessionCaptures[(size_t) slot].get());
    return true;
}

void StoredLayers::keepPlayingLayers (VelmoraFXProcessor& p)
{
    // Hosts prepare again on every re-activation (and on a rate change), and the engine's
    // preparation empties every layer. A playing layer is kept as a session capture so that it is
    // reinstalled, resampled, once the engine is ready; a slot that already holds one keeps it
    // (a capture still waiting, or the one playing, at its own rate).
    const juce::ScopedLock lock (p.sessionLock);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (p.freezeEngine.layerId (slot) == 0)
            continue;

        auto& stored = p.sessionCaptures[(size_t) slot];
        // A finished capture no longer matches what the slot plays, so it gives way to a snapshot
        // of the current layer.
        if (stored != nullptr && ! isFinished (p.freezeEngine, slot, *stored))
            continue;

        auto capture = makeLayerCapture();
        // Taken into a separate capture, so a failed snapshot leaves the stored one as it was.
        if (p.freezeEngine.snapshotLayer (slot, *capture))
            stored = std::move (capture);
    }
}

// Counts any capture held, even a playing or finished one, and ignores layers known to the engine
// alone, so it can differ from layerHasFreeze. Slots 1 and 3 give 2 + 8 = 10.
int StoredLayers::sessionCaptureMask (VelmoraFXProcessor& p)
{
    const juce::ScopedLock lock (p.sessionLock);
    int mask = 0;
    for (int slot = 0; slot < numSlots; ++slot)
        if (p.sessionCaptures[(size_t) slot] != nullptr)
            mask |= 1 << slot;
    return mask;
}
