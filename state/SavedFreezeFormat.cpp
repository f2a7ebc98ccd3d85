#include "state/SavedFreezeFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

const juce::String fxfreezes::vendorText { "Velmora FX" };
const juce::String fxfreezes::freezeCommentKey { "QVX_FREEZE" };

namespace
{
    constexpr int maxMetadataBlocks = 128;
    constexpr size_t maxCommentBody = (size_t) 1 << 24;   // the 24-bit length field's limit (exclusive)
    constexpr int flacBitsPerSample = 24;
    constexpr int flacCompressionLevel = 5;

    const char flacMagic[4] = { 'f', 'L', 'a', 'C' };

    uint32_t readLittle32 (const uint8_t* p) noexcept
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    void appendLittle32 (juce::MemoryOutputStream& out, uint32_t value)
    {
        const uint8_t bytes[4] = { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16), (uint8_t) (value >> 24) };
        out.write (bytes, 4);
    }

    void appendUtf8 (juce::MemoryOutputStream& out, const juce::String& text)
    {
        const auto size = text.getNumBytesAsUTF8();
        appendLittle32 (out, (uint32_t) size);
        out.write (text.toRawUTF8(), size);
    }

    bool isFiniteBits (uint64_t bits) noexcept
    {
        return ((bits >> 52) & 0x7ff) != 0x7ff;
    }

    double doubleFromBits (uint64_t bits) noexcept
    {
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    uint64_t bitsOfDouble (double value) noexcept
    {
        uint64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    /** Walks the optional blanks and sign of a decimal text; points at the first digit. */
    juce::String::CharPointerType skipToDigits (const juce::String& text, bool& negative)
    {
        auto p = text.getCharPointer();
        while (p.isWhitespace())
            ++p;
        negative = false;
        if (*p == '-' || *p == '+')
        {
            negative = *p == '-';
            ++p;
        }
        return p;
    }
}

//==============================================================================
bool fxfreezes::encodeFlac (const juce::AudioBuffer<float>& buffer, int numSamples, double sampleRate, juce::MemoryBlock& out)
{
    out.reset();
    const int channels = buffer.getNumChannels();
    if (channels < 1 || channels > 8 || numSamples < 1 || numSamples > buffer.getNumSamples() || ! (sampleRate >= 1.0))
        return false;

    juce::FlacAudioFormat format;
    auto* stream = new juce::MemoryOutputStream (out, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, sampleRate, (unsigned int) channels,
                                                                             flacBitsPerSample, {}, flacCompressionLevel));
    if (writer == nullptr)
    {
        delete stream;
        out.reset();
        return false;
    }

    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    writer.reset();   // finishes the stream, rewrites STREAMINFO and releases the output

    if (! written || out.getSize() <= 8)
    {
        out.reset();
        return false;
    }
    return true;
}

juce::MemoryBlock fxfreezes::buildVorbisComment (const juce::StringPairArray& pairs)
{
    juce::MemoryBlock body;
    {
        juce::MemoryOutputStream out (body, false);
        appendUtf8 (out, vendorText);
        appendLittle32 (out, (uint32_t) pairs.size());
        const auto& keys = pairs.getAllKeys();
        const auto& values = pairs.getAllValues();
        for (int i = 0; i < keys.size(); ++i)
            appendUtf8 (out, keys[i] + "=" + values[i]);
    }
    return body;
}

bool fxfreezes::listFlacBlocks (const juce::MemoryBlock& flac, std::vector<FlacBlock>& blocks, size_t& audioStart)
{
    blocks.clear();
    const auto size = flac.getSize();
    const auto* data = static_cast<const uint8_t*> (flac.getData());
    if (size < 8 || std::memcmp (data, flacMagic, 4) != 0)
        return false;

    size_t position = 4;
    for (int n = 0; n < maxMetadataBlocks; ++n)
    {
        if (size - position < 4)
            return false;
        const auto* header = data + position;
        FlacBlock block;
        block.offset = position;
        block.type = header[0] & 0x7f;
        block.length = ((uint32_t) header[1] << 16) | ((uint32_t) header[2] << 8) | (uint32_t) header[3];
        if (size - position - 4 < block.length)
            return false;

        blocks.push_back (block);
        position += 4 + block.length;
        if ((header[0] & 0x80) != 0)
        {
            audioStart = position;
            return true;
        }
    }
    return false;
}

