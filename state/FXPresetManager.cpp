/*
 * Keeps a library of preset files in category folders on disk and links it to the processor's live
 * state, with undo, A/B comparison and favourites on top. Categories are listed afresh from disk
 * at each query, so the selection is an index into a list that can shift, and code that changes
 * folders carries the selection over by display name. The selected category decides where presets
 * are looked up, while a separately remembered loaded category tells where the current sound came
 * from. Loading, resetting, undo and A/B all capture a snapshot before they apply a new state.
 * Methods call each other while holding the processor's preset lock, so that lock has to be
 * re-entrant.
 */
#include "state/FXPresetManager.h"

#include "common/AtomicFileWrite.h"
#include "common/ChildNames.h"
#include "common/OutsideFile.h"
#include "common/OutsideXml.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/DataFolder.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

namespace
{
    const juce::String favouritesFileName { "Favourites.xml" };
    const juce::String unsavedStateLabel { "unsaved state" };

    // The dot is added here because the extension constant holds none: "Warm" becomes
    // "Warm.preset".
    [[nodiscard]] juce::String presetSuffix()
    {
        return "." + fxpresets::presetExtension;
    }

    /** A name the user can give a preset or category: the framework's legal-file-name filter
        leaves it unchanged, and it is no relative path step. */
    [[nodiscard]] bool isLegalName (const juce::String& name)
    {
        // Names that the filter would alter are refused rather than corrected, so the folder on
        // disk has exactly the name that was given.
        return name.isNotEmpty() && name != "." && name != ".." && juce::File::createLegalFileName (name) == name;
    }

    /** The file of a preset directly in a folder, whatever the name holds ("~x" included); File()
        for a name that can be no single entry there, so no such file exists. */
    [[nodiscard]] juce::File presetFileIn (const juce::File& folder, const juce::String& name)
    {
        return name.isEmpty() ? juce::File() : fx::literalChild (folder, name + presetSuffix());
    }

    // An empty path is what presetFileIn returns for an impossible name, and it counts here as a
    // file that does not exist.
    [[nodiscard]] bool existsAsFile (const juce::File& file)
    {
        return file.getFullPathName().isNotEmpty() && file.existsAsFile();
    }

    /** Whether two existing paths name one entry on the disk (as on a file system that ignores
        letter case), which a path comparison cannot tell on this platform. */
    [[nodiscard]] bool isSameEntryOnDisk (const juce::File& a, const juce::File& b)
    {
        // Equal paths match even when nothing exists there; different paths need both entries on
        // disk, because the comparison below reads their identifiers.
        if (a == b)
            return true;
        if (! a.exists() || ! b.exists())
            return false;
        // An identifier of 0 means that it could not be read, so two failures must not count as a
        // match. The parent test keeps equal identifiers in different folders apart.
        const auto id = a.getFileIdentifier();
        return id != 0 && id == b.getFileIdentifier() && a.getParentDirectory() == b.getParentDirectory();
    }

    /** Renames an entry to another letter case of its own name in place. The framework's move
        would first delete the target, which here is the entry itself. */
    [[nodiscard]] bool renameInPlace (const juce::File& from, const juce::File& to)
    {
        return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    }

    /** Moves an entry to a target that must lie directly in the folder meant. The framework's
        move replaces an existing target, so callers check first that there is none. */
    [[nodiscard]] bool moveInto (const juce::File& from, const juce::File& to, const juce::File& folder)
    {
        // The folder test runs first, so a target that resolves outside the folder stops the move
        // before anything on disk changes.
        return fx::isDirectChildOf (to, folder) && from.moveFileTo (to);
    }

