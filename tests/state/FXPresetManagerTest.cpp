/*
 * Drives the preset manager against real folders and checks its answers together with what ends up
 * on disk. A test usually writes presets or category folders, selects a category, calls the
 * manager, and then looks at the files, the loaded preset's name, the favourites and the undo
 * stack. The selected category is the one being browsed, while the current category belongs to the
 * loaded preset; they can differ, and renames, moves and deletions have to keep both right. The
 * later tests feed in names and files from outside, such as leading tildes, bytes that are not
 * UTF-8, document type declarations and a FIFO. The processor, the manager and the folders come
 * from the fixture.
 */
#include "support/PresetLibraryFixture.h"

#include "common/OutsideXml.h"
#include "state/DataFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    using FXPresetManagerTest = PresetLibraryFixture;

    // Switches that a preset file must not contain. Adding a parameter to this group means listing
    // it here; adding one outside it raises the number of stored parameters checked below.
    const char* const liveSwitchIds[] = { "freeze", "freeze2", "freeze3", "freeze4", "orbit",
                                          "mute1", "mute2", "mute3", "mute4",
                                          "solo1", "solo2", "solo3", "solo4", "orbitPause" };

    // The host receives the state as XML in a binary wrapper, which getXmlFromBinary removes. It
    // returns null when the data has no such wrapper, so callers check the result before using it.
    std::unique_ptr<juce::XmlElement> hostStateXml (VelmoraFXProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }
}

TEST_F (FXPresetManagerTest, ANewInstanceMakesOnlyUserPresetsUnderTheDocumentsFolder)
{
    const auto dataFolder = home.folder.getChildFile ("Documents/Tarnwick/Velmora FX");
    EXPECT_EQ (fx::dataFolder(), dataFolder);
    EXPECT_EQ (root, dataFolder.getChildFile ("Presets"));
    EXPECT_TRUE (userFolder.isDirectory());
    // The favourites file is not there at the start; the manager writes it once a favourite is
    // added.
    EXPECT_FALSE (root.getChildFile ("Favourites.xml").exists());
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets");
    EXPECT_EQ (manager.selectedCategoryName(), "User presets");

    // The host and the VST3 contract see the sound's name; the host state names the category.
    EXPECT_EQ (processor->getProgramName (0), "Init");
    const auto state = hostStateXml (*processor);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("presetCategory"), "User presets");
}

TEST_F (FXPresetManagerTest, CategoriesListUserFoldersFirstThenFactoryFoldersIgnoringLetterCase)
{
    // Each path tests one listing rule: names that start with a dot are skipped, folders inside a
    // user subfolder are not listed, and root folders spelled like "User presets" in other letter
    // case are not taken for factory categories. "m" sorts before "Z" only when letter case is
    // ignored.
    for (const auto* path : { "User presets/b", "User presets/A", "User presets/.hidden", "User presets/A/deeper",
                              "Z", "m", ".hidden", "USER PRESETS", "user presets" })
        root.getChildFile (path).createDirectory();
    root.getChildFile ("loose.preset").replaceWithText ("not a category");

    const auto list = manager.listCategories();
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets|User / A|User / b|m|Z");
    ASSERT_EQ (list.size(), 5);

    struct Row { int index; bool user, subfolder; const char* kind; juce::File folder; };
    const Row rows[] { { 0, true, false, "USER", userFolder },
                       { 1, true, true, "USER", userFolder.getChildFile ("A") },
                       { 3, false, false, "FACTORY", root.getChildFile ("m") } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.index);
        EXPECT_EQ (list[row.index].isUser, row.user);
        EXPECT_EQ (list[row.index].isUserSubfolder, row.subfolder);
        EXPECT_EQ (list[row.index].kind, row.kind);
        EXPECT_EQ (list[row.index].folder, row.folder);
        EXPECT_EQ (manager.isUserCategory (row.index), row.user);
        EXPECT_EQ (manager.isUserSubcategory (row.index), row.subfolder);
    }

    // An index past the list still gives a usable folder, User presets, although isUserCategory
    // says false for an invalid index. Code that writes therefore can't rely on the folder alone
    // to know that the index is valid.
    EXPECT_EQ (manager.categoryFolder (17), userFolder);
    EXPECT_FALSE (manager.isUserCategory (-1));

    manager.selectCategory ("Z");
    EXPECT_EQ (manager.getSelectedCategory(), 4);
    // A name or index that matches nothing leaves the selection where it was, at 4.
    manager.selectCategory ("z");   // display names match exactly
    EXPECT_EQ (manager.getSelectedCategory(), 4);
    manager.selectCategoryIndex (42);
    EXPECT_EQ (manager.getSelectedCategory(), 4);
}

