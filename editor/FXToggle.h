#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A toggle button bound to a bool parameter (the section switches REVERB, DELAY, AQUA and
    LIMITER, and the page toggles), drawn by the look and feel. */
class FXToggle : public juce::ToggleButton
{
public:
    FXToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& caption);
    ~FXToggle() override;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FXToggle)
};
