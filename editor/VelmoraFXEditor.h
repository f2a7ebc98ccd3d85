#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VelmoraFXProcessor;

/** The editor window. The compact view is 320 x 512; the controls arrive with the editor work. */
class VelmoraFXEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int compactWidth = 320;
    static constexpr int editorHeight = 512;

    explicit VelmoraFXEditor (VelmoraFXProcessor& owner);
    ~VelmoraFXEditor() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    VelmoraFXProcessor& fxProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraFXEditor)
};