    // Directory listings come in no dependable order, and category indices and preset stepping
    // count on a repeatable one.
    void sortByNameIgnoringCase (juce::Array<juce::File>& files)
    {
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
        {
            // Names that differ in letter case alone fall back to an exact comparison, so "Pad"
            // sorts before "pad" whatever order the disk gave. Without this tie-break the two
            // could swap places between calls.
            const int folded = a.getFileName().compareIgnoreCase (b.getFileName());
            return folded != 0 ? folded < 0 : a.getFileName().compare (b.getFileName()) < 0;
        });
    }

    [[nodiscard]] juce::Array<juce::File> visibleSubfolders (const juce::File& folder)
    {
        // Hidden folders are left out, so they do not become categories.
        auto folders = fx::listEntries (folder, fx::folders, false);
        sortByNameIgnoringCase (folders);
        return folders;
    }

    /** The preset files directly in a folder, hidden ones included. The extension is matched as
        written ("X.PRESET" is another name here). A write cut short leaves a hidden temporary
        beside the target, which is never taken for a preset. */
    [[nodiscard]] juce::Array<juce::File> presetFilesIn (const juce::File& folder)
    {
        // Hidden files are included so that a preset whose name begins with a dot is still listed,
        // and still moved out when its category is deleted.
        auto files = fx::listEntries (folder, fx::regularFiles, true);
        files.removeIf ([] (const juce::File& file)
        {
            return ! file.getFileName().endsWith (presetSuffix()) || fx::isTemporaryFileName (file.getFileName());
        });
        return files;
    }

    /** Whether a folder holds anything but hidden entries: any kind of entry counts, whatever
        bytes its name has. True when the folder cannot be read, so nothing unseen is deleted. */
    [[nodiscard]] bool holdsVisibleEntries (const juce::File& folder)
    {
        DIR* const directory = ::opendir (folder.getFullPathName().toRawUTF8());
        if (directory == nullptr)
            return true;
        bool found = false;
        // The entries "." and ".." start with a dot as hidden ones do, so one test skips them all.
        // Names are examined as raw bytes and no string is built from them.
        while (const auto* entry = ::readdir (directory))
            if (entry->d_name[0] != '.')
            {
                found = true;
                break;
            }
        ::closedir (directory);
        return found;
    }

    // Callback of the tree walk in deleteFolderTree. It removes files and emptied folders alike,
    // and a non-zero result ends the walk at the first entry that cannot be removed.
    int removeTreeEntry (const char* path, const struct stat*, int, struct FTW*)
    {
        return ::remove (path) == 0 ? 0 : -1;
    }

    /** Deletes a folder and everything in it, depth first and without following links. The
        framework's recursive delete lists through its own listing, which turns names that are
        not UTF-8 into strings unchecked; this never makes a string of a name. */
    [[nodiscard]] bool deleteFolderTree (const juce::File& folder)
    {
        // This limits the folders held open at one time, not the depth of the tree; nftw closes
        // and reopens folders when the tree is deeper.
        constexpr int maxOpenFolders = 16;
        // FTW_DEPTH visits contents before their folder, which must be empty to be removed, and
        // FTW_PHYS removes a link itself instead of walking into its target. The last test
        // confirms that the folder is really gone.
        return ::nftw (folder.getFullPathName().toRawUTF8(), removeTreeEntry, maxOpenFolders, FTW_DEPTH | FTW_PHYS) == 0
            && fx::entryKindOf (folder) == fx::EntryKind::none;
    }

    // Empty text stands for a part that the snapshot did not have and gives null without calling
    // the parser.
    [[nodiscard]] std::unique_ptr<juce::XmlElement> parseState (const juce::String& text)
    {
        return text.isEmpty() ? nullptr : fx::parseOutsideXml (text);
    }

    /** Whether a favourite's texts can name a listed category and a preset file in it. One rule
        for what is added and what is read back, so that no favourite vanishes at the next load.
        Folders and presets copied in by the user may carry names that cannot be typed ("Pad #2",
        "Pads, Vol 1"); they are listed and load, so they qualify. */
    [[nodiscard]] bool isStorableFavourite (const FavouriteEntry& entry)
    {
        const auto& category = entry.category;
        // These are the three display-name forms that listCategories makes. The prefix has to be
        // cut off first because it contains a slash: "User / Pads" is tested as the folder name
        // "Pads", whereas the whole text could not be a single entry.
        const bool categoryOk = category == fxpresets::userPresetsFolder
                             || (category.startsWith (fxpresets::userCategoryPrefix)
                                     ? fx::isLiteralChildName (category.substring (fxpresets::userCategoryPrefix.length()))
                                     : fx::isLiteralChildName (category));
        // The preset is tested with its extension, because that is the name the file has on disk.
        return categoryOk && entry.preset.isNotEmpty() && fx::isLiteralChildName (entry.preset + presetSuffix());
    }
}

