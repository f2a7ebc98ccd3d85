/*
 * Real layers are frozen by running audio through a processor, then saved, loaded, renamed and
 * deleted by clicking and typing in the panel its editor shows. Results are read from the status
 * line, the list of entries, the files on disk and the sound that comes out. A test has to run the
 * tone, switch the layer on and run on before it saves, and the panel must refresh its buttons
 * before one is clicked, since a disabled button fails the click. Loading tests make a second
 * processor and editor that find the file the first one wrote. Timed behaviour is stepped by
 * calling the timer callbacks directly.
 */
#include "support/EditorHarness.h"
#include "support/SignalAnalysis.h"
#include "support/PresetLibraryFixture.h"
#include "common/Trash.h"
#include "editor/FXTheme.h"
#include "editor/VelmoraFXEditor.h"
#include "editor/pages/FreezePanel.h"
#include "editor/pages/LibraryButton.h"
#include "editor/pages/Toast.h"
#include "state/FreezeLibrary.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

// The saved-freeze browser over a real full-view editor, saving layers that were really frozen
// through processBlock and loading them back into another instance.

namespace
{
    // Layers count from 0, and the first has no digit in its id: layer 0 is "freeze" and layer 2
    // is "freeze3".
    const char* freezeId (int layer) { return layer == 0 ? "freeze" : layer == 1 ? "freeze2" : layer == 2 ? "freeze3" : "freeze4"; }

    double amplitudeAt (const juce::AudioBuffer<float>& b, int start, int length, double hz, double rate)
    {
        return fx::test::toneAmplitude (b, 0, start, length, hz, rate);
    }

    /** An editor in the full view on a processor whose output is dry + layers only. */
    struct Instance
    {
        Instance()
        {
            auto& audio = h.audioHarness();
            // The tests measure the level of single tones, which these effects could alter.
            // Preparing comes afterwards, so playback starts with them already off.
            for (const auto* id : { "reverbOn", "limiterOn", "aquaOn", "delayOn", "drift", "drift2" })
                audio.set (id, 0.0f);
            audio.processor->prepareToPlay (audio.sampleRate, audio.blockSize);
            editor().openFreezeLibrary();
        }

        // A cast to a reference throws if the harness ever holds another kind of editor, so no
        // null check is needed.
        VelmoraFXEditor& editor() { return dynamic_cast<VelmoraFXEditor&> (h.editor()); }
        fxfreezes::FreezePanel& panel() { return *editor().getFreezePanel(); }
        VelmoraFXProcessor& processor() { return h.processor(); }

        juce::TextButton& button (const juce::String& name)
        {
            // The search goes by component name, not caption: the button named OK reads DELETE
            // while a deletion is being asked.
            auto* b = fxtest::find<juce::TextButton> (panel(), name);
            EXPECT_NE (b, nullptr) << name;
            return *b;
        }

        void click (const juce::String& name)
        {
            auto& b = button (name);
            // A hidden or disabled button would swallow the click unnoticed. A failed ASSERT
            // leaves only this function, so the calling test carries on.
            ASSERT_TRUE (b.isShowing() && b.isEnabled()) << name;
            h.mouse().click (b);
            // Gives messages posted by the click time to run before the caller checks the result.
            fxtest::pumpMessages (20);
        }

        juce::AudioBuffer<float> silence (double seconds)
        {
            juce::AudioBuffer<float> b (2, (int) (seconds * h.audioHarness().sampleRate));
            // A new AudioBuffer holds undefined samples until it is cleared.
            b.clear();
            return b;
        }

        /** Two seconds of a tone, FREEZE of the layer pressed, half a second of silence. */
        void freezeTone (int layer, double hz)
        {
            auto& audio = h.audioHarness();
            audio.run (ProcessorHarness::sine (2, (int) (2.0 * audio.sampleRate), audio.sampleRate, hz, 0.5f));
            // Set between the two runs, so the tone is the last thing heard before the freeze. The
            // silence after it means that whatever sounds later comes from the layer and not from
            // the input.
            audio.set (freezeId (layer), 1.0f);
            audio.run (silence (0.5));
        }

        bool frozen (int layer) { return h.audioHarness().get (freezeId (layer)) > 0.5f; }

        fxtest::EditorHarness h;
    };

    struct Browser : ::testing::Test
    {
        // Declared before the instance, so it is set up first and outlives the editor and
        // processor that use the home folder.
        ScopedHome home;
        std::unique_ptr<Instance> a;

