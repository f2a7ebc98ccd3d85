/*
 * Drives the preset bar with mouse clicks, combo box selections and direct calls to its
 * menu-result handlers, then compares three views of the outcome: the controls, the preset manager
 * and the files on disk. The fixture builds an editor over its own home folder and keeps raw
 * pointers to the bar's controls, with buttons addressed by position. A typical test writes preset
 * files behind the manager's back, calls selectCategory so the lists are rebuilt from disk,
 * chooses a preset, and then opens the name-entry row, where OK or CANCEL ends the action. Changes
 * made through a posted message or the editor's timer show up only after messages are pumped, so
 * checks on them must wait.
 */
#include "support/EditorHarness.h"
#include "support/PresetLibraryFixture.h"
#include "editor/VelmoraFXEditor.h"
#include "editor/pages/PresetPanel.h"
#include "state/FXPresetManager.h"

#include <gtest/gtest.h>

// The preset bar in a real editor on a processor whose presets are real files under a fresh home.

namespace
{
    using Action = fxpresets::NameEntryAction;

    // A plain copy of one menu entry, with its submenu nested by value, so the tests can keep it
    // after the temporary PopupMenu it came from is gone.
    struct MenuItem
    {
        int id;
        juce::String text;
        bool enabled;
        std::vector<MenuItem> sub;
    };

    // Calls itself for submenus. Separators are dropped, so the sizes and indexes used in the
    // tests count only the remaining entries.
    std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            items.push_back ({ item.itemID, item.text, item.isEnabled,
                               item.subMenu != nullptr ? itemsOf (*item.subMenu) : std::vector<MenuItem>() });
        }
        return items;
    }

    // The editor owns the controls, so the raw pointers below are valid only while the harness
    // exists.
    struct PresetBar : ::testing::Test
    {
        // Declared before the harness, so the home is set up first and outlives the editor
        // whichever way a test ends.
        ScopedHome home;
        std::unique_ptr<fxtest::EditorHarness> h;
        fxpresets::PresetPanel* bar = nullptr;
        FXPresetManager* manager = nullptr;
        // The order is the one in which findAll meets the bar's children. Captions repeat, so
        // position is what tells them apart: 0 and 1 act on presets, 6 and 7 on favourites.
        std::vector<juce::TextButton*> buttons;   // "+", "-", SAVE, RENAME, <<, >>, "+", "-", UNDO, A/B, OK, CANCEL
        juce::ComboBox *category = nullptr, *preset = nullptr, *favourites = nullptr;
        juce::TextEditor* nameEditor = nullptr;

        void SetUp() override
        {
            FX_REQUIRE_DISPLAY();
            // Must come before the harness is created, so that the settings are already in the
            // home when the editor starts.
            fxtest::writeUISettings (true);
            h = std::make_unique<fxtest::EditorHarness>();
            bar = h->find<fxpresets::PresetPanel>();
            ASSERT_NE (bar, nullptr);
            manager = h->processor().getPresetManager();
            buttons = fxtest::findAll<juce::TextButton> (*bar);
            // button() indexes without a bounds check, so a changed button count has to stop the
            // test here.
            ASSERT_EQ (buttons.size(), 12u);
            category = fxtest::find<juce::ComboBox> (*bar, "CATEGORY");
            preset = fxtest::find<juce::ComboBox> (*bar, "PRESET");
            favourites = fxtest::find<juce::ComboBox> (*bar, "FAVOURITES");
            nameEditor = fxtest::find<juce::TextEditor> (*bar, "Preset Name");
            ASSERT_TRUE (category != nullptr && preset != nullptr && favourites != nullptr && nameEditor != nullptr);
        }

        // Closes the editor while the home still exists. It also works when SetUp ended early,
        // since resetting an empty pointer does nothing.
        void TearDown() override { h.reset(); }

        juce::TextButton& button (int i) { return *buttons[(size_t) i]; }
        juce::TextButton& ok() { return button (10); }
        juce::TextButton& cancel() { return button (11); }

        // A real click needs a component that is showing, parents included, so clicking a button
        // hidden by the name-entry row is reported as a failure. The assertion leaves only this
        // helper and the test goes on. The short pump afterwards lets messages posted by the click
        // arrive.
        void click (juce::Component& c)
        {
            ASSERT_TRUE (c.isShowing()) << c.getName();
            h->mouse().click (c);
            fxtest::pumpMessages (20);
        }

        juce::File userFolder() const { return manager->getPresetsRoot().getChildFile ("User presets"); }

        void set (const char* id, float value) { h->audioHarness().set (id, value); }

        /** A preset file of the current sound with reverbShimmer at a value. */
        void writePreset (const juce::File& folder, const juce::String& name, float shimmer = 30.0f)
        {
            // The value is swapped in only while the state is written and put back at the end, so
            // the current sound is the same before and after the call.
            const float before = h->audioHarness().get ("reverbShimmer");
            set ("reverbShimmer", shimmer);
            folder.createDirectory();
            // Writes the file directly and not through the manager, so the bar has to be told to
            // read the folder again before the preset can be chosen.
            ASSERT_TRUE (fx::replaceFileWithXml (fx::literalChild (folder, name + ".preset"), *h->processor().presetStateXml()));
            set ("reverbShimmer", before);
        }

        // Finds the item by its exact text in the list. A missing name is recorded as a failure
        // without stopping the test.
        void choosePreset (const juce::String& name)
        {
            for (int i = 0; i < preset->getNumItems(); ++i)
                if (preset->getItemText (i) == name)
                {
                    // The synchronous notification makes the bar react before the call returns,
                    // and refreshName then updates the shown name without waiting for the editor's
                    // timer.
                    preset->setSelectedItemIndex (i, juce::sendNotificationSync);
                    bar->refreshName();
                    return;
                }
            ADD_FAILURE() << "no preset " << name;
        }

        void chooseCategory (const juce::String& name)
        {
            bar->selectCategory (name);   // the lists are rebuilt from the disk
            const int index = manager->categoryNames().indexOf (name);
            // indexOf gives -1 for an unknown name, which would become ID 0 below, and a JUCE
            // combo box takes that as no selection.
            ASSERT_GE (index, 0) << name;
            // IDs are the list index plus one, so the first category, index 0, has ID 1.
            category->setSelectedId (index + 1, juce::sendNotificationSync);
        }

        // Only for rows that ask for text. Questions such as an overwrite or a delete hide the
        // editor, and there the tests click OK directly.
        void typeAndOk (const juce::String& text)
        {
            ASSERT_TRUE (nameEditor->isVisible());
            nameEditor->setText (text, true);
            click (ok());
        }

        // True for questions without a text editor as well, so an open row does not mean that text
        // can be typed.
        bool rowOpen() const { return bar->isNameEntryMode(); }

        /** The open popup menu's window among the desktop's windows, or null. */
        juce::Component* menuWindow() const
        {
            // A JUCE popup menu is a desktop window of its own, not a child of the editor. Every
            // visible window with children other than the editor counts, and the first one found
            // is returned.
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* c = desktop.getComponent (i); c != &h->editor() && c->isVisible() && c->getNumChildComponents() > 0)
                    return c;
            return nullptr;
        }

        /** Opens a combo box's list with a real click and clicks item `index` in it. */
        void chooseFromList (juce::ComboBox& box, int index)
        {
            // Takes the same path as a user: the click opens the list, the loop waits until the
            // window has the wanted child, and a second click chooses it. The index is 0-based,
            // unlike item IDs.
            click (box);
            juce::Component* window = nullptr;
            ASSERT_TRUE (fxtest::pumpUntil ([&]
            {
                window = menuWindow();
                return window != nullptr && index < window->getNumChildComponents();
            })) << "the list did not open";
            // The menu takes no mouse-up within its first quarter second.
            fxtest::pumpMessages (300);
            auto& item = *window->getChildComponent (index);
            // The menu is a separate window, so it needs a mouse of its own, with positions
            // relative to that window.
            fxtest::Mouse inMenu (*window);
            // The pointer moves onto the item first, and the pump gives the menu time to notice it
            // before the button goes down.
            inMenu.moveTo (item, item.getLocalBounds().getCentre());
            fxtest::pumpMessages (150);
            inMenu.click (item);
            EXPECT_TRUE (fxtest::pumpUntil ([&] { return menuWindow() == nullptr; })) << "the list did not close";
            fxtest::pumpMessages (20);
        }
    };
}

