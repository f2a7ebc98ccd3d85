#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace fxpanels
{
/** Fills a combo box with the choices of a choice parameter (item IDs 1, 2, 3 ... in the
    parameter's order), gives it the pointing-hand cursor and binds it to the parameter. The new
    attachment replaces (and so destroys) the one in `slot`. A parameter that is missing or not a
    choice leaves the combo empty, but still attached when the parameter exists. Message thread. */
void attachChoiceCombo (juce::ComboBox& combo, juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& slot);
} // namespace fxpanels
