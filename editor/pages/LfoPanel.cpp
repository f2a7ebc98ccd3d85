#include "editor/pages/LfoPanel.h"

namespace fxpanels
{
LfoPanel::LfoPanel (juce::AudioProcessorValueTreeState& s, ModulationEngine& e, MidiLearnMap* map, int index)
    : state (s), engine (e), learnMap (map), lfoIndex (juce::jlimit (0, 3, index))
{
    setName ("LFO " + juce::String (lfoIndex + 1));
    juce::ignoreUnused (state, engine, learnMap);
}

LfoPanel::~LfoPanel() = default;

void LfoPanel::updateRateVisibility() {}
} // namespace fxpanels
