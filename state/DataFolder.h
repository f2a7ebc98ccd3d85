#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace juce { class XmlElement; }

namespace fx
{
    /** The shared data folder: the documents folder, then "Tarnwick", then "Velmora FX". Holds
        "Presets" and "Saved Freezes". Creates nothing. */
    [[nodiscard]] juce::File dataFolder();

    /** The per-user settings folder: the home folder, then "Library/Application Support", then
        "Velmora FX". Created only when a settings file is first written. */
    [[nodiscard]] juce::File settingsFolder();
}

namespace fxpresets
{
    extern const juce::String presetExtension;     // "preset"; listed with the pattern "*." + it
    extern const juce::String presetNameProperty;  // the parameter state's property holding the loaded preset's name
    extern const juce::String userPresetsFolder;   // the writable category folder, and its display name
    extern const juce::String userCategoryPrefix;  // display-name prefix of a sub-folder of "User presets"
}

/** "UISettings.xml" in the settings folder. Neither creates nor tests anything. */
[[nodiscard]] juce::File uiSettingsFile();

/** "MidiMap.xml", the sibling of the UI settings file. */
[[nodiscard]] juce::File midiMapFile();

/** The MIDI learn defaults: the parsed "MidiMap.xml" when it is a regular file that the reader of
    outside XML accepts and has the root element "MidiLearn" (letter case ignored); null
    otherwise. Reads only. */
[[nodiscard]] std::unique_ptr<juce::XmlElement> readMidiMapFile();

/** The number of MIDI learn defaults: the child elements of readMidiMapFile, 0 without a file. */
[[nodiscard]] int countMidiMapEntries();

/** Deletes "MidiMap.xml" when it is a regular file; true when there is no such file afterwards. A
    folder, FIFO or device of that name is no defaults file and is left alone. */
bool deleteMidiMapFile();