//==============================================================================
TEST_F (PresetBar, RectanglesNamesCaptionsAndTooltips)
{
    // Three equal boxes with gaps of 6: (300 - 12) / 3 = 96, which puts them at x = 0, 102 and
    // 204.
    EXPECT_EQ (bar->getBounds(), juce::Rectangle<int> (10, 44, 300, 57));
    EXPECT_EQ (category->getBounds(), juce::Rectangle<int> (0, 14, 96, 22));
    EXPECT_EQ (preset->getBounds(), juce::Rectangle<int> (102, 14, 96, 22));
    EXPECT_EQ (favourites->getBounds(), juce::Rectangle<int> (204, 14, 96, 22));

    // OK and CANCEL share the space of the favourites, UNDO and A/B buttons. The overlap is
    // harmless because the two groups are not shown together.
    const std::vector<std::pair<juce::String, juce::Rectangle<int>>> row {
        { "+", { 0, 39, 22, 18 } },      { "-", { 24, 39, 22, 18 } },     { "SAVE", { 48, 39, 48, 18 } },
        { "RENAME", { 102, 39, 50, 18 } }, { "<<", { 154, 39, 21, 18 } }, { ">>", { 177, 39, 21, 18 } },
        { "+", { 204, 39, 22, 18 } },    { "-", { 228, 39, 22, 18 } },    { "UNDO", { 252, 39, 22, 18 } },
        { "A/B", { 276, 39, 24, 18 } },  { "OK", { 208, 39, 36, 18 } },   { "CANCEL", { 246, 39, 52, 18 } }
    };
    for (size_t i = 0; i < row.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (button ((int) i).getButtonText(), row[i].first);
        EXPECT_EQ (button ((int) i).getBounds(), row[i].second);
        EXPECT_TRUE ((bool) button ((int) i).getProperties()["fxSmall"]);
        // With the row closed only the first ten buttons show; OK and CANCEL, at 10 and 11, are
        // hidden.
        EXPECT_EQ (button ((int) i).isVisible(), i < 10);
    }

    const juce::StringArray tooltips { "New preset (from a factory category: in User presets)", "Delete this preset",
                                       "Save: overwrite this preset (a factory one: save a copy in User presets)",
                                       "Rename this preset", "Previous preset", "Next preset",
                                       "Add this preset to the favourites", "Remove from the favourites",
                                       "Undo preset load (right-click: redo)", "A/B compare (right-click: copy)" };
    for (int i = 0; i < tooltips.size(); ++i)
        EXPECT_EQ (button (i).getTooltip(), tooltips[i]) << i;
    EXPECT_EQ (category->getTooltip(), "Right-click: new / rename / delete a category of your own");
    EXPECT_EQ (preset->getTooltip(), "Right-click: move the preset to another category of yours");
    EXPECT_EQ (favourites->getTooltip(), "");

    // The name-entry row: the prompt gives way to the editor.
    click (button (0));
    EXPECT_EQ (bar->getPromptText(), "New preset name:");
    EXPECT_EQ (nameEditor->getBounds(), juce::Rectangle<int> (103, 39, 101, 18));
    auto* prompt = fxtest::find<juce::Label> (*bar);
    // A JUCE combo box contains a label of its own, so the prompt is recognised by being a direct
    // child of the bar.
    for (auto* label : fxtest::findAll<juce::Label> (*bar))
        if (label->getParentComponent() == bar)
            prompt = label;
    EXPECT_EQ (prompt->getBounds(), juce::Rectangle<int> (2, 39, 97, 18));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE (button (i).isVisible()) << i;
    EXPECT_TRUE (ok().isVisible() && cancel().isVisible());

    // A wider bar checks the rounding and the editor's limit. The boxes become (400 - 12) / 3 =
    // 129. At width 300 the prompt area is 202 and the editor takes half, 101; here half of 302
    // would be 151, but 130 is expected, which leaves 302 - 130 - 4 = 168 for the prompt.
    bar->setSize (400, 57);
    EXPECT_EQ (category->getWidth(), 129);
    EXPECT_EQ (nameEditor->getBounds(), juce::Rectangle<int> (174, 39, 130, 18));   // the prompt area is 302 wide
    EXPECT_EQ (ok().getBounds(), juce::Rectangle<int> (308, 39, 36, 18));
    EXPECT_EQ (prompt->getBounds(), juce::Rectangle<int> (2, 39, 168, 18));
    cancel().triggerClick();   // past the compact editor's edge: no mouse reaches it
    fxtest::pumpMessages (50);
    EXPECT_FALSE (rowOpen());
    EXPECT_EQ (prompt->getBounds(), juce::Rectangle<int> (2, 39, 302, 18));   // no editor: the whole prompt area

    // Captions over the boxes.
    bar->setSize (300, 57);
    // The boxes start at y = 14, so pixels in rows 0 to 12 come from the captions. The low
    // threshold asks only that something is drawn there and does not depend on the font.
    const auto image = fxtest::paintToImage (*bar);
    fxtest::saveSnapshot (h->editor().createComponentSnapshot (bar->getBounds().expanded (4), true, 3.0f), "preset-bar");
    int captionPixels = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 300; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                ++captionPixels;
    EXPECT_GT (captionPixels, 100);
}

