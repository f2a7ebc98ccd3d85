#pragma once

#include "state/SavedFreezeInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <vector>

/** The saved-freeze file: an ordinary 24-bit FLAC stream of the layers' channels whose only
    VORBIS_COMMENT block, the last metadata block, carries TITLE, DATE, ENCODER, COMMENT and the
    "QVXFreeze" XML that describes every layer (slot, channels, length, handover, seed, id, gain,
    sample rate; the doubles also as exact bit patterns).

    Every function here is safe on malformed or truncated input: it returns false (or an empty
    result) and never throws. Message thread; allocates. */
namespace fxfreezes
{
    /** The vendor text of every comment block written. */
    extern const juce::String vendorText;
    /** The comment key of the layer description ("QVX_FREEZE"). */
    extern const juce::String freezeCommentKey;

    /** Comment entries read from one file, over all its comment blocks. Far above the five this
        program writes and what taggers write; each entry is looked up among those before it, so
        a block of millions of tiny entries would otherwise take minutes. */
    constexpr uint32_t maxCommentEntries = 4096;

    /** FLAC metadata block types that the format handles. */
    enum FlacBlockType { streamInfoBlock = 0, paddingBlock = 1, vorbisCommentBlock = 4 };

    /** One metadata block of a FLAC stream. */
    struct FlacBlock
    {
        size_t offset = 0;    // of the block's four header bytes
        int type = 0;         // 0..127
        uint32_t length = 0;  // body bytes, following the header
    };

    /** Encodes the first numSamples of every channel of the buffer as 24-bit FLAC at the
        (integer part of the) rate, compression level 5. out is emptied first; true when the
        encoder took every sample and more than 8 bytes came out. */
    bool encodeFlac (const juce::AudioBuffer<float>& buffer, int numSamples, double sampleRate, juce::MemoryBlock& out);

    /** The VORBIS_COMMENT body: the vendor "Velmora FX", then the entries key=value in order. */
    [[nodiscard]] juce::MemoryBlock buildVorbisComment (const juce::StringPairArray& pairs);

    /** The metadata blocks of an in-memory FLAC stream (at most 128) and where its audio starts.
        False on a bad magic, a block that does not fit or no last block within 128 blocks. */
    bool listFlacBlocks (const juce::MemoryBlock& flac, std::vector<FlacBlock>& blocks, size_t& audioStart);

    /** Writes flac into out with every PADDING and VORBIS_COMMENT block dropped, the other
        blocks kept in order with their last flags cleared, one VORBIS_COMMENT block of the pairs
        as the last block, then the audio unchanged. False when flac does not walk, does not
        start with STREAMINFO or the comment body would reach 16 MiB. */
    bool replaceVorbisComment (const juce::MemoryBlock& flac, const juce::StringPairArray& pairs, juce::MemoryBlock& out);

    /** Parses a VORBIS_COMMENT body into pairs (keys upper-cased; entries without a key
        skipped). An entry that is not well-formed UTF-8 is skipped too, except that a
        description entry (QVX_FREEZE) of that kind leaves the description empty, so the file
        reads as no saved freeze. False for a truncated body or one that holds more than
        maxCommentEntries entries. Entries stored before a failure are kept. */
    bool parseVorbisComment (const void* data, size_t size, juce::StringPairArray& pairs);

    /** The same for one of several comment blocks of a file: the entries are counted against a
        budget that the blocks share (start it at maxCommentEntries). */
    bool parseVorbisComment (const void* data, size_t size, juce::StringPairArray& pairs, uint32_t& entryBudget);

    /** Parses the first VORBIS_COMMENT block of an in-memory FLAC stream; true with nothing
        added when it has none. */
    bool readVorbisCommentFromMemory (const juce::MemoryBlock& flac, juce::StringPairArray& pairs);

    /** Reads a file's description without decoding its audio. info (and xml, when given)
        change only on success. Only a regular file is opened (a FIFO or device in the folder
        never blocks the read). */
    bool readFreezeHeader (const juce::File& file, SavedFreezeInfo& info, std::unique_ptr<juce::XmlElement>* xml = nullptr);

    /** What readFreezeHeader found. */
    enum class HeaderStatus
    {
        valid,
        notSavedFreeze,   // no description, or one that does not parse or passes no check
        damagedLayer      // a Layer whose channels or length do not fit the stream (see layerFitsStream)
    };

    /** readFreezeHeader, telling a description whose Layers do not fit the stream from no
        description at all. info and xml change only when the result is valid. */
    HeaderStatus checkFreezeHeader (const juce::File& file, SavedFreezeInfo& info, std::unique_ptr<juce::XmlElement>* xml = nullptr);

    /** Whether a Layer's channels lie within a stream of that many channels and it has samples:
        "channels" 1 or 2, "first" (0 when missing) at least 0 with first + channels at most the
        stream's channels, "length" at least 1. Values of any size, compared without overflow. */
    [[nodiscard]] bool layerFitsStream (const juce::XmlElement& layer, int streamChannels);

    /** The description half of readFreezeHeader: number, kind, preset, category, saved time,
        layer mask and count and the longest duration. False for another root, a version below 1,
        a Layer whose "freeze" is not 1..4 or no Layer at all; info changes only on success. */
    bool parseFreezeXml (const juce::XmlElement& root, SavedFreezeInfo& info);

    /** The numbers 1..4 of the set bits 0..3, ascending, separated by one blank. */
    [[nodiscard]] juce::String layerMaskText (int mask);

    /** A double from the bit-pattern attribute when present and finite, else from the decimal
        attribute when present and finite, else the default. */
    [[nodiscard]] double readExactDouble (const juce::XmlElement& element, const juce::String& bitsName,
                                          const juce::String& name, double defaultValue);

    /** Lower-case hexadecimal of the value's 64-bit pattern without leading zeros ("0" for +0). */
    [[nodiscard]] juce::String doubleBitsHex (double value);

    /** A decimal integer attribute (leading blanks, an optional sign, digits), held at the
        64-bit limits however long its digits run; the default when missing or without digits
        (fx::integerAttribute). */
    [[nodiscard]] int64_t readInteger (const juce::XmlElement& element, const juce::String& name, int64_t defaultValue);

    /** The low 32 bits of a decimal integer attribute of any length (two's complement for a
        negative one); the default when missing or without digits. */
    [[nodiscard]] uint32_t readLow32Bits (const juce::XmlElement& element, const juce::String& name, uint32_t defaultValue);

    /** A hexadecimal attribute as 64 bits (non-hex characters skipped; the last 16 digits count). */
    [[nodiscard]] uint64_t readHex64 (const juce::XmlElement& element, const juce::String& name);
}