        void SetUp() override
        {
            FX_REQUIRE_DISPLAY();
            // Written before the editor is built, so the settings are in place when it starts.
            fxtest::writeUISettings (false);
            a = std::make_unique<Instance>();
        }

        void TearDown() override { a.reset(); }

        juce::File folder() { return a->processor().getFreezeLibrary().folder; }

        juce::File trashed (const juce::String& fileName)
        {
            return Trash::homeTrashFolder().getChildFile ("files").getChildFile (fileName);
        }

        /** Saves layer 1 (a 600 Hz tone) as a slot and returns its entry. */
        SavedFreezeInfo saveSlot()
        {
            a->freezeTone (0, 600.0);
            // Brings the buttons up to date at once instead of waiting for the panel's timer; SAVE
            // 1 must be enabled before it can be clicked.
            a->panel().updateButtons();
            a->click ("SAVE 1");
            // Saving selects the new row, which is how the entry is found. If nothing is selected,
            // an empty entry is returned instead of indexing with -1.
            const int row = a->panel().selectedIndex();
            EXPECT_GE (row, 0);
            return row >= 0 ? a->panel().getEntries()[row] : SavedFreezeInfo();
        }
    };
}

//==============================================================================
TEST_F (Browser, BoxRowsAndTheEmptyHint)
{
    auto& panel = a->panel();
    EXPECT_TRUE (panel.isShowing());
    EXPECT_TRUE (panel.isRefreshTimerRunning());
    EXPECT_EQ (panel.getBounds(), a->editor().getLocalBounds());
    EXPECT_EQ (panel.getBoxBounds(), juce::Rectangle<int> (300, 16, 560, 480));
    auto* list = fxtest::find<juce::ListBox> (panel, "Saved freezes");
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getRowHeight(), 38);
    EXPECT_EQ (fxfreezes::FreezePanel::emptyHint,
               "Nothing saved yet.\nCtrl-click a lit porthole to save its layer,\nCtrl-click ORBIT to save them all.");
    EXPECT_EQ (panel.getNumRows(), 0);

    // Nothing is frozen, so there is nothing to save, and no row is selected, so there is nothing
    // to load, rename or delete. FOLDER depends on neither and stays enabled.
    for (const auto* name : { "SAVE 1", "SAVE 2", "SAVE 3", "SAVE 4", "ALL", "LOAD", "RENAME", "DELETE",
                              "LOAD ONTO 1", "LOAD ONTO 2", "LOAD ONTO 3", "LOAD ONTO 4" })
        EXPECT_FALSE (a->button (name).isEnabled()) << name;
    EXPECT_TRUE (a->button ("FOLDER").isEnabled());
    // The box spans x 300 to 860. CLOSE ends at 846 and the lower buttons start at 314, which
    // leaves 14 px on either side.
    EXPECT_EQ (a->button ("CLOSE").getBounds(), juce::Rectangle<int> (782, 29, 64, 22));
    EXPECT_EQ (a->button ("SAVE 1").getBounds(), juce::Rectangle<int> (354, 61, 34, 22));
    EXPECT_EQ (a->button ("ALL").getBounds(), juce::Rectangle<int> (506, 61, 52, 22));
    EXPECT_EQ (a->button ("RENAME").getBounds(), juce::Rectangle<int> (314, 461, 72, 22));
    EXPECT_EQ (a->button ("LOAD").getBounds(), juce::Rectangle<int> (314, 437, 64, 22));
    EXPECT_EQ (a->button ("SAVE 1").getTooltip(), "Save FREEZE 1's layer as a new entry (a slot). Ctrl-click on its porthole does the same.");

    auto image = a->editor().createComponentSnapshot (a->editor().getLocalBounds(), true, 1.0f);
    fxtest::saveSnapshot (image, "freeze-browser-empty");
    // The coral mark near the box's bottom left; the veil darkens the editor outside the box.
    const auto mark = image.getPixelAt (300 + 16 + 13, 16 + 480 - 9);
    EXPECT_EQ (mark.getRed(), fx::theme::coral.getRed());
    EXPECT_EQ (mark.getGreen(), fx::theme::coral.getGreen());
}