TEST_F (PresetBar, InitMarkFollowsTheSoundAndAPresetShowsItsEditedMark)
{
    // With no preset loaded the box has no text at all. "Init" and its edited mark live in the
    // placeholder text.
    EXPECT_EQ (preset->getText(), "");
    EXPECT_EQ (preset->getTextWhenNothingSelected(), "Init");

    const float shimmer = h->audioHarness().get ("reverbShimmer");
    set ("reverbShimmer", shimmer + 20.0f);
    // The editor's timer refreshes the name every 15 ticks (about half a second; longer on a slow build).
    fxtest::pumpUntil ([&] { return preset->getTextWhenNothingSelected() == "Init*"; }, 5000);
    // The wait's result is ignored on purpose: if it times out, this comparison fails and prints
    // the text that was actually shown.
    EXPECT_EQ (preset->getTextWhenNothingSelected(), "Init*");
    set ("reverbShimmer", shimmer);
    fxtest::pumpUntil ([&] { return preset->getTextWhenNothingSelected() == "Init"; }, 5000);
    EXPECT_EQ (preset->getTextWhenNothingSelected(), "Init");

    writePreset (userFolder(), "Pad");
    bar->selectCategory ("User presets");
    choosePreset ("Pad");
    EXPECT_EQ (preset->getText(), "Pad");
    EXPECT_EQ (preset->getSelectedId(), 1);
    EXPECT_TRUE (button (6).isEnabled());   // favourite "+"

    set ("reverbShimmer", 75.0f);
    fxtest::pumpUntil ([&] { return preset->getText() == "Pad*"; }, 5000);
    EXPECT_EQ (preset->getText(), "Pad*");
    // JUCE reports ID 0 when the displayed text differs from the selected item's text, so with
    // "Pad*" on show the selected ID cannot identify the preset. currentPresetName still gives the
    // name without the mark.
    EXPECT_EQ (preset->getSelectedId(), 0);
    EXPECT_EQ (bar->currentPresetName(), "Pad");
    click (button (6));   // favourite "+" adds nothing while the name shows its mark
    EXPECT_TRUE (manager->getFavourites().isEmpty());
    // 30 is the value writePreset stored in Pad. Going back to it removes the mark, so the mark
    // depends on a comparison with the preset and not on whether something was ever touched.
    set ("reverbShimmer", 30.0f);
    fxtest::pumpUntil ([&] { return preset->getText() == "Pad"; }, 5000);
    EXPECT_EQ (preset->getText(), "Pad");
    EXPECT_EQ (preset->getSelectedId(), 1);
}

