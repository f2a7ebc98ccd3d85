#include "state/FXPresetManager.h"

FXPresetManager::FXPresetManager (juce::AudioProcessorValueTreeState& state, VelmoraFXProcessor& processor)
    : apvts (state), owner (processor)
{
    juce::ignoreUnused (apvts, owner);
}
