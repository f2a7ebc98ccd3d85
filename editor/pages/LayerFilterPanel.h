#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

class FXKnob;
class VelmoraFXProcessor;

namespace fxpanels
{
/** The filter panel of one FREEZE layer on the FILTERS page: mode buttons, LOW / HIGH / Q, the
    IN / OUT / MUTE / SOLO switches and the response curve. Draws nothing yet and holds no
    controls. Message thread. */
class LayerFilterPanel : public juce::Component
{
public:
    LayerFilterPanel (VelmoraFXProcessor& processor, int layerIndex);
    ~LayerFilterPanel() override;

    /** Pulls the filter's parameters into the display; without force only what changed. */
    void refresh (bool force);

    /** Re-reads the learn state of the panel's four switches. */
    void refreshLearnTexts();

    /** The LOW, HIGH and Q knobs (MIDI learn wired by the panel itself). */
    [[nodiscard]] std::vector<FXKnob*> getLearnableKnobs() const { return {}; }

    [[nodiscard]] int getLayer() const noexcept { return layer; }

private:
    VelmoraFXProcessor& processor;
    int layer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayerFilterPanel)
};
} // namespace fxpanels