//==============================================================================
FXPresetManager::FXPresetManager (juce::AudioProcessorValueTreeState& state, VelmoraFXProcessor& processor)
    : apvts (state), owner (processor)
{
    // The order matters here: the folder and favourites calls below read presetsRoot, and they
    // take the processor's preset lock, which must already exist when this object is built.
    apvts.state.addListener (this);
    presetNameValue.referTo (apvts.state.getPropertyAsValue (fxpresets::presetNameProperty, nullptr));
    presetsRoot = defaultPresetsRoot();
    // Creates the folder up front so that a first save has somewhere to go. A failure is
    // tolerated, since savePreset creates the folder again before it writes.
    userPresetsDirectory().createDirectory();
    selectedCategory = 0;
    loadFavourites();
}

// The state tree keeps a plain pointer to its listener, so it has to be released before this
// object goes.
FXPresetManager::~FXPresetManager()
{
    apvts.state.removeListener (this);
}

// Called when the state object is made to refer to another tree. The name value is still bound to
// the old tree at that point, so without this rebinding presetName would read, and a save would
// write, a property of the discarded state.
void FXPresetManager::valueTreeRedirected (juce::ValueTree& tree)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    presetNameValue.referTo (tree.getPropertyAsValue (fxpresets::presetNameProperty, nullptr));
}

//==============================================================================
juce::File FXPresetManager::defaultPresetsRoot()
{
    return fx::dataFolder().getChildFile ("Presets");
}

// Switching the root puts the selection back to 0, as the old index means nothing in the new
// folder, and reads the favourites stored there. The sound, the loaded category and the history
// stay as they are.
void FXPresetManager::setPresetsRoot (const juce::File& folder)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    presetsRoot = folder;
    userPresetsDirectory().createDirectory();
    selectedCategory = 0;
    loadFavourites();
}

juce::File FXPresetManager::getPresetsRoot() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return presetsRoot;
}

int FXPresetManager::getSelectedCategory() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return selectedCategory;
}

juce::File FXPresetManager::userPresetsDirectory() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return presetsRoot.getChildFile (fxpresets::userPresetsFolder);
}

// Gives an empty list when the user folder is missing, so callers need no test of their own.
juce::Array<juce::File> FXPresetManager::userSubfolders() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto userFolder = userPresetsDirectory();
    return userFolder.isDirectory() ? visibleSubfolders (userFolder) : juce::Array<juce::File>();
}

// The order defines the category indices: the user folder, its sub-folders by name, then the
// factory folders by name. With a user sub-folder "Pads" and a factory folder "Bass", index 0 is
// "User presets", 1 is "User / Pads" and 2 is "Bass". An index holds only as long as the folders
// on disk do not change.
juce::Array<PresetCategory> FXPresetManager::listCategories() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    juce::Array<PresetCategory> list;
    const auto userFolder = userPresetsDirectory();
    // Added without looking at the disk, so the list is never empty and index 0 stays valid even
    // when the folder is missing.
    list.add ({ fxpresets::userPresetsFolder, userFolder, true, false, "USER" });

    // The slash in the prefix cannot occur in a folder name, so a user sub-folder and a factory
    // folder that are both called "Pads" still get different display names. Looking categories up
    // by name relies on this.
    for (const auto& folder : userSubfolders())
        list.add ({ fxpresets::userCategoryPrefix + folder.getFileName(), folder, true, true, "USER" });

    if (presetsRoot.isDirectory())
        for (const auto& folder : visibleSubfolders (presetsRoot))
        {
            // The user folder in any letter case is never a factory category as well: on a file
            // system that ignores case it is the same folder, and elsewhere it would read as a
            // second "User presets".
            if (folder.getFileName().equalsIgnoreCase (fxpresets::userPresetsFolder) || isSameEntryOnDisk (folder, userFolder))
                continue;
            list.add ({ folder.getFileName(), folder, false, false, "FACTORY" });
        }

    return list;
}

juce::StringArray FXPresetManager::categoryNames() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    juce::StringArray names;
    for (const auto& category : listCategories())
        names.add (category.displayName);
    return names;
}

// An index outside the list falls back to the user folder. Code that must not write to a wrong
// place therefore checks isUserCategory first, which is false for such an index.
juce::File FXPresetManager::categoryFolder (int index) const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto list = listCategories();
    return juce::isPositiveAndBelow (index, list.size()) ? list.getReference (index).folder : userPresetsDirectory();
}