TEST_F (FXPresetManagerTest, PresetListMatchesTheExtensionAsWrittenAndSortsIgnoringCase)
{
    writePreset (userFolder, "beta");
    writePreset (userFolder, "Alpha");
    writePreset (userFolder, ".hidden");
    writePreset (userFolder, "with.dots");
    userFolder.getChildFile ("Shout.PRESET").replaceWithText ("<VelmoraFX/>");
    userFolder.getChildFile ("notes.txt").replaceWithText ("x");
    userFolder.getChildFile ("Folder.preset").createDirectory();

    // Unlike category folders, a preset whose name starts with a dot is listed. Only the last
    // extension is removed, so "with.dots" stays whole; the upper-case extension and the folder
    // named like a preset are left out.
    EXPECT_EQ (manager.listPresets().joinIntoString ("|"), ".hidden|Alpha|beta|with.dots");
}

TEST_F (FXPresetManagerTest, ASavedPresetIsTheSoundAloneAndLoadsBackToIt)
{
    // One sound parameter, two live switches and one session setting are changed, so the saved
    // file shows which kinds it keeps.
    set ("reverbShimmer", 80.0f);
    set ("freeze2", 1.0f);
    set ("mute3", 1.0f);
    processor->inputMode = 3;
    ASSERT_TRUE (manager.savePreset ("Pad"));

    const auto file = userFolder.getChildFile ("Pad.preset");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    // Each line end has to be the pair CR LF. On a match the index skips the LF as well, so a lone
    // LF or a lone CR fails.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r')
        {
            ASSERT_TRUE (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') << "lone line end at " << i;
            ++i;
        }

    const auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraFX");
    ASSERT_GE (xml->getNumAttributes(), 2);
    // The order of the attributes is part of the check: the name comes first and the division
    // table second.
    EXPECT_EQ (xml->getAttributeName (0), "presetName");
    EXPECT_EQ (xml->getAttributeValue (0), "Pad");
    EXPECT_EQ (xml->getAttributeName (1), "lfoDivisionTable");
    EXPECT_EQ (xml->getNumAttributes(), 2) << "no session attributes";
    EXPECT_EQ (xml->getChildByName ("MidiLearn"), nullptr);
    int params = 0;
    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        for (const auto* id : liveSwitchIds)
            EXPECT_NE (param->getStringAttribute ("id"), id);
    }
    EXPECT_EQ (params, 471);

    // Saving also makes the new file the loaded preset, unedited, even though no load was called.
    EXPECT_EQ (manager.presetName(), "Pad");
    EXPECT_EQ (manager.currentCategory(), "User presets");
    EXPECT_FALSE (manager.isPresetEdited());
    EXPECT_EQ (processor->getProgramName (0), "Pad");

    set ("reverbShimmer", 10.0f);
    // The star marks an edited sound in the name that the host sees; loading the preset again
    // removes it.
    EXPECT_EQ (processor->getProgramName (0), "Pad*");
    ASSERT_TRUE (manager.loadPreset ("Pad"));
    EXPECT_NEAR (get ("reverbShimmer"), 80.0f, 1.0e-4f);
    EXPECT_FALSE (manager.isPresetEdited());

    // Saving again under that name replaces the file.
    set ("reverbShimmer", 20.0f);
    ASSERT_TRUE (manager.savePreset ("Pad"));
    set ("reverbShimmer", 50.0f);
    ASSERT_TRUE (manager.loadPreset ("Pad"));
    EXPECT_NEAR (get ("reverbShimmer"), 20.0f, 1.0e-4f);
    EXPECT_EQ (userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

TEST_F (FXPresetManagerTest, SavingRefusesFactoryCategoriesEmptyNamesAndUnwritableFiles)
{
    root.getChildFile ("Factory").createDirectory();
    manager.selectCategory ("Factory");
    EXPECT_FALSE (manager.savePreset ("Pad"));
    EXPECT_FALSE (root.getChildFile ("Factory/Pad.preset").exists());

    manager.selectCategory ("User presets");
    EXPECT_FALSE (manager.savePreset (""));
    // If the name were followed as a path, it would lead out of the user folder to Escaped.preset
    // in the root, which is the place checked next.
    EXPECT_FALSE (manager.savePreset ("../Escaped"));
    EXPECT_FALSE (root.getChildFile ("Escaped.preset").exists());

    ASSERT_TRUE (manager.savePreset ("Kept"));
    userFolder.getChildFile ("Blocked.preset").createDirectory();   // a folder in the file's place
    // The file inside keeps the folder from being removed by a plain delete to make room for the
    // preset.
    userFolder.getChildFile ("Blocked.preset/inside").replaceWithText ("x");
    EXPECT_FALSE (manager.savePreset ("Blocked"));
    // A failed save leaves the previously loaded preset's name in place.
    EXPECT_EQ (manager.presetName(), "Kept");
    EXPECT_TRUE (userFolder.getChildFile ("Blocked.preset").isDirectory());
}

TEST_F (FXPresetManagerTest, LoadingRefusesWhatIsNoPresetOfThisEffect)
{
    writePreset (userFolder, "Good");
    ASSERT_TRUE (manager.loadPreset ("Good"));
    const auto undoEntries = manager.getUndoStack().size();
    // An unsaved edit is left in place so that a refused load which had changed the sound, even
    // partly, would show as a value other than 70.
    set ("reverbShimmer", 70.0f);

    userFolder.getChildFile ("Foreign.preset").replaceWithText ("<?xml version=\"1.0\"?>\r\n<OtherPlugin presetName=\"x\"/>");
    userFolder.getChildFile ("Broken.preset").replaceWithText ("<VelmoraFX <<");
    userFolder.getChildFile ("Lower.preset").replaceWithText ("<velmorafx/>");
    // This one is a valid preset lying one level up, so "../Outside" would load if the name were
    // followed as a path.
    root.getChildFile ("Outside.preset").replaceWithText ("<VelmoraFX/>");

    for (const auto* name : { "Foreign", "Broken", "Missing", "", "../Outside" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (manager.loadPreset (name));
        EXPECT_EQ (manager.presetName(), "Good");
        EXPECT_EQ (manager.getUndoStack().size(), undoEntries);
        EXPECT_NEAR (get ("reverbShimmer"), 70.0f, 1.0e-4f);
    }

    EXPECT_TRUE (manager.loadPreset ("Lower")) << "the root tag's letter case does not matter";
    EXPECT_EQ (manager.presetName(), "Lower");
}

TEST_F (FXPresetManagerTest, RenamingMovesTheFileAndNeverReplacesAnotherPreset)
{
    writePresetWithShimmer (userFolder, "Foo", 11.0f);
    writePresetWithShimmer (userFolder, "foo", 22.0f);
    writePresetWithShimmer (userFolder, "Other", 33.0f);
    ASSERT_TRUE (manager.loadPreset ("Foo"));
    // The favourite is stored by category and name, so the rename below has to update it as well.
    manager.addFavourite ("User presets", "Foo");

    // Reads the value from the file itself and not through the manager, so it shows which preset's
    // content is under which name. -1 means that the parameter was not found and matches none of
    // the values written above.
    const auto shimmerIn = [this] (const char* name)
    {
        const auto xml = juce::parseXML (userFolder.getChildFile (juce::String (name) + ".preset"));
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "reverbShimmer")
                return (float) param->getDoubleAttribute ("value");
        return -1.0f;
    };

    // "foo" is another file on this file system: a case-only rename must not delete it.
    EXPECT_FALSE (manager.renamePreset ("Foo", "foo"));
    EXPECT_FALSE (manager.renamePreset ("Foo", "Other"));
    EXPECT_NEAR (shimmerIn ("Foo"), 11.0f, 1.0e-4f);
    EXPECT_NEAR (shimmerIn ("foo"), 22.0f, 1.0e-4f);
    EXPECT_NEAR (shimmerIn ("Other"), 33.0f, 1.0e-4f);

    // The refused pairs are an unchanged name, an empty name on either side, a source that does
    // not exist and a new name with a folder separator.
    for (const auto& [from, to] : { std::pair<const char*, const char*> { "Foo", "Foo" }, { "", "X" }, { "Foo", "" },
                                    { "Missing", "X" }, { "Foo", "a/b" } })
        EXPECT_FALSE (manager.renamePreset (from, to)) << from << " -> " << to;

    ASSERT_TRUE (manager.renamePreset ("Foo", "Bright"));
    EXPECT_FALSE (userFolder.getChildFile ("Foo.preset").exists());
    EXPECT_NEAR (shimmerIn ("Bright"), 11.0f, 1.0e-4f);
    // The renamed file was the loaded preset, so the loaded name follows it, and the sound does
    // not count as edited because of that.
    EXPECT_EQ (manager.presetName(), "Bright");
    EXPECT_FALSE (manager.isPresetEdited());
    EXPECT_TRUE (manager.isFavourite ("User presets", "Bright"));
    EXPECT_FALSE (manager.isFavourite ("User presets", "Foo"));

    // A case-only rename where no other file has that name; an edited preset stays edited.
    set ("reverbShimmer", 90.0f);
    ASSERT_TRUE (manager.renamePreset ("Bright", "BRIGHT"));
    EXPECT_TRUE (userFolder.getChildFile ("BRIGHT.preset").existsAsFile());
    EXPECT_FALSE (userFolder.getChildFile ("Bright.preset").existsAsFile());
    EXPECT_EQ (manager.presetName(), "BRIGHT");
    EXPECT_TRUE (manager.isPresetEdited());

    root.getChildFile ("Factory").createDirectory();
    writePreset (root.getChildFile ("Factory"), "Fixed");
    manager.selectCategory ("Factory");
    EXPECT_FALSE (manager.renamePreset ("Fixed", "Changed"));
    EXPECT_TRUE (root.getChildFile ("Factory/Fixed.preset").existsAsFile());
}

TEST_F (FXPresetManagerTest, MovingAndDeletingFollowTheLoadedPresetOnly)
{
    manager.createUserCategory ("Pads");
    root.getChildFile ("Factory").createDirectory();
    writePreset (userFolder, "Warm");
    writePreset (userFolder, "Cold");
    // A second "Cold" in the target folder sets up the clash that the move below has to refuse.
    writePreset (userFolder.getChildFile ("Pads"), "Cold");
    // Category indices are positions in a sorted list and shift when folders come or go, so the
    // index is looked up by name.
    const int pads = categoryIndex ("User / Pads");
    ASSERT_TRUE (manager.loadPreset ("Warm"));

    EXPECT_FALSE (manager.movePresetToCategory ("Warm", categoryIndex ("Factory")));
    // Index 0 is User presets, which is selected at this point, so the preset would be moved onto
    // itself.
    EXPECT_FALSE (manager.movePresetToCategory ("Warm", 0)) << "the selected category itself";
    EXPECT_FALSE (manager.movePresetToCategory ("Cold", pads)) << "the target exists";
    EXPECT_FALSE (manager.movePresetToCategory ("Warm", 99));
    EXPECT_FALSE (manager.movePresetToCategory ("Missing", pads));

    ASSERT_TRUE (manager.movePresetToCategory ("Warm", pads));
    EXPECT_TRUE (userFolder.getChildFile ("Pads/Warm.preset").existsAsFile());
    EXPECT_FALSE (userFolder.getChildFile ("Warm.preset").exists());
    // After a move the manager selects the target category, and the loaded preset's category
    // changes with it.
    EXPECT_EQ (manager.selectedCategoryName(), "User / Pads");
    EXPECT_EQ (manager.currentCategory(), "User / Pads");
    EXPECT_TRUE (manager.isPresetInSelectedCategory());

    // Deleting a preset of the same name elsewhere keeps the name; deleting the loaded one clears it.
    manager.selectCategory ("User presets");
    // The loaded "Warm" is now in Pads, so this new file shares only its name. Deleting it must
    // not clear the loaded name, which the manager can get right only by comparing the category
    // too.
    writePreset (userFolder, "Warm");
    manager.deletePreset ("Warm");
    EXPECT_FALSE (userFolder.getChildFile ("Warm.preset").exists());
    EXPECT_EQ (manager.presetName(), "Warm");
    manager.selectCategory ("User / Pads");
    manager.deletePreset ("Warm");
    EXPECT_FALSE (userFolder.getChildFile ("Pads/Warm.preset").exists());
    EXPECT_EQ (manager.presetName(), "");

    writePreset (root.getChildFile ("Factory"), "Fixed");
    manager.selectCategory ("Factory");
    manager.deletePreset ("Fixed");
    EXPECT_TRUE (root.getChildFile ("Factory/Fixed.preset").existsAsFile());

    // A selection left past the end of the list (folders removed outside the program).
    manager.selectCategory ("User / Pads");
    // The list held User presets, User / Pads and Factory with index 1 selected. With both folders
    // gone one entry remains, so index 1 is past the end.
    userFolder.getChildFile ("Pads").deleteRecursively();
    root.getChildFile ("Factory").deleteRecursively();
    EXPECT_EQ (manager.selectedCategoryName(), "");
    EXPECT_EQ (manager.categoryFolder (manager.getSelectedCategory()), userFolder);
    // categoryFolder falls back to User presets for such an index, so saving and deleting have to
    // check the index themselves. Otherwise the "Cold" in User presets would be overwritten or
    // deleted, though the user had not selected that category.
    EXPECT_FALSE (manager.savePreset ("Cold"));
    manager.deletePreset ("Cold");
    EXPECT_TRUE (userFolder.getChildFile ("Cold.preset").existsAsFile());
}

TEST_F (FXPresetManagerTest, UserSubCategoriesAreCreatedRenamedAndDeletedIntoUserPresets)
{
    for (const auto* bad : { "", "   ", "a/b", "a:b", "Star*", "..", "." })
        EXPECT_FALSE (manager.createUserCategory (bad)) << bad;
    // Spaces around the name are removed, so the folder is called "Pads".
    ASSERT_TRUE (manager.createUserCategory ("  Pads "));
    EXPECT_TRUE (userFolder.getChildFile ("Pads").isDirectory());
    // The file system would allow both folders; the manager refuses because names differing only
    // in letter case would be confusing to tell apart and could not coexist everywhere.
    EXPECT_FALSE (manager.createUserCategory ("pads")) << "an existing name in other letter case";
    EXPECT_EQ (manager.selectedCategoryName(), "User presets") << "a new category is not selected";
    ASSERT_TRUE (manager.createUserCategory ("Keys"));

    writePreset (userFolder.getChildFile ("Pads"), "One");
    writePreset (userFolder.getChildFile ("Pads"), "Two");
    manager.selectCategory ("User / Pads");
    ASSERT_TRUE (manager.loadPreset ("One"));
    manager.addFavourite ("User / Pads", "One");
    manager.addFavourite ("User / Pads", "Two");

    const int pads = categoryIndex ("User / Pads");
    for (const auto* bad : { "Keys", "Pa/ds", "Pa:ds", "  " })
        EXPECT_FALSE (manager.renameUserCategory (pads, bad)) << bad;
    EXPECT_FALSE (manager.renameUserCategory (0, "Renamed")) << "User presets itself";

    // Renaming the folder changes the category of each preset in it, so the selection, the loaded
    // preset's category and both favourites have to follow.
    ASSERT_TRUE (manager.renameUserCategory (pads, "Strings"));
    EXPECT_TRUE (userFolder.getChildFile ("Strings/One.preset").existsAsFile());
    EXPECT_EQ (manager.selectedCategoryName(), "User / Strings");
    EXPECT_EQ (manager.currentCategory(), "User / Strings");
    EXPECT_TRUE (manager.isFavourite ("User / Strings", "One"));
    EXPECT_TRUE (manager.isFavourite ("User / Strings", "Two"));

    // "Two" also lies in User presets: that one file stays, the others move, the folder stays.
    writePresetWithShimmer (userFolder, "Two", 5.0f);
    const int strings = categoryIndex ("User / Strings");
    // False here means that the folder is still there, not that nothing happened: "One" has
    // already moved to User presets and its favourite with it, while "Two" stays behind with its
    // own.
    EXPECT_FALSE (manager.deleteUserCategory (strings));
    EXPECT_TRUE (userFolder.getChildFile ("One.preset").existsAsFile());
    EXPECT_TRUE (userFolder.getChildFile ("Strings/Two.preset").existsAsFile());
    EXPECT_TRUE (manager.isFavourite ("User presets", "One"));
    EXPECT_TRUE (manager.isFavourite ("User / Strings", "Two"));
    // "One" was the loaded preset, so its category changed when its file moved.
    EXPECT_EQ (manager.currentCategory(), "User presets");

    // Once the clash is gone the folder goes too, with its hidden entries; the selection falls back.
    userFolder.getChildFile ("Two.preset").deleteFile();
    ASSERT_TRUE (userFolder.getChildFile ("Strings/.DS_Store").replaceWithText ("x"));
    // The category is selected before it is deleted so that the fall back to User presets can be
    // seen.
    manager.selectCategory ("User / Strings");
    ASSERT_TRUE (manager.deleteUserCategory (categoryIndex ("User / Strings")));
    EXPECT_FALSE (userFolder.getChildFile ("Strings").exists());
    EXPECT_EQ (manager.selectedCategoryName(), "User presets");
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets|User / Keys");

    // Anything but presets and hidden entries keeps a folder.
    ASSERT_TRUE (userFolder.getChildFile ("Keys/readme.txt").replaceWithText ("x"));
    EXPECT_FALSE (manager.deleteUserCategory (categoryIndex ("User / Keys")));
    EXPECT_TRUE (userFolder.getChildFile ("Keys").isDirectory());

    // Folder names differ by letter case on this file system, so a case-only rename is a real one.
    ASSERT_TRUE (manager.renameUserCategory (categoryIndex ("User / Keys"), "KEYS"));
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets|User / KEYS");
    EXPECT_TRUE (userFolder.getChildFile ("KEYS/readme.txt").existsAsFile());
}

TEST_F (FXPresetManagerTest, MidiProgramChangeLoadsTheNthPresetOfTheSelectedCategory)
{
    const auto factory = root.getChildFile ("Factory");
    // Preset i gets the shimmer value 10 x (i + 1), so the value shows which file was loaded: 40
    // belongs to number 3.
    for (int i = 0; i < 5; ++i)
        writePresetWithShimmer (factory, "Preset " + juce::String (i), 10.0f * (float) (i + 1));

    // A host state that was saved with the factory category selected.
    manager.selectCategory ("Factory");
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    processor = std::make_unique<VelmoraFXProcessor>();
    auto& restored = *processor->getPresetManager();
    // The new processor starts in User presets, so finding Factory afterwards can only come from
    // the restored state.
    EXPECT_EQ (restored.selectedCategoryName(), "User presets");
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.selectedCategoryName(), "Factory");

    processor->prepareToPlay (48000.0, 256);
    // Sends the change in a silent block, then runs the message loop in steps of 10 ms until the
    // pending number is negative again. It gives up after 200 steps, about 2 seconds, so a number
    // that is not picked up ends in a failed check and not in a hang.
    const auto sendProgram = [this] (int program)
    {
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (3, program), 17);
        processor->processBlock (block, midi);
        // The processor's timer picks the number up on the message thread; wait for it.
        for (int tries = 0; tries < 200 && processor->pendingProgram.load() >= 0; ++tries)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };

    sendProgram (3);
    EXPECT_EQ (restored.presetName(), "Preset 3");
    EXPECT_NEAR (get ("reverbShimmer"), 40.0f, 1.0e-4f);
    EXPECT_EQ (restored.currentCategory(), "Factory");

    // The category has five presets, numbered 0 to 4, so 7 has none and the loaded preset stays.
    sendProgram (7);
    EXPECT_EQ (restored.presetName(), "Preset 3") << "numbers past the list are ignored";

    sendProgram (0);
    EXPECT_EQ (restored.presetName(), "Preset 0");
    EXPECT_NEAR (get ("reverbShimmer"), 10.0f, 1.0e-4f);
}

