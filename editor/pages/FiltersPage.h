#pragma once

#include "editor/pages/LayerFilterPanel.h"

#include <array>
#include <memory>

namespace fxpanels
{
/** The FILTERS tab: one filter panel per FREEZE layer. It paints nothing itself. Message thread. */
class FiltersPage : public juce::Component
{
public:
    static constexpr int numPanels = 4;

    explicit FiltersPage (VelmoraFXProcessor& processor);
    ~FiltersPage() override;

    void resized() override;

    [[nodiscard]] LayerFilterPanel& getPanel (int layer) const { return *panels[(size_t) juce::jlimit (0, numPanels - 1, layer)]; }

private:
    std::array<std::unique_ptr<LayerFilterPanel>, numPanels> panels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiltersPage)
};
} // namespace fxpanels