TEST_F (Browser, ASetOfFrozenLayersSavedLoadedIntoAnotherInstanceAndHeard)
{
    a->freezeTone (0, 600.0);
    a->freezeTone (1, 900.0);
    // A direct call stands in for a tick of the refresh timer, which enables the buttons of the
    // layers now frozen.
    a->panel().timerCallback();
    EXPECT_TRUE (a->button ("SAVE 1").isEnabled());
    EXPECT_TRUE (a->button ("SAVE 2").isEnabled());
    EXPECT_FALSE (a->button ("SAVE 3").isEnabled());
    // ALL writes both layers into one entry, so a single row appears, and the status line lists
    // the layers it holds.
    a->click ("ALL");
    EXPECT_EQ (a->panel().getStatusText(), "Saved FREEZE 001 (FREEZE 1 2)");
    EXPECT_FALSE (a->panel().isStatusError());
    ASSERT_EQ (a->panel().getNumRows(), 1);
    EXPECT_EQ (a->panel().selectedIndex(), 0);
    const auto entry = a->panel().getEntries()[0];
    EXPECT_EQ (fxfreezes::FreezePanel::rowTag (entry), "SET 1 2");
    EXPECT_FALSE (a->button ("LOAD ONTO 1").isEnabled());   // two layers
    EXPECT_TRUE (a->button ("LOAD").isEnabled());
    fxtest::saveSnapshot (a->editor().createComponentSnapshot (a->panel().getBoxBounds(), true, 1.0f), "freeze-browser-set");

    // Another instance, layer 3 frozen: the set brings back 1 and 2 and switches 3 off.
    Instance b;
    // Every layer gets its own pitch, so the output shows which ones are sounding.
    b.freezeTone (2, 1300.0);
    // Refreshing with a file selects its row, and LOAD acts on the selected row.
    b.panel().refreshList (entry.file);
    ASSERT_EQ (b.panel().selectedIndex(), 0);
    b.click ("LOAD");
    EXPECT_EQ (b.panel().getStatusText(), "Loaded FREEZE 001 onto FREEZE 1 2");
    EXPECT_TRUE (b.frozen (0));
    EXPECT_TRUE (b.frozen (1));
    EXPECT_FALSE (b.frozen (2));

    auto& audio = b.h.audioHarness();
    const auto out = audio.run (b.silence (3.0));
    // Measures from 2.0 to 2.5 s, at 48 kHz samples 96000 to 120000. By then the layer switched
    // off must have died away to below 0.01, while the loaded tones hold above 0.05.
    const int from = (int) (2.0 * audio.sampleRate), length = (int) (0.5 * audio.sampleRate);
    EXPECT_GT (amplitudeAt (out, from, length, 600.0, audio.sampleRate), 0.05);
    EXPECT_GT (amplitudeAt (out, from, length, 900.0, audio.sampleRate), 0.05);
    EXPECT_LT (amplitudeAt (out, from, length, 1300.0, audio.sampleRate), 0.01);
}

TEST_F (Browser, OneSlotLoadedOntoAnotherLayer)
{
    const auto entry = saveSlot();
    EXPECT_EQ (a->panel().getStatusText(), "Saved FREEZE 001");
    EXPECT_EQ (fxfreezes::FreezePanel::rowTag (entry), "SLOT 1");

    Instance b;
    b.panel().refreshList (entry.file);
    EXPECT_TRUE (b.button ("LOAD ONTO 3").isEnabled());
    // The tag keeps the layer the slot was saved from, but the target is free: layer 1's sound
    // goes to layer 3, index 2 here.
    b.click ("LOAD ONTO 3");
    EXPECT_EQ (b.panel().getStatusText(), "Loaded FREEZE 001 onto FREEZE 3");
    EXPECT_TRUE (b.frozen (2));
    EXPECT_FALSE (b.frozen (0));

    auto& audio = b.h.audioHarness();
    const auto out = audio.run (b.silence (3.0));
    EXPECT_GT (amplitudeAt (out, (int) (2.0 * audio.sampleRate), (int) (0.5 * audio.sampleRate), 600.0, audio.sampleRate), 0.05);
    EXPECT_TRUE (b.processor().layerHasFreeze (2));
    // The slot came from layer 1, yet layer 1 of this instance stays empty.
    EXPECT_FALSE (b.processor().layerHasFreeze (0));
}

TEST_F (Browser, AFileGoneBeforeLoadingIsReportedAndLeavesTheList)
{
    const auto entry = saveSlot();
    // The file vanishes behind the panel's back. Its row is still listed and LOAD still enabled,
    // so the failure appears only when the file is opened, and the row goes with it.
    ASSERT_TRUE (entry.file.deleteFile());
    a->click ("LOAD");
    EXPECT_TRUE (a->panel().isStatusError());
    EXPECT_FALSE (a->panel().getStatusText().isEmpty());
    EXPECT_EQ (a->panel().getNumRows(), 0);
}

