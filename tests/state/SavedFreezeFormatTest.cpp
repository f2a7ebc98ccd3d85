// The saved-freeze file as written and as read: its bytes, what the reference FLAC tools make of
// it, the layer description, the comment block's builder, replacer and parser on crafted data, and
// the exact and bounded number readers.
#include "support/SavedFreezeFixture.h"

#include "common/OutsideXml.h"
#include "state/FreezeLibrary.h"
#include "state/SavedFreezeFormat.h"

#include <gtest/gtest.h>
#include <limits>
#include <regex>

using namespace savedfreezefixture;

namespace
{
    // Puts four bytes together with the least significant first, as the comment block stores its
    // lengths, so 05 00 00 00 gives 5. Each byte is widened to unsigned before the shift, since a
    // top byte of 0x80 or more would otherwise be shifted into the sign bit of an int. Four bytes
    // must be readable at p.
    uint32_t little32 (const uint8_t* p)
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    /** Saves the layers into a new folder and returns the file written. */
    juce::File saveLayers (const std::vector<SavedLayer>& layers, int kind = 0, const juce::String& preset = "Init")
    {
        fxfreezes::FreezeLibrary library (freshFolder ("format"));
        SavedFreezeInfo info;
        // The path comes from the info that saveFreeze fills in. The check below is an EXPECT
        // because gtest's ASSERT macros only work in functions that return void; on an error the
        // caller still gets a file value.
        const auto error = fxfreezes::saveFreeze (library, layers, kind, preset, "Pads", &info);
        EXPECT_EQ (error, juce::String());
        return info.file;
    }

    // Attribute names in stored order, so that joining them lets a test pin the order as well as
    // the set.
    juce::StringArray attributeNames (const juce::XmlElement& e)
    {
        juce::StringArray names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.add (e.getAttributeName (i));
        return names;
    }

    /** A FLAC-like stream of hand-made blocks: each (type, last flag, body). */
    juce::MemoryBlock craftedFlac (std::initializer_list<std::tuple<int, bool, juce::MemoryBlock>> blocks, const char* audio = "AUDIO")
    {
        juce::MemoryOutputStream out;
        out.write ("fLaC", 4);
        for (const auto& [type, last, body] : blocks)
        {
            const auto n = (uint32_t) body.getSize();
            // A block header is one byte with the last flag in the top bit and the type in the low
            // seven, then a 24-bit length with the high byte first. A last comment block of 34
            // bytes becomes 84 00 00 22.
            out.writeByte ((char) ((last ? 0x80 : 0) | type));
            out.writeByte ((char) (n >> 16));
            out.writeByte ((char) (n >> 8));
            out.writeByte ((char) n);
            out.write (body.getData(), body.getSize());
        }
        // The length comes from strlen, so only text without zero bytes can be passed here. An
        // empty string ends the stream right after its blocks, and real audio has to be appended
        // by the caller.
        out.write (audio, std::strlen (audio));
        return out.getMemoryBlock();
    }

    juce::MemoryBlock filled (size_t size, char value)
    {
        juce::MemoryBlock b (size);
        b.fillWith ((uint8_t) value);
        return b;
    }
}

