#pragma once

#include "editor/pages/ABButton.h"
#include "editor/pages/ArrowButton.h"
#include "editor/pages/Combo.h"
#include "editor/pages/UndoButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class FXPresetManager;

namespace fxpresets
{
/** What OK (or Return in the name editor) does in the name-entry row. */
enum class NameEntryAction
{
    saveAs = 0,
    confirmDeletePreset = 1,
    confirmOverwrite = 2,
    renamePresetTo = 3,
    newCategory = 4,
    renameCategoryTo = 5,
    confirmDeleteCategory = 6,
    messageOnly = 7
};

/** The preset bar of the editor's column: CATEGORY, PRESET and FAVOURITES with their captions,
    a row of ten buttons under them, and the name-entry row (prompt, name editor, OK, CANCEL)
    that takes the button row's place for names, questions and messages.

    The bar keeps no preset data: it is a view of the preset manager, refreshed after each of its
    own actions and, for changes made elsewhere, by the editor's timer. A question is about what
    it names: the category and preset shown when the row opened are kept, and when either has
    changed by OK the row closes without doing anything. Message thread. */
class PresetPanel : public juce::Component
{
public:
    explicit PresetPanel (FXPresetManager* manager);
    ~PresetPanel() override;

    /** The text shown for a name that is not a legal file name. */
    static const juce::String illegalNameMessage;
    /** A name is legal when it holds none of the characters of the message and has at most 128. */
    [[nodiscard]] static bool isLegalName (const juce::String& name);

    //==============================================================================
    // Refreshes
    void refreshName();
    void syncFromManager();
    void selectCategory (const juce::String& categoryName);
    /** Rebuilds the category list when the manager's categories no longer match it (every 2 s). */
    void refreshCategoriesIfChanged();
    void fillCategories();
    int fillPresets (const juce::String& name);
    void updateUserButtons();
    void updateUndoTooltip();
    void refreshFavourites (bool selectCurrent);
    [[nodiscard]] juce::String currentPresetName() const;

    //==============================================================================
    // Name-entry row
    void beginNameEntry (const juce::String& text, const juce::String& prompt, NameEntryAction action);
    void beginConfirm (const juce::String& prompt, NameEntryAction action);
    void showMessage (const juce::String& text);
    void setNameEntryMode (bool on);
    void layoutNameEntry();
    void commitNameEntry();
    void step (int direction);

    [[nodiscard]] bool isNameEntryMode() const { return promptLabel.isVisible(); }
    [[nodiscard]] NameEntryAction getPendingAction() const noexcept { return pendingAction; }
    [[nodiscard]] juce::String getPromptText() const { return promptLabel.getText(); }

    //==============================================================================
    // Menus: built when they open, their results handled here (0 is a dismissed menu).
    [[nodiscard]] juce::PopupMenu createUndoMenu() const;
    void onUndoMenuResult (int result);
    [[nodiscard]] juce::PopupMenu createCompareMenu() const;
    void onCompareMenuResult (int result);
    /** The name that the PRESET menu's "Move to" items move is captured into movingName. */
    [[nodiscard]] juce::PopupMenu createPresetMenu();
    void onPresetMenuResult (int result);
    [[nodiscard]] juce::PopupMenu createCategoryMenu() const;
    void onCategoryMenuResult (int result);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void onNew();
    void onDelete();
    void onSave();
    void onRename();
    void onAddFavourite();
    void onRemoveFavourite();
    void onUndo();
    void onCompare();
    void onPresetChosen();
    void onCategoryChosen();
    void onFavouriteChosen();
    void refreshTriple();
    void closeAndShow (const juce::String& name);
    void showMenu (juce::PopupMenu menu, juce::Component& target, void (PresetPanel::*handler) (int));
    /** Remembers the category and preset that the row about to open is about. */
    void captureTarget();
    /** Whether the category and preset shown are still those the open row asked about. */
    [[nodiscard]] bool targetUnchanged() const;
    [[nodiscard]] juce::String selectedCategoryName() const;
    [[nodiscard]] bool selectedIsUser() const;

    FXPresetManager& presetManager;

    Combo categoryBox, presetBox;
    juce::ComboBox favouritesBox;
    juce::TextButton newButton { "+" }, deleteButton { "-" }, saveButton { "SAVE" }, renameButton { "RENAME" };
    ArrowButton previousButton { -1 }, nextButton { 1 };
    juce::TextButton addFavouriteButton { "+" }, removeFavouriteButton { "-" };
    UndoButton undoButton;
    ABButton abButton;
    juce::TextButton okButton { "OK" }, cancelButton { "CANCEL" };
    juce::Label promptLabel;
    juce::TextEditor nameEditor { "Preset Name" };

    juce::Rectangle<int> entryRow, promptArea;
    NameEntryAction pendingAction = NameEntryAction::messageOnly;
    juce::String pendingName;

    juce::String targetCategory, targetPreset;   // what the open row is about
    juce::String movingName;                     // the preset the PRESET menu was opened on

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
} // namespace fxpresets
