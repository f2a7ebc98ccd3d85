#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>

class VelmoraFXProcessor;

namespace fxpanels
{
/** "none", "1 mapping" or n + " mappings". */
[[nodiscard]] juce::String mappingCountText (int n);
/** A section heading of the SETTINGS page, inset 14 px left and right and 8 px at the top. */
void drawSettingsHeading (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);

/** The SETTINGS tab: how the input is read, what a preset change does, how the instance follows
    the DAW, its MIDI learn mappings against the per-user defaults, the display switches, and the
    two input levels with a hint when one side of a stereo input is silent.

    It writes the processor's session settings directly; the display switches call back into the
    editor. The editor's timer calls tick on every tick, shown or not. Message thread. */
class SettingsPage : public juce::Component
{
public:
    static constexpr std::array<float, 5> spilloverTimes { 2.0f, 5.0f, 10.0f, 20.0f, 30.0f };
    static constexpr std::array<float, 5> morphTimes { 0.5f, 1.0f, 2.0f, 4.0f, 8.0f };

    explicit SettingsPage (VelmoraFXProcessor& processor);
    ~SettingsPage() override;

    /** Sets the SPECTRAL CLOUD, LABELS ASIDE and TIPS switches without calling their callbacks. */
    void setDisplaySwitches (bool spectralCloud, bool labelsAside, bool tips);

    [[nodiscard]] bool isSpectralCloudOn() const noexcept { return spectralCloudToggle.getToggleState(); }
    [[nodiscard]] bool isLabelsAsideOn() const noexcept { return labelsAsideToggle.getToggleState(); }
    [[nodiscard]] bool isTipsOn() const noexcept { return tipsToggle.getToggleState(); }

    /** The per-tick update, every tick whether the page shows or not; dt in seconds. */
    void tick (double dtSeconds);

    void refreshPresetChange();
    void refreshDawMode();
    void refreshMidiLearnCounts (bool readFile);
    /** 0 none, 1 clear the mappings, 2 load the default, 3 save as the default. */
    void setPendingConfirm (int value);

    [[nodiscard]] int getPendingConfirm() const noexcept { return pendingConfirm; }
    [[nodiscard]] int getOwnMappingCount() const noexcept { return ownMappingCount; }
    [[nodiscard]] int getDefaultMappingCount() const noexcept { return defaultMappingCount; }
    [[nodiscard]] float getInputLevelDb (int input) const noexcept { return inputLevelsDb[(size_t) juce::jlimit (0, 1, input)]; }
    [[nodiscard]] bool isMonoHintShown() const noexcept { return monoHintSeconds >= 1.0f; }
    /** The question asked while a confirmation is pending, else empty. */
    [[nodiscard]] juce::String confirmationText() const;
    /** The line under the input meters that says what the host gives. */
    [[nodiscard]] juce::String diagnosticText() const;
    /** The mono microphone hint, empty while it is not shown. */
    [[nodiscard]] juce::String hintText() const;

    std::function<void (bool)> onSpectralCloudChanged;
    std::function<void (bool)> onLabelsAsideChanged;
    std::function<void (bool)> onTipsChanged;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void runConfirmed();
    void paintMeter (juce::Graphics& g, juce::Rectangle<int> row, int input) const;

    VelmoraFXProcessor& processor;

    juce::ComboBox inputModeBox;
    juce::ToggleButton spectralCloudToggle { "SPECTRAL CLOUD" }, labelsAsideToggle { "LABELS ASIDE" }, tipsToggle { "TIPS" };

    juce::ComboBox presetChangeModeBox, presetChangeTimeBox;
    int presetChangeMode = 0;
    float spillSeconds = 0.0f, morphSeconds = 0.0f;

    juce::ComboBox sessionBox, onStopBox;
    int sessionMode = 0;
    bool releaseOnStop = false;

    juce::TextButton saveDefaultButton { "SAVE AS DEFAULT" }, loadDefaultButton { "LOAD DEFAULT" },
                     clearLearnButton { "CLEAR MIDI LEARN" }, okButton { "OK" }, cancelButton { "CANCEL" };

    int pendingConfirm = 0;
    juce::Rectangle<int> questionArea;
    int learnCounterSeen = 0, ownMappingCount = 0, defaultMappingCount = 0;

    std::array<float, 2> inputLevelsDb { -80.0f, -80.0f };
    int inputChannels = 0;
    float monoHintSeconds = 0.0f;
    int monoHintSide = 1;

    juce::Rectangle<int> audioArea, displayArea, presetArea, learnArea, dawArea;
    juce::Rectangle<int> inputLabel, meterRows[2], diagnosticArea, hintArea;
    juce::Rectangle<int> modeLabel, timeLabel, sessionLabel, onStopLabel, descriptionArea;
    juce::Rectangle<int> ownCountRow, defaultCountRow, footnoteArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};
} // namespace fxpanels