//==============================================================================
TEST (SavedFreezeFormat, FileIsStreamInfoThenOneCommentBlockLastWithTheFiveTagsInOrder)
{
    const auto file = saveLayers ({ toneLayer (1, 48000.0) });
    const auto data = bytesOf (file);
    const auto* b = static_cast<const uint8_t*> (data.getData());
    // 42 is the 4-byte marker, the 4-byte block header and the 34-byte STREAMINFO body, so the
    // fixed offsets read below stay inside the data.
    ASSERT_GT (data.getSize(), 42u);

    ASSERT_EQ (std::memcmp (b, "fLaC", 4), 0);
    EXPECT_EQ (b[4], 0x00);   // STREAMINFO, not the last block
    EXPECT_EQ ((b[5] << 16) | (b[6] << 8) | b[7], 34);
    const auto* info = b + 8;
    // The sample rate is a 20-bit field: bytes 10 and 11 and the high half of byte 12. 48000 is
    // 0x0BB80, stored as 0B, B8 and a high half of 0.
    EXPECT_EQ ((info[10] << 12) | (info[11] << 4) | (info[12] >> 4), 48000);
    EXPECT_EQ (((info[12] >> 1) & 7) + 1, 2);                           // channels
    // Channels and sample size are stored minus one. The five size bits straddle two bytes: 24 is
    // stored as 23, binary 10111, with its first 1 at the bottom of byte 12 and 0111 at the top of
    // byte 13.
    EXPECT_EQ ((((info[12] & 1) << 4) | (info[13] >> 4)) + 1, 24);      // bits per sample

    std::vector<fxfreezes::FlacBlock> blocks;
    size_t audioStart = 0;
    ASSERT_TRUE (fxfreezes::listFlacBlocks (data, blocks, audioStart));
    int comments = 0;
    for (const auto& block : blocks)
    {
        // No padding block may be present, and the count below proves that the comment block at
        // the end is the only one.
        EXPECT_NE (block.type, fxfreezes::paddingBlock);
        comments += block.type == fxfreezes::vorbisCommentBlock ? 1 : 0;
    }
    EXPECT_EQ (comments, 1);
    ASSERT_EQ (blocks.back().type, fxfreezes::vorbisCommentBlock);
    // A block's offset points at its header, not its body: 0x84 is the last flag 0x80 plus type 4.
    // The body therefore starts four bytes further on.
    EXPECT_EQ (b[blocks.back().offset], 0x84);

    // The body, read field by field as the comment standard lays it out.
    const auto* body = b + blocks.back().offset + 4;
    const auto vendorLength = little32 (body);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) body + 4, (int) vendorLength), "Velmora FX");
    const auto* p = body + 4 + vendorLength;
    // An ASSERT, because the loop below walks exactly five entries by the lengths it finds and
    // would run into the audio if there were fewer.
    ASSERT_EQ (little32 (p), 5u);
    p += 4;
    juce::StringArray keys, values;
    for (int i = 0; i < 5; ++i)
    {
        const auto n = little32 (p);
        const auto entry = juce::String::fromUTF8 ((const char*) p + 4, (int) n);
        // Split at the first equals sign only: the description is XML, and its attributes bring
        // many more of them into the value.
        keys.add (entry.upToFirstOccurrenceOf ("=", false, false));
        values.add (entry.fromFirstOccurrenceOf ("=", false, false));
        p += 4 + n;
    }
    // The fifth entry must end exactly where the audio begins, so nothing trails the list, not
    // even the framing bit that Vorbis streams put there.
    EXPECT_EQ (p, b + audioStart);
    EXPECT_EQ (keys.joinIntoString (","), "TITLE,DATE,ENCODER,COMMENT,QVX_FREEZE");
    EXPECT_EQ (values[0], "FREEZE 001");
    // The time needs three digits of milliseconds and a zone, either Z or a signed offset such as
    // +02:00; a local time without a zone does not match.
    EXPECT_TRUE (std::regex_match (values[1].toStdString(),
                                   std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))")))
        << values[1];
    EXPECT_EQ (values[2], "Velmora FX 1.0.0");
    // Layers count from 0 in code and from 1 in text, so the layer with index 1 is named FREEZE 2.
    EXPECT_EQ (values[3], "Velmora FX freeze: FREEZE 2, preset Init");
}

// Checks the writer against programs that share no code with it. The first call decodes the whole
// file, the second lists the comments, which must match what the project's own parser returns.
TEST (SavedFreezeFormat, TheReferenceFlacToolsAcceptTheFileAndSeeTheSameComments)
{
    ASSERT_TRUE (juce::File ("/usr/bin/flac").existsAsFile()) << "the flac package is missing (scripts/setup.sh installs it)";
    // Two layers of different length, pitch and level, saved with kind 1. Indices 0 and 2 become
    // "1 3" in the comment, and the kind turns "freeze" into "freeze set".
    const auto file = saveLayers ({ toneLayer (0), toneLayer (2, 48000.0, 2400, 660.0, 0.3f, 1.0f) }, 1);

    juce::String output;
    EXPECT_EQ (runProgram ({ "flac", "-t", "-s", file.getFullPathName() }, output), 0) << output;

    ASSERT_EQ (runProgram ({ "metaflac", "--list", "--block-type=VORBIS_COMMENT", file.getFullPathName() }, output), 0) << output;
    EXPECT_TRUE (output.contains ("vendor string: Velmora FX")) << output;
    EXPECT_TRUE (output.contains ("comments: 5")) << output;
    const auto comments = commentsOf (file);
    const char* keys[] = { "TITLE", "DATE", "ENCODER", "COMMENT", "QVX_FREEZE" };
    // The index in the tool's listing is part of the expected text, so this holds the order of the
    // entries as well as their keys and values.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (output.contains ("comment[" + juce::String (i) + "]: " + keys[i] + "=" + comments[keys[i]])) << keys[i] << "\n" << output;
    EXPECT_EQ (comments["COMMENT"], "Velmora FX freeze set: FREEZE 1 3, preset Init");
}

