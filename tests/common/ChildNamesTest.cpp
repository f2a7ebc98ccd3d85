// Names become paths only as one literal entry of their folder, folders are listed without the
// framework's listing (which breaks on names that are not UTF-8), and files are replaced through
// hidden temporaries.
#include "common/AtomicFileWrite.h"
#include "common/ChildNames.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Owns one temporary folder for the length of a test. A failing ASSERT returns from the test
    // body early, and the destructor still deletes the folder with its links, FIFO and badly named
    // file.
    struct Folder
    {
        Folder() : path (fxtest::makeTemporaryFolder ("velmora-child-names")) {}
        ~Folder() { path.deleteRecursively(); }
        juce::File path;
    };

    // The file system returns entries in no set order, so the names are sorted before they are
    // compared. The sort is case-sensitive: ".hidden.flac" comes before "a.flac", and expected
    // lists must be written in that order.
    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& file : files)
            names.add (file.getFileName());
        names.sort (false);
        return names;
    }
}

TEST (ChildNames, ANameIsOneLiteralEntryOfItsFolder)
{
    const juce::File folder ("/tmp/velmora/presets");
    struct Row { const char* name; bool literal; };
    // The accepted names look like paths or lists ("~", "..hidden", a comma, "#") yet are plain
    // entries. The refused ones are empty, are "." or "..", or hold a separator; a backslash
    // counts as one too.
    const Row rows[] {
        { "Keep", true }, { "~kept", true }, { "~", true }, { "Pads, Vol 1", true }, { "Pad #2", true },
        { "..hidden", true }, { "a..b", true }, { ".x", true },
        { "", false }, { ".", false }, { "..", false }, { "../x", false }, { "a/b", false }, { "/etc", false },
        { "a\\..\\b", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (fx::isLiteralChildName (row.name), row.literal);
        const auto child = fx::literalChild (folder, row.name);
        if (row.literal)
        {
            // The expected path is joined as text, because getChildFile would resolve "~kept" as a
            // path of its own.
            EXPECT_EQ (child.getFullPathName(), folder.getFullPathName() + "/" + row.name);
            EXPECT_TRUE (fx::isDirectChildOf (child, folder));
        }
        else
        {
            // A refused name gives the empty File, not some nearby path, so a caller can tell
            // refusal by comparing with juce::File().
            EXPECT_EQ (child, juce::File());
        }
    }

    // The framework's own child lookup is what must not be used: "~x" leaves the folder.
    EXPECT_NE (folder.getChildFile ("~kept").getParentDirectory(), folder);
    // 256 bytes is one more than the 255 that Linux file systems commonly allow for one name.
    EXPECT_FALSE (fx::isLiteralChildName (juce::String::repeatedString ("n", 256)));
    EXPECT_EQ (fx::literalChild (juce::File(), "x"), juce::File());
    // The root folder's path already ends in its slash, so the child must be "/x" and not "//x".
    EXPECT_EQ (fx::literalChild (juce::File ("/"), "x").getFullPathName(), "/x");
}

TEST (ChildNames, ListingSkipsNamesThatAreNotUtf8AndEntriesThatAreNeitherFileNorFolder)
{
    Folder folder;
    const auto& root = folder.path;
    ASSERT_TRUE (root.getChildFile ("a.flac").replaceWithText ("a"));
    ASSERT_TRUE (root.getChildFile (".hidden.flac").replaceWithText ("h"));
    ASSERT_TRUE (root.getChildFile ("Sub").createDirectory());
    // The FIFO and the device link carry the same extension as the real files, so nothing but the
    // kind of entry can keep them out of the lists.
    ASSERT_EQ (::mkfifo (root.getChildFile ("fifo.flac").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/null", root.getChildFile ("device.flac").getFullPathName().toRawUTF8()), 0);
    // The relative target is resolved from the link's own folder. The link leads to a regular file
    // and is therefore listed as one, while "device.flac" leads to a character device and is not.
    ASSERT_EQ (::symlink ("a.flac", root.getChildFile ("linked.flac").getFullPathName().toRawUTF8()), 0);
    // Windows-1252 "a grave, euro sign": the framework's listing would copy these bytes into a
    // string sized for fewer.
    const std::string badName = root.getFullPathName().toStdString() + "/\xe0\x80.flac";
    // Opened directly so that the raw bytes reach the file system unchanged. The entry has to
    // exist, or the listings below would prove nothing about it.
    const int fd = ::open (badName.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);

    EXPECT_EQ (namesOf (fx::listEntries (root, fx::regularFiles, false)), juce::StringArray ({ "a.flac", "linked.flac" }));
    EXPECT_EQ (namesOf (fx::listEntries (root, fx::regularFiles, true)), juce::StringArray ({ ".hidden.flac", "a.flac", "linked.flac" }));
    EXPECT_EQ (namesOf (fx::listEntries (root, fx::folders, false)), juce::StringArray ({ "Sub" }));
    // The kinds are flags that can be combined: "a.flac", "linked.flac" and "Sub" make three.
    EXPECT_EQ (fx::listEntries (root, fx::regularFiles | fx::folders, false).size(), 3);
    // A folder that does not exist lists as empty; the caller gets no separate error.
    EXPECT_TRUE (fx::listEntries (root.getChildFile ("missing"), fx::regularFiles, true).isEmpty());
}

TEST (ChildNames, FilesAreReplacedThroughHiddenTemporariesAndNeverOverAnotherKindOfEntry)
{
    Folder folder;
    const auto target = folder.path.getChildFile ("Pad.preset");
    ASSERT_TRUE (target.replaceWithText ("old"));

    ASSERT_TRUE (fx::replaceFileContent (target, "new", 3));
    EXPECT_EQ (target.loadFileAsString(), "new");
    // Hidden files are included here because a temporary's name starts with a dot; a leftover
    // would raise the count to 2.
    EXPECT_EQ (fx::listEntries (folder.path, fx::regularFiles, true).size(), 1);   // no temporary left

    juce::XmlElement xml ("Favourites");
    xml.createNewChildElement ("Favourite")->setAttribute ("preset", "Warm");
    const auto favourites = folder.path.getChildFile ("Favourites.xml");
    ASSERT_TRUE (fx::replaceFileWithXml (favourites, xml));
    EXPECT_TRUE (favourites.loadFileAsString().contains ("\r\n"));   // the framework's default text format
    // Read back with the framework's own parser. The false makes the order of attributes count as
    // well.
    EXPECT_TRUE (juce::parseXML (favourites)->isEquivalentTo (&xml, false));

    // A folder, a FIFO or a missing parent is never written over.
    const auto sub = folder.path.getChildFile ("UISettings.xml");
    ASSERT_TRUE (sub.createDirectory());
    EXPECT_FALSE (fx::replaceFileContent (sub, "x", 1));
    EXPECT_TRUE (sub.isDirectory());
    const auto fifo = folder.path.getChildFile ("MidiMap.xml");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The refusal must come without opening the FIFO for writing in blocking mode, which would
    // wait for a reader that never arrives.
    EXPECT_FALSE (fx::replaceFileContent (fifo, "x", 1));
    EXPECT_FALSE (fx::replaceFileContent (folder.path.getChildFile ("missing/x.preset"), "x", 1));
    // Hidden files are listed again to show that the refused writes left no temporary. The folder
    // and the FIFO are missing from the list because they are not regular files.
    EXPECT_EQ (namesOf (fx::listEntries (folder.path, fx::regularFiles, true)), juce::StringArray ({ "Favourites.xml", "Pad.preset" }));

    // The temporary's shape is a leading dot, the target's name, a hexadecimal part and ".tmp". A
    // name that merely contains "_temp" is an ordinary preset and must not be taken for one.
    EXPECT_TRUE (fx::isTemporaryFileName (".Pad.preset.1a2b3c4d.tmp"));
    EXPECT_FALSE (fx::isTemporaryFileName ("Pad_temp1a2b.preset"));
    EXPECT_FALSE (fx::isTemporaryFileName ("Pad.preset"));
}
