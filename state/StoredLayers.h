#pragma once

#include "freeze/LayerCapture.h"

#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class VelmoraFXProcessor;

/** The frozen layers that a host state carries behind its XML, and the processor's session
    captures that keep such layers (and loaded saved freezes) until their layers play them.

    The stored-layer block follows the XML's zero byte: a zlib stream (level 1) of the payload,
    then the stream's byte count B as int32 and the bytes "QVXL". The payload, little-endian:
    uint32 version 1, int32 count, then per entry int32 slot, int64 id, float64 sample rate,
    int32 n, float64 handover, uint32 seed, int32 channels (1 when both channels are the same
    bytes), then n float32 samples per stored channel.

    Message thread (or the host's state thread) only; every processor operation takes the
    processor's sessionLock. The audio thread receives captures only through the freeze engine's
    restore queue. */
class StoredLayers
{
public:
    static constexpr uint32_t payloadVersion = 1;
    static constexpr int numSlots = 4;
    static constexpr int compressionLevel = 1;
    static constexpr double lowestRate = 8000.0, highestRate = 768000.0;
    static constexpr double longestEntrySeconds = 10.0;
    static constexpr int entryHeaderBytes = 4 + 8 + 8 + 4 + 8 + 4 + 4;
    /** The largest payload a valid block can inflate to: four stereo entries of ten seconds at
        the highest rate. Inflating stops there, so a small corrupt block cannot exhaust memory. */
    static constexpr int64_t maximumPayloadBytes
        = 8 + numSlots * (entryHeaderBytes + (int64_t) (2 * longestEntrySeconds * highestRate) * 4);
    static constexpr int trailerBytes = 8;

    using Captures = std::array<std::unique_ptr<LayerCapture>, numSlots>;
    struct Entry
    {
        int slot;
        const LayerCapture* capture;
    };

    /** The compressed block of the entries, in their order (at most four; each capture with at
        least one sample and a two-channel or one-channel buffer). */
    [[nodiscard]] static juce::MemoryBlock compressEntries (const std::vector<Entry>& entries);

    /** Appends a compressed block and its trailer (B, "QVXL") to a host state. */
    static void appendBlock (juce::MemoryBlock& state, const juce::MemoryBlock& block);

    /** The layers stored behind a whole host state, by slot; empty slots stay null. Reading
        stops silently at the first entry that fails its checks; entries before it are kept. */
    [[nodiscard]] static Captures readBlock (const void* data, size_t sizeInBytes);

    /** A new random identity for a layer stored without one: never 0 (the lowest bit is set). */
    [[nodiscard]] static uint64_t newLayerId();

    //==============================================================================
    // The processor's session captures (VelmoraFXProcessor forwards to these).
    static void appendSessionFreezes (VelmoraFXProcessor& processor, juce::MemoryBlock& state);
    static void readSessionFreezes (VelmoraFXProcessor& processor, const void* data, size_t sizeInBytes);
    static void reinstallSessionCaptures (VelmoraFXProcessor& processor, bool force);
    /** Returns the slots it installed (bit i = slot i). */
    static int installSavedLayers (VelmoraFXProcessor& processor, const std::vector<SavedLayer>& layers, bool clearOthers);
    [[nodiscard]] static std::vector<SavedLayer> collectSavedLayers (VelmoraFXProcessor& processor, int slotMask);
    [[nodiscard]] static bool layerHasFreeze (VelmoraFXProcessor& processor, int slot);
    /** The same without waiting for the session lock: false, hasFreeze unchanged, while it is busy. */
    [[nodiscard]] static bool tryLayerHasFreeze (VelmoraFXProcessor& processor, int slot, bool& hasFreeze);
    /** Before the engine is prepared again: keeps each playing layer as a session capture (unless
        its slot already holds one), so that the preparation reinstalls it at the new rate. */
    static void keepPlayingLayers (VelmoraFXProcessor& processor);
    /** Which slots hold a session capture (bit i = slot i). */
    [[nodiscard]] static int sessionCaptureMask (VelmoraFXProcessor& processor);

private:
    StoredLayers() = delete;
};
