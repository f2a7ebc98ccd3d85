/*
 * Checks how the editor's display settings are read from and written to their XML file, including
 * content and file kinds that a plain parser could hang on. Loading has to fall back to the
 * defaults whenever the file can't be used, and saving may replace a regular file but must leave a
 * folder or a FIFO in its place untouched. Settings are compared through a short text description.
 * The tests share one path on disk, so the fixture empties it before and after each of them.
 */
#include "common/ChildNames.h"
#include "common/OutsideFile.h"
#include "editor/UISettings.h"
#include "state/DataFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Clearing before as well as after keeps leftovers of an aborted run out of the next one. The
    // deletion is recursive because some tests put a folder where the file belongs.
    struct SettingsFileTest : ::testing::Test
    {
        void SetUp() override { clear(); }
        void TearDown() override { clear(); }

        static void clear() { uiSettingsFile().deleteRecursively(); }

        static void write (const char* text)
        {
            const auto file = uiSettingsFile();
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            // No UTF-16, no byte order mark and no line end conversion, so the file holds the text
            // as the row gives it.
            ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        }
    };

    // Turns all four settings into words, so one comparison covers them and a failure shows which
    // one differs.
    [[nodiscard]] std::string describe (const UISettings& s)
    {
        return std::string (s.compact ? "compact " : "full ") + (s.tips ? "tips " : "no-tips ")
             + (s.spectralCloud ? "cloud " : "no-cloud ") + (s.labelsAside ? "aside" : "over");
    }
}

