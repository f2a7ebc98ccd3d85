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
    auto area = getLocalBounds();
    const int panelWidth = area.getWidth() / numPanels;
    for (auto& panel : panels)
        panel->setBounds (area.removeFromLeft (panelWidth));
}
} // namespace fxpanels