TEST (SavedFreezeFormat, DescriptionIsOneLineWithItsAttributesInOrderAndExactDoubles)
{
    const auto layer = toneLayer (3, 48000.0);
    const auto file = saveLayers ({ layer });
    const auto text = commentsOf (file)["QVX_FREEZE"];
    // The description has to be the bare element on a single line, without an XML declaration in
    // front.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.startsWith ("<?xml"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QVXFreeze");
    EXPECT_EQ (attributeNames (*xml).joinIntoString (" "), "version number kind preset category saved");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_EQ (xml->getStringAttribute ("kind"), "slot");
    EXPECT_EQ (xml->getStringAttribute ("preset"), "Init");
    EXPECT_EQ (xml->getStringAttribute ("category"), "Pads");

    const auto* l = xml->getChildByName ("Layer");
    ASSERT_NE (l, nullptr);
    EXPECT_EQ (attributeNames (*l).joinIntoString (" "),
               "freeze first channels length handover handoverBits seed id gain sampleRate sampleRateBits");
    EXPECT_EQ (l->getStringAttribute ("freeze"), "4");
    // 3000000003 is above 2147483647, the largest signed 32-bit value, so a seed written through
    // an int would come out negative here.
    EXPECT_EQ (l->getStringAttribute ("seed"), "3000000003");
    EXPECT_EQ (l->getStringAttribute ("id"), "fedcba9876543213");
    // The bit pattern of 48000.0 as a double. Exponent 0x40e is 1038, less the bias of 1023 is 15,
    // and 2^15 times 1.46484375 is 48000.
    EXPECT_EQ (l->getStringAttribute ("sampleRateBits"), "40e7700000000000");
    // Compared for equality, not nearness: the value comes back through its bits, so no decimal
    // rounding is allowed. The default of 0.0 would only appear if neither attribute could be
    // used.
    EXPECT_EQ (fxfreezes::readExactDouble (*l, "handoverBits", "handover", 0.0), layer.capture.handover);
}

TEST (SavedFreezeFormat, LoudLayersAreScaledIntoRangeAndIdenticalChannelsStoredOnce)
{
    struct Case { float peak; float rightScale; int channels; double gain; };
    // A peak of 2.5 is divided by a gain of 2.5 to reach 1. A peak of 0.8 already fits and keeps
    // gain 1, so quiet layers are not raised. With a right scale of 1 both channels are equal and
    // a single one is stored.
    for (const auto& c : { Case { 2.5f, -0.5f, 2, 2.5 }, Case { 0.8f, -0.5f, 2, 1.0 }, Case { 0.8f, 1.0f, 1, 1.0 } })
    {
        SCOPED_TRACE (juce::String (c.peak) + " / " + juce::String (c.rightScale));
        // At 48000 samples a second, 100 Hz takes 480 whole samples per cycle, so the 4800 samples
        // hold ten full cycles.
        const auto layer = toneLayer (0, 48000.0, 4800, 100.0, c.peak, c.rightScale);   // 100 Hz reaches the peak
        const auto file = saveLayers ({ layer });

        const auto xml = descriptionOf (file);
        ASSERT_NE (xml, nullptr);
        const auto* l = xml->getChildByName ("Layer");
        EXPECT_EQ (l->getIntAttribute ("channels"), c.channels);
        EXPECT_NEAR (l->getDoubleAttribute ("gain"), c.gain, 1.0e-6);

        const auto audio = decode (file);
        ASSERT_EQ (audio.getNumChannels(), c.channels);
        const auto range = audio.findMinMax (0, 0, audio.getNumSamples());
        EXPECT_GE (range.getStart(), -1.0f);
        EXPECT_LE (range.getEnd(), 1.0f);
        // The stored audio peaks at the original peak divided by the gain: 2.5 / 2.5 is 1, and 0.8
        // / 1 stays 0.8.
        EXPECT_NEAR (range.getEnd(), c.peak / c.gain, 1.0e-4);

        std::vector<SavedLayer> loaded;
        ASSERT_EQ (fxfreezes::loadSavedFreeze (file, loaded), juce::String());
        ASSERT_EQ (loaded.size(), 1u);
        const auto& back = loaded[0].capture.audio;
        // Loading multiplies the gain back in and gives two channels again even where one was
        // stored. The tolerance grows with the peak because the gain also enlarges the rounding of
        // the stored samples. Steps of 7 share no factor with the 480-sample cycle, so every phase
        // of the tone is still visited.
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 4800; k += 7)
                ASSERT_NEAR (back.getSample (ch, k), layer.capture.audio.getSample (ch, k), 1.0e-5 * c.peak) << ch << " " << k;
    }
}