bool FXPresetManager::isUserCategory (int index) const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto list = listCategories();
    return juce::isPositiveAndBelow (index, list.size()) && list.getReference (index).isUser;
}

bool FXPresetManager::isUserSubcategory (int index) const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto list = listCategories();
    return juce::isPositiveAndBelow (index, list.size()) && list.getReference (index).isUserSubfolder;
}

// The match is exact, letter case included. An empty or unknown name gives -1, which
// selectCategory takes as a request to change nothing.
int FXPresetManager::indexOfCategory (const juce::String& displayName) const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    if (displayName.isEmpty())
        return -1;
    const auto list = listCategories();
    for (int i = 0; i < list.size(); ++i)
        if (list.getReference (i).displayName == displayName)
            return i;
    return -1;
}

void FXPresetManager::selectCategory (const juce::String& displayName)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const int index = indexOfCategory (displayName);
    if (index >= 0)
        selectedCategory = index;
}

// Goes through the display name, so an index outside the list becomes an empty name and leaves the
// selection alone.
void FXPresetManager::selectCategoryIndex (int index)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto names = categoryNames();
    selectCategory (juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String());
}

// Empty when the stored index lies beyond the current list, as can happen after folders were
// removed on disk.
juce::String FXPresetManager::selectedCategoryName() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto names = categoryNames();
    return juce::isPositiveAndBelow (selectedCategory, names.size()) ? names[selectedCategory] : juce::String();
}

//==============================================================================
bool FXPresetManager::createUserCategory (const juce::String& name)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto trimmed = name.trim();
    if (! isLegalName (trimmed))
        return false;

    // Compared without letter case, so "pads" is refused beside "Pads" even where the file system
    // would keep both.
    for (const auto& folder : userSubfolders())
        if (folder.getFileName().equalsIgnoreCase (trimmed))
            return false;

    const auto userFolder = userPresetsDirectory();
    const auto folder = fx::literalChild (userFolder, trimmed);
    // The existence test also catches what the loop above cannot see, such as a plain file or a
    // hidden folder of that name.
    if (! fx::isDirectChildOf (folder, userFolder) || folder.exists())
        return false;
    return folder.createDirectory().wasOk();
}

bool FXPresetManager::renameUserCategory (int index, const juce::String& name)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto list = listCategories();
    if (! juce::isPositiveAndBelow (index, list.size()) || ! list.getReference (index).isUserSubfolder)
        return false;

    const auto trimmed = name.trim();
    if (! isLegalName (trimmed))
        return false;

    // Refers into the local list, which was read before the move, so the old display name is still
    // available afterwards.
    const auto& category = list.getReference (index);
    const auto userFolder = userPresetsDirectory();
    const auto oldFolder = category.folder;
    const auto newFolder = fx::literalChild (userFolder, trimmed);
    if (newFolder == juce::File() || newFolder == oldFolder || newFolder.exists())
        return false;

    // Both are read before the move because a new name can change the sort order. With folders "A"
    // and "B" at 1 and 2, renaming "A" to "C" leaves "B" at 1 and "C" at 2, so keeping index 1
    // would silently select another category.
    const bool wasSelected = index == selectedCategory;
    const auto rememberedSelection = selectedCategoryName();
    if (! moveInto (oldFolder, newFolder, userFolder))
        return false;

    const auto oldName = category.displayName;
    const auto newName = fxpresets::userCategoryPrefix + trimmed;
    // The empty preset name retargets the favourites of the whole category.
    retargetFavourites (oldName, newName, {});
    if (loadedCategory == oldName)
        loadedCategory = newName;
    selectCategory (wasSelected ? newName : rememberedSelection);
    return true;
}

