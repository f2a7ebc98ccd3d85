/*
 * Runs the editor's preset bar: boxes for category, preset and favourites, a row of buttons under
 * them, and a strip that takes the buttons' place to ask for a name or a yes/no. The preset
 * manager holds the real state; the panel passes choices to it, then refills or reselects the
 * boxes from it with notifications off, so a refresh does not count as a user's choice. Each
 * question stores a pending action plus the category and preset it is about, and OK ends in
 * commitNameEntry, which compares those with the current selection before acting. Combo item ids
 * are list index plus one, since id 0 means "nothing selected" to JUCE.
 */
#include "editor/pages/PresetPanel.h"
#include "editor/FXTheme.h"
#include "state/DataFolder.h"
#include "state/FXPresetManager.h"

namespace fxpresets
{
namespace
{
    /** Two preset or category names name the same file as this platform's file system sees it. */
    bool sameFileName (const juce::String& a, const juce::String& b)
    {
        // Where case does not count, "Lead" and "lead" are one file, so saving one would overwrite
        // the other. Where it does count they are two separate presets.
        return juce::File::areFileNamesCaseSensitive() ? a == b : a.equalsIgnoreCase (b);
    }

    void makeSmall (juce::Component& c)
    {
        c.getProperties().set ("fxSmall", true);
        c.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    // getNumItems and getItemText skip section headings, so for the category box the result can be
    // compared directly with the manager's list of names.
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));
        return texts;
    }

    // Undo and redo entries may carry an empty label; this gives the menu and the tooltip
    // something to show for them.
    juce::String labelOf (const juce::String& label)
    {
        return label.isEmpty() ? juce::String ("unsaved state") : label;
    }
}

const juce::String PresetPanel::illegalNameMessage { "Not in a name: \" # @ , ; : < > * ^ | ? \\ /" };

// createLegalFileName removes forbidden characters and shortens overlong names, so a name is legal
// when it comes back unchanged: "a/b" becomes "ab" and is refused. An empty string passes, so
// callers have to test for that themselves.
bool PresetPanel::isLegalName (const juce::String& name)
{
    return juce::File::createLegalFileName (name) == name;
}

// The pointer is dereferenced at once, so it must not be null.
PresetPanel::PresetPanel (FXPresetManager* m) : presetManager (*m)
{
    setName ("PRESETS");
    categoryBox.setName ("CATEGORY");
    presetBox.setName ("PRESET");
    favouritesBox.setName ("FAVOURITES");

    // The casts give the list one element type: the buttons are of several classes, and a braced
    // list in a range-for needs all its pointers to be the same type.
    for (auto* b : { &newButton, &deleteButton, &saveButton, &renameButton, (juce::TextButton*) &previousButton,
                     (juce::TextButton*) &nextButton, &addFavouriteButton, &removeFavouriteButton,
                     (juce::TextButton*) &undoButton, (juce::TextButton*) &abButton, &okButton, &cancelButton })
        makeSmall (*b);
    for (auto* box : { (juce::ComboBox*) &categoryBox, (juce::ComboBox*) &presetBox, &favouritesBox })
    {
        makeSmall (*box);
        addAndMakeVisible (*box);
    }

    newButton.setTooltip ("New preset (from a factory category: in User presets)");
    deleteButton.setTooltip ("Delete this preset");
    saveButton.setTooltip ("Save: overwrite this preset (a factory one: save a copy in User presets)");
    renameButton.setTooltip ("Rename this preset");
    previousButton.setTooltip ("Previous preset");
    nextButton.setTooltip ("Next preset");
    addFavouriteButton.setTooltip ("Add this preset to the favourites");
    removeFavouriteButton.setTooltip ("Remove from the favourites");
    abButton.setTooltip ("A/B compare (right-click: copy)");
    categoryBox.setTooltip ("Right-click: new / rename / delete a category of your own");
    presetBox.setTooltip ("Right-click: move the preset to another category of yours");

    // The category box must be filled before an id can be selected in it, and updateUserButtons
    // reads that selection, so it comes after. The onChange handlers are attached once the first
    // selection is in place, which keeps construction from loading a preset.
    fillCategories();
    categoryBox.onRightClick = [this] { showMenu (createCategoryMenu(), categoryBox, &PresetPanel::onCategoryMenuResult); };
    presetBox.onRightClick = [this] { showMenu (createPresetMenu(), presetBox, &PresetPanel::onPresetMenuResult); };
    categoryBox.setSelectedId (presetManager.getSelectedCategory() + 1, juce::dontSendNotification);
    categoryBox.onChange = [this] { onCategoryChosen(); };
    updateUserButtons();
    fillPresets ({});
    presetBox.setSelectedId (0, juce::dontSendNotification);
    presetBox.onChange = [this] { onPresetChosen(); };

    favouritesBox.setTextWhenNothingSelected ({});
    favouritesBox.setTextWhenNoChoicesAvailable ({});
    favouritesBox.onChange = [this] { onFavouriteChosen(); };

    addFavouriteButton.onClick = [this] { onAddFavourite(); };
    removeFavouriteButton.onClick = [this] { onRemoveFavourite(); };
    undoButton.onClick = [this] { onUndo(); };
    abButton.onClick = [this] { onCompare(); };
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (1); };
    undoButton.onRightClick = [this] { showMenu (createUndoMenu(), undoButton, &PresetPanel::onUndoMenuResult); };
    abButton.onRightClick = [this] { showMenu (createCompareMenu(), abButton, &PresetPanel::onCompareMenuResult); };
    for (auto* b : { &newButton, &deleteButton, &saveButton, &renameButton, (juce::TextButton*) &previousButton,
                     (juce::TextButton*) &nextButton, &addFavouriteButton, &removeFavouriteButton,
                     (juce::TextButton*) &undoButton, (juce::TextButton*) &abButton })
        addAndMakeVisible (*b);

    promptLabel.setFont (fx::uiFont (11.0f, 1.0f));
    promptLabel.setColour (juce::Label::textColourId, fx::theme::text);
    promptLabel.setJustificationType (juce::Justification::centredLeft);
    promptLabel.setMinimumHorizontalScale (0.7f);
    promptLabel.setBorderSize (juce::BorderSize<int> (0, 4, 0, 2));
    // The strip's components are added hidden; setNameEntryMode and beginNameEntry show them when
    // there is a question.
    addChildComponent (promptLabel);

    fx::styleNameEditor (nameEditor, 12.0f);
    nameEditor.setJustification (juce::Justification::centredLeft);
    addChildComponent (nameEditor);
    addChildComponent (okButton);
    addChildComponent (cancelButton);

    // Return and Escape go through the buttons, so keys and clicks share one path. triggerClick
    // posts the click as a message, so the handler, which may clear and hide this editor, runs
    // after the key callback has returned.
    nameEditor.onReturnKey = [this] { okButton.triggerClick(); };
    nameEditor.onEscapeKey = [this] { cancelButton.triggerClick(); };
    newButton.onClick = [this] { onNew(); };
    renameButton.onClick = [this] { onRename(); };
    deleteButton.onClick = [this] { onDelete(); };
    saveButton.onClick = [this] { onSave(); };
    okButton.onClick = [this] { commitNameEntry(); };
    cancelButton.onClick = [this] { setNameEntryMode (false); };

    // Passing false fills the list without choosing an entry. refreshName then puts the current
    // preset into its box and, if the text changes, selects the matching favourite too.
    refreshFavourites (false);
    refreshName();
}