//==============================================================================
TEST (SavedFreezeFormat, CommentReplacementDropsPaddingAndOldCommentsAndKeepsTheRestInOrder)
{
    const auto oldComment = fxfreezes::buildVorbisComment ({});
    // STREAMINFO, padding, a block of type 3, an old comment without entries, and padding that
    // carries the last flag. As that final block is dropped, the flag has to move to the new
    // comment block.
    const auto flac = craftedFlac ({ { 0, false, filled (34, 1) }, { 1, false, filled (10, 0) },
                                     { 3, false, filled (18, 3) }, { 4, false, oldComment }, { 1, true, filled (5, 0) } });
    juce::StringPairArray pairs;
    pairs.set ("TITLE", "x");
    juce::MemoryBlock out;
    ASSERT_TRUE (fxfreezes::replaceVorbisComment (flac, pairs, out));

    std::vector<fxfreezes::FlacBlock> blocks;
    size_t audioStart = 0;
    ASSERT_TRUE (fxfreezes::listFlacBlocks (out, blocks, audioStart));
    // Five blocks less two of padding and one old comment leaves two, and the new comment makes
    // three.
    ASSERT_EQ (blocks.size(), 3u);
    const auto* b = static_cast<const uint8_t*> (out.getData());
    EXPECT_EQ (b[blocks[0].offset], 0x00);
    EXPECT_EQ (b[blocks[1].offset], 0x03);   // the other block, its last flag cleared
    EXPECT_EQ (blocks[1].length, 18u);
    EXPECT_EQ (b[blocks[2].offset], 0x84);
    // Everything behind the blocks is carried over byte for byte; audioStart has to point at it in
    // the rebuilt stream, where the blocks take up a different length.
    EXPECT_EQ (juce::String ((const char*) b + audioStart, out.getSize() - audioStart), "AUDIO");

    juce::StringPairArray back;
    ASSERT_TRUE (fxfreezes::readVorbisCommentFromMemory (out, back));
    EXPECT_EQ (back["TITLE"], "x");

    // Streams that cannot be rebuilt.
    juce::MemoryBlock ignored;
    EXPECT_FALSE (fxfreezes::replaceVorbisComment (craftedFlac ({ { 4, true, oldComment } }), pairs, ignored));    // no STREAMINFO first
    // With no last flag and no audio, the walk over the blocks reaches the end of the data still
    // expecting another header.
    EXPECT_FALSE (fxfreezes::replaceVorbisComment (craftedFlac ({ { 0, false, filled (34, 1) } }, ""), pairs, ignored));   // no last block
    // One byte short: the header promises 34 bytes of body and only 33 follow.
    auto truncated = craftedFlac ({ { 0, true, filled (34, 1) } }, "");
    truncated.setSize (truncated.getSize() - 1);
    EXPECT_FALSE (fxfreezes::replaceVorbisComment (truncated, pairs, ignored));
    juce::MemoryOutputStream many;
    many.write ("fLaC", 4);
    // An empty block of type 3 without the last flag. The size is given as 4 because the literal
    // holds zero bytes that would end it as text.
    for (int i = 0; i < 129; ++i)
        many.write ("\x03\x00\x00\x00", 4);
    EXPECT_FALSE (fxfreezes::replaceVorbisComment (many.getMemoryBlock(), pairs, ignored));   // no last block within 128
    juce::StringPairArray huge;
    // The value alone is 2^24 = 16777216 bytes, one more than the 24-bit length field of a block
    // can express.
    huge.set ("X", juce::String::repeatedString ("y", 1 << 24));
    EXPECT_FALSE (fxfreezes::replaceVorbisComment (craftedFlac ({ { 0, true, filled (34, 1) } }), huge, ignored));
}

TEST (SavedFreezeFormat, CommentParserUpperCasesKeysSkipsKeylessEntriesAndKeepsWhatCameBeforeADamage)
{
    juce::MemoryOutputStream body;
    // Writes a little-endian length and then the text. A length field of 0 or more replaces the
    // measured one, which lets an entry claim bytes that are not there; -1 means measure.
    const auto entry = [&body] (const juce::String& text, int lengthField = -1)
    {
        body.writeInt (lengthField >= 0 ? lengthField : (int) text.getNumBytesAsUTF8());
        body.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };
    entry ("vendor");
    body.writeInt (4);
    entry ("qvx_freeze=<a/>");
    entry ("=no key");
    entry ("plain");
    entry ("title=T", 100);   // longer than what remains
    const auto data = body.getMemoryBlock();

    juce::StringPairArray pairs;
    // The last entry claims 100 bytes while 7 remain, so the result is false, yet the entry read
    // before it stays in pairs. The two entries without a key are passed over and are not what
    // makes the call fail.
    EXPECT_FALSE (fxfreezes::parseVorbisComment (data.getData(), data.getSize(), pairs));
    EXPECT_EQ (pairs.getAllKeys().joinIntoString (","), "QVX_FREEZE");
    // A StringPairArray ignores letter case in lookups by default, so this would succeed for
    // either spelling; the key list checked above is what shows the upper-casing.
    EXPECT_EQ (pairs["qvx_freeze"], "<a/>");

    juce::StringPairArray none;
    // Three bytes cannot even hold the vendor length. Eight hold the length 6 but only four of the
    // vendor's bytes.
    EXPECT_FALSE (fxfreezes::parseVorbisComment (data.getData(), 3, none));
    EXPECT_FALSE (fxfreezes::parseVorbisComment (data.getData(), 8, none));   // vendor cut short
}