// Deletes no preset: the files are first moved up into "User presets", and the folder goes only
// once they have all left and nothing visible remains. On false the category still exists, but
// presets moved so far stay in their new place.
bool FXPresetManager::deleteUserCategory (int index)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto list = listCategories();
    if (! juce::isPositiveAndBelow (index, list.size()) || ! list.getReference (index).isUserSubfolder)
        return false;

    // Copied from the list as it was before any change, since its folder and name are needed until
    // the end.
    const auto category = list.getReference (index);
    const bool wasSelected = index == selectedCategory;
    const auto rememberedSelection = selectedCategoryName();
    const auto userFolder = userPresetsDirectory();

    bool everyPresetMoved = true;
    for (const auto& file : presetFilesIn (category.folder))
    {
        const auto target = fx::literalChild (userFolder, file.getFileName());
        // A preset whose name is already taken in "User presets" stays where it is, so neither of
        // the two is overwritten. The loop goes on with the others, and the category is kept.
        if (target == juce::File() || target.exists() || ! moveInto (file, target, userFolder))
        {
            everyPresetMoved = false;
            continue;
        }

        const auto preset = file.getFileNameWithoutExtension();
        // Done file by file rather than once at the end, so that favourites and the loaded
        // category point to the right folder even if a later preset cannot be moved.
        retargetFavourites (category.displayName, fxpresets::userPresetsFolder, preset);
        if (loadedCategory == category.displayName && presetName() == preset)
            loadedCategory = fxpresets::userPresetsFolder;
    }

    if (! everyPresetMoved)
        return false;

    // Hidden leftovers, such as temporaries of interrupted writes, are deleted with the folder; a
    // visible file of the user's keeps it.
    if (holdsVisibleEntries (category.folder) || ! deleteFolderTree (category.folder))
        return false;

    // Selecting by name is needed again, because the categories after the deleted one have moved
    // down by one index.
    selectCategory (wasSelected ? fxpresets::userPresetsFolder : rememberedSelection);
    return true;
}

//==============================================================================
juce::StringArray FXPresetManager::listPresets() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    auto files = presetFilesIn (categoryFolder (selectedCategory));
    sortByNameIgnoringCase (files);

    juce::StringArray names;
    // Only the last extension is cut off, so "Pad 1.5.preset" is listed as "Pad 1.5".
    for (const auto& file : files)
        names.add (file.getFileNameWithoutExtension());
    return names;
}

juce::String FXPresetManager::presetName() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return presetNameValue.toString();
}

juce::File FXPresetManager::presetFile (const juce::String& name) const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return presetFileIn (categoryFolder (selectedCategory), name);
}

// Writes into the selected category, which must be a user one, and replaces a preset of the same
// name there. On failure the previous name is back in place and the loaded category is unchanged.
bool FXPresetManager::savePreset (const juce::String& name)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    if (name.isEmpty() || ! isUserCategory (selectedCategory))
        return false;

    const auto file = presetFile (name);
    if (file.getFullPathName().isEmpty())
        return false;

    // Kept as the raw value rather than as text, so that restoring it does not turn an unset name
    // into an empty string.
    const auto previousName = presetNameValue.getValue();
    // The name is a property of the state, so it is set before the state is turned into XML for
    // the file.
    presetNameValue = name;

    const auto xml = owner.presetStateXml();
    // The conditions run from left to right: without a state no folder is made, and without a
    // folder no write is tried.
    const bool written = xml != nullptr
                         && file.getParentDirectory().createDirectory().wasOk()
                         && fx::replaceFileWithXml (file, *xml);
    if (! written)
    {
        presetNameValue = previousName;
        return false;
    }

    loadedCategory = selectedCategoryName();
    markPresetClean();
    return true;
}

// Everything that can be refused is checked before the state is touched, so a failed load changes
// neither the sound nor the history.
bool FXPresetManager::loadPreset (const juce::String& name)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto file = presetFile (name);
    if (! existsAsFile (file))
        return false;

    // A file that the reader refuses (a FIFO, a DOCTYPE, too deep, too large, not UTF-8) is no
    // preset, as a malformed one is.
    const auto xml = fx::readOutsideXmlFile (file, fx::xmlSizeCap::preset);
    // The root element has to carry the type name of the live state, which turns away well-formed
    // XML of another kind.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return false;

    // The snapshot has to be taken before the new state is applied, or undo would lead back to the
    // preset just loaded. Redo is emptied because its entries followed from a state that has now
    // been left by another way.
    pushHistory (undoStack, captureSnapshot());
    redoStack.clear();
    owner.applyPresetState (*xml, false);
    // Set after the state is applied, because that may bring in a name stored in the file; the
    // file's own name wins, which matters for presets renamed on disk. Marking clean comes last,
    // so the name change is not counted as an edit.
    presetNameValue = name;
    loadedCategory = selectedCategoryName();
    markPresetClean();
    return true;
}

