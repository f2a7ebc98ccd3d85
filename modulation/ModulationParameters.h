#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

/** The host parameters of the modulation engine: the controls of the LFOs, envelopes and input
    followers, MACRO, and the three modulation range parameters of every modulation target.
    The builders are called by `createParameterLayout` at fixed points of its creation order. */

/** The 66 controls of LFO1-4 (eleven each), ENV1-4 (four each), INPUT VOL and INPUT PITCH. */
void addModulationSourceParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

/** `modEnd_` + id, named name + " Mod Range": the end of the target's modulation range on its
    normalised scale (the knob's own value is the start). 0 to 1, default 1. */
void addModEndParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                         const juce::String& id, const juce::String& name);

/** `modRangeStart_` + id (default 0), then `modRangeEnd_` + id (default 1): where the range's start
    and end move to when the target has a range source. */
void addModRangeParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                            const juce::String& id, const juce::String& name);

/** `macro`, 0 to 1, default 0: the MACRO source. */
void addMacroParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

/** "lfo" + (lfoIndex + 1) + suffix, e.g. lfoParamId (0, "Rate") is "lfo1Rate". */
[[nodiscard]] juce::String lfoParamId (int lfoIndex, const juce::String& suffix);

[[nodiscard]] std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& id,
                                                                             const juce::String& name,
                                                                             const juce::StringArray& choices,
                                                                             int defaultIndex);

/** "FREE", "RETRIG", "ONE SHOT". */
[[nodiscard]] juce::StringArray makeTrigModeChoices();
/** The 21 LFO divisions from "16BAR" to "1/64"; stored states rely on this order. */
[[nodiscard]] juce::StringArray lfoDivisionChoices();
/** The 13 envelope divisions from "16BAR" to "1/16" (no dotted values). */
[[nodiscard]] juce::StringArray envelopeDivisionChoices();
/** The eleven LFO shapes from "SINE" to "S&H". */
[[nodiscard]] juce::StringArray lfoShapeChoices();

//==============================================================================
// Value texts of the modulation parameters; like those of the other parameters, none shortens
// its text to the length asked for.

/** A 0..1 fraction as whole percent: 0.5 gives "50 %". */
[[nodiscard]] juce::String fractionPercentText (float value, int maximumStringLength = 0);

/** Two decimals below 10 Hz ("1.00 Hz"), one from there on ("12.5 Hz"). */
[[nodiscard]] juce::String hertzText (float value, int maximumStringLength = 0);

/** A time in milliseconds: "5.0 ms" below 10 ms, "250 ms" below 1 s, "1.50 s" from there on. */
[[nodiscard]] juce::String msOrSecondsText (float value, int maximumStringLength = 0);

/** The MIDI note name with sharps and middle C (60) in octave 3: "C1" for 36; empty outside 0..127. */
[[nodiscard]] juce::String noteNameText (float value, int maximumStringLength = 0);
