/*
 * Checks the undo and redo history, the two A/B sides and stepping through a category. The first
 * test calls pushHistory() on bare vectors, where the limit of 20 entries and the choice of what
 * to drop can be seen directly; the others go through the fixture's manager and read the outcome
 * from it and the processor. Loading a preset or resetting to Init records the state being left,
 * and undo() brings it back while making the state it leaves available to redo(). Switching sides
 * restores sounds too, but adds nothing to that history.
 */
#include "support/PresetLibraryFixture.h"

#include <gtest/gtest.h>

namespace
{
    using PresetHistoryTest = PresetLibraryFixture;

    // A label, with edited left false, is what makes an entry expendable in these tests. The
    // serial goes into the state text, so that entries with different serials are no repeats and
    // can be told apart later.
    PresetSnapshot snapshotNamed (int serial, bool expendable)
    {
        PresetSnapshot s;
        s.stateXml = "<VelmoraFX n=\"" + juce::String (serial) + "\"/>";
        s.category = "User presets";
        s.label = expendable ? "P" + juce::String (serial) : juce::String();
        s.edited = false;
        return s;
    }

    // Lists the serials from oldest to newest by cutting out what stands between the quotes after
    // n=, so entries 0, 1 and 2 give "0,1,2".
    juce::String serialsOf (const std::vector<PresetSnapshot>& stack)
    {
        juce::StringArray serials;
        for (const auto& s : stack)
            serials.add (s.stateXml.fromFirstOccurrenceOf ("n=\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
        return serials.joinIntoString (",");
    }
}

TEST (PresetHistory, PushDropsARepeatOfTheNewestAndTrimsTheOldestExpendableEntry)
{
    std::vector<PresetSnapshot> stack;
    pushHistory (stack, snapshotNamed (0, false));
    pushHistory (stack, snapshotNamed (0, false));
    EXPECT_EQ (stack.size(), 1u) << "same state text and category";
    auto otherCategory = snapshotNamed (0, false);
    // Only the category changes while the state text stays the same, which is enough to make this
    // a new entry.
    otherCategory.category = "User / Pads";
    pushHistory (stack, otherCategory);
    EXPECT_EQ (stack.size(), 2u);

    // expendableSerial picks the one labelled entry among 0 to 19, and -1 matches none. The start
    // of the list tells which entry went: "1,2,3" means 0 was dropped, "0,1,3,4" means 2 was.
    struct Row { const char* what; int expendableSerial; const char* expectedStart; };
    const Row rows[] { { "none expendable but the newest: the oldest goes", -1, "1,2,3" },
                       { "the third-oldest is the oldest expendable: it goes", 2, "0,1,3,4" },
                       { "an expendable oldest entry goes", 0, "1,2,3" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::vector<PresetSnapshot> history;
        for (int i = 0; i < 20; ++i)
            pushHistory (history, snapshotNamed (i, i == row.expendableSerial));
        ASSERT_EQ (history.size(), 20u);
        // The 21st entry forces one removal. It is expendable itself, so in the first row it would
        // be the only candidate if the newest were not exempt.
        pushHistory (history, snapshotNamed (20, true));
        ASSERT_EQ (history.size(), 20u);
        EXPECT_TRUE (serialsOf (history).startsWith (row.expectedStart)) << serialsOf (history);
        EXPECT_TRUE (serialsOf (history).endsWith (",19,20"));
    }

    // With every entry expendable the newest still stays.
    std::vector<PresetSnapshot> allExpendable;
    // Five pushes go over the limit and each drops the oldest entry, so 0 to 4 are gone.
    for (int i = 0; i < 25; ++i)
        pushHistory (allExpendable, snapshotNamed (i, true));
    EXPECT_EQ (serialsOf (allExpendable), "5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24");
}

TEST_F (PresetHistoryTest, LoadingOnePresetThreeTimesRecordsTwoEntries)
{
    writePresetWithShimmer (userFolder, "Pad", 80.0f);
    EXPECT_EQ (manager.undoLabel(), "") << "an empty history has no label";
    // The first load records the unnamed start state and the second records Pad. The third would
    // record the same Pad again, which is dropped as a repeat of the newest.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (manager.loadPreset ("Pad"));

    ASSERT_EQ (manager.getUndoStack().size(), 2u);
    EXPECT_EQ (manager.undoLabel(), "Pad");
    EXPECT_EQ (manager.getUndoStack().front().label, "") << "the state before the first load had no preset";

    ASSERT_TRUE (manager.undo());
    ASSERT_TRUE (manager.undo());
    EXPECT_EQ (manager.undoLabel(), "");
    EXPECT_FALSE (manager.undo());
    EXPECT_EQ (manager.redoLabel(), "Pad");
    // 35 is the value from before the first load; the preset had set 80.
    EXPECT_NEAR (get ("reverbShimmer"), 35.0f, 1.0e-4f);
    EXPECT_EQ (manager.presetName(), "");
    EXPECT_EQ (processor->getProgramName (0), "Init");
}

TEST_F (PresetHistoryTest, LabelsNameTheStateThatUndoGivesBack)
{
    writePresetWithShimmer (userFolder, "Pad", 80.0f);
    writePresetWithShimmer (userFolder, "Lead", 20.0f);

    set ("reverbShimmer", 50.0f);            // Init*, no preset
    ASSERT_TRUE (manager.loadPreset ("Pad"));
    EXPECT_EQ (manager.undoLabel(), "unsaved state");

    set ("reverbShimmer", 60.0f);            // Pad*
    ASSERT_TRUE (manager.loadPreset ("Lead"));
    // The star comes from the change to 60 made before Lead was loaded, since the label describes
    // the state that was left and not the file.
    EXPECT_EQ (manager.undoLabel(), "Pad*");

    ASSERT_TRUE (manager.undo());
    EXPECT_EQ (manager.presetName(), "Pad");
    EXPECT_TRUE (manager.isPresetEdited());
    // Undo gives back the edited 60 and not the 80 stored in the file, so the snapshot holds the
    // sound itself.
    EXPECT_NEAR (get ("reverbShimmer"), 60.0f, 1.0e-4f);
    EXPECT_EQ (manager.redoLabel(), "Lead");
    EXPECT_EQ (manager.undoLabel(), "unsaved state");

    ASSERT_TRUE (manager.redo());
    EXPECT_EQ (manager.presetName(), "Lead");
    EXPECT_FALSE (manager.isPresetEdited());
    EXPECT_FALSE (manager.redo());
}

TEST_F (PresetHistoryTest, UndoAfterResetToInitGivesBackNameCategoryAndEditedMark)
{
    manager.createUserCategory ("Pads");
    manager.selectCategory ("User / Pads");
    writePresetWithShimmer (userFolder.getChildFile ("Pads"), "Pad", 80.0f);
    ASSERT_TRUE (manager.loadPreset ("Pad"));
    set ("reverbShimmer", 65.0f);
    ASSERT_TRUE (manager.isPresetEdited());
    // Moves the selection away from the loaded preset's category, so that undo has to bring back
    // the selection as well as the name.
    manager.selectCategory ("User presets");

    // The reset is a history step like a load: Pad at 65 is recorded before the values return to
    // Init.
    ASSERT_TRUE (manager.resetToInit());
    EXPECT_EQ (manager.presetName(), "");
    EXPECT_EQ (processor->presetDisplayName(), "Init");
    EXPECT_NEAR (get ("reverbShimmer"), 35.0f, 1.0e-4f);
    EXPECT_EQ (manager.undoLabel(), "Pad*");

    ASSERT_TRUE (manager.undo());
    EXPECT_EQ (manager.presetName(), "Pad");
    EXPECT_EQ (manager.currentCategory(), "User / Pads");
    EXPECT_EQ (manager.selectedCategoryName(), "User / Pads");
    EXPECT_TRUE (manager.isPresetEdited());
    EXPECT_EQ (processor->presetDisplayName(), "Pad*");
    EXPECT_NEAR (get ("reverbShimmer"), 65.0f, 1.0e-4f);

    ASSERT_TRUE (manager.redo());
    EXPECT_EQ (manager.presetName(), "");
    EXPECT_EQ (processor->presetDisplayName(), "Init");
    EXPECT_NEAR (get ("reverbShimmer"), 35.0f, 1.0e-4f);
}

TEST_F (PresetHistoryTest, SwitchingABTwiceReturnsExactlyToSideA)
{
    writePresetWithShimmer (userFolder, "Pad", 80.0f);
    ASSERT_TRUE (manager.loadPreset ("Pad"));
    set ("reverbShimmer", 70.0f);   // side A: "Pad*" at 70
    // Taken after the load, whose entry it already includes; the switches and the copy below must
    // leave it unchanged.
    const auto undoEntries = manager.getUndoStack().size();

    manager.toggleAB();             // the first switch applies nothing
    EXPECT_TRUE (manager.isSideB());
    EXPECT_NEAR (get ("reverbShimmer"), 70.0f, 1.0e-4f);
    set ("reverbShimmer", 10.0f);   // side B edited further
    // Side A never touched delayMix, so switching back must also restore a value changed only on
    // B, from 90 to 25.
    set ("delayMix", 90.0f);

    manager.toggleAB();
    EXPECT_FALSE (manager.isSideB());
    EXPECT_NEAR (get ("reverbShimmer"), 70.0f, 1.0e-4f);
    EXPECT_NEAR (get ("delayMix"), 25.0f, 1.0e-4f);
    EXPECT_EQ (processor->presetDisplayName(), "Pad*");

    manager.toggleAB();
    EXPECT_NEAR (get ("reverbShimmer"), 10.0f, 1.0e-4f);
    EXPECT_NEAR (get ("delayMix"), 90.0f, 1.0e-4f);

    // "Copy B to A": both sides now hold B's sound; the side stays.
    manager.copyToOtherSlot();
    // Side A held 70 until the copy, so reading 10 after this switch shows that its slot was
    // overwritten.
    manager.toggleAB();
    EXPECT_FALSE (manager.isSideB());
    EXPECT_NEAR (get ("reverbShimmer"), 10.0f, 1.0e-4f);

    EXPECT_EQ (manager.getUndoStack().size(), undoEntries);
    EXPECT_TRUE (manager.getRedoStack().empty());
}

TEST_F (PresetHistoryTest, NextAndPreviousWrapAroundTheSelectedCategory)
{
    for (const auto* name : { "A", "B", "C" })
        writePreset (userFolder, name);
    manager.createUserCategory ("Empty");
    // Shares its name with a preset in "User presets", so a lookup by name alone would find the
    // wrong position later on.
    writePreset (userFolder.getChildFile ("Empty"), "A");

    EXPECT_EQ (manager.nextPreset(), 0) << "no preset loaded: the first";
    EXPECT_EQ (manager.presetName(), "A");
    // The return value is the position in the selected category, with A, B and C at 0, 1 and 2.
    // Going back from 0 wraps to 2, and the next step forward wraps to 0.
    EXPECT_EQ (manager.previousPreset(), 2);
    EXPECT_EQ (manager.presetName(), "C");
    EXPECT_EQ (manager.nextPreset(), 0);
    EXPECT_EQ (manager.presetName(), "A");

    // "A" loaded from another category counts as unknown here: previous goes to the last.
    manager.selectCategory ("User / Empty");
    ASSERT_TRUE (manager.loadPreset ("A"));
    manager.selectCategory ("User presets");
    EXPECT_EQ (manager.previousPreset(), 2);
    EXPECT_EQ (manager.presetName(), "C");

    // With its only preset deleted the category lists nothing, so both directions return -1, load
    // nothing and record no undo entry.
    userFolder.getChildFile ("Empty/A.preset").deleteFile();
    manager.selectCategory ("User / Empty");
    const auto undoEntries = manager.getUndoStack().size();
    EXPECT_EQ (manager.nextPreset(), -1);
    EXPECT_EQ (manager.previousPreset(), -1);
    EXPECT_EQ (manager.getUndoStack().size(), undoEntries);
}