bool fxfreezes::replaceVorbisComment (const juce::MemoryBlock& flac, const juce::StringPairArray& pairs, juce::MemoryBlock& out)
{
    std::vector<FlacBlock> blocks;
    size_t audioStart = 0;
    if (! listFlacBlocks (flac, blocks, audioStart) || blocks.empty() || blocks.front().type != streamInfoBlock)
        return false;

    const auto body = buildVorbisComment (pairs);
    if (body.getSize() >= maxCommentBody)
        return false;

    const auto* data = static_cast<const uint8_t*> (flac.getData());
    juce::MemoryBlock result;
    {
        juce::MemoryOutputStream stream (result, false);
        stream.preallocate (flac.getSize() + body.getSize() + 8);
        stream.write (flacMagic, 4);
        for (const auto& block : blocks)
        {
            if (block.type == paddingBlock || block.type == vorbisCommentBlock)
                continue;
            stream.writeByte ((char) (block.type & 0x7f));
            stream.write (data + block.offset + 1, 3 + (size_t) block.length);
        }
        const auto length = (uint32_t) body.getSize();
        const uint8_t header[4] = { 0x80 | vorbisCommentBlock, (uint8_t) (length >> 16), (uint8_t) (length >> 8), (uint8_t) length };
        stream.write (header, 4);
        stream.write (body.getData(), body.getSize());
        stream.write (data + audioStart, flac.getSize() - audioStart);
    }
    out = std::move (result);
    return true;
}

bool fxfreezes::parseVorbisComment (const void* data, size_t size, juce::StringPairArray& pairs)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (bytes == nullptr || size < 4)
        return false;

    size_t position = 0;
    const auto vendorLength = readLittle32 (bytes);
    position += 4;
    if (size - position < vendorLength)
        return false;
    position += vendorLength;

    if (size - position < 4)
        return false;
    const auto count = readLittle32 (bytes + position);
    position += 4;

    for (uint32_t i = 0; i < count; ++i)
    {
        if (size - position < 4)
            return false;
        const auto length = readLittle32 (bytes + position);
        position += 4;
        if (size - position < length)
            return false;

        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + position), (int) length);
        position += length;

        const int equals = text.indexOfChar ('=');
        if (equals > 0)
            pairs.set (text.substring (0, equals).toUpperCase(), text.substring (equals + 1));
    }
    return true;
}

bool fxfreezes::readVorbisCommentFromMemory (const juce::MemoryBlock& flac, juce::StringPairArray& pairs)
{
    std::vector<FlacBlock> blocks;
    size_t audioStart = 0;
    if (! listFlacBlocks (flac, blocks, audioStart))
        return false;

    for (const auto& block : blocks)
        if (block.type == vorbisCommentBlock)
            return parseVorbisComment (static_cast<const uint8_t*> (flac.getData()) + block.offset + 4, block.length, pairs);
    return true;
}

//==============================================================================
bool fxfreezes::readFreezeHeader (const juce::File& file, SavedFreezeInfo& info, std::unique_ptr<juce::XmlElement>* xml)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    char magic[4] {};
    if (in.read (magic, 4) != 4 || std::memcmp (magic, flacMagic, 4) != 0)
        return false;

    juce::StringPairArray comments;
    double streamRate = 0.0;

    for (int n = 0; n < maxMetadataBlocks && ! in.isExhausted(); ++n)
    {
        uint8_t header[4] {};
        if (in.read (header, 4) != 4)
            return false;

        const auto length = ((uint32_t) header[1] << 16) | ((uint32_t) header[2] << 8) | (uint32_t) header[3];
        if ((int64_t) length > in.getNumBytesRemaining())
            return false;

        const int type = header[0] & 0x7f;
        if (type == vorbisCommentBlock || (type == streamInfoBlock && length >= 18))
        {
            juce::MemoryBlock body (length);
            if (in.read (body.getData(), (int) length) != (int) length)
                return false;
            const auto* b = static_cast<const uint8_t*> (body.getData());

            if (type == vorbisCommentBlock)
            {
                if (! parseVorbisComment (b, length, comments))
                    return false;
            }
            else
            {
                streamRate = (double) (((uint32_t) b[10] << 12) | ((uint32_t) b[11] << 4) | ((uint32_t) b[12] >> 4));
            }
        }
        else if (! in.setPosition (in.getPosition() + (int64_t) length))
        {
            return false;
        }

        if ((header[0] & 0x80) != 0)
            break;
    }

    const auto description = comments.getValue (freezeCommentKey, {});
    if (description.isEmpty())
        return false;
    auto root = juce::parseXML (description);
    if (root == nullptr)
        return false;

    SavedFreezeInfo result;
    if (! parseFreezeXml (*root, result))
        return false;

    result.file = file;
    const auto title = comments.getValue ("TITLE", {});
    result.title = title.isNotEmpty() ? title : file.getFileNameWithoutExtension();
    result.sampleRate = streamRate;
    if (result.savedTime == 0)
        result.savedTime = file.getCreationTime().toMilliseconds();

    info = std::move (result);
    if (xml != nullptr)
        *xml = std::move (root);
    return true;
}