// Works in the selected user category. The file is renamed first, and favourites and the shown
// name follow only when that has succeeded.
bool FXPresetManager::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    if (oldName.isEmpty() || newName.isEmpty() || oldName == newName || ! isUserCategory (selectedCategory))
        return false;

    const auto folder = categoryFolder (selectedCategory);
    const auto oldFile = presetFileIn (folder, oldName);
    const auto newFile = presetFileIn (folder, newName);
    if (! existsAsFile (oldFile) || newFile == juce::File())
        return false;

    if (newFile.exists())
    {
        // Only the same file under another letter case may be renamed onto an existing name;
        // anything else would replace a different preset.
        if (! oldName.equalsIgnoreCase (newName) || ! isSameEntryOnDisk (oldFile, newFile) || ! renameInPlace (oldFile, newFile))
            return false;
    }
    else if (! moveInto (oldFile, newFile, folder))
    {
        return false;
    }

    const auto category = selectedCategoryName();
    const int favourite = favourites.indexOf ({ category, oldName });
    if (favourite >= 0)
    {
        // Changed in place, so the favourite keeps its position in the list.
        favourites.getReference (favourite).preset = newName;
        saveFavourites();
    }

    // A preset of the same name loaded from another category is a different one, and its shown
    // name must stay.
    if (presetName() == oldName && isPresetInSelectedCategory())
    {
        // Read before the name changes, because the name is part of the state. A clean preset is
        // marked clean again under its new name, while real edits remain marked.
        const bool wasEdited = isPresetEdited();
        presetNameValue = newName;
        if (! wasEdited)
            markPresetClean();
    }
    return true;
}

// If the deleted preset is the loaded one, only its name is cleared and the sound stays. A
// favourite of it remains in the list until openFavourite finds the file missing and drops it.
void FXPresetManager::deletePreset (const juce::String& name)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    if (name.isEmpty() || ! isUserCategory (selectedCategory))
        return;

    const auto file = presetFile (name);
    if (! existsAsFile (file) || ! file.deleteFile())
        return;

    if (presetName() == name && isPresetInSelectedCategory())
        presetNameValue = juce::String();
}

// Moves a preset from the selected category to the one at the index. Both must be user categories,
// and a preset of that name in the target makes the move fail instead of being replaced.
bool FXPresetManager::movePresetToCategory (const juce::String& name, int index)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto list = listCategories();
    if (name.isEmpty() || index == selectedCategory
        || ! juce::isPositiveAndBelow (index, list.size()) || ! juce::isPositiveAndBelow (selectedCategory, list.size())
        || ! list.getReference (index).isUser || ! list.getReference (selectedCategory).isUser)
        return false;

    const auto targetFolder = list.getReference (index).folder;
    const auto source = presetFileIn (list.getReference (selectedCategory).folder, name);
    const auto target = presetFileIn (targetFolder, name);
    if (! existsAsFile (source) || target == juce::File() || target.exists() || ! moveInto (source, target, targetFolder))
        return false;

    const auto fromName = list.getReference (selectedCategory).displayName;
    const auto toName = list.getReference (index).displayName;
    retargetFavourites (fromName, toName, name);

    // The selection follows only when the moved preset is the one playing. The index is still
    // valid, as moving a file changes no category.
    if (presetName() == name && loadedCategory == fromName)
    {
        selectedCategory = index;
        loadedCategory = toName;
    }
    return true;
}

//==============================================================================
juce::String FXPresetManager::currentCategory() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return presetName().isNotEmpty() && loadedCategory.isNotEmpty() ? loadedCategory : selectedCategoryName();
}

// A category that no longer exists leaves the selection alone but is still remembered as the
// origin of the sound.
void FXPresetManager::restoreCategory (const juce::String& displayName)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    selectCategory (displayName);
    loadedCategory = displayName;
}

// Both tests are needed because two categories can hold a preset of the same name. With "Warm"
// loaded from "Bass" while "User presets" is shown, this is false, so the "Warm" shown there is
// not taken for the loaded one.
bool FXPresetManager::isPresetInSelectedCategory() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return presetName().isNotEmpty() && loadedCategory == selectedCategoryName();
}

bool FXPresetManager::isPresetEdited() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return owner.isPresetEdited();
}

bool FXPresetManager::differsFromInit() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return owner.differsFromInit();
}

