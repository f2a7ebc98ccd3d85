/*
 * Ties a toggle button to one parameter through an attachment, which carries clicks to the
 * parameter and parameter changes back to the button.
 */
#include "editor/FXToggle.h"

FXToggle::FXToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption)
    : juce::ToggleButton (caption)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterId, *this);
}

FXToggle::~FXToggle()
{
    attachment.reset();   // detach before the button goes
}
