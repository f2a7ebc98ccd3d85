/*
 * Moves MIDI mappings between a MidiLearnMap and the defaults file: loading fills the map from the
 * parsed document, saving writes the map's XML or, when no mapping is set, deletes the file.
 */
#include "state/MidiLearnDefaults.h"

#include "common/AtomicFileWrite.h"

#include "processor/MidiLearnMap.h"
#include "state/DataFolder.h"

namespace
{
    // Negative entries count as unassigned, so a mapping to 0 still counts.
    int countMappings (const MidiLearnMap& map)
    {
        int count = 0;
        for (int i = 0; i < map.size(); ++i)
            if (map.getMapping (i) >= 0)
                ++count;
        return count;
    }
}

bool MidiLearnDefaults::load (MidiLearnMap& map)
{
    const auto defaults = readMidiMapFile();
    if (defaults == nullptr)
        return false;

    map.fromXml (defaults.get());
    return true;
}

bool MidiLearnDefaults::save (const MidiLearnMap& map)
{
    if (countMappings (map) == 0)
        return deleteMidiMapFile();

    // The writer never replaces anything but a regular file (a folder of that name stays).
    const auto file = midiMapFile();
    // An empty path is refused before any folder is created.
    if (file.getFullPathName().isEmpty() || ! file.getParentDirectory().createDirectory())
        return false;

    const auto xml = map.toXml();
    return xml != nullptr && fx::replaceFileWithXml (file, *xml);
}
