#pragma once

#include "state/FavouriteEntry.h"
#include "state/PresetCategory.h"
#include "state/PresetSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

class VelmoraFXProcessor;

/** The preset library of one instance: preset files in category folders under the presets root
    ("User presets", its user sub-folders and read-only factory folders), the loaded preset's name
    (the "presetName" property of the parameter state), the undo and redo history of whole preset
    states, the A/B slot, Reset to Init and the favourites in "Favourites.xml".

    The message thread's, but for the few operations that a host's state calls reach on threads
    of their own (the category, the preset name, the edited tests). Every operation holds the
    processor's preset lock, so no two run into each other; what the accessors return by
    reference (history, favourites) only the message thread changes.

    Every operation rebuilds the category list from the disk, so category indexes are valid only
    until the folders change. No operation shows a message: each refuses by returning false (or
    by changing nothing), and the preset bar words the message. */
class FXPresetManager : public juce::ValueTree::Listener
{
public:
    /** Runs inside the processor's constructor, after its parameter state exists. Creates
        "User presets" under the default presets root and loads the favourites. */
    FXPresetManager (juce::AudioProcessorValueTreeState& state, VelmoraFXProcessor& processor);
    ~FXPresetManager() override;

    void valueTreeRedirected (juce::ValueTree& tree) override;

    //==============================================================================
    // Library
    [[nodiscard]] static juce::File defaultPresetsRoot();
    /** Switches to another presets root: creates its "User presets", selects category 0 and
        reloads the favourites. */
    void setPresetsRoot (const juce::File& folder);
    [[nodiscard]] juce::File getPresetsRoot() const;

    [[nodiscard]] juce::Array<PresetCategory> listCategories() const;
    [[nodiscard]] juce::StringArray categoryNames() const;
    [[nodiscard]] juce::Array<juce::File> userSubfolders() const;
    /** The folder of category i; "User presets" when i is out of range. */
    [[nodiscard]] juce::File categoryFolder (int index) const;
    [[nodiscard]] bool isUserCategory (int index) const;
    [[nodiscard]] bool isUserSubcategory (int index) const;

    void selectCategory (const juce::String& displayName);
    void selectCategoryIndex (int index);
    [[nodiscard]] int getSelectedCategory() const;
    [[nodiscard]] juce::String selectedCategoryName() const;

    bool createUserCategory (const juce::String& name);
    bool renameUserCategory (int index, const juce::String& name);
    bool deleteUserCategory (int index);

    /** The preset names of the selected category, letter case ignored in the order. */
    [[nodiscard]] juce::StringArray listPresets() const;
    /** The loaded preset's name; empty when none is loaded. */
    [[nodiscard]] juce::String presetName() const;

    /** Saves the current sound into the selected (user) category. Returns whether the file was
        written; on failure the preset name stays as it was. */
    bool savePreset (const juce::String& name);
    bool loadPreset (const juce::String& name);
    bool renamePreset (const juce::String& oldName, const juce::String& newName);
    void deletePreset (const juce::String& name);
    bool movePresetToCategory (const juce::String& name, int index);

    /** The loaded preset's category, else the selected one; written with the host state. */
    [[nodiscard]] juce::String currentCategory() const;
    /** Selects the category of a host state when it exists and remembers it as the loaded one. */
    void restoreCategory (const juce::String& displayName);
    [[nodiscard]] bool isPresetInSelectedCategory() const;
    [[nodiscard]] bool isPresetEdited() const;
    [[nodiscard]] bool differsFromInit() const;

    //==============================================================================
    // History, A/B and Reset to Init
    [[nodiscard]] PresetSnapshot captureSnapshot() const;
    /** Restores a snapshot as a history step: its state, category and edited mark. */
    void applySnapshot (const PresetSnapshot& snapshot);
    bool undo();
    bool redo();
    [[nodiscard]] juce::String undoLabel() const;
    [[nodiscard]] juce::String redoLabel() const;
    void copyToOtherSlot();
    void toggleAB();
    [[nodiscard]] bool isSideB() const noexcept { return sideB; }
    [[nodiscard]] bool hasOtherSlot() const noexcept { return otherSlotValid; }
    bool resetToInit();
    /** Load the neighbouring preset of the selected category (wrapping); the new index, or -1
        when the category holds no preset. */
    int previousPreset();
    int nextPreset();

    [[nodiscard]] const std::vector<PresetSnapshot>& getUndoStack() const noexcept { return undoStack; }
    [[nodiscard]] const std::vector<PresetSnapshot>& getRedoStack() const noexcept { return redoStack; }

    //==============================================================================
    // Favourites
    void loadFavourites();
    void saveFavourites();
    [[nodiscard]] bool isFavourite (const juce::String& category, const juce::String& preset) const;
    /** Nothing when the pair is there already or cannot name a listed category and a preset
        file in it; the file keeps exactly what this accepts. */
    void addFavourite (const juce::String& category, const juce::String& preset);
    void removeFavourite (const juce::String& category, const juce::String& preset);
    /** Selects the favourite's category and loads its preset; a favourite whose category or file
        has gone is removed and gives false. When the file is there but does not load, the
        favourite stays and so does the selected category. */
    bool openFavourite (const FavouriteEntry& entry);
    void retargetFavourites (const juce::String& fromCategory, const juce::String& toCategory, const juce::String& preset);
    [[nodiscard]] const juce::Array<FavouriteEntry>& getFavourites() const noexcept { return favourites; }
    [[nodiscard]] juce::File favouritesFile() const;

private:
    [[nodiscard]] juce::File presetFile (const juce::String& name) const;
    [[nodiscard]] juce::File userPresetsDirectory() const;
    [[nodiscard]] int indexOfCategory (const juce::String& displayName) const;
    int loadNeighbour (int direction);
    /** Applies the newest entry of `from`, pushing the current sound onto `to`. */
    bool stepHistory (std::vector<PresetSnapshot>& from, std::vector<PresetSnapshot>& to);
    void markPresetClean();

    std::vector<PresetSnapshot> undoStack, redoStack;
    PresetSnapshot otherSlot;
    bool otherSlotValid = false;
    bool sideB = false;

    juce::Array<FavouriteEntry> favourites;

    juce::AudioProcessorValueTreeState& apvts;
    VelmoraFXProcessor& owner;

    juce::File presetsRoot;
    int selectedCategory = 0;
    juce::Value presetNameValue;
    juce::String loadedCategory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FXPresetManager)
};