TEST_F (Browser, Renaming)
{
    const auto entry = saveSlot();
    auto* editor = fxtest::find<juce::TextEditor> (a->panel(), "Freeze name");
    ASSERT_NE (editor, nullptr);
    const auto bytes = entry.file.loadFileAsString();

    // The same title and blanks only close the editor and leave the file alone.
    for (const auto* typed : { "FREEZE 001", "   " })
    {
        SCOPED_TRACE (typed);
        a->click ("RENAME");
        // Mode 1 is renaming, 2 is the question before a deletion and 0 is the normal view.
        EXPECT_EQ (a->panel().getMode(), 1);
        EXPECT_TRUE (editor->isVisible());
        EXPECT_FALSE (a->button ("RENAME").isVisible());
        EXPECT_EQ (editor->getText(), entry.title);
        editor->setText (typed, true);
        a->click ("OK");
        EXPECT_EQ (a->panel().getMode(), 0);
        // The message from the save is still there, so closing without a real change reports
        // nothing.
        EXPECT_EQ (a->panel().getStatusText(), "Saved FREEZE 001");
        EXPECT_TRUE (entry.file.existsAsFile());
    }

    // A change of letter case only is a rename, found again under its new file.
    a->click ("RENAME");
    // Where file names ignore letter case, the new name already "exists" as this very file, so the
    // rename must not be taken for a clash with another entry.
    editor->setText ("freeze 001", true);
    a->click ("OK");
    EXPECT_EQ (a->panel().getStatusText(), "Renamed to freeze 001");
    ASSERT_EQ (a->panel().getNumRows(), 1);
    EXPECT_EQ (a->panel().getEntries()[0].title, "freeze 001");
    EXPECT_EQ (a->panel().getSelectedFile().getFileName(), "freeze 001.flac");
    EXPECT_EQ (a->panel().selectedIndex(), 0);
    // One file left means the rename moved it and did not leave a copy under the old name.
    EXPECT_EQ (folder().findChildFiles (juce::File::findFiles, false, "*.flac").size(), 1);

    // Return in the editor acts as OK; Escape in it cancels.
    a->click ("RENAME");
    editor->setText ("Choir", true);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    fxtest::pumpMessages (50);   // the editor posts its Return
    EXPECT_EQ (a->panel().getStatusText(), "Renamed to Choir");
    EXPECT_TRUE (folder().getChildFile ("Choir.flac").existsAsFile());
    a->click ("RENAME");
    editor->setText ("Never", true);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    fxtest::pumpMessages (50);
    EXPECT_EQ (a->panel().getMode(), 0);
    EXPECT_FALSE (folder().getChildFile ("Never.flac").exists());
}

TEST_F (Browser, DeletingMovesTheFileIntoTheTrash)
{
    const auto entry = saveSlot();
    a->click ("DELETE");
    EXPECT_EQ (a->panel().getMode(), 2);
    EXPECT_EQ (a->button ("OK").getButtonText(), "DELETE");
    // OK grows from 44 to 64 px to fit its new caption. It ends at 712 + 64 = 776, and CANCEL
    // starts at 782.
    EXPECT_EQ (a->button ("OK").getBounds(), juce::Rectangle<int> (712, 461, 64, 22));   // 6 px left of CANCEL
    for (const auto* name : { "RENAME", "FOLDER" })
        EXPECT_FALSE (a->button (name).isVisible()) << name;
    fxtest::saveSnapshot (a->editor().createComponentSnapshot (a->panel().getBoxBounds(), true, 1.0f), "freeze-browser-delete");

    a->click ("CANCEL");
    EXPECT_EQ (a->panel().getMode(), 0);
    EXPECT_EQ (a->button ("OK").getWidth(), 44);
    EXPECT_TRUE (entry.file.existsAsFile());

    a->click ("DELETE");
    // Goes to the mouse directly, without the 20 ms of messages that click() adds, so the deletion
    // must not depend on them.
    a->h.mouse().click (a->button ("OK"));
    EXPECT_FALSE (entry.file.exists());
    EXPECT_TRUE (trashed ("FREEZE 001.flac").existsAsFile());
    EXPECT_EQ (a->panel().getStatusText(), "Deleted FREEZE 001 (moved to the Trash)");
    EXPECT_EQ (a->panel().getNumRows(), 0);
    EXPECT_EQ (a->panel().selectedIndex(), -1);
}

