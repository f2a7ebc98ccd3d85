// The desktop's home trash: where it lives, what a trashed item leaves in files/ and info/, names
// that collide, and paths written as the trash layout wants them.
#include "common/AtomicFileWrite.h"
#include "common/ChildNames.h"
#include "common/Trash.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <regex>

namespace
{
    // Makes a new folder in the user's home under a name that is not taken yet, so what an earlier
    // run left there cannot change the result. The home folder has to be writable.
    juce::File freshFolder (const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile (name, {}, false);
        folder.createDirectory();
        return folder;
    }

    // Reads an info file into pairs: its first line under "header", then each "key=value" line
    // split at the first "=", so a value may itself contain one.
    juce::StringPairArray infoFields (const juce::File& infoFile)
    {
        juce::StringPairArray fields;
        juce::StringArray lines;
        lines.addLines (infoFile.loadFileAsString());
        fields.set ("header", lines[0]);
        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].isNotEmpty())
                fields.set (lines[i].upToFirstOccurrenceOf ("=", false, false), lines[i].fromFirstOccurrenceOf ("=", false, false));
        return fields;
    }
}

TEST (Trash, HomeTrashFollowsXdgDataHomeWhenItIsAbsolute)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ::unsetenv ("XDG_DATA_HOME");
    // With the variable unset, the folder is the default below the home. A relative value and one
    // that is not UTF-8 must lead to this same place. The variable belongs to the whole process,
    // so each case sets it anew and the test ends with it unset.
    EXPECT_EQ (Trash::homeTrashFolder(), home.getChildFile (".local/share/Trash"));
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ (Trash::homeTrashFolder(), home.getChildFile (".local/share/Trash"));
    ::setenv ("XDG_DATA_HOME", "/some/data", 1);
    EXPECT_EQ (Trash::homeTrashFolder(), juce::File ("/some/data/Trash"));
    ::setenv ("XDG_DATA_HOME", "/some/caf\xe9", 1);   // not UTF-8: as if not set
    EXPECT_EQ (Trash::homeTrashFolder(), home.getChildFile (".local/share/Trash"));
    ::unsetenv ("XDG_DATA_HOME");
}