namespace
{
    /** Empty files and folders whose names are raw bytes, as a folder copied from another system
        may hold; removed again by their raw names, since the framework's own recursive delete of
        the test's folder would list them through the listing that mishandles them. */
    struct RawEntries
    {
        ~RawEntries()
        {
            // Goes backwards because an entry inside a folder was made after that folder, and
            // remove can't delete a folder that still has content. Entries that the test has
            // already deleted just make the call fail, which is ignored.
            for (auto it = paths.rbegin(); it != paths.rend(); ++it)
                ::remove (it->c_str());
        }

        // Builds the path from plain bytes and calls the system directly, so the name reaches the
        // disk unchanged. O_EXCL makes open fail if the file exists; close then gets -1 and fails
        // too, so one comparison covers both calls. Only entries made here are remembered for
        // removal.
        bool make (const juce::File& folder, const std::string& rawName, bool asFolder)
        {
            const auto path = folder.getFullPathName().toStdString() + "/" + rawName;
            const bool made = asFolder ? ::mkdir (path.c_str(), 0700) == 0
                                       : ::close (::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0;
            if (made)
                paths.push_back (path);
            return made;
        }

        std::vector<std::string> paths;
    };

    juce::StringArray entryNames (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : fx::listEntries (folder, fx::regularFiles | fx::folders, true))
            names.add (entry.getFileName());
        // Sorting makes the joined names comparable, because a folder lists its entries in no
        // fixed order.
        names.sort (false);
        return names;
    }
}

