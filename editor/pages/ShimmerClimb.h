#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ModulationEngine;

namespace fxpanels
{
/** The CLIMB display of the SHIMMER tab: how the reverb's shimmer climbs. Draws nothing yet.
    Message thread. */
class ShimmerClimb : public juce::Component
{
public:
    ShimmerClimb (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine);
    ~ShimmerClimb() override;

    /** The per-tick refresh while the display shows. */
    void refresh();

private:
    juce::AudioProcessorValueTreeState& state;
    ModulationEngine& engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShimmerClimb)
};
} // namespace fxpanels
