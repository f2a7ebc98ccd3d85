#include "editor/pages/ShimmerClimb.h"

namespace fxpanels
{
ShimmerClimb::ShimmerClimb (juce::AudioProcessorValueTreeState& s, ModulationEngine& e)
    : state (s), engine (e)
{
    setName ("CLIMB");
    setInterceptsMouseClicks (false, false);
    juce::ignoreUnused (state, engine);
}

ShimmerClimb::~ShimmerClimb() = default;

void ShimmerClimb::refresh() {}
} // namespace fxpanels
