#pragma once

#include "editor/ChannelSwitch.h"
#include "editor/FXKnob.h"
#include "editor/pages/FilterResponse.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include <vector>

class VelmoraFXProcessor;

namespace fxpanels
{
/** The filter panel of one FREEZE layer on the FILTERS page: the mode buttons FULL / LOW / HIGH /
    BAND, the LOW, HIGH and Q knobs, the IN / OUT / MUTE / SOLO switches and the response curve.
    The editor's timer calls refresh while the page shows; the curve follows the knobs' live,
    modulated values. Message thread. */
class LayerFilterPanel : public juce::Component
{
public:
    static constexpr int numModes = 4;

    LayerFilterPanel (VelmoraFXProcessor& processor, int layerIndex);
    ~LayerFilterPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Pulls the filter's parameters into the display; without force it stops at once when
        nothing changed since the last call. */
    void refresh (bool force);

    /** Click callback of mode button i: the button turned on sets the layer's filter type. */
    void onModeButton (int index);

    /** Re-reads the learn state of the panel's four switches. */
    void refreshLearnTexts();

    /** The LOW, HIGH and Q knobs (MIDI learn wired by the panel itself). */
    [[nodiscard]] std::vector<FXKnob*> getLearnableKnobs() const { return { lowKnob.get(), highKnob.get(), qKnob.get() }; }

    [[nodiscard]] int getLayer() const noexcept { return layer; }
    [[nodiscard]] juce::TextButton& getModeButton (int index) { return modeButtons[(size_t) juce::jlimit (0, numModes - 1, index)]; }
    [[nodiscard]] FilterResponse& getResponse() noexcept { return response; }
    [[nodiscard]] juce::Rectangle<int> getHeaderArea() const noexcept { return headerArea; }
    /** The colour the header's title is drawn in: coral while the filter acts, else the outline. */
    [[nodiscard]] juce::Colour getHeaderColour() const noexcept;

    [[nodiscard]] FXKnob& getLowKnob() const noexcept { return *lowKnob; }
    [[nodiscard]] FXKnob& getHighKnob() const noexcept { return *highKnob; }
    [[nodiscard]] FXKnob& getQKnob() const noexcept { return *qKnob; }
    [[nodiscard]] ChannelSwitch& getInSwitch() const noexcept { return *inSwitch; }
    [[nodiscard]] ChannelSwitch& getOutSwitch() const noexcept { return *outSwitch; }
    [[nodiscard]] ChannelSwitch& getMuteSwitch() const noexcept { return *muteSwitch; }
    [[nodiscard]] ChannelSwitch& getSoloSwitch() const noexcept { return *soloSwitch; }

private:
    [[nodiscard]] float shownValue (int slot, std::atomic<float>* rawValue) const noexcept;
    [[nodiscard]] juce::String id (const char* prefix) const;

    VelmoraFXProcessor& processor;
    int layer;
    std::array<juce::TextButton, numModes> modeButtons;
    std::unique_ptr<FXKnob> lowKnob, highKnob, qKnob;
    std::unique_ptr<ChannelSwitch> inSwitch, outSwitch, muteSwitch, soloSwitch;
    FilterResponse response;
    juce::Rectangle<int> headerArea;

    std::atomic<float>* rawType = nullptr;
    std::atomic<float>* rawIn = nullptr;
    std::atomic<float>* rawOut = nullptr;
    std::atomic<float>* rawLow = nullptr;
    std::atomic<float>* rawHigh = nullptr;
    std::atomic<float>* rawQ = nullptr;
    int lowSlot = -1, highSlot = -1, qSlot = -1;

    // The values last shown; the first forced refresh always differs.
    int shownMode = 1;
    float shownLow = 20.0f, shownHigh = 20000.0f, shownQ = 0.70710677f;
    bool shownIn = false, shownOut = false;
    double shownRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayerFilterPanel)
};
} // namespace fxpanels