TEST_F (Browser, AFileRemovedBeforeTheDeleteIsNotReportedAsTrashed)
{
    const auto entry = saveSlot();
    a->click ("DELETE");
    // The file disappears between the question and the answer. The status line must then show an
    // error and not claim a move to the Trash that never took place.
    ASSERT_TRUE (entry.file.deleteFile());
    a->click ("OK");
    EXPECT_TRUE (a->panel().isStatusError());
    EXPECT_FALSE (a->panel().getStatusText().contains ("Trash"));
    EXPECT_FALSE (trashed ("FREEZE 001.flac").exists());
}

TEST_F (Browser, KeysEscapeDeleteBackspaceReturn)
{
    const auto entry = saveSlot();
    auto& panel = a->panel();
    using K = juce::KeyPress;

    for (const int code : { (int) K::deleteKey, (int) K::backspaceKey })
    {
        // A key press that returns false is passed on to the parent component, so the panel
        // returns true even for keys it does nothing with.
        EXPECT_TRUE (panel.keyPressed (K (code, juce::ModifierKeys::shiftModifier, 0)));   // used, but nothing asked
        EXPECT_EQ (panel.getMode(), 0);
        EXPECT_TRUE (panel.keyPressed (K (code)));
        EXPECT_EQ (panel.getMode(), 2);
        // Escape closes one thing at a time: first the question, and only in normal mode the panel
        // itself, as at the end of this test.
        EXPECT_TRUE (panel.keyPressed (K (K::escapeKey)));   // cancels the question
        EXPECT_EQ (panel.getMode(), 0);
        EXPECT_TRUE (panel.isVisible());
    }
    EXPECT_TRUE (panel.keyPressed (K ('s', juce::ModifierKeys::ctrlModifier, 's')));   // the editor behind never sees it

    panel.keyPressed (K (K::backspaceKey));
    panel.keyPressed (K (K::returnKey));   // Return answers the question
    EXPECT_FALSE (entry.file.exists());
    EXPECT_EQ (panel.getMode(), 0);

    panel.keyPressed (K (K::escapeKey));
    EXPECT_FALSE (panel.isVisible());
    // A hidden panel stops its timer, so it does no periodic work in the background.
    EXPECT_FALSE (panel.isRefreshTimerRunning());
}

