#pragma once

#include <juce_core/juce_core.h>

class MidiLearnMap;

/** The user's MIDI learn defaults in "MidiMap.xml" (midiMapFile, beside the UI settings): a
    "MidiLearn" document as MidiLearnMap::toXml writes it. Nothing is kept in memory; every call
    reads or writes the file anew. Message thread. */
class MidiLearnDefaults
{
public:
    /** Replaces the map's mappings with the defaults; false, changing nothing, without a usable file. */
    static bool load (MidiLearnMap& map);

    /** Writes the map's mappings as the defaults (through a temporary file), or deletes the
        defaults when the map has none. False when the write or deletion failed. */
    static bool save (const MidiLearnMap& map);

    /** The number of default mappings: the children of the file's document element, 0 without a
        usable file. */
    [[nodiscard]] static int countEntries();

    /** Deletes the defaults file; true when there is none afterwards. A folder of that name is
        left alone (it is no defaults file). */
    static bool deleteFile();

private:
    MidiLearnDefaults() = delete;
};
