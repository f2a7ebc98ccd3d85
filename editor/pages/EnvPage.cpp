#include "editor/pages/EnvPage.h"

namespace fxpanels
{
EnvPage::EnvPage (juce::AudioProcessorValueTreeState& s, ModulationEngine& e, MidiLearnMap* map)
    : state (s), engine (e), learnMap (map)
{
    setName ("ENV page");
    juce::ignoreUnused (state, engine, learnMap);
}

EnvPage::~EnvPage() = default;

void EnvPage::refresh() {}
} // namespace fxpanels
