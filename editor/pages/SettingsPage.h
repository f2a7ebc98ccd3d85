#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class VelmoraFXProcessor;

namespace fxpanels
{
/** The SETTINGS tab: audio input, display switches, preset change, MIDI learn, DAW session.
    Draws nothing yet; it already keeps the three display switches that the editor sets and
    listens to. Message thread. */
class SettingsPage : public juce::Component
{
public:
    explicit SettingsPage (VelmoraFXProcessor& processor);
    ~SettingsPage() override;

    /** Sets the SPECTRAL CLOUD, LABELS ASIDE and TIPS switches without calling their callbacks. */
    void setDisplaySwitches (bool spectralCloud, bool labelsAside, bool tips);

    [[nodiscard]] bool isSpectralCloudOn() const noexcept { return spectralCloud; }
    [[nodiscard]] bool isLabelsAsideOn() const noexcept { return labelsAside; }
    [[nodiscard]] bool isTipsOn() const noexcept { return tips; }

    /** The per-tick update, every tick whether the page shows or not; dt in seconds. */
    void tick (double dtSeconds);

    std::function<void (bool)> onSpectralCloudChanged;
    std::function<void (bool)> onLabelsAsideChanged;
    std::function<void (bool)> onTipsChanged;

private:
    VelmoraFXProcessor& processor;
    bool spectralCloud = true, labelsAside = false, tips = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};
} // namespace fxpanels