void FXPresetManager::markPresetClean()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    owner.markPresetClean();
}

//==============================================================================
PresetSnapshot FXPresetManager::captureSnapshot() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    PresetSnapshot snapshot;
    if (const auto state = owner.presetStateXml())
        snapshot.stateXml = state->toString();
    snapshot.category = currentCategory();
    if (owner.referenceState != nullptr)
        snapshot.referenceXml = owner.referenceState->toString();
    snapshot.edited = isPresetEdited();
    const auto name = presetName();
    // An edited "Warm" is labelled "Warm*"; a state without a name keeps an empty label, which
    // labelOfNewest replaces for display.
    if (name.isNotEmpty())
        snapshot.label = snapshot.edited ? name + "*" : name;
    return snapshot;
}

void FXPresetManager::applySnapshot (const PresetSnapshot& snapshot)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    // When the state text is empty or does not parse, the current sound stays, while the category
    // and reference are still restored.
    if (const auto state = parseState (snapshot.stateXml))
        owner.applyPresetState (*state, true);
    restoreCategory (snapshot.category);
    // Assigned even when null, so a snapshot taken without a reference also removes the present
    // one.
    owner.referenceState = parseState (snapshot.referenceXml);
}

// Serves undo and redo with the stacks swapped. With A and B on the undo stack and C playing, one
// undo leaves A there, puts C on the redo stack and applies B; a redo then brings C back. An empty
// source stack changes nothing and gives false.
bool FXPresetManager::stepHistory (std::vector<PresetSnapshot>& from, std::vector<PresetSnapshot>& to)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    if (from.empty())
        return false;
    // Taken out of the stack before anything is applied. The capture of the current state must
    // also come before applySnapshot, or the way back would be lost.
    auto entry = std::move (from.back());
    from.pop_back();
    pushHistory (to, captureSnapshot());
    applySnapshot (entry);
    return true;
}

bool FXPresetManager::undo() { return stepHistory (undoStack, redoStack); }
bool FXPresetManager::redo() { return stepHistory (redoStack, undoStack); }

namespace
{
    juce::String labelOfNewest (const std::vector<PresetSnapshot>& stack)
    {
        if (stack.empty())
            return {};
        return stack.back().label.isNotEmpty() ? stack.back().label : unsavedStateLabel;
    }
}

juce::String FXPresetManager::undoLabel() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return labelOfNewest (undoStack);
}

juce::String FXPresetManager::redoLabel() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return labelOfNewest (redoStack);
}

// Fills the other slot with the current state; the sound and the active side stay the same.
void FXPresetManager::copyToOtherSlot()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    otherSlot = captureSnapshot();
    otherSlotValid = true;
}

// Swaps the current state with the other slot. On the first use that slot is empty, so the sound
// stays and both sides start out alike; they differ once one of them is edited.
void FXPresetManager::toggleAB()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    // Captured before the other slot is applied, and stored only afterwards, since storing it
    // first would overwrite the state about to be shown.
    auto shown = captureSnapshot();
    if (otherSlotValid)
        applySnapshot (otherSlot);
    otherSlot = std::move (shown);
    otherSlotValid = true;
    sideB = ! sideB;
}

bool FXPresetManager::resetToInit()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    // Tested before the history is touched, so without an initial state the call leaves undo and
    // redo as they were.
    const auto* init = owner.getInitState();
    if (init == nullptr)
        return false;

    pushHistory (undoStack, captureSnapshot());
    redoStack.clear();
    const juce::XmlElement copy (*init);
    owner.applyPresetState (copy, false);
    // The initial state belongs to no preset or category, so both are cleared before it is marked
    // clean.
    presetNameValue = juce::String();
    loadedCategory = {};
    markPresetClean();
    return true;
}

// Steps through the sorted list and wraps at both ends, returning the index of the preset it
// tried, or -1 for an empty category.
int FXPresetManager::loadNeighbour (int direction)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const auto names = listPresets();
    if (names.isEmpty())
        return -1;

    // When the loaded preset is not from this category the count starts at -1. With three presets,
    // next then gives 0, and previous gives 2, because -2 is below zero; from index 2, next gives
    // 3, which wraps to 0.
    int index = isPresetInSelectedCategory() ? names.indexOf (presetName()) : -1;
    if (direction < 0)
        index = index - 1 < 0 ? names.size() - 1 : index - 1;
    else
        index = index + 1 >= names.size() ? 0 : index + 1;

    loadPreset (names[index]);
    return index;
}