PresetPanel::~PresetPanel() = default;

//==============================================================================
juce::String PresetPanel::selectedCategoryName() const
{
    // An index outside the list gives an empty string from juce::StringArray rather than an error.
    return presetManager.categoryNames()[presetManager.getSelectedCategory()];
}

bool PresetPanel::selectedIsUser() const
{
    return presetManager.isUserCategory (presetManager.getSelectedCategory());
}

// Chooses between real text and the grey placeholder. An edited "Lead" in the selected category is
// shown as the text "Lead*"; if another category is selected, "Lead*" becomes the placeholder and
// the text stays empty, so currentPresetName returns nothing for the buttons to act on. With no
// preset name the placeholder is "Init", or "Init*" once the state differs from it.
void PresetPanel::refreshName()
{
    updateUndoTooltip();

    const auto name = presetManager.presetName();
    const bool inCategory = presetManager.isPresetInSelectedCategory();
    const auto display = name.isEmpty() ? juce::String() : (presetManager.isPresetEdited() ? name + "*" : name);

    juce::String placeholder;
    if (name.isEmpty())
        placeholder = presetManager.differsFromInit() ? "Init*" : "Init";
    else if (! inCategory)
        placeholder = display;
    if (presetBox.getTextWhenNothingSelected() != placeholder)
        presetBox.setTextWhenNothingSelected (placeholder);

    const auto shown = inCategory ? display : juce::String();
    // Comparing first avoids needless repaints and favourites refreshes when nothing has changed.
    // setText selects the item with that exact text; "Lead*" matches no item, so the box shows it
    // with selected id 0.
    if (presetBox.getText() != shown)
    {
        if (shown.isNotEmpty())
            presetBox.setText (shown, juce::dontSendNotification);
        else
            presetBox.setSelectedId (0, juce::dontSendNotification);
        refreshFavourites (true);
    }
}

// Moves the boxes to the manager's selection after something other than the boxes changed it. A
// category index beyond the box's items is ignored, because the list must be refilled before it
// can be selected.
void PresetPanel::syncFromManager()
{
    const int selected = presetManager.getSelectedCategory();
    if (categoryBox.getSelectedId() - 1 != selected && selected < categoryBox.getNumItems())
    {
        categoryBox.setSelectedId (selected + 1, juce::dontSendNotification);
        fillPresets ({});
        updateUserButtons();
    }

    const auto name = presetManager.presetName();
    // An edited preset shows "Lead*", which differs from "Lead", so the plain item is selected
    // again here. Callers run refreshName afterwards to put the star back.
    if (name.isNotEmpty() && presetManager.isPresetInSelectedCategory() && presetBox.getText() != name)
    {
        for (int i = 0; i < presetBox.getNumItems(); ++i)
            if (presetBox.getItemText (i) == name)
            {
                presetBox.setSelectedItemIndex (i, juce::dontSendNotification);
                refreshFavourites (true);
                break;
            }
    }
}

