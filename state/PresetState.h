#pragma once

#include <juce_core/juce_core.h>
#include <memory>

class VelmoraFXProcessor;

/** The sound without the performance: the state XML of a preset, applying a preset or history
    state, the edited test behind the "*" after a preset's name and "Init"/"Init*", and the MIDI
    program change that loads the n-th preset of the selected category.

    Message thread, except that the edited tests and the display name may also run on the
    threads on which the host saves the state or asks for the program name. Each operation holds
    the processor's preset lock, which guards the reference state. */
class PresetState
{
public:
    /** The state XML without "MidiLearn" and without the switches a player works live (FREEZE 1-4,
        ORBIT, MUTE 1-4, SOLO 1-4, PAUSE). Null when the parameter state has no tree. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> presetStateXml (VelmoraFXProcessor& processor);

    /** Applies a preset or history state (migrated, with the live switches kept as they are) inside
        the settings-version handshake. False, changing nothing, for a foreign root tag. */
    static bool applyPresetState (VelmoraFXProcessor& processor, const juce::XmlElement& state, bool historyStep);

    /** The current preset state becomes the reference that the edited test compares with. */
    static void markPresetClean (VelmoraFXProcessor& processor);

    /** False without a preset name; true without a reference; else whether the state differs from it. */
    [[nodiscard]] static bool isStateEdited (VelmoraFXProcessor& processor, const juce::XmlElement& state);
    [[nodiscard]] static bool isPresetEdited (VelmoraFXProcessor& processor);
    /** Whether the current sound differs from the one a new instance starts with. */
    [[nodiscard]] static bool differsFromInit (VelmoraFXProcessor& processor);
    /** The preset name with "*" when edited; "Init" or "Init*" without a preset. */
    [[nodiscard]] static juce::String presetDisplayName (VelmoraFXProcessor& processor);

    /** Takes the waiting program number (if any) and loads that preset of the selected category;
        numbers past the list are ignored. Message thread. */
    static void handlePendingProgram (VelmoraFXProcessor& processor);

private:
    PresetState() = delete;
};

/** Whether two states hold the same sound: tags and attribute names exactly, attribute values
    exactly or as numbers within a relative 1e-5 (at least 1e-5 absolute), attribute order
    ignored. Children pairwise in order, recursively, except "PARAM" children, which are paired by
    their "id" (the framework keeps them sorted by ID, migrations append at the end). */
[[nodiscard]] bool xmlStatesEqual (const juce::XmlElement& a, const juce::XmlElement& b);

/** Not empty, only "0123456789.-+eE", and at least one digit. */
[[nodiscard]] bool isNumericText (const juce::String& text);
