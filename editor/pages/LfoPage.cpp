#include "editor/pages/LfoPage.h"

namespace fxpanels
{
LfoPage::LfoPage (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap)
{
    setName ("LFO page");
    for (int i = 0; i < numPanels; ++i)
    {
        panels[(size_t) i] = std::make_unique<LfoPanel> (state, engine, learnMap, i);
        addAndMakeVisible (*panels[(size_t) i]);
    }
}

LfoPage::~LfoPage() = default;

void LfoPage::resized()
{
    auto area = getLocalBounds();
    const int panelHeight = area.getHeight() / numPanels;
    for (auto& panel : panels)
        panel->setBounds (area.removeFromTop (panelHeight));
}
} // namespace fxpanels
