/*
 * Writes and reads FLAC data whose comment block carries an XML description of its layers. For
 * writing, encodeFlac turns audio into an in-memory stream, and replaceVorbisComment rebuilds such
 * a stream from the map made by listFlacBlocks and the body made by buildVorbisComment. For
 * reading, checkFreezeHeader walks the metadata of a file on disk, collects comments through
 * parseVorbisComment, hands the XML to parseFreezeXml and tests its layers against the channel
 * count in STREAMINFO. The functions share no mutable state, and lengths taken from the input are
 * compared with the bytes left before they are used.
 */
#include "state/SavedFreezeFormat.h"

#include "common/OutsideFile.h"
#include "common/OutsideText.h"
#include "common/OutsideXml.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>
#include <cstring>

const juce::String fxfreezes::vendorText { "Velmora FX" };
const juce::String fxfreezes::freezeCommentKey { "QVX_FREEZE" };

namespace
{
    // Bounds the block walk in listFlacBlocks and in checkFreezeHeader. The first fails when no
    // last block turns up in time; the second stops walking and judges the comments gathered so
    // far.
    constexpr int maxMetadataBlocks = 128;
    constexpr size_t maxCommentBody = (size_t) 1 << 24;   // the 24-bit length field's limit (exclusive)
    constexpr int flacBitsPerSample = 24;
    constexpr int flacCompressionLevel = 5;
    constexpr int flacMaxChannels = 8;   // what a STREAMINFO block can say

    const char flacMagic[4] = { 'f', 'L', 'a', 'C' };

    // Vorbis comment lengths are little-endian, unlike the big-endian FLAC block headers. The
    // bytes 05 01 00 00 give 261. Each byte is widened to unsigned first, because shifting a byte
    // of 0x80 or more by 24 as an int would overflow.
    uint32_t readLittle32 (const uint8_t* p) noexcept
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    void appendLittle32 (juce::MemoryOutputStream& out, uint32_t value)
    {
        const uint8_t bytes[4] = { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16), (uint8_t) (value >> 24) };
        out.write (bytes, 4);
    }

    // The prefix counts UTF-8 bytes, not characters, and no terminator is written: "é" gets a
    // length of 2.
    void appendUtf8 (juce::MemoryOutputStream& out, const juce::String& text)
    {
        const auto size = text.getNumBytesAsUTF8();
        appendLittle32 (out, (uint32_t) size);
        out.write (text.toRawUTF8(), size);
    }

    // An exponent field (bits 52 to 62) of all ones means infinity or NaN. 0x3ff0000000000000
    // (1.0) passes, 0x7ff0000000000000 (infinity) does not.
    bool isFiniteBits (uint64_t bits) noexcept
    {
        return ((bits >> 52) & 0x7ff) != 0x7ff;
    }

    // Copying the bytes keeps the pattern exact; reading through a cast pointer would break the
    // aliasing rules.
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

    /** Whether the raw bytes of a comment entry are the key (ASCII letter case ignored) and "="
        and more: read on the bytes themselves, for an entry that cannot become text. */
    bool rawEntryHasKey (const uint8_t* entry, size_t size, const char* key) noexcept
    {
        const auto upper = [] (uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t) (c - 'a' + 'A') : c; };
        const auto n = std::strlen (key);
        // The size test must come first, since it is what keeps entry[n] in range. With the
        // ten-character description key, an entry needs at least 11 bytes and "=" at index 10.
        if (size <= n || entry[n] != '=')
            return false;
        for (size_t i = 0; i < n; ++i)
            if (upper (entry[i]) != upper ((uint8_t) key[i]))
                return false;
        return true;
    }

    /** Walks the optional blanks and sign of a decimal text; points at the first digit. */
    juce::String::CharPointerType skipToDigits (const juce::String& text, bool& negative)
    {
        // The returned pointer refers to the characters of text, so text must outlive its use.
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
    // The rate test is written as a negation so that NaN, which fails every comparison, is refused
    // too.
    if (channels < 1 || channels > 8 || numSamples < 1 || numSamples > buffer.getNumSamples() || ! (sampleRate >= 1.0))
        return false;

    juce::FlacAudioFormat format;
    // A writer that was created owns this stream; when creation fails, it still belongs to this
    // function. The stream writes straight into out, whose size is final once the stream is gone.
    auto* stream = new juce::MemoryOutputStream (out, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, sampleRate, (unsigned int) channels,
                                                                             flacBitsPerSample, {}, flacCompressionLevel));
    if (writer == nullptr)
    {
        // The stream still refers to out, so it goes before out is emptied.
        delete stream;
        out.reset();
        return false;
    }

    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    writer.reset();   // finishes the stream, rewrites STREAMINFO and releases the output

    // Eight bytes are just the magic and one block header, with no block body or audio.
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
        // The inner scope ends the stream before body is returned, because the block may be larger
        // than the written data until the stream trims it.
        juce::MemoryOutputStream out (body, false);
        appendUtf8 (out, vendorText);
        appendLittle32 (out, (uint32_t) pairs.size());
        const auto& keys = pairs.getAllKeys();
        const auto& values = pairs.getAllValues();
        // A key must not contain "=", as the reader splits at the first one. No framing bit
        // follows the entries: FLAC leaves it out, unlike Ogg Vorbis.
        for (int i = 0; i < keys.size(); ++i)
            appendUtf8 (out, keys[i] + "=" + values[i]);
    }
    return body;
}