TEST_F (Browser, TheListsReturnAndDeleteFollowTheModeAsThePanelsOwnKeysDo)
{
    const auto first = saveSlot();
    auto& panel = a->panel();
    auto* list = fxtest::find<juce::ListBox> (panel, "Saved freezes");
    ASSERT_NE (list, nullptr);

    // Keys as the window system hands them over: through the window's peer to whatever has the
    // focus, with the modifiers held at the time.
    const auto key = [this] (int code, int modifiers = 0)
    {
        auto* peer = a->editor().getPeer();
        ASSERT_NE (peer, nullptr);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (modifiers);
        peer->handleKeyPress (juce::KeyPress (code, juce::ModifierKeys (modifiers), 0));
        // The modifiers are global, so a held Shift left behind would leak into the next click or
        // key.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        fxtest::pumpMessages (20);
    };
    // A click on a row selects it and gives the list the focus, so the list takes the keys. (It
    // waits out the double-click time first: a double click loads.)
    const auto clickFirstRow = [&]
    {
        fxtest::pumpMessages (juce::MouseEvent::getDoubleClickTimeout() + 50);
        // Half a row height down falls within the first row: with rows of 38 px, y is 19.
        a->h.mouse().click (*list, 0, { 60, fxfreezes::FreezePanel::rowHeight / 2 });
        fxtest::pumpMessages (20);
        // Passing true also counts a child of the list as having the focus.
        EXPECT_TRUE (list->hasKeyboardFocus (true));
        EXPECT_EQ (panel.selectedIndex(), 0);
    };

    // The delete question: Return answers it, as on the panel; it loads nothing.
    clickFirstRow();
    key (juce::KeyPress::deleteKey);
    ASSERT_EQ (panel.getMode(), 2);
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (panel.getMode(), 0);
    EXPECT_EQ (panel.getStatusText(), "Deleted FREEZE 001 (moved to the Trash)");
    EXPECT_FALSE (first.file.exists());
    EXPECT_TRUE (trashed ("FREEZE 001.flac").existsAsFile());

    // While renaming, the list's Return loads nothing and its Delete and Backspace ask nothing.
    a->click ("SAVE 1");
    // A load or a deletion would replace this text, so finding it unchanged shows that a key did
    // nothing.
    const auto saved = panel.getStatusText();
    a->click ("RENAME");
    // Takes the focus away from the name editor while the panel stays in rename mode, so the keys
    // below reach the list.
    clickFirstRow();
    for (const int code : { (int) juce::KeyPress::returnKey, (int) juce::KeyPress::deleteKey, (int) juce::KeyPress::backspaceKey })
    {
        key (code);
        EXPECT_EQ (panel.getMode(), 1) << code;
        EXPECT_EQ (panel.getStatusText(), saved) << code;
    }
    // Escape cancels the renaming even though the list, not the name editor, has the focus.
    key (juce::KeyPress::escapeKey);
    EXPECT_EQ (panel.getMode(), 0);

    // In the normal mode a key with Shift held does nothing, as on the panel; plain Return loads.
    clickFirstRow();
    key (juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier);
    key (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (panel.getMode(), 0);
    EXPECT_EQ (panel.getStatusText(), saved);
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (panel.getStatusText(), "Loaded FREEZE 001 onto FREEZE 1");
    fxtest::saveSnapshot (a->editor().createComponentSnapshot (panel.getBoxBounds(), true, 1.0f), "freeze-browser-loaded");
}

TEST_F (Browser, ThePeriodicRefreshNeverWaitsForTheSessionLock)
{
    a->freezeTone (0, 600.0);
    auto& panel = a->panel();
    panel.timerCallback();
    ASSERT_TRUE (a->button ("SAVE 1").isEnabled());

    // Another thread holds the lock, as a host saving its state does, until told to let go.
    std::atomic<bool> holding { false }, release { false }, timedOut { false };
    std::thread host ([&]
    {
        // The lock has to be held by another thread: it is re-entrant, so the thread that owns it
        // would pass straight through and the test would prove nothing.
        const juce::ScopedLock lock (a->processor().getSessionLock());
        holding = true;
        const auto start = juce::Time::getMillisecondCounter();
        while (! release)
        {
            // If a callback did wait for the lock, the release further down would never be
            // reached. After 20 seconds the thread gives up, so the test fails instead of hanging.
            if (juce::Time::getMillisecondCounter() - start > 20000)
            {
                timedOut = true;
                break;
            }
            juce::Thread::sleep (1);
        }
    });
    // The callbacks may start only once the lock is really taken.
    while (! holding)
        juce::Thread::sleep (1);

    // Several in a row, so a refresh that took the lock only on some ticks would still run into
    // it.
    for (int i = 0; i < 8; ++i)
        panel.timerCallback();
    // The flag is set before the lock is let go, so if it is still false here, all eight calls
    // returned while the lock was held.
    const bool stillHeld = ! timedOut;
    // EXPECT and not ASSERT, because leaving before join() would destroy a running std::thread,
    // which ends the program.
    EXPECT_TRUE (a->button ("SAVE 1").isEnabled());   // the last answer kept
    release = true;
    host.join();
    EXPECT_TRUE (stillHeld);
}

TEST_F (Browser, SavingFromTheEditorWhileTheBrowserShows)
{
    a->freezeTone (1, 700.0);
    // The first argument is a bit mask of layers: 2 is layer 2, 8 is layer 4 and 15 is all four.
    a->editor().saveFreezes (2, 0);
    EXPECT_EQ (a->panel().getStatusText(), "Saved FREEZE 001");
    EXPECT_EQ (a->panel().selectedIndex(), 0);
    EXPECT_EQ (a->editor().getToast().getText(), "SAVED  FREEZE 001");

    // Layer 4 was never frozen. The failure shows only in the toast, and the panel keeps its last
    // message and selection.
    a->editor().saveFreezes (8, 0);
    EXPECT_EQ (a->editor().getToast().getText(), "FREEZE 4: Nothing is frozen");
    EXPECT_TRUE (a->editor().getToast().isErrorShown());
    EXPECT_EQ (a->panel().getStatusText(), "Saved FREEZE 001");   // left as it was

    a->editor().saveFreezes (15, 1);   // as a Ctrl-click on ORBIT
    // All four layers were asked for, but only the frozen one is saved, and the brackets name it.
    EXPECT_EQ (a->editor().getToast().getText(), "SAVED  FREEZE 002  (2)");
    EXPECT_EQ (a->panel().getStatusText(), "Saved FREEZE 002");
    EXPECT_EQ (a->panel().getSelectedFile().getFileName(), "FREEZE 002.flac");

    // Opening again returns to the normal mode with an empty status line.
    a->click ("DELETE");
    a->editor().openFreezeLibrary();
    EXPECT_EQ (a->panel().getMode(), 0);
    EXPECT_EQ (a->panel().getStatusText(), "");
}

TEST_F (Browser, TheToastLivesTwoSecondsAndFadesOverTheLastPointFour)
{
    double now = 1000.0;
    // Set before the first toast appears, so its start time comes from this clock too.
    a->editor().setClock ([&now] { return now; });
    auto& toast = a->editor().getToast();
    // With nothing frozen this brings up an error toast without writing a file.
    a->editor().saveFreezes (1, 0);
    EXPECT_TRUE (toast.isVisible());
    EXPECT_EQ (toast.getText(), "FREEZE 1: Nothing is frozen");

    // The alpha is the time left divided by 0.4: at 1.8 s it is 0.2 / 0.4 = 0.5, at 1.99 s it is
    // 0.025, and up to 1.6 s it stays at 1.
    struct Step { double at; float alpha; bool visible; };
    for (const auto& s : { Step { 1.0, 1.0f, true }, Step { 1.6, 1.0f, true }, Step { 1.8, 0.5f, true },
                           Step { 1.99, 0.025f, true }, Step { 2.0, 0.0f, false } })
    {
        SCOPED_TRACE (s.at);
        now = 1000.0 + s.at * 1000.0;
        toast.timerCallback();
        EXPECT_EQ (toast.isVisible(), s.visible);
        // A component keeps its alpha in 8 bits, so 0.025 comes back as 6 / 255, about 0.0235. The
        // tolerance is half such a step plus a little for float rounding.
        if (s.visible)
            EXPECT_NEAR (toast.getAlpha(), s.alpha, 0.5f / 255.0f + 1.0e-4f);
    }
    EXPECT_FALSE (toast.isTimerRunning());

    // Shown again while fading: full alpha and another two seconds.
    now = 5000.0;
    toast.show ("one", false);
    now = 6800.0;
    toast.timerCallback();
    // Shown 1.8 s into the first toast, when it is half faded. The two seconds restart at 6800, so
    // it is still visible at 8700 and gone at 8800.
    toast.show ("two", false);
    EXPECT_EQ (toast.getAlpha(), 1.0f);
    now = 8700.0;
    toast.timerCallback();
    EXPECT_TRUE (toast.isVisible());
    now = 8800.0;
    toast.timerCallback();
    EXPECT_FALSE (toast.isVisible());
}

TEST (BrowserRows, DatesInLocalTimeWithPresetAndDuration)
{
    SavedFreezeInfo entry;
    // Months count from 0 in juce::Time, so 2 is March, and the final false reads the fields as
    // UTC.
    entry.savedTime = juce::Time (2026, 2, 1, 12, 30, 0, 0, false).toMilliseconds();   // 1 March 2026 12:30 UTC
    entry.preset = "Pad*";
    entry.durationSeconds = 4.26;
    entry.isSet = true;
    // Bits 0, 1 and 3 are set, which the tag shows as layers 1, 2 and 4.
    entry.layerMask = 0b1011;

    // Copied into a String because later setenv calls may invalidate the pointer. An empty string
    // stands for a variable that was not set.
    const juce::String previous = std::getenv ("TZ") != nullptr ? std::getenv ("TZ") : "";
    ::setenv ("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ (fxfreezes::FreezePanel::rowDetails (entry), "2026-03-01  12:30   Pad*   4.3 s");
    ::setenv ("TZ", "JST-9", 1);
    ::tzset();
    // POSIX zone strings count west as positive, so "JST-9" is nine hours ahead of UTC and 12:30
    // becomes 21:30.
    EXPECT_EQ (fxfreezes::FreezePanel::rowDetails (entry), "2026-03-01  21:30   Pad*   4.3 s");
    // An empty preset and a duration of zero drop out together with the blanks around them.
    entry.preset.clear();
    entry.durationSeconds = 0.0;
    EXPECT_EQ (fxfreezes::FreezePanel::rowDetails (entry), "2026-03-01  21:30");
    EXPECT_EQ (fxfreezes::FreezePanel::rowTag (entry), "SET 1 2 4");

    // The time zone belongs to the whole process, so it is put back for the tests that follow; an
    // unset variable is removed, not set to empty.
    if (previous.isEmpty())
        ::unsetenv ("TZ");
    else
        ::setenv ("TZ", previous.toRawUTF8(), 1);
    ::tzset();
}

TEST_F (Browser, FolderCreatesTheFolderAndHandsItToTheOpener)
{
    const auto bin = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bin");
    const auto record = bin.getSiblingFile ("opened.txt");
    ASSERT_TRUE (bin.createDirectory().wasOk());
    const auto script = bin.getChildFile ("xdg-open");
    // The script records its first argument in place of a real file manager. It writes a temporary
    // file and renames it, so the wait below never meets a half-written record. The "\n" line
    // ending matters: a carriage return after "#!/bin/sh" would keep the script from starting.
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.getFullPathName() + ".tmp\"\nmv \""
                                         + record.getFullPathName() + ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    const juce::String previous = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (bin.getFullPathName() + ":" + previous).toRawUTF8(), 1);

    // Nothing has been saved yet, so the folder can only come from the click.
    ASSERT_FALSE (folder().exists());
    a->click ("FOLDER");
    // The opener runs as a separate process, so the test polls for its record, for 500 x 10 ms = 5
    // seconds at the longest.
    for (int i = 0; i < 500 && ! record.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    EXPECT_TRUE (folder().isDirectory());
    EXPECT_EQ (record.loadFileAsString(), folder().getFullPathName());
    EXPECT_EQ (a->panel().getStatusText(), "");

    // Without an opener the status line says so.
    ::setenv ("PATH", "/nonexistent-folder", 1);
    // PATH now leads nowhere, so neither the script nor a real opener can be found.
    a->click ("FOLDER");
    EXPECT_TRUE (a->panel().isStatusError());
    EXPECT_TRUE (a->panel().getStatusText().startsWith ("Cannot show the folder "));
    ::setenv ("PATH", previous.toRawUTF8(), 1);
}

TEST_F (Browser, EntriesWhoseNamesDifferInLetterCaseAreTwoFiles)
{
    if (! juce::File::areFileNamesCaseSensitive())
        GTEST_SKIP() << "one file on this file system";
    const auto first = saveSlot();
    a->click ("SAVE 1");
    // Taken as a copy, so it stays valid when the list is read again.
    const auto second = a->panel().getEntries()[a->panel().selectedIndex()];
    juce::File lower, upper;
    // These renames go straight to the files, past the panel, whose list stays old until
    // refreshList(). An empty string means success, and the new file comes back through the
    // pointer.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (first.file, "pad", &lower), juce::String());
    ASSERT_EQ (fxfreezes::renameSavedFreeze (second.file, "Pad", &upper), juce::String());
    ASSERT_NE (lower, upper);

    // Both are tried, because a search that ignored letter case would stop at the same row each
    // time and so be right for only one of them.
    for (const auto& file : { upper, lower })
    {
        a->panel().refreshList (file);
        ASSERT_GE (a->panel().selectedIndex(), 0);
        EXPECT_EQ (a->panel().getSelectedFile(), file);
        // Compares the names as plain strings, which tell "pad" from "Pad" whatever rule File uses
        // for equality.
        EXPECT_EQ (a->panel().getEntries()[a->panel().selectedIndex()].file.getFileName(), file.getFileName());
    }
}

TEST_F (Browser, TheLibraryButtonOpensTheBrowserAgain)
{
    // Closing only hides the panel, so it can still be asked about its state below.
    a->click ("CLOSE");
    EXPECT_FALSE (a->panel().isVisible());
    EXPECT_FALSE (a->panel().isRefreshTimerRunning());
    // Searched for in the whole editor, since this button lies outside the panel.
    auto* library = a->h.find<fxfreezes::LibraryButton> ("SAVED FREEZES");
    ASSERT_NE (library, nullptr);
    a->h.mouse().click (*library);
    EXPECT_TRUE (a->panel().isShowing());
    EXPECT_TRUE (a->panel().isRefreshTimerRunning());
    // The panel or one of its children has the focus straight away, so its keys work without a
    // click first.
    EXPECT_TRUE (a->panel().hasKeyboardFocus (true));
}