TEST_F (FXPresetManagerTest, PresetNamesThatBeginWithATildeStayInTheirFolder)
{
    // Where the framework puts "~x" for want of a user called x.
    const auto elsewhere = home.folder.getChildFile ("working");
    // Stays in force until the end of the test, so a name wrongly resolved against the working
    // directory would leave its file in this folder, where the last check would find it.
    const ScopedWorkingDirectory workingDirectory (elsewhere);
    ASSERT_TRUE (manager.createUserCategory ("Pads"));
    const auto pads = userFolder.getChildFile ("Pads");

    writePresetWithShimmer (userFolder, "Keep", 40.0f);
    ASSERT_TRUE (manager.loadPreset ("Keep"));
    manager.addFavourite ("User presets", "Keep");
    ASSERT_TRUE (manager.renamePreset ("Keep", "~kept"));
    // literalChild takes the name as it stands. The framework's getChildFile treats a leading "~"
    // as the start of an absolute path, so it would look in another place than the user folder.
    EXPECT_TRUE (fx::literalChild (userFolder, "~kept.preset").existsAsFile());
    EXPECT_EQ (manager.listPresets().joinIntoString ("|"), "~kept");
    EXPECT_TRUE (manager.isFavourite ("User presets", "~kept"));
    EXPECT_EQ (manager.presetName(), "~kept");

    set ("reverbShimmer", 55.0f);
    ASSERT_TRUE (manager.savePreset ("~saved"));
    EXPECT_TRUE (fx::literalChild (userFolder, "~saved.preset").existsAsFile());
    ASSERT_TRUE (manager.movePresetToCategory ("~saved", categoryIndex ("User / Pads")));
    EXPECT_TRUE (fx::literalChild (pads, "~saved.preset").existsAsFile());
    EXPECT_EQ (manager.selectedCategoryName(), "User / Pads");
    EXPECT_EQ (manager.listPresets().joinIntoString ("|"), "~saved");
    // The value is changed after the save so that 55 can come back only from the file that was
    // moved.
    set ("reverbShimmer", 5.0f);
    ASSERT_TRUE (manager.loadPreset ("~saved"));
    EXPECT_NEAR (get ("reverbShimmer"), 55.0f, 1.0e-4f);
    manager.deletePreset ("~saved");
    EXPECT_FALSE (fx::literalChild (pads, "~saved.preset").exists());
    EXPECT_EQ (manager.presetName(), "");

    // A favourite "~evil" names a file of its category, never the one beside the working folder.
    writePresetWithShimmer (elsewhere, "~evil", 90.0f);
    manager.selectCategory ("User presets");
    manager.addFavourite ("User presets", "~evil");
    EXPECT_FALSE (manager.openFavourite ({ "User presets", "~evil" }));
    EXPECT_FALSE (manager.loadPreset ("~evil"));
    EXPECT_NEAR (get ("reverbShimmer"), 55.0f, 1.0e-4f);
    EXPECT_FALSE (manager.isFavourite ("User presets", "~evil")) << "its file is not in the category";

    EXPECT_EQ (entryNames (elsewhere).joinIntoString ("|"), "~evil.preset") << "nothing else went there";
}

