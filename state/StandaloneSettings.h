#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <cstddef>

/** The standalone program's own settings file (the audio and MIDI set-up and the last state,
    kept by the framework's standalone window in "~/.config/Velmora FX.settings").

    The framework reads that file with its own XML file parser, which follows a DOCTYPE to any
    path, recurses once per nesting level and blocks on a FIFO; its binary form turns raw bytes
    into strings unchecked. So the program checks the file through the reader of outside XML
    before the framework sees it, and moves a file that fails aside, kept under a name of its own,
    so the program starts with default settings instead of crashing or hanging on every start.
    Message thread, before the settings are first opened. */
namespace fx
{
    /** Where and how the standalone window keeps its settings: "~/.config/Velmora FX.settings",
        written as XML by the framework's PropertiesFile. */
    [[nodiscard]] juce::PropertiesFile::Options standaloneSettingsOptions();

    /** Far above what the program writes: the last state can hold four stored layers. */
    constexpr size_t standaloneSettingsSizeCap = size_t (512) * 1024 * 1024;

    struct StandaloneSettingsCheck
    {
        enum class Outcome
        {
            absent,    // nothing there: the framework starts with defaults and writes a new file
            readable,  // a settings file the framework can be left to read
            setAside,  // refused and renamed to keptAs; the framework starts with defaults
            unusable   // refused, and it could not be moved: the program must not open it at all
        };

        Outcome outcome = Outcome::absent;
        juce::File keptAs;
    };

    /** Checks the settings file at that path: a regular file the reader of outside XML accepts,
        with the framework's root element "PROPERTIES". Anything else in its place (malformed or
        hostile text, a binary or foreign file, a folder, a FIFO, a device, a link to one) is
        renamed, never replaced or deleted, to the first free one of "<name>.unreadable",
        "<name>.unreadable-2" ... "<name>.unreadable-99" beside it. */
    [[nodiscard]] StandaloneSettingsCheck checkStandaloneSettings (const juce::File& settingsFile);

    /** What the program tells the user about a refused file; empty for absent and readable. */
    [[nodiscard]] juce::String standaloneSettingsMessage (const StandaloneSettingsCheck& check,
                                                          const juce::File& settingsFile);
}
