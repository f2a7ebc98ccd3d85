#include "editor/UISettings.h"
#include "state/DataFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
    struct SettingsFileTest : ::testing::Test
    {
        void SetUp() override { clear(); }
        void TearDown() override { clear(); }

        static void clear() { uiSettingsFile().deleteRecursively(); }

        static void write (const char* text)
        {
            const auto file = uiSettingsFile();
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        }
    };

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
    EXPECT_EQ (describe (fx::loadUISettings()), "compact tips cloud over");
}