TEST_F (FXPresetManagerTest, UserCategoryNamesThatBeginWithATildeStayUnderUserPresets)
{
    const auto elsewhere = home.folder.getChildFile ("working");
    const ScopedWorkingDirectory workingDirectory (elsewhere);

    ASSERT_TRUE (manager.createUserCategory ("~pads"));
    // Kept to check the old place after the rename, when the folder must be gone from it.
    const auto pads = fx::literalChild (userFolder, "~pads");
    EXPECT_TRUE (pads.isDirectory());
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets|User / ~pads");

    writePreset (pads, "Warm");
    manager.addFavourite ("User / ~pads", "Warm");
    manager.selectCategory ("User / ~pads");
    // The category is selected and holds a favourite, so the rename has to carry both to the new
    // name.
    ASSERT_TRUE (manager.renameUserCategory (categoryIndex ("User / ~pads"), "~strings"));
    const auto strings = fx::literalChild (userFolder, "~strings");
    EXPECT_TRUE (fx::literalChild (strings, "Warm.preset").existsAsFile());
    EXPECT_FALSE (pads.exists());
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets|User / ~strings");
    EXPECT_EQ (manager.selectedCategoryName(), "User / ~strings");
    EXPECT_TRUE (manager.isFavourite ("User / ~strings", "Warm"));

    // Its presets, "~kept" among them, go into User presets when it is deleted.
    writePreset (strings, "~kept");
    ASSERT_TRUE (manager.deleteUserCategory (categoryIndex ("User / ~strings")));
    EXPECT_FALSE (strings.exists());
    EXPECT_EQ (manager.selectedCategoryName(), "User presets");
    // "~" sorts after the letters, so "~kept" comes last.
    EXPECT_EQ (manager.listPresets().joinIntoString ("|"), "Warm|~kept");
    EXPECT_TRUE (manager.isFavourite ("User presets", "Warm"));

    EXPECT_TRUE (entryNames (elsewhere).isEmpty()) << entryNames (elsewhere).joinIntoString ("|");
}

