// The one reader of XML from outside: what this program writes reads back whole; a DOCTYPE,
// entities that are no character, deep nesting, bad UTF-8, FIFOs, devices, folders and oversized
// files are refused without a hang or a crash.
#include "common/OutsideFile.h"
#include "common/OutsideXml.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Passes the bytes with their length, as they would come from a file; a refusal shows as a
    // null pointer.
    std::unique_ptr<juce::XmlElement> parse (const std::string& text)
    {
        return fx::parseOutsideXml (text.data(), text.size());
    }

    // Builds exactly depth levels, the root included: nested (2) is "<a><a></a></a>".
    std::string nested (int depth)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    }

    // Removes the folder with its FIFO and links in the destructor, which also runs when an ASSERT
    // leaves the test early.
    struct Folder
    {
        Folder() : path (fxtest::makeTemporaryFolder ("velmora-outside-xml")) {}
        ~Folder() { path.deleteRecursively(); }
        juce::File path;
    };
}

TEST (OutsideXml, WhatTheFrameworkWritesReadsBackWhole)
{
    juce::XmlElement root ("VelmoraFX");
    // Holds the characters that XML must escape, a two-byte character, a tab and a line break, so
    // that a loss in writing or reading shows up in the comparison.
    root.setAttribute ("presetName", "Pads & \"Strings\" <1> 'x' caf\xc3\xa9\ttab\nline");
    for (int i = 0; i < 30; ++i)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", "param" + juce::String (i));
        child->setAttribute ("value", i * 0.25);
    }
    root.createNewChildElement ("Modulation")->createNewChildElement ("Envelope")->createNewChildElement ("Node")->setAttribute ("x", 0.5);
    root.addTextElement ("text & <more>");

    // Covers the indented default, everything on one line, and text without the XML declaration.
    // The comparison below also requires the attributes in their order.
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine(),
                                juce::XmlElement::TextFormat().withoutHeader() })
    {
        const auto text = root.toString (format);
        const auto parsed = fx::parseOutsideXml (text);
        ASSERT_NE (parsed, nullptr) << text;
        EXPECT_TRUE (parsed->isEquivalentTo (&root, false));
    }

    // Legal extras must not be refused. The tags inside the comment and the CDATA section are text
    // and open no level, the entity name is accepted in capitals, and the unfinished "<x" comes
    // after the root has closed, so it does no harm.
    const auto withExtras = parse ("\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- a comment -->\n<?pi x?>"
                                   "<R a='1'><!-- <b><b> -->x<!-- -->y<![CDATA[<c><c>]]>&#60;&#x3e;&AMP;<S/></R>trailing <x");
    ASSERT_NE (withExtras, nullptr);
    EXPECT_EQ (withExtras->getIntAttribute ("a"), 1);
    // Finding S shows that parsing went on past the comments, the CDATA section and the character
    // references.
    EXPECT_NE (withExtras->getChildByName ("S"), nullptr);
}