TEST (Trash, TrashedFilesLeaveARestorableInfoUnderANameFreeInBothFolders)
{
    const auto folder = freshFolder ("trash-source");
    const auto trash = freshFolder ("trash-data").getChildFile ("Trash");   // files/ and info/ not there yet
    const auto item = folder.getChildFile ("FREEZE 001 #1.flac");

    // Taken before the move, to be compared with the recorded deletion date.
    const auto before = juce::Time::getCurrentTime();
    juce::File first, second, third;
    ASSERT_TRUE (item.replaceWithText ("one"));
    // The last argument receives the path the item got inside the trash, which can differ from its
    // old name.
    ASSERT_TRUE (Trash::moveToTrash (item, trash, &first));
    EXPECT_FALSE (item.exists());
    EXPECT_EQ (first, trash.getChildFile ("files/FREEZE 001 #1.flac"));
    EXPECT_EQ (first.loadFileAsString(), "one");

    // The info file's name is the whole trashed name, extension included, plus ".trashinfo".
    const auto fields = infoFields (trash.getChildFile ("info/FREEZE 001 #1.flac.trashinfo"));
    EXPECT_EQ (fields["header"], "[Trash Info]");
    EXPECT_EQ (fields["Path"], Trash::encodePath (item.getFullPathName()));
    // The space becomes %20 and "#" becomes %23, while the slashes stay as they are.
    EXPECT_TRUE (fields["Path"].endsWith ("/FREEZE%20001%20%231.flac")) << fields["Path"];
    const auto date = fields["DeletionDate"];
    ASSERT_TRUE (std::regex_match (date.toStdString(), std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"))) << date;
    // juce::Time counts months from 0, hence the minus 1. The final true reads the fields as local
    // time.
    const auto parsed = juce::Time (date.substring (0, 4).getIntValue(), date.substring (5, 7).getIntValue() - 1,
                                    date.substring (8, 10).getIntValue(), date.substring (11, 13).getIntValue(),
                                    date.substring (14, 16).getIntValue(), date.substring (17, 19).getIntValue(), 0, true);
    // The record has whole seconds, so it can lie slightly before the start time; the absolute
    // difference allows for that. A date written in UTC would be off by hours in most time zones.
    EXPECT_LE (std::abs ((parsed - before).inSeconds()), 5.0);   // local time

    // The same name again, and a name taken only in info/: each gets a name free in both.
    ASSERT_TRUE (item.replaceWithText ("two"));
    ASSERT_TRUE (Trash::moveToTrash (item, trash, &second));
    // The number goes before the extension and starts at 2.
    EXPECT_EQ (second, trash.getChildFile ("files/FREEZE 001 #1.2.flac"));
    // Takes number 3 in info/ alone. The next move finds the plain name and 2 in use and 3 half in
    // use, and so has to arrive at 4.
    ASSERT_TRUE (trash.getChildFile ("info/FREEZE 001 #1.3.flac.trashinfo").replaceWithText ("[Trash Info]\n"));
    ASSERT_TRUE (item.replaceWithText ("three"));
    ASSERT_TRUE (Trash::moveToTrash (item, trash, &third));
    EXPECT_EQ (third, trash.getChildFile ("files/FREEZE 001 #1.4.flac"));
    EXPECT_EQ (second.loadFileAsString(), "two");
    EXPECT_EQ (third.loadFileAsString(), "three");
    EXPECT_TRUE (trash.getChildFile ("info/FREEZE 001 #1.4.flac.trashinfo").existsAsFile());
    // A file placed here would be paired with the existing info file, which does not describe it.
    EXPECT_FALSE (trash.getChildFile ("files/FREEZE 001 #1.3.flac").exists());

    // Folders are trashed whole.
    const auto sub = folder.getChildFile ("sub");
    // create() also makes the missing parent folder "sub".
    ASSERT_TRUE (sub.getChildFile ("inner.txt").create());
    ASSERT_TRUE (Trash::moveToTrash (sub, trash));
    EXPECT_TRUE (trash.getChildFile ("files/sub/inner.txt").existsAsFile());
}

TEST (Trash, TheItemsOwnNameIsOneLiteralEntryOfEachTrashFolder)
{
    const auto folder = freshFolder ("trash-names");
    const auto trash = folder.getChildFile ("Trash");
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");

    // The framework's child lookup reads "~x" as user x's home, or, without such a user, as a
    // path under the working directory: out of the trash either way.
    const auto longStem = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 122);   // 244 bytes
    // The long name is 244 + 5 = 249 bytes, which is valid by itself, but ".trashinfo" adds 10 and
    // makes 259. Dropping one two-byte character leaves 257, still too long; dropping two gives
    // 240 + 5 + 10 = 255, which just fits. Whole characters are dropped, so the name stays valid
    // UTF-8, and the extension is kept.
    struct Row { juce::String name, trashedName; };
    const Row rows[] = {
        { "~x.flac", "~x.flac" },
        { "~", "~" },
        { longStem + ".flac", longStem.dropLastCharacters (2) + ".flac" },   // so that "<name>.trashinfo" fits in 255 bytes
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Written without the framework's writer, whose temporary's name "~x_temp..." is a path too.
        const auto item = fx::literalChild (folder, row.name);
        ASSERT_TRUE (fx::replaceFileContent (item, "content", 7));
        juce::File trashed;
        ASSERT_TRUE (Trash::moveToTrash (item, trash, &trashed));
        EXPECT_FALSE (item.exists());
        // The expected paths are built with literalChild as well, since getChildFile would look
        // for "~x.flac" outside the trash.
        EXPECT_EQ (trashed, fx::literalChild (files, row.trashedName));
        EXPECT_EQ (trashed.loadFileAsString(), "content");
        const auto infoFile = fx::literalChild (info, row.trashedName + ".trashinfo");
        ASSERT_TRUE (infoFile.existsAsFile());
        EXPECT_EQ (infoFields (infoFile)["Path"], Trash::encodePath (item.getFullPathName()));   // restores to its own name
    }
    // The place where a name starting with "~" would land if it were read as a path.
    EXPECT_FALSE (fx::literalChild (juce::File::getCurrentWorkingDirectory(), "~x.flac").exists());
}

TEST (Trash, RefusesWhatItCannotTrashAndLeavesNothingBehind)
{
    const auto folder = freshFolder ("trash-refusals");
    const auto trash = folder.getChildFile ("Trash");
    EXPECT_FALSE (Trash::moveToTrash (folder.getChildFile ("missing.flac"), trash));
    EXPECT_FALSE (Trash::moveToTrash (juce::File(), trash));

    // If the file cannot be created, the empty File is passed instead. As the line above shows,
    // that is refused, so the ASSERT fails rather than the test going on without its item.
    ASSERT_TRUE (Trash::moveToTrash (folder.getChildFile ("a").getChildFile ("x").create() ? folder.getChildFile ("a/x") : juce::File(), trash));
    const auto trashed = trash.getChildFile ("files/x");
    EXPECT_FALSE (Trash::moveToTrash (trashed, trash));   // already in the trash
    // The trash folder cannot be moved into itself.
    EXPECT_FALSE (Trash::moveToTrash (trash, trash));
    // Both refusals have to leave the item that was already trashed in its place.
    EXPECT_TRUE (trashed.existsAsFile());

    // A trash folder that cannot be created.
    const auto blocker = folder.getChildFile ("blocker");
    // A regular file stands where a parent folder is needed, so "blocker/Trash" cannot be made.
    // The item must then stay where it was, since there is nowhere to put it.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto item = folder.getChildFile ("item.flac");
    ASSERT_TRUE (item.replaceWithText ("keep"));
    EXPECT_FALSE (Trash::moveToTrash (item, blocker.getChildFile ("Trash")));
    EXPECT_TRUE (item.existsAsFile());
}

TEST (Trash, PathsAreUrlEncodedByteByByte)
{
    // Letters, digits, the slash and the marks in the second row stay as they are; other bytes
    // become "%" and two capital hexadecimal digits. The percent sign is encoded too, as %25, so
    // that decoding gives back the same path.
    const std::pair<const char*, const char*> cases[] = {
        { "/home/u/a b.flac", "/home/u/a%20b.flac" },
        { "/x/-_.!~*'()", "/x/-_.!~*'()" },
        { "/x/%#?&=+:;", "/x/%25%23%3F%26%3D%2B%3A%3B" },
    };
    for (const auto& [path, encoded] : cases)
        EXPECT_EQ (Trash::encodePath (path), encoded);
    // Encoding goes by bytes and not by characters: the first character gives two groups, the
    // second gives three.
    EXPECT_EQ (Trash::encodePath (juce::String::fromUTF8 ("/x/\xc3\xbc\xe2\x82\xac")), "/x/%C3%BC%E2%82%AC");
    // Month 0 is January and is written as 01. The 678 milliseconds are dropped, not rounded up to
    // the next second.
    EXPECT_EQ (Trash::deletionDate (juce::Time (2024, 0, 2, 3, 4, 5, 678, true)), "2024-01-02T03:04:05");
}
