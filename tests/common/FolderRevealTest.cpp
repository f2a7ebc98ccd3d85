/*
 * Checks that revealing a folder starts the desktop's opener with the folder's path as a single,
 * unchanged argument, and that reveal returns false when there is no path or no opener. A test
 * object puts its own script first on the PATH, the code under test launches it, and the test then
 * polls for the file in which the script records its arguments. PATH belongs to the whole process,
 * so it has to be restored before another test runs.
 */
#include "common/FolderReveal.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>

// The folder opener is a real process: a stand-in "xdg-open" on the PATH records what it is given.

namespace
{
    struct FakeOpener
    {
        FakeOpener()
        {
            bin.createDirectory();
            const auto script = bin.getChildFile ("xdg-open");
            // printf repeats its format for each argument, giving one line apiece. The record is
            // written under another name and then renamed, so the waiting test cannot read a
            // half-written file.
            script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".tmp\"\n"
                                    "mv \"" + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                    false, false, "\n");
            script.setExecutePermission (true);
            // Kept as a copy, since the pointer from getenv may not outlive the setenv below.
            previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
            ::setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
        }

        ~FakeOpener()
        {
            ::setenv ("PATH", previousPath.toRawUTF8(), 1);
            root.deleteRecursively();
        }

        /** The lines the opener wrote (argument count, then each argument), once it has run. */
        juce::StringArray waitForRecord()
        {
            // The opener runs on its own, so this waits up to 500 times 10 ms, five seconds. After
            // that the record reads as empty and the caller's line count fails.
            for (int i = 0; i < 500 && ! record.existsAsFile(); ++i)
                juce::Thread::sleep (10);
            juce::StringArray lines;
            lines.addLines (record.loadFileAsString());
            lines.removeEmptyStrings (false);
            return lines;
        }

        // Must stay declared before bin and record, whose initialisers use it.
        juce::File root { fxtest::makeTemporaryFolder ("velmora-opener") };
        juce::File bin { root.getChildFile ("bin") };
        juce::File record { root.getChildFile ("record.txt") };
        juce::String previousPath;
    };
}

TEST (FolderReveal, TheFolderIsTheOpenersOneArgumentAndNoShellReadsIt)
{
    FakeOpener opener;
    // If a shell read this name, the semicolon, the $() or the backticks would each create a file.
    const auto folder = opener.root.getChildFile ("Saved Freezes; touch pwned $(touch pwned2) `touch pwned3`");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    EXPECT_EQ (FolderReveal::commandFor (folder), juce::StringArray (juce::String ("xdg-open"), folder.getFullPathName()));
    ASSERT_TRUE (FolderReveal::reveal (folder));
    const auto lines = opener.waitForRecord();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], folder.getFullPathName());
    // A stray touch would create its file in the child's working directory, so both likely places
    // are checked.
    for (const auto* name : { "pwned", "pwned2", "pwned3" })
    {
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (name).exists()) << name;
        EXPECT_FALSE (opener.root.getChildFile (name).exists()) << name;
    }
}

TEST (FolderReveal, NothingToOpenWithoutAPathOrAnOpener)
{
    EXPECT_FALSE (FolderReveal::reveal (juce::File()));

    const juce::String previous = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", "/nonexistent-folder", 1);
    EXPECT_FALSE (FolderReveal::reveal (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    ::setenv ("PATH", previous.toRawUTF8(), 1);
}