TEST (OutsideXml, MarkupThatCouldReachOutsideOrNestWithoutLimitIsRefused)
{
    struct Row { std::string text; const char* what; };
    // Some rows aim at two readings of the same text. In the "<r>&<!--;" row, a check that skips
    // comments would count one level, while a parser that takes everything up to the semicolon as
    // an entity name would go on to 5000 nested elements.
    const Row rows[] {
        { "<!DOCTYPE x SYSTEM \"/dev/zero\"><x>&e;</x>", "external DTD" },
        { "<!DOCTYPE x [<!ENTITY e SYSTEM \"/etc/passwd\">]><x a=\"&e;\"/>", "external entity" },
        { "<x>&unknown;</x>", "an entity that is no character" },
        { "<r>&<!--;" + nested (5000) + "--></r>", "markup hidden in an entity name" },
        { "<r>&<a><a><a>;</r>", "elements in an entity name" },
        { "<x>&#123456789012;</x>", "a character reference of too many digits" },
        { "<x a=\"1\" <!-- --> b=\"2\"/>", "a comment inside a tag" },
        { "<x a=1/>", "an unquoted attribute" },
        { "<x a=\"1\"b=\"2\"/>", "attributes run together" },
        { "<x><!-- never ends</x>", "an unterminated comment" },
        { "<a>x<?p?>y</a>", "a processing instruction followed by text, on which the framework's parser loops for good" },
        { "<a> <?xml version=\"1.0\"?>\r\n\"21\"/></a>", "another declaration inside the root" },
        { "<x><![CDATA[ never ends</x>", "an unterminated CDATA section" },
        { "<x>", "an element that never closes" },
        { "junk<x/>", "text before the root" },
        { "<\xc3\xa9l\xc3\xa9ment/>", "a name outside ASCII" },
        { "<x a=\"caf\xe9\"/>", "not UTF-8" },
        { nested (33), "one level too deep" },
        { nested (50000), "fifty thousand levels" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (parse (row.text), nullptr);
    }

    // The limit is 32 levels with the root as the first: 32 are read, and the 33 in the table are
    // refused.
    EXPECT_NE (parse (nested (32)), nullptr);
    // The overload for a juce::String has to refuse the same markup as the one for raw bytes.
    EXPECT_EQ (fx::parseOutsideXml (juce::String ("<!DOCTYPE x SYSTEM \"/dev/zero\"><x/>")), nullptr);
}

TEST (OutsideXml, OnlyRegularFilesWithinTheirCapAreRead)
{
    Folder folder;
    const auto file = folder.path.getChildFile ("Settings.xml");
    ASSERT_TRUE (file.replaceWithText ("<Settings a=\"1\"/>"));
    const auto small = fx::readOutsideXmlFile (file, 1024);
    ASSERT_NE (small, nullptr);
    EXPECT_EQ (small->getTagName(), "Settings");
    // The text is 17 bytes long, so a cap of 8 refuses the whole file; it is not cut to fit.
    EXPECT_EQ (fx::readOutsideXmlFile (file, 8), nullptr);   // over its cap

    // A FIFO passes the framework's existsAsFile, and opening it for reading would wait forever.
    const auto fifo = folder.path.getChildFile ("Fifo.xml");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (fifo.existsAsFile());
    EXPECT_EQ (fx::readOutsideXmlFile (fifo, 1024), nullptr);
    // Opening must return at once with null; a plain blocking open would hang the test here
    // instead of failing it.
    EXPECT_EQ (fx::openRegularFile (fifo), nullptr);
    EXPECT_EQ (fx::entryKindOf (fifo), fx::EntryKind::other);

    const auto device = folder.path.getChildFile ("Zero.xml");
    // /dev/zero reports no size yet never ends, so a size check made before reading would let it
    // through. The kind of entry has to decide.
    ASSERT_EQ (::symlink ("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (fx::readOutsideXmlFile (device, 1 << 20), nullptr);

    const auto sub = folder.path.getChildFile ("Folder.xml");
    ASSERT_TRUE (sub.createDirectory());
    EXPECT_EQ (fx::readOutsideXmlFile (sub, 1024), nullptr);
    EXPECT_EQ (fx::readOutsideXmlFile (folder.path.getChildFile ("Missing.xml"), 1024), nullptr);

    juce::MemoryBlock data;
    // The lower-level reader gives each refusal its own result, where readOutsideXmlFile returns
    // null for them alike.
    EXPECT_EQ (fx::readRegularFile (fifo, 1024, data), fx::ReadResult::notRegularFile);
    EXPECT_EQ (fx::readRegularFile (folder.path.getChildFile ("Missing.xml"), 1024, data), fx::ReadResult::missing);
    EXPECT_EQ (fx::readRegularFile (file, 8, data), fx::ReadResult::tooLarge);
    ASSERT_EQ (fx::readRegularFile (file, 1024, data), fx::ReadResult::ok);
    EXPECT_EQ (data.toString(), "<Settings a=\"1\"/>");

    // A linked regular file is read through its link.
    const auto link = folder.path.getChildFile ("Link.xml");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // The link's target decides: this one leads to a regular file and is read, while the link to
    // /dev/zero above is refused.
    EXPECT_NE (fx::readOutsideXmlFile (link, 1024), nullptr);

    auto stream = fx::openRegularFile (file);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), 17);
    // The first 12 bytes are "<Settings a=", which leaves the five bytes "1"/> with their quotes.
    // This shows that the stream can seek and then stops at the end of the file.
    ASSERT_TRUE (stream->setPosition (12));
    EXPECT_EQ (stream->readEntireStreamAsString(), "\"1\"/>");
    EXPECT_TRUE (stream->isExhausted());
}
