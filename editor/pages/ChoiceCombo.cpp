/*
 * Fills a combo box from a choice parameter and then binds the two. The items go in before the
 * attachment is made, because the attachment selects the current value's item at once.
 */
#include "editor/pages/ChoiceCombo.h"

namespace fxpanels
{
void attachChoiceCombo (juce::ComboBox& combo, juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& slot)
{
    auto* parameter = state.getParameter (parameterID);
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        combo.addItemList (choice->choices, 1);

    combo.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The old binding goes first, so two never drive the combo together.
    slot.reset();
    if (parameter != nullptr)
        slot = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, parameterID, combo);
}
} // namespace fxpanels