TEST_F (SettingsFileTest, ReadsEachFormOfFileAsTheEditorExpects)
{
    struct Row
    {
        const char* what;
        const char* content;   // null: no file; "<dir>": a folder in the file's place
        const char* expected;
    };
    // An attribute that is present but empty reads as false, while a missing one keeps its
    // default: an empty compact gives full, no compact gives compact. The root's name isn't
    // checked, as the last row shows.
    const Row rows[] {
        { "no file", nullptr, "compact tips cloud over" },
        { "a folder in its place", "<dir>", "compact tips cloud over" },
        { "not XML", "compact=0 tips=0", "compact tips cloud over" },
        { "malformed XML", "<VelmoraFXUISettings compact=\"0\" <<>", "compact tips cloud over" },
        { "empty file", "", "compact tips cloud over" },
        { "the word true", "<VelmoraFXUISettings compact=\"true\"/>", "compact tips cloud over" },
        { "the word no", "<VelmoraFXUISettings compact=\"no\"/>", "full tips cloud over" },
        { "an empty text", "<VelmoraFXUISettings compact=\"\"/>", "full tips cloud over" },
        { "leading blanks and Yes", "<VelmoraFXUISettings labelsAside=\"  Yes\" tips=\"0\"/>", "compact no-tips cloud aside" },
        { "missing attributes keep defaults", "<VelmoraFXUISettings spectralCloud=\"0\"/>", "compact tips no-cloud over" },
        { "another root name", "<SomethingElse compact=\"0\" tips=\"0\" spectralCloud=\"0\" labelsAside=\"1\"/>",
          "full no-tips no-cloud aside" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Each row starts from an empty place, since the first needs no file at all and the second
        // a folder.
        clear();
        if (row.content != nullptr && std::string (row.content) == "<dir>")
            ASSERT_TRUE (uiSettingsFile().createDirectory());
        else if (row.content != nullptr)
            write (row.content);

        EXPECT_EQ (describe (fx::loadUISettings()), row.expected);
    }
}

TEST_F (SettingsFileTest, FirstWriteIsTheExactDocumentWithCrLfLineEnds)
{
    EXPECT_FALSE (uiSettingsFile().getParentDirectory().exists() && uiSettingsFile().exists());
    fx::saveUISettings (UISettings {});

    juce::MemoryBlock bytes;
    ASSERT_TRUE (uiSettingsFile().loadFileAsData (bytes));
    const auto text = bytes.toString();
    // The XML declaration takes 38 bytes, the two line ends after it 4, the element 77 and the
    // final line end 2, which makes 121.
    EXPECT_EQ ((int) bytes.getSize(), 121);
    EXPECT_EQ (text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                     "<VelmoraFXUISettings compact=\"1\" tips=\"1\" spectralCloud=\"1\" labelsAside=\"0\"/>\r\n");
}

TEST_F (SettingsFileTest, WrittenSettingsReadBackAndReplaceThePreviousFile)
{
    for (const auto& s : { UISettings { false, true, false, true }, UISettings { true, false, true, false },
                           UISettings { false, false, false, false } })
    {
        fx::saveUISettings (s);
        EXPECT_EQ (describe (fx::loadUISettings()), describe (s));
    }

    // The loop's last settings were all off, so a compact of 0 shows that the final save replaced
    // the earlier ones.
    const auto xml = juce::parseXML (uiSettingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VelmoraFXUISettings"));
    EXPECT_EQ (xml->getNumAttributes(), 4);
    EXPECT_EQ (xml->getStringAttribute ("compact"), "0");
    EXPECT_EQ (xml->getNumChildElements(), 0);
    // Only the settings file itself is left: the temporary file was moved over it.
    EXPECT_EQ (uiSettingsFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (SettingsFileTest, AFolderInThePlaceOfTheFileIsLeftAlone)
{
    ASSERT_TRUE (uiSettingsFile().createDirectory());
    fx::saveUISettings (UISettings { false, false, false, true });   // leaves it, quietly
    EXPECT_TRUE (uiSettingsFile().isDirectory());
    // Defaults again, because a folder can't be read as settings and the values just passed to the
    // save were stored nowhere.
    EXPECT_EQ (describe (fx::loadUISettings()), "compact tips cloud over");
}

TEST_F (SettingsFileTest, HostileFilesGiveTheDefaultsWithoutAHangAndAreNeverWrittenOver)
{
    // Each would make the framework's file parser hang, read another file or overflow its stack.
    std::string nested, deeper;
    // The tags are never closed, so the nesting only grows. At 3 bytes each this makes 60000
    // bytes, and 150000 for the deeper text, so one row tests depth and the other size.
    for (int i = 0; i < 20000; ++i)
        nested += "<a>";
    for (int i = 0; i < 50000; ++i)
        deeper += "<a>";
    // This file will hold a 0. If the entity were expanded, compact would read as off and the
    // description would start with full.
    const auto secret = uiSettingsFile().getSiblingFile ("secret.txt");
    // Every row sets compact to 0 or tries to, the opposite of the default, so a file that was
    // accepted after all can't pass unnoticed.
    const std::pair<const char*, std::string> rows[] {
        { "an external DTD", "<!DOCTYPE x SYSTEM \"/dev/zero\"><VelmoraFXUISettings compact=\"0\"/>" },
        { "an entity read from another file", "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + secret.getFullPathName().toStdString()
                                              + "\">]><VelmoraFXUISettings compact=\"&e;\"/>" },
        { "twenty thousand levels", "<VelmoraFXUISettings compact=\"0\">" + nested },
        { "fifty thousand levels, past the size cap", "<VelmoraFXUISettings compact=\"0\">" + deeper },
        { "not UTF-8", "<VelmoraFXUISettings compact=\"0\" x=\"\xc0\x80\"/>" },
    };
    for (const auto& [what, text] : rows)
    {
        SCOPED_TRACE (what);
        clear();
        ASSERT_TRUE (uiSettingsFile().getParentDirectory().createDirectory());
        // Raw bytes are written instead of going through the text helper, because the last row
        // holds a sequence that isn't valid UTF-8 and must reach the disk unchanged.
        ASSERT_TRUE (uiSettingsFile().replaceWithData (text.data(), text.size()));   // the bytes as they are
        ASSERT_TRUE (secret.replaceWithText ("0"));
        EXPECT_EQ (describe (fx::loadUISettings()), "compact tips cloud over");
    }

    // A FIFO passes the framework's file test; opening it for reading would block for good.
    clear();
    ASSERT_TRUE (uiSettingsFile().getParentDirectory().createDirectory());
    // Creating a FIFO fails if the name is taken, which is why the last row's file is cleared
    // first.
    ASSERT_EQ (::mkfifo (uiSettingsFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (describe (fx::loadUISettings()), "compact tips cloud over");
    fx::saveUISettings (UISettings { false, false, false, true });
    // The entry must still be something other than a regular file after the save: replacing it
    // would remove what someone else had put there.
    EXPECT_EQ (fx::entryKindOf (uiSettingsFile()), fx::EntryKind::other);

    clear();
    // A link to a device that never reports its end: reading until the end would go on for ever,
    // so loading has to give up on it and return the defaults.
    ASSERT_EQ (::symlink ("/dev/zero", uiSettingsFile().getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (describe (fx::loadUISettings()), "compact tips cloud over");
    clear();

    // An interrupted write leaves only a hidden temporary, which is no settings file.
    fx::saveUISettings (UISettings { false, true, true, false });
    // The secret file is allowed in the listing because the rows above wrote it and clearing
    // removes only the settings file. Any other name would be a leftover of the save.
    for (const auto& file : fx::listEntries (uiSettingsFile().getParentDirectory(), fx::regularFiles, true))
        EXPECT_TRUE (file.getFileName() == "UISettings.xml" || file.getFileName() == "secret.txt") << file.getFileName();
}