bool fxfreezes::listFlacBlocks (const juce::MemoryBlock& flac, std::vector<FlacBlock>& blocks, size_t& audioStart)
{
    // On failure blocks may hold the blocks walked so far and audioStart is left alone, so neither
    // may be used unless the result is true.
    blocks.clear();
    const auto size = flac.getSize();
    const auto* data = static_cast<const uint8_t*> (flac.getData());
    if (size < 8 || std::memcmp (data, flacMagic, 4) != 0)
        return false;

    size_t position = 4;
    for (int n = 0; n < maxMetadataBlocks; ++n)
    {
        // position never passes size, because a block is accepted only when its header and body
        // fit. That keeps this unsigned subtraction from wrapping round.
        if (size - position < 4)
            return false;
        const auto* header = data + position;
        FlacBlock block;
        block.offset = position;
        block.type = header[0] & 0x7f;
        // Three bytes, most significant first: 00 00 22 is 34, the length of STREAMINFO. From
        // position 4 the walk then moves to 4 + 4 + 34 = 42.
        block.length = ((uint32_t) header[1] << 16) | ((uint32_t) header[2] << 8) | (uint32_t) header[3];
        if (size - position - 4 < block.length)
            return false;

        blocks.push_back (block);
        position += 4 + block.length;
        // The top bit of the first header byte marks the last metadata block, and the audio frames
        // follow it directly.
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
    // A longer body would lose its upper bits in the three-byte length field and the stream would
    // no longer walk.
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
            // The last flag is cleared on every kept block, since the comment block written after
            // them becomes the last one.
            stream.writeByte ((char) (block.type & 0x7f));
            // Starts one byte into the header, so the three length bytes are copied along with the
            // body: 3 + 34 = 37 bytes for STREAMINFO. Kept seek tables stay valid, because their
            // offsets count from the first audio frame.
            stream.write (data + block.offset + 1, 3 + (size_t) block.length);
        }
        const auto length = (uint32_t) body.getSize();
        // The first byte is 0x84, the last flag plus type 4, followed by the length with its most
        // significant byte first.
        const uint8_t header[4] = { 0x80 | vorbisCommentBlock, (uint8_t) (length >> 16), (uint8_t) (length >> 8), (uint8_t) length };
        stream.write (header, 4);
        stream.write (body.getData(), body.getSize());
        stream.write (data + audioStart, flac.getSize() - audioStart);
    }
    // The result is built apart and moved at the end, so a failure leaves out unchanged and flac
    // and out may be the same block.
    out = std::move (result);
    return true;
}

bool fxfreezes::parseVorbisComment (const void* data, size_t size, juce::StringPairArray& pairs)
{
    auto budget = maxCommentEntries;
    return parseVorbisComment (data, size, pairs, budget);
}