// Clearing also drops the selection, so the caller has to set it again. A heading is added when
// the kind differs from the previous entry's, which gives one heading per kind as long as the
// manager lists each kind in one block.
void PresetPanel::fillCategories()
{
    categoryBox.clear (juce::dontSendNotification);
    const auto categories = presetManager.listCategories();
    juce::String previousKind;
    for (int i = 0; i < categories.size(); ++i)
    {
        const auto& category = categories.getReference (i);
        if (i == 0 || category.kind != previousKind)
            categoryBox.addSectionHeading (category.kind);
        previousKind = category.kind;
        categoryBox.addItem (category.displayName, i + 1);
    }
}

// Rebuilds everything for a category given by name. An unknown name gives index -1, which jmax
// turns into 0, the first category; this is why names[i] goes to the manager and not the argument.
// The manager must switch before fillPresets, which asks it for the preset list.
void PresetPanel::selectCategory (const juce::String& name)
{
    fillCategories();
    const auto names = presetManager.categoryNames();
    const int i = juce::jmax (0, names.indexOf (name));
    categoryBox.setSelectedId (i + 1, juce::dontSendNotification);
    presetManager.selectCategory (names[i]);
    fillPresets ({});
    refreshName();
    updateUserButtons();
    refreshFavourites (true);
}

// Compares names and order, so an unchanged list leaves the boxes alone. Reselecting by name and
// not by index keeps the category when others were added before it.
void PresetPanel::refreshCategoriesIfChanged()
{
    if (presetManager.categoryNames() != itemTexts (categoryBox))
        selectCategory (selectedCategoryName());
}

// Reads the box and not the manager, so call it after the box's selection is set. New and Save
// stay enabled for factory categories because they switch to the user folder first.
void PresetPanel::updateUserButtons()
{
    const int selected = categoryBox.getSelectedId() - 1;
    const bool user = selected >= 0 && presetManager.isUserCategory (selected);
    deleteButton.setEnabled (user);
    renameButton.setEnabled (user);
}