TEST (SavedFreezeFormat, HeaderNeedsTheDescriptionWhateverItsKeyCaseAndAValidDescription)
{
    const auto saved = saveLayers ({ toneLayer (1) });
    const auto folder = saved.getParentDirectory();
    SavedFreezeInfo info;

    const auto lower = folder.getChildFile ("lower.flac");
    // The old key is removed before the new one is set, because on an array that ignores case set
    // would find the existing key and change only its value, leaving the upper-case spelling in
    // the file.
    forge (saved, lower, [] (juce::XmlElement&) {}, [] (juce::StringPairArray& pairs)
    {
        const auto value = pairs["QVX_FREEZE"];
        pairs.remove ("QVX_FREEZE");
        pairs.set ("qvx_freeze", value);
    });
    // Looks at the raw bytes to prove that the lower-case key really reached the file; otherwise
    // the header check below would say nothing about letter case.
    const auto raw = bytesOf (lower);
    ASSERT_NE (std::string (static_cast<const char*> (raw.getData()), raw.getSize()).find ("qvx_freeze="), std::string::npos);
    ASSERT_TRUE (commentsOf (lower).getAllKeys().contains ("QVX_FREEZE", false));   // parsing upper-cases it
    EXPECT_TRUE (fxfreezes::readFreezeHeader (lower, info));
    // Bit 1 of the mask stands for the layer with index 1, so a single such layer gives 2.
    EXPECT_EQ (info.layerMask, 2);

    const auto without = folder.getChildFile ("without.flac");
    forge (saved, without, [] (juce::XmlElement&) {}, [] (juce::StringPairArray& pairs) { pairs.remove ("QVX_FREEZE"); });
    // Reset first, so that a file set by the failing call could not be mistaken for the one left
    // by the call before.
    info = {};
    EXPECT_FALSE (fxfreezes::readFreezeHeader (without, info));
    EXPECT_EQ (info.file, juce::File());   // untouched on failure

    // One edit per row, each enough to have the header refused. Freeze numbers run from 1 to 4, so
    // 0 and 5 test just outside both ends.
    const std::pair<const char*, std::function<void (juce::XmlElement&)>> rejected[] = {
        { "version 0", [] (juce::XmlElement& x) { x.setAttribute ("version", 0); } },
        { "no version", [] (juce::XmlElement& x) { x.removeAttribute ("version"); } },
        { "freeze 5", [] (juce::XmlElement& x) { x.getChildByName ("Layer")->setAttribute ("freeze", 5); } },
        { "freeze 0", [] (juce::XmlElement& x) { x.getChildByName ("Layer")->setAttribute ("freeze", 0); } },
        { "no layer", [] (juce::XmlElement& x) { x.deleteAllChildElements(); } },
        { "other root", [] (juce::XmlElement& x) { x.setTagName ("Freeze"); } },
    };
    for (const auto& [name, edit] : rejected)
    {
        SCOPED_TRACE (name);
        const auto forged = folder.getChildFile ("forged.flac");
        // Each round starts again from the good file and overwrites the same target, so the edits
        // do not add up.
        forge (saved, forged, edit);
        EXPECT_FALSE (fxfreezes::readFreezeHeader (forged, info));
    }

    // Tag letter case is ignored; out-of-range numbers read as none.
    const auto relaxed = folder.getChildFile ("relaxed.flac");
    forge (saved, relaxed, [] (juce::XmlElement& x)
    {
        x.setTagName ("qvxfreeze");
        x.getChildByName ("Layer")->setTagName ("layer");
        // Twenty-three digits fit no 64-bit integer. The header is still accepted and the number
        // reads as 0, while the title below comes from its own tag and is unaffected.
        x.setAttribute ("number", "99999999999999999999999");
    });
    ASSERT_TRUE (fxfreezes::readFreezeHeader (relaxed, info));
    EXPECT_EQ (info.number, 0);
    EXPECT_EQ (info.layerCount, 1);
    EXPECT_DOUBLE_EQ (info.durationSeconds, 0.1);
    EXPECT_EQ (info.sampleRate, 48000.0);
    EXPECT_EQ (info.title, "FREEZE 001");
}

//==============================================================================
TEST (SavedFreezeFormat, MaskTextsAndBitPatterns)
{
    // Bit n stands for freeze n + 1: 0b0101 has bits 0 and 2 and gives "1 3". Bit 4 lies past the
    // four freezes and adds nothing to the text.
    const std::pair<int, const char*> masks[] = { { 0, "" }, { 0b0101, "1 3" }, { 0b1010, "2 4" }, { 0b1111, "1 2 3 4" }, { 0b10000, "" } };
    for (const auto& [mask, text] : masks)
        EXPECT_EQ (fxfreezes::layerMaskText (mask), text) << mask;

    // The hex text carries no leading zeros, so 0.0 is a single digit. Negative zero differs from
    // it in the sign bit alone, which the decimal value would hardly show.
    EXPECT_EQ (fxfreezes::doubleBitsHex (0.0), "0");
    EXPECT_EQ (fxfreezes::doubleBitsHex (-0.0), "8000000000000000");
    EXPECT_EQ (fxfreezes::doubleBitsHex (48000.0), "40e7700000000000");
    EXPECT_EQ (fxfreezes::doubleBitsHex (1.0), "3ff0000000000000");
}

