#pragma once

#include <juce_core/juce_core.h>

class MidiLearnMap;

/** The user's MIDI learn defaults in "MidiMap.xml" (midiMapFile, beside the UI settings): a
    "MidiLearn" document as MidiLearnMap::toXml writes it. Nothing is kept in memory; every call
    reads or writes the file anew (readMidiMapFile, countMidiMapEntries and deleteMidiMapFile in
    DataFolder.h). Message thread. */
class MidiLearnDefaults
{
public:
    /** Replaces the map's mappings with the defaults; false, changing nothing, without a usable file. */
    static bool load (MidiLearnMap& map);

    /** Writes the map's mappings as the defaults (through a temporary file), or deletes the
        defaults when the map has none. False when the write or deletion failed. */
    static bool save (const MidiLearnMap& map);

private:
    MidiLearnDefaults() = delete;
};
