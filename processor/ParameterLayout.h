#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <memory>

/** The effect's parameter set. Hosts, automation and stored states refer to the parameters by
    their IDs and by their position in the creation order, so neither may ever change. */

inline constexpr int parameterCount = 485;

/** The modulatable parameters in slot order: the slot index of a modulation target equals its
    index here, and the modulation range parameters are created in this order. */
inline constexpr int modulationTargetCount = 107;
extern const std::array<const char*, modulationTargetCount> modulationTargetIds;
extern const std::array<const char*, modulationTargetCount> modulationTargetNames;

/** All 485 parameters in their fixed creation order. Message thread; reads nothing. */
[[nodiscard]] juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

//==============================================================================
// Building blocks, shared with the modulation parameters.

/** Every parameter carries version hint 1. */
[[nodiscard]] juce::ParameterID parameterId (const juce::String& id);

/** The skew that puts `centre` at half of the control's travel, in single precision. */
[[nodiscard]] float skewForCentre (float minimum, float maximum, float centre) noexcept;

/** -60 to 6 dB in 0.1 dB steps, -12 dB at half travel. */
[[nodiscard]] juce::NormalisableRange<float> decibelRange();
/** 0 to 100 in 0.1 steps, linear. */
[[nodiscard]] juce::NormalisableRange<float> percentRange();

[[nodiscard]] juce::AudioParameterFloatAttributes decibelAttributes();
[[nodiscard]] juce::AudioParameterFloatAttributes percentAttributes();
[[nodiscard]] juce::AudioParameterFloatAttributes unitAttributes (const juce::String& unit, int decimals);
[[nodiscard]] juce::AudioParameterFloatAttributes timeAttributes();
[[nodiscard]] juce::AudioParameterFloatAttributes panAttributes();
[[nodiscard]] juce::AudioParameterFloatAttributes frequencyAttributes();
[[nodiscard]] juce::AudioParameterFloatAttributes ratioAttributes();
[[nodiscard]] juce::AudioParameterFloatAttributes qAttributes();

[[nodiscard]] std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& id,
                                                                         const juce::String& name,
                                                                         bool defaultValue);

/** A float parameter whose typed text never becomes a non-finite value: the attributes' parser
    (or the framework's leading-number reading when they carry none) is wrapped so that NaN gives
    the default and an infinity the nearer end of the range. Every float parameter is made here. */
[[nodiscard]] std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (
    const juce::String& id, const juce::String& name, juce::NormalisableRange<float> range,
    float defaultValue, const juce::AudioParameterFloatAttributes& attributes = {});

void addBoolParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                       const juce::String& id, const juce::String& name, bool defaultValue);
void addChoiceParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                         const juce::String& id, const juce::String& name,
                         const juce::StringArray& choices, int defaultIndex);
void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                        const juce::String& id, const juce::String& name,
                        juce::NormalisableRange<float> range, float defaultValue,
                        const juce::AudioParameterFloatAttributes& attributes = {});