// With names A, B, C and "C", found is 2 and id 3 is selected. A name that is not in the list
// selects the first entry, and an empty name leaves the box without a selection; both return 0.
int PresetPanel::fillPresets (const juce::String& name)
{
    const auto names = presetManager.listPresets();
    const int found = name.isEmpty() ? -1 : names.indexOf (name);
    const int index = juce::jmax (0, found);
    presetBox.clear (juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        presetBox.addItem (names[i], i + 1);
    if (! names.isEmpty() && name.isNotEmpty())
        presetBox.setSelectedId (index + 1, juce::dontSendNotification);
    return index;
}

void PresetPanel::updateUndoTooltip()
{
    const auto& undoStack = presetManager.getUndoStack();
    const bool empty = undoStack.empty();
    const auto tooltip = empty ? juce::String ("Undo preset load (right-click: redo)")
                               : "Back to " + labelOf (undoStack.back().label) + " (right-click: redo)";
    // The button keeps the last flag it was given, so it is repainted only when the history
    // becomes empty or stops being empty. The A/B button below works the same way.
    if (empty != undoButton.historyEmpty)
    {
        undoButton.historyEmpty = empty;
        undoButton.repaint();
    }
    if (undoButton.getTooltip() != tooltip)
        undoButton.setTooltip (tooltip);

    if (presetManager.isSideB() != abButton.showingB)
    {
        abButton.showingB = presetManager.isSideB();
        abButton.repaint();
    }
}

void PresetPanel::refreshFavourites (bool selectCurrent)
{
    const auto& favourites = presetManager.getFavourites();
    juce::StringArray names;
    for (const auto& entry : favourites)
        names.add (entry.preset);
    // Ids follow the position in the favourites and not in the box, so a skipped empty name leaves
    // a gap: for A, "", C the ids are 1 and 3, and id minus one still finds the right entry.
    if (names != itemTexts (favouritesBox))
    {
        favouritesBox.clear (juce::dontSendNotification);
        for (int i = 0; i < names.size(); ++i)
            if (names[i].isNotEmpty())
                favouritesBox.addItem (names[i], i + 1);
    }

    // The box shows just preset names, but a favourite is a category and preset pair. Looking up
    // both keeps a preset of the same name in another category from being taken for this one.
    const auto name = presetManager.presetName();
    const bool listed = presetManager.isPresetInSelectedCategory() && presetManager.listPresets().contains (name);
    int favIndex = -1;
    if (listed)
        favIndex = favourites.indexOf (FavouriteEntry { selectedCategoryName(), name });

    // If the current preset is no favourite, favIndex is -1 and id 0 clears the box.
    if (selectCurrent)
        favouritesBox.setSelectedId (favIndex + 1, juce::dontSendNotification);

    addFavouriteButton.setEnabled (listed && favIndex < 0 && currentPresetName() == name);
    // Remove has two possible targets, the entry chosen in the box or else the current preset, and
    // onRemoveFavourite tries them in that order.
    removeFavouriteButton.setEnabled (favouritesBox.getSelectedId() != 0 || favIndex >= 0);
    updateUndoTooltip();
}

// Drops the edited mark, but only if what remains is the manager's preset name: "Lead*" gives
// "Lead" while "Lead" is loaded. Any other text is returned as it stands.
juce::String PresetPanel::currentPresetName() const
{
    const auto text = presetBox.getText();
    if (text.endsWithChar ('*') && text.dropLastCharacters (1) == presetManager.presetName())
        return text.dropLastCharacters (1);
    return text;
}

//==============================================================================
void PresetPanel::setNameEntryMode (bool on)
{
    // The buttons and the strip share one row, so one set is hidden while the other shows. Turning
    // the strip on does not touch the name editor: beginNameEntry shows it, and a yes/no question
    // leaves it alone. It also brings back an OK button that an earlier message had hidden.
    for (auto* b : { &newButton, &deleteButton, &saveButton, &renameButton, (juce::TextButton*) &previousButton,
                     (juce::TextButton*) &nextButton, &addFavouriteButton, &removeFavouriteButton,
                     (juce::TextButton*) &undoButton, (juce::TextButton*) &abButton })
        b->setVisible (! on);
    promptLabel.setVisible (on);
    okButton.setVisible (on);
    cancelButton.setVisible (on);
    // Closing wipes the stored names, so code that still needs one after closing has to copy it
    // first.
    if (! on)
    {
        nameEditor.clear();   // its undo history goes with the text
        nameEditor.setVisible (false);
        pendingName.clear();
        targetCategory.clear();
        targetPreset.clear();
    }
    layoutNameEntry();
    repaint();
}

void PresetPanel::beginNameEntry (const juce::String& text, const juce::String& prompt, NameEntryAction action)
{
    nameEditor.setText (text, false);
    promptLabel.setText (prompt, juce::dontSendNotification);
    setNameEntryMode (true);
    nameEditor.setVisible (true);
    // The prompt's width depends on whether the editor is visible, and setNameEntryMode did its
    // layout before the editor was shown.
    layoutNameEntry();
    // JUCE expects a component to be on screen when it takes the keyboard focus.
    if (nameEditor.isShowing())
        nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
    pendingAction = action;
    captureTarget();
}

void PresetPanel::beginConfirm (const juce::String& prompt, NameEntryAction action)
{
    promptLabel.setText (prompt, juce::dontSendNotification);
    setNameEntryMode (true);
    pendingAction = action;
    captureTarget();
}

// Changes just the prompt. The pending action, the editor and its text stay, so the user can
// correct the name and press OK again.
void PresetPanel::showMessage (const juce::String& text)
{
    promptLabel.setText (text, juce::dontSendNotification);
    promptLabel.setVisible (true);
    repaint();
}

void PresetPanel::captureTarget()
{
    targetCategory = selectedCategoryName();
    targetPreset = currentPresetName();
}

// The combo boxes stay usable while a question is open, so the selection can move under it. If the
// question was to delete "Lead" and "Pad" is now shown, this returns false and nothing is deleted.
// An edit in between does not count, since currentPresetName drops the star.
bool PresetPanel::targetUnchanged() const
{
    switch (pendingAction)
    {
        case NameEntryAction::confirmDeletePreset:
        case NameEntryAction::confirmOverwrite:
        case NameEntryAction::renamePresetTo:
            return selectedCategoryName() == targetCategory && currentPresetName() == targetPreset;
        case NameEntryAction::renameCategoryTo:
        case NameEntryAction::confirmDeleteCategory:
            return selectedCategoryName() == targetCategory;
        case NameEntryAction::saveAs:
        case NameEntryAction::newCategory:
        case NameEntryAction::messageOnly:
        default:
            return true;
    }
}

// With the editor visible the prompt ends 4 pixels to its left; otherwise it fills the whole area.
// The jmin and jmax keep the width from going negative when the panel is too narrow.
void PresetPanel::layoutNameEntry()
{
    if (nameEditor.isVisible())
    {
        const int right = nameEditor.getX() - 4;
        const int left = juce::jmin (promptArea.getX(), right);
        promptLabel.setBounds (left, promptArea.getY(), juce::jmax (0, right - left), promptArea.getHeight());
    }
    else
    {
        promptLabel.setBounds (promptArea);
    }
}

//==============================================================================
void PresetPanel::resized()
{
    // Heights from the top are 14 for the captions, 22 for the boxes, 3 for a gap and 18 for the
    // buttons, 57 in all. Each step is limited to what is left, so a lower panel squeezes the last
    // rows first.
    auto rest = getLocalBounds();
    const int w = getWidth();
    rest.removeFromTop (juce::jmin (rest.getHeight(), 14));
    auto comboRow = rest.removeFromTop (juce::jmin (rest.getHeight(), 22));
    // Two 6 pixel gaps part the three columns. For a width of 400, c is 388 / 3 = 129, and the
    // favourites box takes the remaining 130.
    const int c = (w - 12) / 3;

    categoryBox.setBounds (comboRow.removeFromLeft (c));
    comboRow.removeFromLeft (6);
    presetBox.setBounds (comboRow.removeFromLeft (c));
    comboRow.removeFromLeft (6);
    favouritesBox.setBounds (comboRow);

    rest.removeFromTop (juce::jmin (rest.getHeight(), 3));
    const auto buttonRow = rest.removeFromTop (juce::jmin (rest.getHeight(), 18));
    entryRow = { 0, buttonRow.getY(), w, buttonRow.getHeight() };

    // A quarter of a column after three gaps of 2: for c = 129 that is 30. New and Delete get 30
    // each and Save the remaining 65; the last button in each row takes up the rounding in this
    // way.
    const int o = (c - 6) / 4;
    const int y = buttonRow.getY();
    auto under = [y] (const juce::Component& box) { return juce::Rectangle<int> (box.getX(), y, box.getWidth(), 18); };

    auto categoryRow = under (categoryBox);
    newButton.setBounds (categoryRow.removeFromLeft (o));
    categoryRow.removeFromLeft (2);
    deleteButton.setBounds (categoryRow.removeFromLeft (o));
    categoryRow.removeFromLeft (2);
    saveButton.setBounds (categoryRow);

    auto presetRow = under (presetBox);
    const int a = juce::roundToInt ((double) c * 22.0 / 100.0);
    // Taken from the right, so Next must come first to end up to the right of Previous.
    nextButton.setBounds (presetRow.removeFromRight (a));
    presetRow.removeFromRight (2);
    previousButton.setBounds (presetRow.removeFromRight (a));
    presetRow.removeFromRight (2);
    renameButton.setBounds (presetRow);

    auto favouriteRow = under (favouritesBox);
    for (auto* b : { &addFavouriteButton, &removeFavouriteButton, (juce::TextButton*) &undoButton })
    {
        b->setBounds (favouriteRow.removeFromLeft (o));
        favouriteRow.removeFromLeft (2);
    }
    abButton.setBounds (favouriteRow);

    auto entry = entryRow.reduced (2, 0);
    entry.setHeight (juce::jmax (0, entry.getHeight()));
    cancelButton.setBounds (entry.removeFromRight (52));
    entry.removeFromRight (2);
    okButton.setBounds (entry.removeFromRight (36));
    entry.removeFromRight (4);
    promptArea = entry;
    // The editor takes half the prompt area, at most 130, from its right end. At a width of 400
    // the area runs from 2 to 304, so the editor is 174 to 304 and layoutNameEntry leaves 2 to 170
    // for the prompt.
    nameEditor.setBounds (promptArea.withTrimmedLeft (promptArea.getWidth() - juce::jmin (promptArea.getWidth() / 2, 130)));

    layoutNameEntry();
}

void PresetPanel::paint (juce::Graphics& g)
{
    g.setFont (fx::uiFont (10.0f, 1.1f));
    g.setColour (fx::theme::label);
    // The captions are the component names set in the constructor, so changing a name there
    // changes the text on screen.
    for (auto* box : { (juce::Component*) &categoryBox, (juce::Component*) &presetBox, (juce::Component*) &favouritesBox })
        g.drawText (box->getName(), juce::Rectangle<int> (box->getX(), 0, box->getWidth(), box->getY() - 1),
                    juce::Justification::centredBottom, false);

    if (promptLabel.isVisible())
    {
        // The cast picks the 0 to 255 overload of withAlpha; 0x73 is 115, about 45 percent. The
        // strip's label and buttons are child components and are drawn on top of this.
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        g.fillRoundedRectangle (entryRow.toFloat(), 5.0f);
    }
}

//==============================================================================
void PresetPanel::refreshTriple()
{
    // The order matters: syncFromManager selects the plain item, refreshName then adds the star or
    // placeholder, and the favourites compare against the final text.
    syncFromManager();
    refreshName();
    refreshFavourites (true);
}

// The name is taken by reference and closing clears pendingName and the targets, so pass a copy
// and not one of those members.
void PresetPanel::closeAndShow (const juce::String& name)
{
    setNameEntryMode (false);
    fillPresets (name);
    refreshName();
    refreshFavourites (true);
}

// The menu returns at once and answers later, when the panel may be gone; the SafePointer is null
// by then and the result is dropped. A result of 0 means the menu was closed without a choice, so
// handlers are not called for it.
void PresetPanel::showMenu (juce::PopupMenu menu, juce::Component& target, void (PresetPanel::*handler) (int))
{
    juce::Component::SafePointer<PresetPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [safe, handler] (int result)
                        {
                            if (safe != nullptr && result != 0)
                                (safe.getComponent()->*handler) (result);
                        });
}