bool fxfreezes::parseFreezeXml (const juce::XmlElement& root, SavedFreezeInfo& info)
{
    if (! root.getTagName().equalsIgnoreCase ("QVXFreeze") || readInteger (root, "version", 0) <= 0)
        return false;

    SavedFreezeInfo result;
    // Numbers outside what a save ever writes read as none, so that the next number stays in range.
    const auto number = readInteger (root, "number", 0);
    result.number = number >= 0 && number <= 9999999 ? (int) number : 0;
    result.isSet = root.getStringAttribute ("kind") == "set";
    result.preset = root.getStringAttribute ("preset");
    result.category = root.getStringAttribute ("category");
    result.savedTime = readInteger (root, "saved", 0);

    for (const auto* layer : root.getChildIterator())
    {
        if (! layer->getTagName().equalsIgnoreCase ("Layer"))
            continue;

        const auto freeze = readInteger (*layer, "freeze", 0);
        if (freeze < 1 || freeze > 4)
            return false;
        result.layerMask |= 1 << (int) (freeze - 1);
        ++result.layerCount;

        const auto rate = layer->getDoubleAttribute ("sampleRate", 0.0);
        if (rate > 0.0 && std::isfinite (rate))
        {
            const auto duration = (double) std::max ((int64_t) 0, readInteger (*layer, "length", 0)) / rate;
            result.durationSeconds = juce::jmax (result.durationSeconds, duration);
        }
    }

    if (result.layerCount == 0)
        return false;

    info = std::move (result);
    return true;
}

//==============================================================================
juce::String fxfreezes::layerMaskText (int mask)
{
    juce::StringArray numbers;
    for (int slot = 0; slot < 4; ++slot)
        if ((mask & (1 << slot)) != 0)
            numbers.add (juce::String (slot + 1));
    return numbers.joinIntoString (" ");
}

double fxfreezes::readExactDouble (const juce::XmlElement& element, const juce::String& bitsName,
                                   const juce::String& name, double defaultValue)
{
    if (element.hasAttribute (bitsName))
    {
        const auto bits = readHex64 (element, bitsName);
        if (isFiniteBits (bits))
            return doubleFromBits (bits);
    }
    if (element.hasAttribute (name))
    {
        const auto value = element.getDoubleAttribute (name, defaultValue);
        if (std::isfinite (value))
            return value;
    }
    return defaultValue;
}

juce::String fxfreezes::doubleBitsHex (double value)
{
    auto bits = bitsOfDouble (value);
    if (bits == 0)
        return "0";

    char digits[17] {};
    int start = 16;
    while (bits != 0)
    {
        digits[--start] = "0123456789abcdef"[bits & 0xf];
        bits >>= 4;
    }
    return juce::String (digits + start);
}

int64_t fxfreezes::readInteger (const juce::XmlElement& element, const juce::String& name, int64_t defaultValue)
{
    // A missing attribute reads as empty text, which has no digits either.
    bool negative = false;
    auto p = skipToDigits (element.getStringAttribute (name), negative);
    if (! p.isDigit())
        return defaultValue;

    // Accumulated as a magnitude up to 2^63, where the digits stop mattering.
    constexpr uint64_t limit = (uint64_t) 1 << 63;
    uint64_t magnitude = 0;
    for (; p.isDigit(); ++p)
    {
        const auto digit = (uint64_t) (*p - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }

    if (negative)
        return magnitude >= limit ? std::numeric_limits<int64_t>::min() : -(int64_t) magnitude;
    return magnitude >= limit ? std::numeric_limits<int64_t>::max() : (int64_t) magnitude;
}

uint32_t fxfreezes::readLow32Bits (const juce::XmlElement& element, const juce::String& name, uint32_t defaultValue)
{
    // A missing attribute reads as empty text, which has no digits either.
    bool negative = false;
    auto p = skipToDigits (element.getStringAttribute (name), negative);
    if (! p.isDigit())
        return defaultValue;

    // Unsigned arithmetic wraps, so the low bits come out right for digits of any length.
    uint32_t value = 0;
    for (; p.isDigit(); ++p)
        value = value * 10u + (uint32_t) (*p - '0');
    return negative ? 0u - value : value;
}

uint64_t fxfreezes::readHex64 (const juce::XmlElement& element, const juce::String& name)
{
    uint64_t value = 0;
    for (auto p = element.getStringAttribute (name).getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);
        if (digit >= 0)
            value = (value << 4) | (uint64_t) digit;
    }
    return value;
}
