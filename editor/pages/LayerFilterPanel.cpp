#include "editor/pages/LayerFilterPanel.h"

namespace fxpanels
{
LayerFilterPanel::LayerFilterPanel (VelmoraFXProcessor& p, int layerIndex)
    : processor (p), layer (juce::jlimit (0, 3, layerIndex))
{
    setName ("FILTER " + juce::String (layer + 1));
    juce::ignoreUnused (processor);
    refresh (true);
}

LayerFilterPanel::~LayerFilterPanel() = default;

void LayerFilterPanel::refresh (bool force)
{
    juce::ignoreUnused (force);
}

void LayerFilterPanel::refreshLearnTexts() {}
} // namespace fxpanels