void PresetPanel::onNew()
{
    // The switch comes before the question, so that the captured category is the one the preset
    // will be saved in.
    if (! selectedIsUser())
        selectCategory (userPresetsFolder);
    beginNameEntry ({}, "New preset name:", NameEntryAction::saveAs);
}

void PresetPanel::onDelete()
{
    const auto name = currentPresetName();
    if (name.trim().isNotEmpty())
        beginConfirm ("Delete preset " + name + " ?", NameEntryAction::confirmDeletePreset);
}

void PresetPanel::onSave()
{
    // After switching from a factory category, the preset box is empty if the manager no longer
    // counts the preset as part of the selected one. The code then takes the last branch and
    // offers the old name under "Save as:" instead of asking to overwrite.
    if (! selectedIsUser())
        selectCategory (userPresetsFolder);
    const auto name = currentPresetName();
    if (name.trim().isNotEmpty())
    {
        // The category can still be a factory one here: if the user folder is not listed,
        // selectCategory falls back to the first entry.
        beginConfirm ((selectedIsUser() ? "Overwrite preset " : "Overwrite FACTORY preset ") + name + " ?",
                      NameEntryAction::confirmOverwrite);
        pendingName = name;
    }
    else
    {
        beginNameEntry (presetManager.presetName(), "Save as:", NameEntryAction::saveAs);
    }
}