int FXPresetManager::previousPreset()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return loadNeighbour (-1);
}

int FXPresetManager::nextPreset()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return loadNeighbour (1);
}

//==============================================================================
juce::File FXPresetManager::favouritesFile() const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return fx::literalChild (presetsRoot, favouritesFileName);
}

void FXPresetManager::loadFavourites()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    // Emptied before the file is examined, so a missing or unreadable file gives no favourites
    // instead of those of the previous root.
    favourites.clear();

    const auto file = favouritesFile();
    if (! existsAsFile (file))
        return;

    const auto xml = fx::readOutsideXmlFile (file, fx::xmlSizeCap::favourites);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Favourites"))
        return;

    for (const auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("Favourite"))
            continue;

        // A missing attribute reads as empty text, which isStorableFavourite refuses for the
        // preset. Repeated entries are dropped, so removing a favourite once is enough.
        const FavouriteEntry entry { child->getStringAttribute ("category"), child->getStringAttribute ("preset") };
        if (isStorableFavourite (entry) && ! favourites.contains (entry))
            favourites.add (entry);
    }
}

// Writes the whole list each time, in its current order, which the next load keeps.
void FXPresetManager::saveFavourites()
{
    const juce::ScopedLock lock (owner.getPresetLock());
    juce::XmlElement root ("Favourites");
    for (const auto& entry : favourites)
    {
        auto* child = root.createNewChildElement ("Favourite");
        child->setAttribute ("category", entry.category);
        child->setAttribute ("preset", entry.preset);
    }
    // A failed write keeps the list in memory; the next change tries again.
    juce::ignoreUnused (fx::replaceFileWithXml (favouritesFile(), root));
}

bool FXPresetManager::isFavourite (const juce::String& category, const juce::String& preset) const
{
    const juce::ScopedLock lock (owner.getPresetLock());
    return favourites.contains ({ category, preset });
}

// A favourite that could not be read back, or that is already there, is ignored and causes no
// write.
void FXPresetManager::addFavourite (const juce::String& category, const juce::String& preset)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const FavouriteEntry entry { category, preset };
    if (! isStorableFavourite (entry) || favourites.contains (entry))
        return;
    favourites.add (entry);
    saveFavourites();
}

void FXPresetManager::removeFavourite (const juce::String& category, const juce::String& preset)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const int index = favourites.indexOf ({ category, preset });
    if (index < 0)
        return;
    favourites.remove (index);
    saveFavourites();
}

// Opens a favourite by selecting its category and loading the preset from there. An entry whose
// category or file is gone is removed from the list, while one that exists but cannot be loaded is
// kept.
bool FXPresetManager::openFavourite (const FavouriteEntry& entry)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    const FavouriteEntry wanted = entry;   // the entry may live in the list that changes below
    const int index = indexOfCategory (wanted.category);
    if (index < 0 || ! existsAsFile (presetFileIn (categoryFolder (index), wanted.preset)))
    {
        removeFavourite (wanted.category, wanted.preset);
        return false;
    }

    // A favourite that is there but does not load (corrupt, empty, not a preset) leaves the
    // selection as it was: the bar shows the selected category, and the next save or delete
    // acts on it.
    const int previousSelection = selectedCategory;
    // The category has to be selected before loading, because loadPreset looks only in the
    // selected one.
    if (index != selectedCategory)
        selectCategoryIndex (index);
    if (loadPreset (wanted.preset))
        return true;
    selectedCategory = previousSelection;
    return false;
}

// Moves favourites to another category after their files have moved. An empty preset name matches
// the whole category, which a rename uses; otherwise just the named preset follows.
void FXPresetManager::retargetFavourites (const juce::String& fromCategory, const juce::String& toCategory, const juce::String& preset)
{
    const juce::ScopedLock lock (owner.getPresetLock());
    bool changed = false;
    for (auto& entry : favourites)
        if (entry.category == fromCategory && (preset.isEmpty() || entry.preset == preset))
        {
            entry.category = toCategory;
            changed = true;
        }
    // Written once after the loop, and not at all when no favourite matched.
    if (changed)
        saveFavourites();
}
