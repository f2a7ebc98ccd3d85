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
    // Four equal panels with a gap of 8 after each, clipped to the page's height.
    const int height = getHeight();
    const int panelHeight = juce::jmax ((height - 24) / numPanels, 0);
    for (int i = 0; i < numPanels; ++i)
    {
        const int y = juce::jmin (i * (panelHeight + panelGap), height);
        panels[(size_t) i]->setBounds (0, y, getWidth(), juce::jmin (panelHeight, height - y));
    }
}
} // namespace fxpanels
