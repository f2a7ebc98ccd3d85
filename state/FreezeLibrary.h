#pragma once

#include "freeze/LayerCapture.h"
#include "state/SavedFreezeInfo.h"

#include <juce_core/juce_core.h>
#include <map>
#include <vector>

namespace fxfreezes
{
    /** The "Saved Freezes" folder of the data folder. Creates nothing. */
    [[nodiscard]] juce::File savedFreezesFolder();

    /** The folder of saved-freeze files with a cache of their headers, so that listing the
        folder again reads only the files that changed. Message thread only; never on disk. */
    class FreezeLibrary
    {
    public:
        /** The library of the data folder's "Saved Freezes". */
        FreezeLibrary();
        /** A library of another folder. */
        explicit FreezeLibrary (juce::File folderToUse);

        struct CachedHeader
        {
            juce::int64 modified = 0;   // last-write time, milliseconds since 1970
            juce::int64 size = 0;       // bytes
            bool valid = false;         // whether the file is a saved freeze
            SavedFreezeInfo info;
        };

        juce::File folder;                                   // not created until the first save
        std::map<juce::String, CachedHeader> headerCache;    // by full path, exact comparison
        juce::int64 headerReads = 0;                         // file headers read by listings so far

        JUCE_DECLARE_NON_COPYABLE (FreezeLibrary)
    };

    /** One layer's place in the file being written. */
    struct FreezeFileLayer
    {
        const SavedLayer* layer = nullptr;
        int firstChannel = 0;
        int channels = 0;   // 1 or 2
        int length = 0;     // samples
        float gain = 1.0f;  // the samples are stored divided by it
    };

    // Every operation below returns an empty text on success and the message to show otherwise.

    /** Writes the usable layers (at least one sample and channel, slot 0..3), in list order, as
        one new file named after the next free number; kind 1 saves a set, any other value one
        slot. info, when given, receives the new file's header as read back from it. */
    [[nodiscard]] juce::String saveFreeze (FreezeLibrary& library, const std::vector<SavedLayer>& layers, int kind,
                                           const juce::String& preset, const juce::String& category, SavedFreezeInfo* info);

    /** The folder's saved freezes, newest first: its regular "*.flac" files (hidden ones, this
        program's temporaries among them, left out) whose header reads. Refreshes the header
        cache: a file whose path, last-write time and size are cached is not read again. */
    [[nodiscard]] juce::Array<SavedFreezeInfo> listSavedFreezes (FreezeLibrary& library);

    /** Decodes a saved freeze into layers (cleared first; left empty on failure), each value
        checked against the stream that is decoded. */
    [[nodiscard]] juce::String loadSavedFreeze (const juce::File& file, std::vector<SavedLayer>& layers);

    /** Gives a saved freeze a new title and a file name to match (made unique in its folder);
        the old file is removed once the new one is written. newFile receives the new file. */
    [[nodiscard]] juce::String renameSavedFreeze (const juce::File& file, const juce::String& newTitle, juce::File* newFile);

    /** Moves a saved freeze into the desktop's trash; nothing to do for a path that names no
        regular file. A file that does not lie directly in the library's folder is refused. */
    [[nodiscard]] juce::String deleteSavedFreeze (FreezeLibrary& library, const juce::File& file);

    /** One above the highest number listed (numbers above 9,999,999 ignored), past any file
        already named after the default title of a number. */
    [[nodiscard]] int nextFreezeNumber (FreezeLibrary& library);

    /** "FREEZE " and the number zero-padded to three digits (a negative number counts as 0). */
    [[nodiscard]] juce::String defaultFreezeTitle (int number);

    /** The file for a title in the folder, always one literal entry of it: its legal file name
        (cut to fit a file system's 255 bytes with the suffix) with ".flac", or, when that names
        another existing file than except, the first free one with " (2)" .. " (9999)"; titleOut
        receives the title with the same suffix. An invalid file when all of them are taken. */
    [[nodiscard]] juce::File uniqueFreezeFile (const juce::File& folder, const juce::String& title,
                                               const juce::File& except, juce::String& titleOut);

    /** Replaces a file's content through a hidden temporary sibling that is then renamed onto it,
        so the target holds either its old or its new bytes. */
    [[nodiscard]] juce::String writeFileAtomically (const juce::MemoryBlock& data, const juce::File& target);

    /** Listing order: a later saved time first; at equal times the higher number first. */
    [[nodiscard]] bool newerFirst (const SavedFreezeInfo& a, const SavedFreezeInfo& b);
}
