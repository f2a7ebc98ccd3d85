#pragma once

#include "editor/pages/LfoPanel.h"

#include <array>
#include <memory>

namespace fxpanels
{
/** The LFO tab: the four LFO panels stacked, LFO 1 at the top. It paints nothing itself.
    Message thread. */
class LfoPage : public juce::Component
{
public:
    static constexpr int numPanels = 4;
    static constexpr int panelGap = 8;

    LfoPage (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap);
    ~LfoPage() override;

    void resized() override;

    [[nodiscard]] LfoPanel& getPanel (int index) const { return *panels[(size_t) juce::jlimit (0, numPanels - 1, index)]; }

private:
    std::array<std::unique_ptr<LfoPanel>, numPanels> panels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoPage)
};
} // namespace fxpanels