// The order of trust is bits first, then the decimal text, then the default, and a candidate that
// is infinite or NaN counts as absent.
TEST (SavedFreezeFormat, ExactDoublesFallBackPastNonFiniteBitsAndValues)
{
    struct Case { const char* bits; const char* decimal; double expected; };
    const Case cases[] = {
        { "40e7700000000000", "1", 48000.0 },     // the bits win
        { "7ff0000000000000", "44100", 44100.0 }, // infinity in the bits
        { "7ff8000000000000", "44100", 44100.0 }, // NaN in the bits
        { "fff0000000000000", "inf", -1.0 },      // neither is finite: the default
        { "7ff8000000000001", "nan", -1.0 },
        { nullptr, "22050", 22050.0 },
        { nullptr, nullptr, -1.0 },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement e ("Layer");
        if (c.bits != nullptr)
            e.setAttribute ("rateBits", c.bits);
        if (c.decimal != nullptr)
            e.setAttribute ("rate", c.decimal);
        // A NaN that slipped through would fail here as well, since NaN compares unequal to
        // everything.
        EXPECT_EQ (fxfreezes::readExactDouble (e, "rateBits", "rate", -1.0), c.expected) << (c.bits ? c.bits : "-");
    }
}

TEST (SavedFreezeFormat, IntegerReadersNeverOverflowOnLongDigitStrings)
{
    juce::XmlElement e ("Layer");
    // Both helpers overwrite the same attribute, so each call stands alone. The default 7 occurs
    // in none of the parsed results, which makes a fallback easy to recognise.
    const auto integer = [&e] (const char* text) { e.setAttribute ("v", text); return fxfreezes::readInteger (e, "v", 7); };
    const auto low32 = [&e] (const char* text) { e.setAttribute ("v", text); return fxfreezes::readLow32Bits (e, "v", 7); };

    // Leading blanks are skipped and reading stops at the first character that is no digit; text
    // without any digit gives the default.
    EXPECT_EQ (integer (" 42x"), 42);
    EXPECT_EQ (integer ("-12"), -12);
    EXPECT_EQ (integer ("abc"), 7);
    EXPECT_EQ (integer ("9223372036854775807"), std::numeric_limits<int64_t>::max());
    // Values past either end of the 64-bit range stop at that end instead of wrapping round.
    EXPECT_EQ (integer ("99999999999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ (integer ("-99999999999999999999999999"), std::numeric_limits<int64_t>::min());

    // This reader wraps where the other one clamps: it keeps the value modulo 2^32. 4294967297
    // leaves 1, and so do the longer numbers, where a clamped 64-bit value would leave 0xffffffff
    // instead.
    EXPECT_EQ (low32 ("3000000000"), 3000000000u);
    EXPECT_EQ (low32 ("4294967297"), 1u);                                  // 2^32 + 1
    EXPECT_EQ (low32 ("18446744073709551617"), 1u);                        // 2^64 + 1
    EXPECT_EQ (low32 ("340282366920938463463374607431768211457"), 1u);     // 2^128 + 1
    // Minus one modulo 2^32 is 4294967295.
    EXPECT_EQ (low32 ("-1"), 0xffffffffu);
    EXPECT_EQ (low32 (""), 7u);

    // A missing attribute gives the default too.
    EXPECT_EQ (fxfreezes::readInteger (e, "absent", 7), 7);
    EXPECT_EQ (fxfreezes::readLow32Bits (e, "absent", 7), 7u);
}

//==============================================================================
TEST (SavedFreezeFormat, EntriesThatAreNotUtf8AreSkippedAndABrokenDescriptionLeavesNone)
{
    // Entries are std::string so that they can carry bytes no juce::String should be built from;
    // the body is put together from them unchanged.
    const auto parse = [] (const std::vector<std::string>& entries, juce::StringPairArray& pairs)
    {
        const auto body = rawCommentBody (entries);
        return fxfreezes::parseVorbisComment (body.getData(), body.getSize(), pairs);
    };

    // Latin-1 that the framework's strings happen to survive comes first, so that a parser
    // without the check fails here rather than on the bytes below, which overrun its strings.
    juce::StringPairArray latin1;
    // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it. The parse still
    // returns true: unreadable text skips one entry, while only a broken structure fails the
    // block.
    ASSERT_TRUE (parse ({ "TITLE=Caf\xe9", "ARTIST=Ok" }, latin1));
    ASSERT_EQ (latin1.getAllKeys().joinIntoString (","), "ARTIST");

    struct Row { const char* what; std::string entry; };
    // C1 81 would spell the letter A in two bytes, ED A0 80 is the surrogate U+D800, F4 90 80 80
    // is U+110000, and E2 82 lacks its third byte. The zero byte row passes its length of 9, since
    // the text would otherwise end at the zero.
    const Row skipped[] = {
        { "Latin-1 C0 E0", "ALBUM=\xc0\xe0 Caf" },
        { "overlong", "ALBUM=\xc1\x81" },
        { "zero byte", std::string ("ALBUM=a\0b", 9) },
        { "surrogate", "ALBUM=\xed\xa0\x80" },
        { "past U+10FFFF", "ALBUM=\xf4\x90\x80\x80" },
        { "cut short", "ALBUM=\xe2\x82" },
        { "key not UTF-8", "AL\xe9UM=x" },
    };
    // Valid characters of three and four bytes, U+266A and U+1F3B5, so a check that refused
    // everything beyond ASCII would fail too.
    const juce::String music = juce::String::fromUTF8 ("\xe2\x99\xaa \xf0\x9f\x8e\xb5");
    for (const auto& row : skipped)
    {
        SCOPED_TRACE (row.what);
        juce::StringPairArray pairs;
        // The bad entry sits between two good ones, so the parser has to step over exactly its
        // length to find the next.
        EXPECT_TRUE (parse ({ "TITLE=x", row.entry, "COMMENT=" + music.toStdString() }, pairs));
        EXPECT_EQ (pairs.getAllKeys().joinIntoString (","), "TITLE,COMMENT");
        EXPECT_EQ (pairs["COMMENT"], music);
    }

    // A description that cannot be read leaves none, also where a good one came before it; a
    // later good one counts, as later entries always do.
    juce::StringPairArray pairs;
    // The second key differs in letter case and still cancels the first one's value.
    EXPECT_TRUE (parse ({ "QVX_FREEZE=<a/>", "qvx_Freeze=<b preset=\"\xe9\"/>" }, pairs));
    EXPECT_EQ (pairs["QVX_FREEZE"], "");
    // The same array is passed again on purpose: a call adds to what earlier calls left, which is
    // how several blocks of one file combine.
    EXPECT_TRUE (parse ({ "QVX_FREEZE=<c/>" }, pairs));
    EXPECT_EQ (pairs["QVX_FREEZE"], "<c/>");
}

TEST (SavedFreezeFormat, AFilesCommentBlocksHoldAFewThousandEntriesAtMost)
{
    // Each entry is looked up among those before it: millions of tiny ones would take minutes.
    const auto cap = (size_t) fxfreezes::maxCommentEntries;
    juce::StringPairArray pairs;
    // One entry over the cap refuses the whole body and stores nothing, unlike damage midway,
    // which keeps the entries before it.
    const auto tooMany = rawCommentBody (std::vector<std::string> (cap + 1, "X=1"));
    EXPECT_FALSE (fxfreezes::parseVorbisComment (tooMany.getData(), tooMany.getSize(), pairs));
    EXPECT_EQ (pairs.size(), 0);
    // Exactly the cap is accepted. All entries share one key, so they end up as a single pair.
    const auto full = rawCommentBody (std::vector<std::string> (cap, "X=1"));
    EXPECT_TRUE (fxfreezes::parseVorbisComment (full.getData(), full.getSize(), pairs));
    EXPECT_EQ (pairs["X"], "1");

    // The blocks of one file share the cap: two that fit alone do not fit together.
    const auto saved = saveLayers ({ toneLayer (0) });
    const auto data = bytesOf (saved);
    std::vector<fxfreezes::FlacBlock> blocks;
    size_t audioStart = 0;
    ASSERT_TRUE (fxfreezes::listFlacBlocks (data, blocks, audioStart));
    // The saved file's own STREAMINFO body, without its four header bytes, and its real audio are
    // reused, so only the comment blocks differ from a normal file.
    const juce::MemoryBlock streamInfo (static_cast<const char*> (data.getData()) + blocks[0].offset + 4, blocks[0].length);
    const juce::MemoryBlock audioBytes (static_cast<const char*> (data.getData()) + audioStart, data.getSize() - audioStart);

    // Builds a file with two comment blocks, the first holding the five real entries and the
    // fillers, the second only fillers: 5 + 2 x fillers in all. The audio is appended separately
    // because craftedFlac measures its audio as text.
    const auto twoBlocks = [&] (size_t fillers, const juce::File& file)
    {
        auto first = rawEntriesOf (saved);
        first.insert (first.end(), fillers, "X=1");
        juce::MemoryOutputStream out;
        out << craftedFlac ({ { 0, false, streamInfo }, { 4, false, rawCommentBody (first) },
                              { 4, true, rawCommentBody (std::vector<std::string> (fillers, "Y=2")) } }, "");
        out << audioBytes;
        file.replaceWithData (out.getData(), out.getDataSize());
        SavedFreezeInfo info;
        return fxfreezes::readFreezeHeader (file, info);
    };
    EXPECT_TRUE (twoBlocks (cap / 4, saved.getSiblingFile ("fits.flac")));
    // Each block holds at most cap / 2 + 6 entries and would pass alone, but together they come to
    // at least cap + 6.
    EXPECT_FALSE (twoBlocks (cap / 2 + 1, saved.getSiblingFile ("too many.flac")));
}

TEST (SavedFreezeFormat, HeaderTakesTextOnlyFromWellFormedEntries)
{
    const auto saved = saveLayers ({ toneLayer (1) });
    const auto entries = rawEntriesOf (saved);   // TITLE, DATE, ENCODER, COMMENT, QVX_FREEZE
    ASSERT_EQ (entries.size(), 5u);
    SavedFreezeInfo info;

    // A title a tagger wrote in Latin-1 is no title: the file name stands for it. (Checked before
    // the bytes that overrun the framework's strings.)
    auto latin1 = entries;
    // The entries are edited as raw bytes in a copy, so the other tests in this body still start
    // from the good list.
    latin1[0] = "TITLE=Caf\xe9";
    const auto cafe = saved.getSiblingFile ("Cafe.flac");
    writeWithRawComments (saved, cafe, latin1);
    ASSERT_TRUE (fxfreezes::readFreezeHeader (cafe, info));
    ASSERT_EQ (info.title, "Cafe");

    // Tags no text can hold leave the description alone; the reference tools take the file.
    auto tagged = entries;
    // Placed right after the title and so ahead of the description, which must still be found
    // behind them.
    tagged.insert (tagged.begin() + 1, { "ALBUM=\xc0\xe0 Caf", "ARTIST=\xe0\x80" });
    const auto taggedFile = saved.getSiblingFile ("Tagged.flac");
    writeWithRawComments (saved, taggedFile, tagged);
    ASSERT_TRUE (fxfreezes::readFreezeHeader (taggedFile, info));
    EXPECT_EQ (info.title, "FREEZE 001");
    EXPECT_EQ (info.layerMask, 2);
    juce::String output;
    EXPECT_EQ (runProgram ({ "flac", "-t", "-s", taggedFile.getFullPathName() }, output), 0) << output;

    // A description holding a Latin-1 byte is none: the file is no saved freeze.
    auto broken = entries;
    const auto at = broken[4].find ("preset=\"Init\"");
    ASSERT_NE (at, std::string::npos);
    // The searched text is 13 bytes long: seven for preset=, two quotes and four letters. The
    // fifth entry is the description.
    broken[4].replace (at, 13, "preset=\"Caf\xe9\"");
    const auto brokenFile = saved.getSiblingFile ("broken.flac");
    writeWithRawComments (saved, brokenFile, broken);
    EXPECT_FALSE (fxfreezes::readFreezeHeader (brokenFile, info));
    // The status tells this case apart from other failures: the file counts as something other
    // than a saved freeze.
    EXPECT_EQ (fxfreezes::checkFreezeHeader (brokenFile, info), fxfreezes::HeaderStatus::notSavedFreeze);
}

TEST (SavedFreezeFormat, ADescriptionTheOutsideXmlReaderRefusesIsNoSavedFreeze)
{
    const auto saved = saveLayers ({ toneLayer (1) });
    const auto description = commentsOf (saved)["QVX_FREEZE"];
    // Puts extra XML just before the closing root tag, leaving the original attributes and layer
    // as they were.
    const auto withInner = [&description] (const juce::String& inner)
    {
        return description.replace ("</QVXFreeze>", inner + "</QVXFreeze>");
    };

    // Each row breaks one limit. The last one fills an attribute with as many characters as the
    // cap allows for the entire description, so the surrounding text takes it over.
    const std::pair<const char*, juce::String> refused[] = {
        { "a DOCTYPE", "<!DOCTYPE QVXFreeze [<!ENTITY e \"x\">]>" + description },
        { "nested too deep", withInner (juce::String::repeatedString ("<Deep>", 40) + juce::String::repeatedString ("</Deep>", 40)) },
        { "over the size cap", withInner ("<Note text=\"" + juce::String::repeatedString ("a", (int) fx::xmlSizeCap::freezeDescription) + "\"/>") },
    };
    for (const auto& [what, text] : refused)
    {
        SCOPED_TRACE (what);
        ASSERT_NE (juce::parseXML (text), nullptr);   // the framework alone would take it
        const auto forged = saved.getSiblingFile ("forged.flac");
        forge (saved, forged, [] (juce::XmlElement&) {}, [&text] (juce::StringPairArray& pairs) { pairs.set ("QVX_FREEZE", text); });
        SavedFreezeInfo info;
        EXPECT_FALSE (fxfreezes::readFreezeHeader (forged, info));
    }

    // Within the limits the same additions read.
    const auto shallow = saved.getSiblingFile ("shallow.flac");
    // Two extra levels with an unknown tag, the same kind of addition as the refused nesting but
    // shallow, so it is the depth and not the tag that is refused above.
    const auto text = withInner ("<Deep><Deep/></Deep>");
    forge (saved, shallow, [] (juce::XmlElement&) {}, [&text] (juce::StringPairArray& pairs) { pairs.set ("QVX_FREEZE", text); });
    SavedFreezeInfo info;
    EXPECT_TRUE (fxfreezes::readFreezeHeader (shallow, info));
}
