#pragma once

#include <cstddef>
#include <cstdint>

/** The readers of data from outside the program, each fed one input as a whole, as the fuzz
    targets (FuzzEntry.cpp) and the replay test (FuzzReplayTest.cpp) both run them. Each returns
    whether the reader took the input for a file of its kind: the replay test requires that of
    every seed, so a seed that the readers no longer accept (and that would leave the fuzzer
    stuck at their first checks) fails the tests.

    Run on the thread that called fxfuzz::setUpProcess (the message thread), after it. */
namespace fxfuzz
{
    /** setStateInformation on the shared prepared processor, then one block of audio. Accepted:
        a frozen layer came back with the state. */
    bool readHostState (const uint8_t* data, size_t size);

    /** StoredLayers::readBlock of the bytes as a whole host state. Accepted: a layer came back. */
    bool readStoredLayers (const uint8_t* data, size_t size);

    /** The bytes as a .preset file of "User presets" in a presets root of its own, loaded by the
        shared processor's preset manager, then one block of audio. Accepted: loadPreset did. */
    bool readPreset (const uint8_t* data, size_t size);

    /** The bytes as Favourites.xml of a presets root holding one preset, reloaded by the shared
        processor's preset manager; each favourite (the first few) is then opened. Accepted: the
        file gave at least one favourite. */
    bool readFavourites (const uint8_t* data, size_t size);

    /** The bytes as UISettings.xml in the settings folder, read by fx::loadUISettings. Accepted:
        a setting differs from its default (the seeds change every one). */
    bool readUISettings (const uint8_t* data, size_t size);

    /** The bytes as MidiMap.xml beside the UI settings, counted and loaded into the shared
        processor's MIDI learn map. Accepted: MidiLearnDefaults::load took the file. */
    bool readMidiMap (const uint8_t* data, size_t size);

    /** The bytes as "x.flac" in a folder of its own: the header read, a listing of the folder
        through a FreezeLibrary, and the load of its layers. Accepted: the layers loaded. */
    bool readSavedFreeze (const uint8_t* data, size_t size);

    /** The bytes as the standalone program's settings file in its folder: checked as the program
        checks it at start, then, when let through, read by the framework's PropertiesFile.
        Accepted: the check let it through. */
    bool readStandaloneSettings (const uint8_t* data, size_t size);

    struct Target
    {
        const char* name;   // the program fx_fuzz_<name>, and the folders corpus/<name>, regressions/<name>
        bool (*read) (const uint8_t* data, size_t size);
    };

    inline constexpr Target targets[] {
        { "host_state", readHostState },
        { "stored_layers", readStoredLayers },
        { "preset", readPreset },
        { "favourites", readFavourites },
        { "ui_settings", readUISettings },
        { "midi_map", readMidiMap },
        { "saved_freeze", readSavedFreeze },
        { "standalone_settings", readStandaloneSettings },
    };
}
