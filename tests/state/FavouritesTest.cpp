#include "support/PresetLibraryFixture.h"

#include <gtest/gtest.h>

namespace
{
    using FavouritesTest = PresetLibraryFixture;

    juce::String listed (const FXPresetManager& manager)
    {
        juce::StringArray entries;
        for (const auto& entry : manager.getFavourites())
            entries.add (entry.category + ":" + entry.preset);
        return entries.joinIntoString ("|");
    }

    juce::String entriesInFile (const juce::File& file)
    {
        const auto xml = juce::parseXML (file);
        if (xml == nullptr)
            return "unreadable";
        juce::StringArray entries;
        for (const auto* child : xml->getChildIterator())
            entries.add (child->getStringAttribute ("category") + ":" + child->getStringAttribute ("preset"));
        return entries.joinIntoString ("|");
    }
}

TEST_F (FavouritesTest, ChangesAreWrittenAtOnceAndOnlyWhenTheListChanges)
{
    const auto file = manager.favouritesFile();
    EXPECT_EQ (file, root.getChildFile ("Favourites.xml"));

    manager.addFavourite ("User presets", "Pad");
    manager.addFavourite ("Factory", "Bell");
    manager.addFavourite ("", "Empty");
    manager.addFavourite ("Factory", "");

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Favourites");
    ASSERT_EQ (xml->getNumChildElements(), 2);
    const auto* first = xml->getChildElement (0);
    EXPECT_EQ (first->getTagName(), "Favourite");
    ASSERT_EQ (first->getNumAttributes(), 2);
    EXPECT_EQ (first->getAttributeName (0), "category");
    EXPECT_EQ (first->getAttributeName (1), "preset");
    EXPECT_EQ (entriesInFile (file), "User presets:Pad|Factory:Bell");
    EXPECT_TRUE (manager.isFavourite ("Factory", "Bell"));
    EXPECT_FALSE (manager.isFavourite ("factory", "Bell"));

    // A pair already there, or one that is not there, writes nothing.
    ASSERT_TRUE (file.deleteFile());
    manager.addFavourite ("Factory", "Bell");
    manager.removeFavourite ("Factory", "Nothing");
    EXPECT_FALSE (file.exists());

    manager.removeFavourite ("User presets", "Pad");
    EXPECT_EQ (entriesInFile (file), "Factory:Bell");
    manager.removeFavourite ("Factory", "Bell");
    EXPECT_EQ (entriesInFile (file), "");
    EXPECT_TRUE (juce::parseXML (file)->hasTagName ("Favourites"));
}