void PresetPanel::onRename()
{
    const auto name = currentPresetName();
    if (name.trim().isNotEmpty() && presetManager.listPresets().contains (name))
        beginNameEntry (name, "Rename to:", NameEntryAction::renamePresetTo);
}

void PresetPanel::step (int direction)
{
    if (direction < 0)
        presetManager.previousPreset();
    else
        presetManager.nextPreset();
    refreshTriple();
}

void PresetPanel::onAddFavourite()
{
    const auto name = presetManager.presetName();
    if (name.isNotEmpty() && presetBox.getText() == name && presetManager.isPresetInSelectedCategory()
        && presetManager.listPresets().contains (name))
        presetManager.addFavourite (selectedCategoryName(), name);
    refreshFavourites (true);
}

void PresetPanel::onRemoveFavourite()
{
    const auto& favourites = presetManager.getFavourites();
    const int index = favouritesBox.getSelectedId() - 1;
    if (juce::isPositiveAndBelow (index, favourites.size()))
    {
        // Copied on purpose: removing the entry changes the array that a reference would point
        // into.
        const auto entry = favourites.getReference (index);
        presetManager.removeFavourite (entry.category, entry.preset);
    }
    else
    {
        presetManager.removeFavourite (selectedCategoryName(), presetManager.presetName());
    }
    refreshFavourites (true);
}

void PresetPanel::onUndo()
{
    if (presetManager.undo())
        refreshTriple();
}

void PresetPanel::onCompare()
{
    presetManager.toggleAB();
    refreshTriple();
}

//==============================================================================
juce::PopupMenu PresetPanel::createUndoMenu() const
{
    const auto& undoStack = presetManager.getUndoStack();
    const auto& redoStack = presetManager.getRedoStack();
    juce::PopupMenu menu;
    menu.addItem (1, "Undo: " + (undoStack.empty() ? juce::String ("-") : labelOf (undoStack.back().label)), ! undoStack.empty());
    menu.addItem (2, "Redo: " + (redoStack.empty() ? juce::String ("-") : labelOf (redoStack.back().label)), ! redoStack.empty());
    return menu;
}

void PresetPanel::onUndoMenuResult (int result)
{
    if (result == 0)
        return;
    // A false result means nothing was restored, so the boxes are left as they are.
    if (result == 1 ? presetManager.undo() : presetManager.redo())
        refreshTriple();
}

juce::PopupMenu PresetPanel::createCompareMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (1, presetManager.isSideB() ? "Copy B to A" : "Copy A to B");
    return menu;
}

void PresetPanel::onCompareMenuResult (int result)
{
    if (result == 1)
        presetManager.copyToOtherSlot();
}

juce::PopupMenu PresetPanel::createPresetMenu()
{
    const int s = presetManager.getSelectedCategory();
    // The handler gets just a number, and the box may show something else by the time the menu
    // answers, so the name is kept from the moment the menu is built.
    movingName = currentPresetName();
    const bool canMove = presetManager.isUserCategory (s) && movingName.trim().isNotEmpty()
                         && presetManager.listPresets().contains (movingName);

    juce::PopupMenu moveTo;
    const auto categories = presetManager.listCategories();
    // The id carries the category's index: index 3 becomes 103, and onPresetMenuResult subtracts
    // 100 again. Starting at 100 keeps these ids clear of "Reset to Init", which is 1.
    for (int i = 0; i < categories.size(); ++i)
        if (categories.getReference (i).isUser && i != s)
            moveTo.addItem (100 + i, categories.getReference (i).displayName);

    juce::PopupMenu menu;
    menu.addSubMenu ("Move to", moveTo, canMove && moveTo.getNumItems() > 0);
    menu.addSeparator();
    menu.addItem (1, "Reset to Init", presetManager.presetName().isNotEmpty() || presetManager.differsFromInit());
    return menu;
}

