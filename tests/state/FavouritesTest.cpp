/*
 * Checks the manager's favourites through its public calls and through the XML file that stores
 * them. The tests set up preset files, favourites or raw XML, act on the manager, then compare the
 * list in memory with the entries parsed back from disk. Both are flattened to "category:preset"
 * pairs joined by "|", so one literal pins content and order together. Steps inside a test build
 * on the list left by the earlier ones, so they can't be reordered freely.
 */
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

    // Parses the file afresh instead of asking the manager, so it shows what was really saved. A
    // missing or malformed file gives "unreadable", which stays distinct from a valid root without
    // children, which gives "".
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
    // Half-empty pairs must be refused; the count of two child elements below proves that neither
    // was stored.
    manager.addFavourite ("", "Empty");
    manager.addFavourite ("Factory", "");

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Taking out each CRLF pair first leaves a '\n' only where a line ended in a bare LF, so this
    // holds the whole file to CRLF.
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
    // Matching is case sensitive: "factory" is not "Factory".
    EXPECT_FALSE (manager.isFavourite ("factory", "Bell"));

    // A pair already there, or one that is not there, writes nothing.
    ASSERT_TRUE (file.deleteFile());
    manager.addFavourite ("Factory", "Bell");
    manager.removeFavourite ("Factory", "Nothing");
    // With the file deleted beforehand, a save would have brought it back, so its absence shows
    // that neither call wrote.
    EXPECT_FALSE (file.exists());

    manager.removeFavourite ("User presets", "Pad");
    EXPECT_EQ (entriesInFile (file), "Factory:Bell");
    manager.removeFavourite ("Factory", "Bell");
    // Removing the last favourite still saves a file: a root without children, hence "" and not
    // "unreadable".
    EXPECT_EQ (entriesInFile (file), "");
    EXPECT_TRUE (juce::parseXML (file)->hasTagName ("Favourites"));
}

