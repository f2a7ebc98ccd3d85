// MidiMap.xml, the user's MIDI learn defaults, counted as the SETTINGS page counts them and loaded
// into a processor's MIDI learn map.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "processor/MidiLearnMap.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/DataFolder.h"
#include "state/MidiLearnDefaults.h"

bool fxfuzz::readMidiMap (const uint8_t* data, size_t size)
{
    writeInput (midiMapFile(), data, size);
    require (countMidiMapEntries() >= 0, "the defaults count no fewer than no entries");

    auto& map = sharedProcessor().getMidiLearnMap();
    const bool loaded = MidiLearnDefaults::load (map);
    for (int i = 0; i < map.size(); ++i)
    {
        const int mapping = map.getMapping (i);
        require (mapping >= MidiLearnMap::noMapping && mapping < 2 * MidiLearnMap::noteMappingOffset,
                 "a mapping is none, a CC number or a note number");
    }
    // What was loaded is written back as the defaults would be saved.
    juce::ignoreUnused (map.toXml());
    return loaded;
}