void PresetPanel::onPresetMenuResult (int result)
{
    if (result == 1)
    {
        if (presetManager.resetToInit())
            refreshTriple();
        return;
    }
    if (result < 100)
        return;

    const auto name = movingName;
    if (presetManager.movePresetToCategory (name, result - 100))
    {
        // If the manager still has the category shown in the box, only the preset list needs a
        // refill. Otherwise the category box has to follow, which selectCategory does.
        if (categoryBox.getSelectedId() - 1 == presetManager.getSelectedCategory())
        {
            fillPresets ({});
            refreshName();
            refreshFavourites (true);
        }
        else
        {
            selectCategory (selectedCategoryName());
        }
        return;
    }

    promptLabel.setText ("Could not move " + name, juce::dontSendNotification);
    setNameEntryMode (true);
    pendingAction = NameEntryAction::messageOnly;
    // There is nothing to confirm, so Cancel alone remains. This must follow setNameEntryMode,
    // which shows both buttons.
    okButton.setVisible (false);
}

juce::PopupMenu PresetPanel::createCategoryMenu() const
{
    const bool sub = presetManager.isUserSubcategory (presetManager.getSelectedCategory());
    juce::PopupMenu menu;
    menu.addItem (1, "New category...");
    menu.addItem (2, "Rename category...", sub);
    menu.addItem (3, "Delete category...", sub);
    return menu;
}

void PresetPanel::onCategoryMenuResult (int result)
{
    const auto name = selectedCategoryName();
    if (result == 1)
    {
        beginNameEntry ({}, "New category:", NameEntryAction::newCategory);
    }
    else if (result == 2)
    {
        // Offers the name without the prefix, because commitNameEntry puts it in front of the
        // typed text again. If the prefix is not found, the editor starts empty.
        const int prefix = name.indexOf (userCategoryPrefix);
        beginNameEntry (prefix < 0 ? juce::String() : name.substring (prefix + userCategoryPrefix.length()),
                        "Rename to:", NameEntryAction::renameCategoryTo);
    }
    else if (result == 3)
    {
        beginConfirm ("Delete " + name + " ? (presets go to User)", NameEntryAction::confirmDeleteCategory);
    }
}

//==============================================================================
void PresetPanel::onPresetChosen()
{
    presetManager.loadPreset (presetBox.getSelectedId() == 0 ? juce::String() : presetBox.getText());
    refreshFavourites (true);
}

void PresetPanel::onCategoryChosen()
{
    // The same steps as selectCategory, but without rebuilding the category list, since that box
    // is the one whose change callback is running.
    presetManager.selectCategory (categoryBox.getText());
    fillPresets ({});
    refreshName();
    updateUserButtons();
    refreshFavourites (true);
}

void PresetPanel::onFavouriteChosen()
{
    const int i = favouritesBox.getSelectedId() - 1;
    const auto& favourites = presetManager.getFavourites();
    if (! juce::isPositiveAndBelow (i, favourites.size()))
        return;

    // A copy, so that the entry stays valid for fillPresets even if the favourites change while it
    // is being opened.
    const auto entry = favourites.getReference (i);
    if (presetManager.openFavourite (entry))
    {
        // The favourite's category may be newer than the list (made by the other program).
        if (itemTexts (categoryBox) != presetManager.categoryNames())
            fillCategories();
        categoryBox.setSelectedId (presetManager.getSelectedCategory() + 1, juce::dontSendNotification);
        fillPresets (entry.preset);
        updateUserButtons();
    }
    else
    {
        // Nothing loaded, which shows no message; the boxes still show the manager's selection,
        // since SAVE and "-" act on that one.
        syncFromManager();
        refreshName();
    }
    // Selects by what is now loaded and not by what was clicked, so a favourite that failed to
    // open does not stay selected.
    refreshFavourites (true);
}