bool fxfreezes::parseVorbisComment (const void* data, size_t size, juce::StringPairArray& pairs, uint32_t& entryBudget)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (bytes == nullptr || size < 4)
        return false;

    size_t position = 0;
    const auto vendorLength = readLittle32 (bytes);
    position += 4;
    // Compared as a remainder, because position + vendorLength could wrap where size_t has 32
    // bits. The same form guards each read below.
    if (size - position < vendorLength)
        return false;
    position += vendorLength;

    if (size - position < 4)
        return false;
    const auto count = readLittle32 (bytes + position);
    position += 4;
    // The declared count is charged before any entry is read, and skipped entries count too. With
    // 4096 left, a block of 3000 leaves 1096, and a following block of 1097 is refused.
    if (count > entryBudget)
        return false;
    entryBudget -= count;

    for (uint32_t i = 0; i < count; ++i)
    {
        if (size - position < 4)
            return false;
        const auto length = readLittle32 (bytes + position);
        position += 4;
        if (size - position < length)
            return false;

        const auto* entry = bytes + position;
        // Moves on before the text is decoded, so that skipping an unreadable entry still lands on
        // the next one.
        position += length;

        // Taggers write Latin-1 as often as not; such an entry is no text of ours. A description
        // that cannot be read must not leave an earlier one in its place.
        juce::String text;
        if (! fx::textFromUtf8 (entry, length, text))
        {
            if (rawEntryHasKey (entry, length, freezeCommentKey.toRawUTF8()))
                pairs.set (freezeCommentKey, {});
            continue;
        }

        // Splits at the first "=", since values such as XML hold more of them: "title=A=B" becomes
        // TITLE with "A=B". Entries without "=" or starting with it are dropped. A repeated key
        // replaces the earlier value.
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

    // The offset points at the block header, hence the 4 added to reach the body. Later comment
    // blocks are ignored here, whereas checkFreezeHeader merges them all.
    for (const auto& block : blocks)
        if (block.type == vorbisCommentBlock)
            return parseVorbisComment (static_cast<const uint8_t*> (flac.getData()) + block.offset + 4, block.length, pairs);
    return true;
}

//==============================================================================
bool fxfreezes::readFreezeHeader (const juce::File& file, SavedFreezeInfo& info, std::unique_ptr<juce::XmlElement>* xml)
{
    return checkFreezeHeader (file, info, xml) == HeaderStatus::valid;
}

fxfreezes::HeaderStatus fxfreezes::checkFreezeHeader (const juce::File& file, SavedFreezeInfo& info,
                                                      std::unique_ptr<juce::XmlElement>* xml)
{
    const auto notSavedFreeze = HeaderStatus::notSavedFreeze;
    const auto in = fx::openRegularFile (file);
    if (in == nullptr)
        return notSavedFreeze;

    char magic[4] {};
    if (in->read (magic, 4) != 4 || std::memcmp (magic, flacMagic, 4) != 0)
        return notSavedFreeze;

    juce::StringPairArray comments;
    // One budget for the whole file, so that splitting entries over many blocks does not raise the
    // limit.
    auto entryBudget = maxCommentEntries;
    double streamRate = 0.0;
    int streamChannels = 0;

    for (int n = 0; n < maxMetadataBlocks && ! in->isExhausted(); ++n)
    {
        uint8_t header[4] {};
        if (in->read (header, 4) != 4)
            return notSavedFreeze;

        const auto length = ((uint32_t) header[1] << 16) | ((uint32_t) header[2] << 8) | (uint32_t) header[3];
        // Checked before the body is allocated, so a false length cannot ask for more memory than
        // the file has bytes left.
        if ((int64_t) length > in->getNumBytesRemaining())
            return notSavedFreeze;

        const int type = header[0] & 0x7f;
        // A STREAMINFO too short for the fields is skipped like any other block, which leaves rate
        // and channels at 0.
        if (type == vorbisCommentBlock || (type == streamInfoBlock && length >= 18))
        {
            juce::MemoryBlock body (length);
            if (in->read (body.getData(), (int) length) != (int) length)
                return notSavedFreeze;
            const auto* b = static_cast<const uint8_t*> (body.getData());

            if (type == vorbisCommentBlock)
            {
                if (! parseVorbisComment (b, length, comments, entryBudget))
                    return notSavedFreeze;
            }
            else
            {
                // The rate is 20 bits across three bytes: 0A C4 43 gives 0xAC44, or 44100. The
                // next three bits hold the channel count minus one, so 0x43 gives 1 + 1 = 2
                // channels.
                streamRate = (double) (((uint32_t) b[10] << 12) | ((uint32_t) b[11] << 4) | ((uint32_t) b[12] >> 4));
                streamChannels = ((b[12] >> 1) & 7) + 1;
            }
        }
        else if (! in->setPosition (in->getPosition() + (int64_t) length))
        {
            return notSavedFreeze;
        }

        if ((header[0] & 0x80) != 0)
            break;
    }

    const auto description = comments.getValue (freezeCommentKey, {});
    // Empty covers both a missing description and one that parseVorbisComment blanked as
    // unreadable. The size cap is applied before the XML parser sees the text.
    if (description.isEmpty() || description.getNumBytesAsUTF8() > fx::xmlSizeCap::freezeDescription)
        return notSavedFreeze;
    auto root = fx::parseOutsideXml (description);
    if (root == nullptr)
        return notSavedFreeze;

    SavedFreezeInfo result;
    if (! parseFreezeXml (*root, result))
        return notSavedFreeze;

    // Found here, not only when loading, so that such a file never lists as one that loads.
    // A stream without STREAMINFO is held to the most channels a FLAC stream can have.
    const int channelsToFit = streamChannels > 0 ? streamChannels : flacMaxChannels;
    for (const auto* layer : root->getChildIterator())
        if (layer->getTagName().equalsIgnoreCase ("Layer") && ! layerFitsStream (*layer, channelsToFit))
            return HeaderStatus::damagedLayer;

    result.file = file;
    const auto title = comments.getValue ("TITLE", {});
    result.title = title.isNotEmpty() ? title : file.getFileNameWithoutExtension();
    result.sampleRate = streamRate;
    // Zero stands for a missing or unreadable time; the file's creation time, in milliseconds,
    // takes its place.
    if (result.savedTime == 0)
        result.savedTime = file.getCreationTime().toMilliseconds();

    // The outputs are touched only here, after the last check that can fail.
    info = std::move (result);
    if (xml != nullptr)
        *xml = std::move (root);
    return HeaderStatus::valid;
}