TEST_F (PresetBar, UndoRedoAndCompareMenus)
{
    auto undo = itemsOf (bar->createUndoMenu());
    ASSERT_EQ (undo.size(), 2u);
    EXPECT_EQ (undo[0].id, 1);
    EXPECT_EQ (undo[0].text, "Undo: -");
    EXPECT_FALSE (undo[0].enabled);
    EXPECT_EQ (undo[1].id, 2);
    EXPECT_EQ (undo[1].text, "Redo: -");
    EXPECT_FALSE (undo[1].enabled);
    // A cast to a reference throws if the button is of another type, which fails the test instead
    // of reading a null pointer.
    EXPECT_TRUE (dynamic_cast<fxpresets::UndoButton&> (button (8)).historyEmpty);

    writePreset (userFolder(), "Alpha", 20.0f);
    writePreset (userFolder(), "Beta", 40.0f);
    bar->selectCategory ("User presets");
    choosePreset ("Alpha");
    choosePreset ("Beta");
    // Two loads are on the history now. Undo goes back to the sound before the latest load, so it
    // names Alpha and not Beta.
    EXPECT_FALSE (dynamic_cast<fxpresets::UndoButton&> (button (8)).historyEmpty);
    EXPECT_EQ (button (8).getTooltip(), "Back to Alpha (right-click: redo)");
    undo = itemsOf (bar->createUndoMenu());
    EXPECT_EQ (undo[0].text, "Undo: Alpha");
    EXPECT_TRUE (undo[0].enabled);
    EXPECT_EQ (undo[1].text, "Redo: -");

    click (button (8));   // UNDO
    EXPECT_EQ (preset->getText(), "Alpha");
    undo = itemsOf (bar->createUndoMenu());
    EXPECT_EQ (undo[0].text, "Undo: unsaved state");   // the sound before the first load had no name
    EXPECT_EQ (undo[1].text, "Redo: Beta");
    EXPECT_TRUE (undo[1].enabled);
    // ID 2 is the redo entry. The handler is called directly, which tests the action without
    // opening a menu.
    bar->onUndoMenuResult (2);
    EXPECT_EQ (preset->getText(), "Beta");

    // A right-click on UNDO opens its menu and undoes nothing.
    h->mouse().click (button (8), juce::ModifierKeys::rightButtonModifier);
    // An open popup menu is a modal component, so the count shows that the right-click opened it.
    EXPECT_TRUE (fxtest::pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    // Returns true only if a menu was active, and closes it so that it does not block the clicks
    // that follow.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (preset->getText(), "Beta");

    auto compare = itemsOf (bar->createCompareMenu());
    ASSERT_EQ (compare.size(), 1u);
    EXPECT_EQ (compare[0].id, 1);
    EXPECT_EQ (compare[0].text, "Copy A to B");
    click (button (9));   // A/B
    EXPECT_TRUE (dynamic_cast<fxpresets::ABButton&> (button (9)).showingB);
    // The copy goes from the side now heard to the other, so the entry turns round once B is
    // active.
    EXPECT_EQ (itemsOf (bar->createCompareMenu())[0].text, "Copy B to A");
}

TEST_F (PresetBar, CategoryAndPresetMenus)
{
    // A folder next to "User presets" counts as a factory category; folders inside "User presets"
    // are the user's own.
    writePreset (manager->getPresetsRoot().getChildFile ("Factory Pads"), "Glass");
    writePreset (userFolder(), "Mine");
    bar->selectCategory ("User presets");

    auto menu = itemsOf (bar->createCategoryMenu());
    ASSERT_EQ (menu.size(), 3u);
    EXPECT_EQ (menu[0].text, "New category...");
    EXPECT_TRUE (menu[0].enabled);
    EXPECT_EQ (menu[1].text, "Rename category...");
    EXPECT_EQ (menu[2].text, "Delete category...");
    EXPECT_FALSE (menu[1].enabled || menu[2].enabled);   // "User presets" itself

    // The handler takes 1 for new, 2 for rename and 3 for delete, in the order of the entries.
    bar->onCategoryMenuResult (1);
    EXPECT_EQ (bar->getPromptText(), "New category:");
    typeAndOk ("Pads");
    EXPECT_FALSE (rowOpen());
    // The shown name differs from the folder: "User / Pads" is the folder Pads inside "User
    // presets".
    EXPECT_EQ (category->getText(), "User / Pads");
    EXPECT_TRUE (userFolder().getChildFile ("Pads").isDirectory());
    menu = itemsOf (bar->createCategoryMenu());
    EXPECT_TRUE (menu[1].enabled && menu[2].enabled);
    bar->onCategoryMenuResult (2);
    EXPECT_EQ (nameEditor->getText(), "Pads");
    click (cancel());

    // The CATEGORY list: section headings for the kinds, item IDs the 1-based positions.
    const auto names = manager->categoryNames();
    // chooseCategory relies on this match between the box and categoryNames: same order, with ID =
    // index + 1.
    ASSERT_EQ (category->getNumItems(), names.size());
    for (int i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ (category->getItemText (i), names[i]);
        EXPECT_EQ (category->getItemId (i), i + 1);
    }

    // PRESET: "Move to" lists the other user categories, with IDs 100 + their index.
    chooseCategory ("User presets");
    choosePreset ("Mine");
    auto presetMenu = itemsOf (bar->createPresetMenu());
    ASSERT_EQ (presetMenu.size(), 2u);
    EXPECT_EQ (presetMenu[0].text, "Move to");
    EXPECT_TRUE (presetMenu[0].enabled);
    ASSERT_EQ (presetMenu[0].sub.size(), 1u);
    EXPECT_EQ (presetMenu[0].sub[0].text, "User / Pads");
    // The offset keeps category indexes clear of the small ID used by "Reset to Init". A category
    // at index 2, for example, has ID 102.
    EXPECT_EQ (presetMenu[0].sub[0].id, 100 + names.indexOf ("User / Pads"));
    EXPECT_EQ (presetMenu[1].id, 1);
    EXPECT_EQ (presetMenu[1].text, "Reset to Init");
    EXPECT_TRUE (presetMenu[1].enabled);

    bar->onPresetMenuResult (presetMenu[0].sub[0].id);
    // The same ID goes back into the handler, which subtracts nothing visible here: what counts is
    // that the file ends up in the chosen category's folder.
    EXPECT_TRUE (userFolder().getChildFile ("Pads/Mine.preset").existsAsFile());
    EXPECT_EQ (category->getText(), "User / Pads");   // the selection followed the loaded preset

    // A factory category: nothing to move, "-" and RENAME off.
    chooseCategory ("Factory Pads");
    EXPECT_FALSE (button (1).isEnabled());
    EXPECT_FALSE (button (3).isEnabled());
    choosePreset ("Glass");
    presetMenu = itemsOf (bar->createPresetMenu());
    EXPECT_FALSE (presetMenu[0].enabled);
    EXPECT_FALSE (itemsOf (bar->createCategoryMenu())[1].enabled);

    // SAVE on a factory preset: "Save as:" in User presets, prefilled.
    click (button (2));
    // The switch to "User presets" happens as soon as SAVE is clicked, before a name is confirmed,
    // so the copy cannot land in the factory folder.
    EXPECT_EQ (category->getText(), "User presets");
    EXPECT_EQ (bar->getPromptText(), "Save as:");
    EXPECT_EQ (nameEditor->getText(), "Glass");
}

TEST_F (PresetBar, ResetToInitIsOffWithoutAPresetOrAChange)
{
    EXPECT_FALSE (itemsOf (bar->createPresetMenu())[1].enabled);
    set ("reverbShimmer", 80.0f);
    // No pump is needed: the menu looks at the sound when it is created, not at the name last
    // refreshed by the timer.
    EXPECT_TRUE (itemsOf (bar->createPresetMenu())[1].enabled);
}

TEST_F (PresetBar, NameChecks)
{
    const juce::String message = "Not in a name: \" # @ , ; : < > * ^ | ? \\ /";
    EXPECT_EQ (fxpresets::PresetPanel::illegalNameMessage, message);

    // 129 characters is one more than the longest name allowed; the other three each contain a
    // forbidden character.
    for (const auto& bad : { juce::String ("a/b"), juce::String ("a:b"), juce::String ("what?"), juce::String::repeatedString ("x", 129) })
    {
        SCOPED_TRACE (bad.substring (0, 10));
        click (button (0));
        typeAndOk (bad);
        EXPECT_TRUE (rowOpen());
        EXPECT_EQ (bar->getPromptText(), message);
        // The rejected text stays in the editor, so the user can correct it instead of typing it
        // again.
        EXPECT_EQ (nameEditor->getText(), bad);
        EXPECT_TRUE (nameEditor->isVisible());
        // The next case starts with the new-preset button, which is hidden while the row is open.
        click (cancel());
    }

    // 128 characters is still a name; an empty "New preset name:" does nothing, an empty "New category:" closes.
    click (button (0));
    // Spaces alone count as an empty name. The row stays as it was, so the next name can be typed
    // into it without reopening.
    typeAndOk ("   ");
    EXPECT_TRUE (rowOpen());
    EXPECT_EQ (bar->getPromptText(), "New preset name:");
    typeAndOk (juce::String::repeatedString ("y", 128));
    EXPECT_FALSE (rowOpen());
    // No category was chosen in this test, and the new preset goes to "User presets".
    EXPECT_TRUE (userFolder().getChildFile (juce::String::repeatedString ("y", 128) + ".preset").existsAsFile());

    bar->onCategoryMenuResult (1);
    typeAndOk ("");
    EXPECT_FALSE (rowOpen());
}

TEST_F (PresetBar, ReturnActsAsOkAndEscapeAsCancel)
{
    click (button (0));
    nameEditor->setText ("Keys", true);
    // The key goes straight to the editor component, so the test does not depend on the window
    // having keyboard focus.
    nameEditor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    fxtest::pumpUntil ([&] { return ! rowOpen(); });   // the click on OK is posted
    EXPECT_FALSE (rowOpen());
    EXPECT_TRUE (userFolder().getChildFile ("Keys.preset").existsAsFile());
    EXPECT_EQ (preset->getText(), "Keys");

    click (button (0));
    nameEditor->setText ("Never", true);
    nameEditor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    fxtest::pumpUntil ([&] { return ! rowOpen(); });
    EXPECT_FALSE (rowOpen());
    EXPECT_FALSE (userFolder().getChildFile ("Never.preset").exists());
}

TEST_F (PresetBar, SaveAsOverwriteAndLetterCaseAsTheFileSystemSeesIt)
{
    writePreset (userFolder(), "Pad", 20.0f);
    bar->selectCategory ("User presets");

    // Same name: asked, and OK overwrites Pad with the current sound.
    set ("reverbShimmer", 66.0f);
    click (button (0));
    typeAndOk ("Pad");
    EXPECT_TRUE (rowOpen());
    EXPECT_EQ (bar->getPromptText(), "Pad exists - overwrite ?");
    // The question needs only OK or CANCEL. The name typed before is kept by the row while the
    // pending action changes to confirmOverwrite.
    EXPECT_FALSE (nameEditor->isVisible());
    EXPECT_EQ (bar->getPendingAction(), Action::confirmOverwrite);
    click (ok());
    EXPECT_FALSE (rowOpen());
    // Pad was written with 20, so finding 66 in the file shows that the current sound was stored.
    EXPECT_TRUE (userFolder().getChildFile ("Pad.preset").loadFileAsString().contains ("66"));

    // "pad" names another file here: saved beside Pad, nothing asked.
    click (button (0));
    typeAndOk ("pad");
    if (juce::File::areFileNamesCaseSensitive())
    {
        EXPECT_FALSE (rowOpen());
        EXPECT_TRUE (userFolder().getChildFile ("pad.preset").existsAsFile());
        // The manager lists both files, so the second save did not replace the first.
        EXPECT_EQ (manager->listPresets().size(), 2);
    }

    // SAVE with a preset shown offers to overwrite it under its own name.
    choosePreset ("Pad");
    set ("reverbShimmer", 12.0f);
    fxtest::pumpUntil ([&] { return preset->getText() == "Pad*"; }, 5000);
    EXPECT_EQ (preset->getText(), "Pad*");
    click (button (2));
    EXPECT_EQ (bar->getPromptText(), "Overwrite preset Pad ?");
    click (ok());
    EXPECT_FALSE (rowOpen());
    // The mark is gone because the stored preset now equals the sound again.
    EXPECT_EQ (preset->getText(), "Pad");
}

TEST_F (PresetBar, AFailedSaveSaysSoAndKeepsTheRowOpen)
{
    // A folder (not empty, so it cannot be replaced) where the file would go.
    ASSERT_TRUE (userFolder().getChildFile ("Blocked.preset").createDirectory().wasOk());
    ASSERT_TRUE (userFolder().getChildFile ("Blocked.preset/keep").replaceWithText ("x"));
    bar->selectCategory ("User presets");
    click (button (0));
    typeAndOk ("Blocked");
    EXPECT_TRUE (rowOpen());
    EXPECT_EQ (bar->getPromptText(), "Could not save Blocked");
    // A failed save must not leave the manager naming a preset that has no file.
    EXPECT_EQ (manager->presetName(), "");

    // Renaming onto it fails the same way, with the old name.
    writePreset (userFolder(), "Lead");
    // The failed save left the row open, which hides RENAME, so it has to be closed first.
    click (cancel());
    bar->selectCategory ("User presets");
    choosePreset ("Lead");
    click (button (3));
    EXPECT_EQ (bar->getPromptText(), "Rename to:");
    EXPECT_EQ (nameEditor->getText(), "Lead");
    typeAndOk ("Blocked");
    EXPECT_EQ (bar->getPromptText(), "Could not rename Lead");
    EXPECT_TRUE (userFolder().getChildFile ("Lead.preset").existsAsFile());
}

TEST_F (PresetBar, RenameChecks)
{
    writePreset (userFolder(), "Pad");
    writePreset (userFolder(), "Lead");
    bar->selectCategory ("User presets");
    choosePreset ("Pad");

    struct Case { const char* typed; const char* prompt; bool open; };
    // The order matters: each case starts from the preset the previous one left loaded, so the one
    // that really renames it comes last.
    const Case cases[] = {
        { "Lead", "Lead already exists", true },   // another preset's name
        { "Pad", "", false },                       // unchanged: the row closes
        { "PAD", "", false },                       // letter case only: renamed
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        click (button (3));
        typeAndOk (c.typed);
        EXPECT_EQ (rowOpen(), c.open);
        if (c.open)
        {
            EXPECT_EQ (bar->getPromptText(), c.prompt);
            // Only the refused rename leaves the row open; it must be closed before RENAME can be
            // clicked again.
            click (cancel());
        }
    }
    EXPECT_TRUE (userFolder().getChildFile ("PAD.preset").existsAsFile());
    EXPECT_FALSE (userFolder().getChildFile ("Pad.preset").existsAsFile());
    EXPECT_EQ (preset->getText(), "PAD");

    // Names that differ in letter case only are two files here, as "pad" and "Pad" are.
    if (juce::File::areFileNamesCaseSensitive())
    {
        // The loaded preset is PAD by now, so this renames PAD to LEAD beside the existing Lead.
        click (button (3));
        typeAndOk ("LEAD");
        EXPECT_FALSE (rowOpen());
        EXPECT_TRUE (userFolder().getChildFile ("LEAD.preset").existsAsFile());
        EXPECT_TRUE (userFolder().getChildFile ("Lead.preset").existsAsFile());
    }
}

TEST_F (PresetBar, DeletingLoadsTheNextThenTheNewLastThenNothing)
{
    for (const auto* name : { "A", "B", "C" })
        writePreset (userFolder(), name);
    bar->selectCategory ("User presets");
    choosePreset ("B");
    // Makes B a favourite so that the test can see its entry go together with the file.
    manager->addFavourite ("User presets", "B");
    bar->refreshFavourites (true);

    click (button (1));
    EXPECT_EQ (bar->getPromptText(), "Delete preset B ?");
    click (ok());
    EXPECT_FALSE (userFolder().getChildFile ("B.preset").exists());
    // After B is deleted from A, B, C, the preset that takes its place in the list, C, is loaded.
    EXPECT_EQ (manager->presetName(), "C");
    EXPECT_EQ (preset->getText(), "C");
    EXPECT_TRUE (manager->getFavourites().isEmpty());

    click (button (1));
    click (ok());
    // C was the last of A, C, so nothing follows it and the selection falls back to A.
    EXPECT_EQ (manager->presetName(), "A");   // the new last

    click (button (1));
    click (ok());
    EXPECT_EQ (manager->presetName(), "");
    // With the last preset gone the list is empty and no name is left in the box or the manager.
    EXPECT_EQ (preset->getNumItems(), 0);
    EXPECT_EQ (preset->getText(), "");
}

TEST_F (PresetBar, AQuestionActsOnlyOnWhatItAskedAbout)
{
    for (const auto* name : { "A", "B", "C" })
        writePreset (userFolder(), name);
    bar->selectCategory ("User presets");
    choosePreset ("B");

    // The delete question names B; by OK the user has chosen C: nothing is deleted.
    click (button (1));
    EXPECT_EQ (bar->getPromptText(), "Delete preset B ?");
    // The lists still work while a question is open, so the selection can change between asking
    // and OK. The row must remember what it asked about and compare it on OK.
    choosePreset ("C");
    click (ok());
    EXPECT_FALSE (rowOpen());
    for (const auto* name : { "A", "B", "C" })
        EXPECT_TRUE (userFolder().getChildFile (juce::String (name) + ".preset").existsAsFile()) << name;

    // A rename asked on C while the category changes underneath.
    ASSERT_TRUE (manager->createUserCategory ("Other"));
    bar->selectCategory ("User presets");
    choosePreset ("C");
    click (button (3));
    chooseCategory ("User / Other");
    nameEditor->setText ("Renamed", true);
    click (ok());
    EXPECT_FALSE (rowOpen());
    // The rename belonged to C in "User presets". With another category selected, OK closes the
    // row and renames nothing.
    EXPECT_TRUE (userFolder().getChildFile ("C.preset").existsAsFile());

    // The category deletion asked about "User / Other"; by OK "User presets" is selected.
    bar->onCategoryMenuResult (3);
    EXPECT_EQ (bar->getPromptText(), "Delete User / Other ? (presets go to User)");
    chooseCategory ("User presets");
    click (ok());
    EXPECT_FALSE (rowOpen());
    // The folder survives because the category selected at OK is not the one named in the
    // question.
    EXPECT_TRUE (userFolder().getChildFile ("Other").isDirectory());

    // Asked and still selected: deleted.
    chooseCategory ("User / Other");
    bar->onCategoryMenuResult (3);
    click (ok());
    EXPECT_FALSE (userFolder().getChildFile ("Other").exists());
    // The selected category no longer exists, so the bar falls back to "User presets".
    EXPECT_EQ (category->getText(), "User presets");
}

TEST_F (PresetBar, FavouritesAndTheArrows)
{
    for (const auto* name : { "A", "B", "C" })
        writePreset (userFolder(), name);
    bar->selectCategory ("User presets");
    click (button (5));   // next, with nothing loaded: the first
    EXPECT_EQ (manager->presetName(), "A");
    click (button (4));   // previous wraps
    // Going back from the first of three presets, A, arrives at the last, C.
    EXPECT_EQ (manager->presetName(), "C");
    EXPECT_EQ (preset->getText(), "C");

    click (button (6));   // favourite "+"
    ASSERT_EQ (manager->getFavourites().size(), 1);
    EXPECT_EQ (favourites->getItemText (0), "C");
    EXPECT_EQ (favourites->getSelectedId(), 1);
    // C is already a favourite, so adding it again is switched off.
    EXPECT_FALSE (button (6).isEnabled());

    // A favourite whose file went: removed, nothing loaded.
    click (button (5));
    // Next from C wraps to A. With another preset loaded, an attempt to load the missing C would
    // show in the manager's preset name.
    EXPECT_EQ (manager->presetName(), "A");
    ASSERT_TRUE (userFolder().getChildFile ("C.preset").deleteFile());
    favourites->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_TRUE (manager->getFavourites().isEmpty());
    EXPECT_EQ (manager->presetName(), "A");
    EXPECT_EQ (favourites->getNumItems(), 0);
}

TEST_F (PresetBar, AFailedDeleteSaysSoAndKeepsTheFavourite)
{
    writePreset (userFolder(), "Locked");
    const auto file = userFolder().getChildFile ("Locked.preset");
    // True only if the tool started, ended within five seconds and reported success. Missing
    // rights or a file system without this attribute therefore give false.
    auto attribute = [&file] (const char* flag)
    {
        juce::ChildProcess chattr;
        return chattr.start (juce::StringArray ("chattr", flag, file.getFullPathName()), 0)
               && chattr.waitForProcessToFinish (5000) && chattr.getExitCode() == 0;
    };
    if (! attribute ("+i"))   // an immutable file cannot be deleted, not even by root
        GTEST_SKIP() << "cannot make a file immutable here";

    bar->selectCategory ("User presets");
    choosePreset ("Locked");
    click (button (6));
    ASSERT_EQ (manager->getFavourites().size(), 1);

    click (button (1));
    click (ok());
    // Recorded before the attribute is cleared, and asserted only afterwards. An assertion that
    // returned earlier would leave an immutable file that the cleanup of the home could not
    // delete.
    const bool stillThere = file.existsAsFile();
    EXPECT_TRUE (attribute ("-i"));
    ASSERT_TRUE (stillThere);
    EXPECT_TRUE (rowOpen());
    EXPECT_EQ (bar->getPromptText(), "Could not delete Locked");
    // The favourite goes only when the file has really gone, so after a failed delete the entry
    // and the loaded preset both stay.
    EXPECT_EQ (manager->getFavourites().size(), 1);
    EXPECT_EQ (manager->presetName(), "Locked");
}

TEST_F (PresetBar, AFavouriteThatDoesNotLoadLeavesTheBarOnTheCategoryThatSaveAndDeleteUse)
{
    writePreset (userFolder(), "Keep", 40.0f);
    ASSERT_TRUE (manager->createUserCategory ("Pads"));
    // This is not well-formed XML, so the file exists but cannot be loaded. That differs from a
    // favourite whose file is missing, which is removed from the list.
    ASSERT_TRUE (userFolder().getChildFile ("Pads/Broken.preset").replaceWithText ("<VelmoraFX <<"));
    writePreset (userFolder().getChildFile ("Pads"), "Fine", 20.0f);
    manager->addFavourite ("User / Pads", "Broken");
    manager->addFavourite ("User / Pads", "Fine");
    // The favourites were added through the manager, so the bar's list has to be refreshed. Broken
    // is then at index 0 and Fine at index 1.
    bar->refreshFavourites (false);
    ASSERT_EQ (favourites->getNumItems(), 2);

    // A favourite that loads takes the bar to its category.
    chooseFromList (*favourites, 1);
    EXPECT_EQ (manager->presetName(), "Fine");
    EXPECT_EQ (category->getText(), "User / Pads");
    EXPECT_EQ (preset->getText(), "Fine");

    bar->selectCategory ("User presets");
    choosePreset ("Keep");
    chooseFromList (*favourites, 0);
    EXPECT_EQ (manager->selectedCategoryName(), "User presets");
    // SAVE and delete work on the manager's selected category. If the box showed another one after
    // the failed load, they would act on a folder the user does not see.
    EXPECT_EQ (category->getText(), manager->selectedCategoryName());
    EXPECT_EQ (manager->presetName(), "Keep");
    EXPECT_EQ (preset->getText(), "Keep");
    EXPECT_FALSE (rowOpen()) << "a load from FAVOURITES that fails shows nothing";
    EXPECT_TRUE (manager->isFavourite ("User / Pads", "Broken")) << "its file is there";
    fxtest::saveSnapshot (h->editor().createComponentSnapshot (bar->getBounds().expanded (4), true, 3.0f), "preset-bar-favourite-not-loaded");

    set ("reverbShimmer", 77.0f);
    click (button (2));   // SAVE
    EXPECT_EQ (bar->getPromptText(), "Overwrite preset Keep ?");
    click (ok());
    EXPECT_FALSE (rowOpen());
    // Keep was written with 40, so 77 shows that the save reached this file; the next check makes
    // sure no second Keep appeared in the favourite's category.
    EXPECT_TRUE (userFolder().getChildFile ("Keep.preset").loadFileAsString().contains ("77"));
    EXPECT_FALSE (userFolder().getChildFile ("Pads/Keep.preset").exists()) << "nothing written into a category not shown";

    click (button (1));   // "-"
    EXPECT_EQ (bar->getPromptText(), "Delete preset Keep ?");
    click (ok());
    EXPECT_FALSE (rowOpen()) << bar->getPromptText();
    // The delete also uses the category shown, so Keep is removed from "User presets" although the
    // last favourite chosen belonged to Pads.
    EXPECT_FALSE (userFolder().getChildFile ("Keep.preset").exists());
}