//==============================================================================
void PresetPanel::commitNameEntry()
{
    // OK for all questions arrives here. Success closes the strip; a bad name or a failed action
    // leaves it open with a message. An empty name is ignored when saving a preset, but closes the
    // strip when renaming or creating a category.
    if (! targetUnchanged())
    {
        // The category or preset the question was about is no longer the one shown.
        setNameEntryMode (false);
        return;
    }

    const auto typed = nameEditor.getText().trim();
    const auto names = presetManager.listPresets();
    const bool userCategory = selectedIsUser();

    switch (pendingAction)
    {
        case NameEntryAction::saveAs:
        {
            if (typed.isEmpty())
                return;
            if (! isLegalName (typed))
            {
                showMessage (illegalNameMessage);
                return;
            }
            for (const auto& existing : names)
                if (sameFileName (existing, typed))
                {
                    nameEditor.setVisible (false);
                    // Takes the existing spelling: on a system that ignores case, typing "lead"
                    // where "Lead" exists asks about "Lead" and saves under that name.
                    pendingName = existing;
                    promptLabel.setText (existing + (userCategory ? " exists - overwrite ?" : " exists in FACTORY - overwrite ?"),
                                         juce::dontSendNotification);
                    // The editor has to be hidden by now, because the layout done in this call
                    // gives the prompt the full width only then.
                    setNameEntryMode (true);
                    pendingAction = NameEntryAction::confirmOverwrite;
                    // Captures what the boxes show at this moment, so the check on the second OK
                    // starts afresh. The preset shown can differ from pendingName, which is the
                    // one to be overwritten.
                    captureTarget();
                    return;
                }
            if (presetManager.savePreset (typed))
                closeAndShow (typed);
            else
                showMessage ("Could not save " + typed);
            return;
        }

        case NameEntryAction::confirmOverwrite:
        {
            // The copy is needed: closeAndShow clears pendingName before it uses the name.
            const auto name = pendingName;
            if (presetManager.savePreset (name))
                closeAndShow (name);
            else
                showMessage ("Could not save " + name);
            return;
        }

        case NameEntryAction::confirmDeletePreset:
        {
            const auto name = targetPreset;
            const auto category = selectedCategoryName();
            // The list was read before the delete, so the deleted preset's position is still known
            // when its neighbour is looked up.
            auto remaining = names;
            const int i = remaining.indexOf (name);

            presetManager.deletePreset (name);
            // Success is judged by reading the list again. The favourite is removed after that, so
            // a failed delete keeps it.
            if (presetManager.listPresets().contains (name))
            {
                showMessage ("Could not delete " + name);
                return;
            }
            presetManager.removeFavourite (category, name);

            juce::String next;
            if (i >= 0)
            {
                remaining.remove (i);
                // Picks the preset that moves into the gap, or the new last one. From A, B, C,
                // deleting B (i = 1) leaves A, C and picks C; deleting C (i = 2) leaves A, B and
                // min (2, 1) picks B. If the list is now empty, nothing is loaded.
                if (! remaining.isEmpty())
                    next = remaining[juce::jmin (i, remaining.size() - 1)];
            }
            if (next.isNotEmpty())
                presetManager.loadPreset (next);

            setNameEntryMode (false);
            fillPresets (next);
            if (next.isEmpty())
                presetBox.setSelectedId (0, juce::dontSendNotification);
            refreshName();
            refreshFavourites (true);
            return;
        }

        case NameEntryAction::renamePresetTo:
        {
            const auto oldName = targetPreset;
            if (typed.isEmpty() || typed == oldName)
            {
                setNameEntryMode (false);
                return;
            }
            if (! isLegalName (typed))
            {
                showMessage (illegalNameMessage);
                return;
            }
            for (const auto& existing : names)
                if (sameFileName (existing, typed) && ! sameFileName (existing, oldName))
                {
                    showMessage (existing + " already exists");
                    return;
                }
            if (presetManager.renamePreset (oldName, typed))
                closeAndShow (typed);
            else
                showMessage ("Could not rename " + oldName);
            return;
        }

        case NameEntryAction::newCategory:
        case NameEntryAction::renameCategoryTo:
        {
            const bool creating = pendingAction == NameEntryAction::newCategory;
            if (typed.isEmpty())
            {
                setNameEntryMode (false);
                return;
            }
            if (! isLegalName (typed))
            {
                showMessage (illegalNameMessage);
                return;
            }
            // Category names in the manager's list include the prefix, so the clash test and the
            // later selection need the full name, while the create and rename calls take the typed
            // part.
            const auto display = userCategoryPrefix + typed;
            const auto selectedName = selectedCategoryName();
            for (const auto& existing : presetManager.categoryNames())
                if (sameFileName (existing, display))
                {
                    // When renaming, a match with the selected category is just a change of case
                    // and may go on. When creating, any match is a clash.
                    if (creating || existing != selectedName)
                    {
                        showMessage (existing + " already exists");
                        return;
                    }
                    break;
                }
            const bool done = creating ? presetManager.createUserCategory (typed)
                                       : presetManager.renameUserCategory (presetManager.getSelectedCategory(), typed);
            if (done)
            {
                setNameEntryMode (false);
                selectCategory (display);
            }
            else
            {
                showMessage ("Could not " + juce::String (creating ? "create " : "rename to ") + typed);
            }
            return;
        }

        case NameEntryAction::confirmDeleteCategory:
        {
            if (presetManager.deleteUserCategory (presetManager.getSelectedCategory()))
            {
                setNameEntryMode (false);
                // The manager is asked again after the delete, so the boxes move to whichever
                // category it has selected now.
                selectCategory (selectedCategoryName());
            }
            else
            {
                showMessage ("Some are in User presets already - rename them first");
                // Leaves Cancel as the way out, since pressing OK again would just repeat the same
                // delete.
                okButton.setVisible (false);
            }
            return;
        }

        case NameEntryAction::messageOnly:
        default:
            setNameEntryMode (false);
            return;
    }
}
} // namespace fxpresets