TEST_F (FavouritesTest, ReadingDropsDuplicatesEmptyEntriesAndNamesOutsideTheLibrary)
{
    const auto file = manager.favouritesFile();
    // Three of the 13 children survive. Tag case, attribute order and extra attributes don't
    // matter, so the lower-case Bell entry counts. Repeats, missing or empty values, other tags
    // and names that work as paths are dropped. The slash in "User / Pads" is allowed because it
    // belongs to the prefix of a user category.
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
    // Read back instead of reusing content, because replaceWithText can change the line endings on
    // the way to disk.
    const auto written = file.loadFileAsString();

    manager.loadFavourites();
    EXPECT_EQ (listed (manager), "User presets:Pad|Factory:Bell|User / Pads:Warm");
    EXPECT_EQ (file.loadFileAsString(), written) << "reading never rewrites the file";

    // What the reader of outside XML refuses reads as a malformed file does.
    const juce::String onePad { "<Favourite category=\"User presets\" preset=\"Pad\"/>" };
    struct Row { const char* what; juce::String text; };
    // Apart from the plain text, each row contains a valid Pad entry, so an empty list means the
    // whole file was refused. The first row starts with three favourites loaded, which shows that
    // a refused file also clears the list in memory.
    const Row rows[] { { "foreign root", "<Other>" + onePad + "</Other>" },
                       { "not XML", "Favourites, but not as XML" },
                       { "a DOCTYPE", "<!DOCTYPE Favourites>\n<Favourites>" + onePad + "</Favourites>" },
                       { "nested too deep", "<Favourites>" + onePad + juce::String::repeatedString ("<x>", 40)
                                                + juce::String::repeatedString ("</x>", 40) + "</Favourites>" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ASSERT_TRUE (file.replaceWithText (row.text));
        manager.loadFavourites();
        EXPECT_EQ (listed (manager), "");
    }

    file.deleteFile();
    {
        // Opening a FIFO for reading can block until a writer appears, so loading has to recognise
        // it without opening it. The braces end the feeder's life before the path is reused for a
        // directory.
        const FifoFeeder fifo (file, ("<Favourites>" + onePad + "</Favourites>").toStdString());
        ASSERT_TRUE (fifo.isMade());
        manager.loadFavourites();
        EXPECT_EQ (listed (manager), "");
        EXPECT_FALSE (fifo.wasOpened()) << "a FIFO in the file's place is never opened";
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

    // Bell was saved with a shimmer of 90, so reading 90 back shows that the preset reached the
    // parameters and not just the name.
    ASSERT_TRUE (manager.openFavourite (manager.getFavourites().getReference (0)));
    EXPECT_EQ (manager.selectedCategoryName(), "Factory");
    EXPECT_EQ (manager.presetName(), "Bell");
    EXPECT_NEAR (get ("reverbShimmer"), 90.0f, 1.0e-4f);

    userFolder.getChildFile ("Gone.preset").deleteFile();
    EXPECT_FALSE (manager.openFavourite (manager.getFavourites().getReference (1)));
    // Passed as a pair, not by index: dropping Gone has just moved Vanished from index 2 to 1.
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
    // A category created as "Pads" has a folder of that name but is listed, looked up and stored
    // as "User / Pads".
    manager.addFavourite ("User / Pads", "Warm");
    manager.addFavourite ("User / Pads", "Soft");
    // Shares its preset name with a user favourite, to show that renames and moves match on the
    // category as well.
    manager.addFavourite ("Factory", "Warm");

    ASSERT_TRUE (manager.renameUserCategory (manager.categoryNames().indexOf ("User / Pads"), "Strings"));
    EXPECT_EQ (entriesInFile (manager.favouritesFile()), "User / Strings:Warm|User / Strings:Soft|Factory:Warm");

    // The move and the rename below name only the preset, so the category selected here decides
    // which Warm or Soft is meant.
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

// Adding and loading must apply the same rules, or a favourite accepted now would vanish at the
// next load.
TEST_F (FavouritesTest, WhatCanBeAddedIsWhatComesBackFromTheFile)
{
    // Names copied in by the user, which the bar would never let one type: listed and loadable.
    writePresetWithShimmer (root.getChildFile ("Pads, Vol 1"), "Warm", 80.0f);
    writePresetWithShimmer (userFolder, "Pad #2", 60.0f);

    struct Row { const char* category; const char* preset; bool kept; };
    // A leading "~" is an ordinary character, while a slash within a name, ".." and a bare "User /
    // " prefix are refused. No file is written here for "~kept", so adding doesn't depend on one.
    const Row rows[] {
        { "Pads, Vol 1", "Warm", true },   { "User presets", "Pad #2", true }, { "User / ~pads", "~kept", true },
        { "User presets", "a/b", false },  { "..", "Pad", false },             { "User / ", "Pad", false },
        { "User / a/b", "Pad", false },    { "Factory", "", false },
    };
    juce::StringArray kept;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.category) + ":" + row.preset);
        manager.addFavourite (row.category, row.preset);
        EXPECT_EQ (manager.isFavourite (row.category, row.preset), row.kept);
        if (row.kept)
            kept.add (juce::String (row.category) + ":" + row.preset);
    }
    EXPECT_EQ (entriesInFile (manager.favouritesFile()), kept.joinIntoString ("|"));

    // Replaces the list with what the file holds, making the next check a full round trip.
    manager.loadFavourites();
    EXPECT_EQ (listed (manager), kept.joinIntoString ("|"));

    ASSERT_TRUE (manager.openFavourite ({ "Pads, Vol 1", "Warm" }));
    EXPECT_NEAR (get ("reverbShimmer"), 80.0f, 1.0e-4f);
    ASSERT_TRUE (manager.openFavourite ({ "User presets", "Pad #2" }));
    EXPECT_NEAR (get ("reverbShimmer"), 60.0f, 1.0e-4f);
}

TEST_F (FavouritesTest, AFavouriteThatDoesNotLoadStaysAndLeavesTheSelectionAlone)
{
    writePresetWithShimmer (userFolder, "Keep", 40.0f);
    ASSERT_TRUE (manager.createUserCategory ("Pads"));
    ASSERT_TRUE (manager.loadPreset ("Keep"));
    // Moves the parameter off the saved 40, so a failed open that reloaded Keep would show up as
    // 40 instead of 45.
    set ("reverbShimmer", 45.0f);

    struct Row { const char* preset; const char* content; };
    // Three files that exist but can't load: broken XML, no content, and well-formed XML with a
    // foreign root.
    const Row rows[] { { "Corrupt", "<VelmoraFX <<" }, { "Empty", "" },
                       { "Foreign", "<?xml version=\"1.0\"?>\r\n<OtherPlugin presetName=\"x\"/>" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.preset);
        ASSERT_TRUE (userFolder.getChildFile ("Pads").getChildFile (juce::String (row.preset) + ".preset").replaceWithText (row.content));
        manager.addFavourite ("User / Pads", row.preset);

        // The favourite lies outside the selected category, so a failed load must not leave the
        // selection on "User / Pads".
        EXPECT_FALSE (manager.openFavourite ({ "User / Pads", row.preset }));
        EXPECT_EQ (manager.selectedCategoryName(), "User presets");
        EXPECT_EQ (manager.presetName(), "Keep");
        EXPECT_TRUE (manager.isPresetInSelectedCategory());
        EXPECT_NEAR (get ("reverbShimmer"), 45.0f, 1.0e-4f);
        // Only a missing file costs a favourite its place; one that is present but unreadable
        // keeps it.
        EXPECT_TRUE (manager.isFavourite ("User / Pads", row.preset)) << "its file is there";
    }
}
