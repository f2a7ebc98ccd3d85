#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VelmoraFXProcessor;

/** Preset files in categories, favourites, history and A/B. The library is not in yet: the manager
    lists no presets and keeps the category name that the host state carries. */
class FXPresetManager
{
public:
    FXPresetManager (juce::AudioProcessorValueTreeState& state, VelmoraFXProcessor& processor);

    /** Preset names of the selected category. */
    [[nodiscard]] juce::StringArray listPresets() const { return {}; }
    [[nodiscard]] bool isPresetInSelectedCategory() const noexcept { return false; }
    bool loadPreset (int index) { juce::ignoreUnused (index); return false; }

    [[nodiscard]] juce::String currentCategory() const { return loadedCategory; }
    void restoreCategory (const juce::String& text) { loadedCategory = text; }

private:
    juce::AudioProcessorValueTreeState& apvts;
    VelmoraFXProcessor& owner;
    juce::String loadedCategory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FXPresetManager)
};
