/*
 * Places one filter panel per layer side by side.
 */
#include "editor/pages/FiltersPage.h"

namespace fxpanels
{
FiltersPage::FiltersPage (VelmoraFXProcessor& processor)
{
    setName ("FILTERS page");
    for (int i = 0; i < numPanels; ++i)
    {
        panels[(size_t) i] = std::make_unique<LayerFilterPanel> (processor, i);
        addAndMakeVisible (*panels[(size_t) i]);
    }
}

FiltersPage::~FiltersPage() = default;

void FiltersPage::resized()
{
    constexpr int gap = 8;
    // The gaps come off first: 824 gives (824 - 24) / 4 = 200. A page narrower than its gaps gives
    // 0, never a negative width.
    const int panelWidth = juce::jmax ((getWidth() - (numPanels - 1) * gap) / numPanels, 0);
    for (int i = 0; i < numPanels; ++i)
        panels[(size_t) i]->setBounds (i * (panelWidth + gap), 0, panelWidth, getHeight());
}
} // namespace fxpanels