bool fxfreezes::layerFitsStream (const juce::XmlElement& layer, int streamChannels)
{
    // Missing "channels" or "length" reads as 0 and fails. In a stream of 4 channels, a
    // two-channel layer fits at first = 2 (2 <= 4 - 2) but not at first = 3 (2 > 4 - 3).
    const auto channels = readInteger (layer, "channels", 0);
    const auto first = readInteger (layer, "first", 0);
    const auto length = readInteger (layer, "length", 0);
    // first + channels could overflow: the room left after first is compared instead.
    return (channels == 1 || channels == 2) && first >= 0 && first < streamChannels
        && channels <= (int64_t) streamChannels - first && length >= 1;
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
        // Freeze 3 sets bit 2, adding 4 to the mask. Two Layers with the same number set one bit
        // but count twice, so layerCount can exceed the number of set bits.
        result.layerMask |= 1 << (int) (freeze - 1);
        ++result.layerCount;

        const auto rate = fx::doubleAttribute (*layer, "sampleRate", 0.0);
        if (rate > 0.0 && std::isfinite (rate))
        {
            // Each layer is timed at its own rate, and the longest one counts, not the sum: 96000
            // samples at 48000 give 2 seconds. A negative length counts as 0.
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
    // Mask 5 (bits 0 and 2) gives "1 3"; 0 gives empty text, and bits above 3 are ignored.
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
        // An infinite or NaN pattern falls through to the decimal attribute instead of reaching
        // the caller.
        if (isFiniteBits (bits))
            return doubleFromBits (bits);
    }
    if (element.hasAttribute (name))
    {
        const auto value = fx::doubleAttribute (element, name, defaultValue);
        if (std::isfinite (value))
            return value;
    }
    return defaultValue;
}

juce::String fxfreezes::doubleBitsHex (double value)
{
    auto bits = bitsOfDouble (value);
    // Zero needs its own answer, as the loop below would produce no digits for it. -0.0 has its
    // sign bit set and comes out as "8000000000000000".
    if (bits == 0)
        return "0";

    // Room for 16 digits and a terminator, filled from the right so that leading zeros never
    // appear. 1.0 becomes "3ff0000000000000".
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
    return fx::integerAttribute (element, name, defaultValue);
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
    // "4294967297" is 2^32 + 1 and gives 1; "-1" is negated below to 0xffffffff. Reading stops at
    // the first character that is not a digit.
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
        // Each digit pushes the earlier ones up by four bits, and a 17th pushes the first off the
        // top. "1f" gives 31; text without hex digits gives 0, as does a missing attribute.
        if (digit >= 0)
            value = (value << 4) | (uint64_t) digit;
    }
    return value;
}