TEST_F (FXPresetManagerTest, PresetFilesAreReadOnlyThroughTheReaderOfOutsideXml)
{
    // A preset of this effect that the framework's file parser reads whole, with shimmer at 90.
    set ("reverbShimmer", 90.0f);
    auto state = processor->presetStateXml();
    // NAME is a marker that is replaced below by a reference to an entity.
    state->setAttribute ("presetName", "NAME");
    const auto presetText = state->toString().toStdString();
    // The text above holds 90 while the processor goes on with 70, so a load that should have been
    // refused would be visible in the value.
    set ("reverbShimmer", 70.0f);
    // The prolog goes directly after the XML declaration, the place where a document type may
    // stand; the other insert goes before the last closing tag and so becomes a child of the root.
    const auto declarationEnd = presetText.find ("?>") + 2;
    const auto rootEnd = presetText.rfind ("</");
    const auto withProlog = [&] (const std::string& prolog) { return presetText.substr (0, declarationEnd) + prolog + presetText.substr (declarationEnd); };
    const auto withInside = [&] (const std::string& inside) { return presetText.substr (0, rootEnd) + inside + presetText.substr (rootEnd); };
    // Each pass wraps the text in one more element, which gives 64 levels below the root.
    std::string nested;
    for (int i = 0; i < 64; ++i)
        nested = "<a>" + nested + "</a>";

    const auto dtd = root.getChildFile ("outside.dtd");
    ASSERT_TRUE (dtd.replaceWithText ("<!ENTITY outside \"read from another file\">"));
    auto external = withProlog ("<!DOCTYPE VelmoraFX SYSTEM \"" + dtd.getFullPathName().toStdString() + "\">");
    // Replaces the six characters of "NAME" with its quotes. A parser that followed the
    // declaration would read the other file and show its text as the preset's name.
    external.replace (external.find ("\"NAME\""), 6, "\"&outside;\"");

    struct Row { const char* name; std::string text; };
    // Apart from the one feature named, each row is the same loadable preset, so a refusal can be
    // put down to that feature. The comment in TooLarge is as long as the size cap by itself, so
    // the preset around it takes the file over the limit.
    const Row rows[] {
        { "ExternalDtd", external },
        { "InternalDtd", withProlog ("<!DOCTYPE VelmoraFX [<!ELEMENT VelmoraFX ANY>]>") },
        { "TooDeep", withInside (nested) },
        { "TooLarge", withInside ("<!--" + std::string (fx::xmlSizeCap::preset, 'x') + "-->") },
    };
    for (const auto& row : rows)
        ASSERT_TRUE (fx::literalChild (userFolder, juce::String (row.name) + ".preset").replaceWithData (row.text.data(), row.text.size()));
    // The FIFO offers the whole valid preset to whoever opens it, so a manager that did read it
    // would load it and be noticed by the changed name.
    const FifoFeeder fifo (userFolder.getChildFile ("Piped.preset"), presetText);
    ASSERT_TRUE (fifo.isMade());

    writePreset (userFolder, "Good");
    ASSERT_TRUE (manager.loadPreset ("Good"));
    set ("reverbShimmer", 70.0f);
    const auto undoEntries = manager.getUndoStack().size();

    for (const auto* name : { "ExternalDtd", "InternalDtd", "TooDeep", "TooLarge", "Piped" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (manager.loadPreset (name));
        EXPECT_EQ (manager.presetName(), "Good");
        EXPECT_EQ (manager.getUndoStack().size(), undoEntries);
        EXPECT_NEAR (get ("reverbShimmer"), 70.0f, 1.0e-4f);
    }
    EXPECT_FALSE (fifo.wasOpened()) << "a FIFO in a preset's place is never opened";
    EXPECT_FALSE (manager.listPresets().contains ("Piped"));
}

TEST_F (FXPresetManagerTest, PresetsAndFavouritesAreReplacedThroughHiddenTemporaries)
{
    // Whatever a write makes in the folder is what a crash part-way through would leave there.
    CreatedNames inUserFolder (userFolder), inRoot (root);
    // Saving twice covers both ways of writing, creating the file and replacing an existing one.
    ASSERT_TRUE (manager.savePreset ("Pad"));
    ASSERT_TRUE (manager.savePreset ("Pad"));
    manager.addFavourite ("User presets", "Pad");

    const auto madeInUserFolder = inUserFolder.take();
    EXPECT_TRUE (madeInUserFolder.contains ("Pad.preset"));
    // A partly written file under any other name could later be listed as a preset, so apart from
    // the final name only recognisable temporary names may appear.
    for (const auto& name : madeInUserFolder)
        EXPECT_TRUE (name == "Pad.preset" || fx::isTemporaryFileName (name)) << name;
    const auto madeInRoot = inRoot.take();
    EXPECT_TRUE (madeInRoot.contains ("Favourites.xml"));
    for (const auto& name : madeInRoot)
        EXPECT_TRUE (name == "Favourites.xml" || fx::isTemporaryFileName (name)) << name;
    EXPECT_EQ (entryNames (userFolder).joinIntoString ("|"), "Pad.preset") << "no temporary left";

    // Stale temporaries of an interrupted write are no presets.
    const auto content = userFolder.getChildFile ("Pad.preset").loadFileAsString();
    // Both files hold a valid preset, so nothing but their names can keep them out of the list.
    ASSERT_TRUE (fx::literalChild (userFolder, ".Lost.preset.1a2b3c4d.tmp").replaceWithText (content));
    ASSERT_TRUE (fx::literalChild (userFolder, ".0123456789abcdef.tmp").replaceWithText (content));
    EXPECT_EQ (manager.listPresets().joinIntoString ("|"), "Pad");
}

TEST_F (FXPresetManagerTest, NamesThatAreNotUtf8AreNeitherListedNorLost)
{
    // Windows-1252 "a grave, euro sign": no UTF-8, and the framework's own listing copies such
    // bytes into a string sized for fewer.
    const std::string notUtf8 = "\xe0\x80";
    // A local of the test, so its destructor removes the raw names before the fixture is torn
    // down.
    RawEntries raw;
    writePreset (userFolder, "Fine");
    ASSERT_TRUE (raw.make (userFolder, notUtf8 + ".preset", false));
    ASSERT_TRUE (raw.make (root, notUtf8, true));
    ASSERT_TRUE (raw.make (userFolder, notUtf8 + " Pads", true));
    EXPECT_EQ (manager.listPresets().joinIntoString ("|"), "Fine");
    EXPECT_EQ (manager.categoryNames().joinIntoString ("|"), "User presets");

    // A category folder goes with hidden entries of any name, and stays while anything else is left.
    ASSERT_TRUE (manager.createUserCategory ("Keys"));
    const auto keys = userFolder.getChildFile ("Keys");
    writePreset (keys, "Bell");
    ASSERT_TRUE (raw.make (keys, "." + notUtf8, false));
    ASSERT_TRUE (raw.make (keys, notUtf8 + ".preset", false));
    // "Bell" moves out, but the preset with the unreadable name can't be moved and must not be
    // lost, so the folder stays and the result is false.
    EXPECT_FALSE (manager.deleteUserCategory (categoryIndex ("User / Keys")));
    EXPECT_TRUE (keys.isDirectory());
    EXPECT_TRUE (userFolder.getChildFile ("Bell.preset").existsAsFile());

    // Removes the blocking file by its raw bytes. Only the hidden entry is left, and that one goes
    // with the folder.
    ASSERT_EQ (::unlink ((keys.getFullPathName().toStdString() + "/" + notUtf8 + ".preset").c_str()), 0);
    ASSERT_TRUE (manager.deleteUserCategory (categoryIndex ("User / Keys")));
    EXPECT_FALSE (keys.exists());
}