TEST_F (FavouritesTest, ReadingDropsDuplicatesEmptyEntriesAndNamesOutsideTheLibrary)
{
    const auto file = manager.favouritesFile();
    const juce::String content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<FAVOURITES>\n"
        "  <Favourite category=\"User presets\" preset=\"Pad\"/>\n"
        "  <Favourite category=\"User presets\" preset=\"Pad\"/>\n"
        "  <favourite preset=\"Bell\" category=\"Factory\" extra=\"1\"/>\n"
        "  <Favourite category=\"User presets\"/>\n"
        "  <Favourite category=\"\" preset=\"Lost\"/>\n"
        "  <Something category=\"Factory\" preset=\"Other\"/>\n"
        "  <Favourite category=\"User presets\" preset=\"../../../etc/passwd\"/>\n"
        "  <Favourite category=\"User presets\" preset=\"/tmp/abs\"/>\n"
        "  <Favourite category=\"User presets\" preset=\"sub/name\"/>\n"
        "  <Favourite category=\"..\" preset=\"Pad\"/>\n"
        "  <Favourite category=\"User / ../..\" preset=\"Pad\"/>\n"
        "  <Favourite category=\"/etc\" preset=\"Pad\"/>\n"
        "  <Favourite category=\"User / Pads\" preset=\"Warm\"/>\n"
        "</FAVOURITES>\n";
    ASSERT_TRUE (file.replaceWithText (content));
    const auto written = file.loadFileAsString();

    manager.loadFavourites();
    EXPECT_EQ (listed (manager), "User presets:Pad|Factory:Bell|User / Pads:Warm");
    EXPECT_EQ (file.loadFileAsString(), written) << "reading never rewrites the file";

    struct Row { const char* what; juce::String text; };
    const Row rows[] { { "foreign root", "<Other><Favourite category=\"User presets\" preset=\"Pad\"/></Other>" },
                       { "not XML", "Favourites, but not as XML" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ASSERT_TRUE (file.replaceWithText (row.text));
        manager.loadFavourites();
        EXPECT_EQ (listed (manager), "");
    }

    file.deleteFile();
    file.createDirectory();
    manager.loadFavourites();
    EXPECT_EQ (listed (manager), "");
}

TEST_F (FavouritesTest, OpeningSelectsTheCategoryAndForgetsAFavouriteWhoseFileHasGone)
{
    const auto factory = root.getChildFile ("Factory");
    writePresetWithShimmer (factory, "Bell", 90.0f);
    writePreset (userFolder, "Gone");
    manager.addFavourite ("Factory", "Bell");
    manager.addFavourite ("User presets", "Gone");
    manager.addFavourite ("Vanished", "Pad");

    ASSERT_TRUE (manager.openFavourite (manager.getFavourites().getReference (0)));
    EXPECT_EQ (manager.selectedCategoryName(), "Factory");
    EXPECT_EQ (manager.presetName(), "Bell");
    EXPECT_NEAR (get ("reverbShimmer"), 90.0f, 1.0e-4f);

    userFolder.getChildFile ("Gone.preset").deleteFile();
    EXPECT_FALSE (manager.openFavourite (manager.getFavourites().getReference (1)));
    EXPECT_FALSE (manager.openFavourite ({ "Vanished", "Pad" }));
    EXPECT_EQ (listed (manager), "Factory:Bell");
    EXPECT_EQ (entriesInFile (manager.favouritesFile()), "Factory:Bell");
    EXPECT_EQ (manager.presetName(), "Bell");
    EXPECT_EQ (manager.selectedCategoryName(), "Factory");
}

TEST_F (FavouritesTest, FavouritesFollowRenamedCategoriesAndMovedPresets)
{
    manager.createUserCategory ("Pads");
    manager.createUserCategory ("Keys");
    for (const auto* name : { "Warm", "Soft" })
        writePreset (userFolder.getChildFile ("Pads"), name);
    manager.addFavourite ("User / Pads", "Warm");
    manager.addFavourite ("User / Pads", "Soft");
    manager.addFavourite ("Factory", "Warm");

    ASSERT_TRUE (manager.renameUserCategory (manager.categoryNames().indexOf ("User / Pads"), "Strings"));
    EXPECT_EQ (entriesInFile (manager.favouritesFile()), "User / Strings:Warm|User / Strings:Soft|Factory:Warm");

    manager.selectCategory ("User / Strings");
    ASSERT_TRUE (manager.movePresetToCategory ("Soft", manager.categoryNames().indexOf ("User / Keys")));
    EXPECT_EQ (entriesInFile (manager.favouritesFile()), "User / Strings:Warm|User / Keys:Soft|Factory:Warm");

    ASSERT_TRUE (manager.renamePreset ("Warm", "Warmer"));
    EXPECT_EQ (listed (manager), "User / Strings:Warmer|User / Keys:Soft|Factory:Warm");

    // Another presets root brings its own list.
    const auto otherRoot = home.folder.getChildFile ("Elsewhere");
    manager.setPresetsRoot (otherRoot);
    EXPECT_TRUE (otherRoot.getChildFile ("User presets").isDirectory());
    EXPECT_EQ (listed (manager), "");
    manager.setPresetsRoot (root);
    EXPECT_EQ (listed (manager), "User / Strings:Warmer|User / Keys:Soft|Factory:Warm");
}
