#pragma once

#include "editor/ChannelSwitch.h"
#include "editor/CompactButton.h"
#include "editor/EditorBackdrop.h"
#include "editor/EditorSection.h"
#include "editor/FXKnob.h"
#include "editor/FXLookAndFeel.h"
#include "editor/FXToggle.h"
#include "editor/FreezeButton.h"
#include "editor/GainReductionMeter.h"
#include "editor/OrbitButton.h"
#include "editor/UISettings.h"
#include "editor/VuMeter.h"
#include "editor/pages/EnvPage.h"
#include "editor/pages/FiltersPage.h"
#include "editor/pages/FreezePanel.h"
#include "editor/pages/LfoPage.h"
#include "editor/pages/LibraryButton.h"
#include "editor/pages/MatrixPage.h"
#include "editor/pages/PortholeLights.h"
#include "editor/pages/PresetPanel.h"
#include "editor/pages/SettingsPage.h"
#include "editor/pages/ShimmerClimb.h"
#include "editor/pages/Toast.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class VelmoraFXProcessor;

/** The plug-in window. The compact view (320 x 512) is the column of the header, the preset bar,
    the four FREEZE portholes around ORBIT, the ORBIT mode box and TAIL / FADE / RATE / MACRO;
    the full view (1160 x 512) adds the seven tabs right of it: MAIN and SHIMMER are the editor's
    own sections of controls, the other five are pages.

    The editor owns every control and page, binds them to the parameter state, polls the processor
    every 33 ms (without locks: plain loads, and exchanges for the meter peaks) and owns the OpenGL
    context on which the porthole renderer draws while SPECTRAL CLOUD is on. Message thread; while
    the context is attached, painting runs on its render thread with the message thread locked. */
class VelmoraFXEditor : public juce::AudioProcessorEditor,
                        private juce::Timer
{
public:
    static constexpr int compactWidth = 320;
    static constexpr int fullWidth = 1160;
    static constexpr int editorHeight = 512;
    static constexpr int timerPeriodMs = 33;
    static constexpr int numTabs = 7;
    static constexpr int numLayers = 4;
    static constexpr int tabRadioGroup = 0x544142;
    static constexpr float dimmedAlpha = 0.35f;

    /** Tab indices, as VelmoraFXProcessor::selectedTab stores them. */
    enum Tab { mainTab = 0, lfoTab, envTab, matrixTab, settingsTab, filtersTab, shimmerTab };
    /** The screen order of the tab buttons, left to right. */
    static constexpr int tabOrder[numTabs] { mainTab, lfoTab, envTab, matrixTab, filtersTab, shimmerTab, settingsTab };

    /** The sections in member (and paint) order. */
    enum SectionIndex
    {
        freezeSection = 0, layerSection, spectralSection, reverbSection, outSection, delaySection, aquaSection,
        limiterSection, orbitSection, drySection, shimmerSection, bandSection, chorusSection, climbSection,
        numSections
    };

    explicit VelmoraFXEditor (VelmoraFXProcessor& owner);
    ~VelmoraFXEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    /** Compact (320 wide) or full (1160 wide) view; always writes the settings file. */
    void setCompact (bool on);
    /** The selected tab becomes clamp (t, 0, 6) and its page shows. */
    void selectTab (int t);
    /** Shows the children of the current view and tab, hides the others, repaints. */
    void showSelectedPage();

    void setTooltipsEnabled (bool on);
    void setSpectralCloud (bool on);
    void setLabelsAside (bool on);

    /** Saves the layers of a slot mask (kind 0 one slot, 1 a set) and shows the outcome. */
    void saveFreezes (int slotMask, int kind);
    /** Opens the saved-freeze browser over the editor. */
    void openFreezeLibrary();

    /** One tick of the 33 ms poll of the processor. */
    void timerCallback() override;
    /** The vertical-blank repaint of the sounding portholes while the spectral cloud runs. */
    void onVBlank();

    /** The clock of every timed behaviour, in milliseconds (the high-resolution counter by
        default). Tests drive it. */
    void setClock (std::function<double()> millisecondsNow);

    //==============================================================================
    // For tests and tools: what the editor shows.
    [[nodiscard]] const UISettings& getUISettings() const noexcept { return uiSettings; }
    [[nodiscard]] const EditorSection& getSection (int index) const { return sections[(size_t) juce::jlimit (0, numSections - 1, index)]; }
    [[nodiscard]] juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }
    [[nodiscard]] const juce::OpenGLContext& getOpenGLContext() const noexcept { return openGLContext; }
    [[nodiscard]] fxcloud::PortholeLights* getPortholeLights() const noexcept { return portholeLights.get(); }
    [[nodiscard]] juce::Rectangle<int> getTitleArea() const noexcept { return titleArea; }
    [[nodiscard]] const std::vector<FXKnob*>& getLearnableKnobs() const noexcept { return learnableKnobs; }
    [[nodiscard]] const std::vector<FXKnob*>& getModulatableKnobs() const noexcept { return modulatableKnobs; }
    [[nodiscard]] FreezeButton& getFreezeButton (int layer) noexcept { return freezeButtons[(size_t) (layer & 3)]; }
    [[nodiscard]] OrbitButton& getOrbitButton() noexcept { return orbitButton; }
    [[nodiscard]] juce::TextButton& getTabButton (int tab) noexcept { return tabButtons[(size_t) juce::jlimit (0, numTabs - 1, tab)]; }
    [[nodiscard]] fxmeters::VuMeter& getVuMeter() noexcept { return vuMeter; }
    [[nodiscard]] fxmeters::GainReductionMeter& getGainReductionMeter() noexcept { return grMeter; }
    [[nodiscard]] fxfreezes::Toast& getToast() noexcept { return toast; }
    [[nodiscard]] fxfreezes::FreezePanel* getFreezePanel() const noexcept { return freezePanel.get(); }
    [[nodiscard]] fxpanels::EnvPage* getEnvPage() const noexcept { return envPage.get(); }

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using KnobArray = std::array<std::unique_ptr<FXKnob>, numLayers>;
    using SwitchArray = std::array<std::unique_ptr<ChannelSwitch>, numLayers>;

    [[nodiscard]] juce::AudioProcessorValueTreeState& params() const noexcept;
    [[nodiscard]] double nowMs() const;

    // Construction steps.
    void buildHeader();
    void buildLayer (int layer);
    void buildColumn();
    void buildSections();
    void buildComponentLists();
    void wireLearnableKnobs();
    void linkModulation();
    void buildTabs();
    void buildPages();

    void layoutColumn();
    void layoutPages();

    // Callbacks of the controls.
    void toggleBoolParameter (const juce::String& parameterID);
    void setBoolParameter (const juce::String& parameterID, bool on);
    void toggleLayerMuteSolo (int layer, bool solo);
    void onTabClicked (int t);
    [[nodiscard]] std::vector<fx::MenuAction> layerMenuActions (int layer);
    [[nodiscard]] std::vector<fx::MenuAction> orbitMenuActions();
    [[nodiscard]] float portholeLevel (int layer) const noexcept;

    // Steps of one tick.
    void pushLayerStates();
    void pushOrbitState (int orbitMode, double dtSeconds);
    void pushDimming (int orbitMode);
    void pushOrbitTitle (int orbitMode);
    void refreshLearnDisplays();
    void refreshVisiblePages();
    void pushMeters();
    void refreshPresetBar();

    [[nodiscard]] int currentTab() const noexcept;
    [[nodiscard]] bool isShowingWithinEditor (const juce::Component* c) const;

    //==============================================================================
    VelmoraFXProcessor& processor;
    FXLookAndFeel lookAndFeel;
    UISettings uiSettings;
    EditorBackdrop backdrop;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    CompactButton compactButton;
    std::array<FreezeButton, numLayers> freezeButtons;
    std::array<std::unique_ptr<ButtonAttachment>, numLayers> freezeAttachments;
    FXKnob tailKnob, fadeKnob;
    OrbitButton orbitButton;
    std::unique_ptr<ButtonAttachment> orbitAttachment;
    juce::ComboBox orbitModeBox;
    std::unique_ptr<juce::ComboBoxParameterAttachment> orbitModeAttachment;
    FXKnob rateKnob, macroKnob;
    juce::ComboBox freezeModeBox;
    std::unique_ptr<juce::ComboBoxParameterAttachment> freezeModeAttachment;
    FXKnob dryKnob, dryReverbMixKnob, dryDelayMixKnob;
    KnobArray levelKnobs, driftKnobs, panKnobs;
    SwitchArray muteSwitches, soloSwitches;
    FXKnob beatsKnob, ampKnob, sparkleKnob, snapKnob, darkenKnob, stretchKnob;
    FXToggle reverbToggle;
    FXKnob decayKnob, sizeKnob, dampKnob, preDelayKnob, widthKnob, reverbShimmerKnob, lowKnob, xoverKnob, reverbMixKnob;
    FXToggle delayToggle;
    FXKnob delayTimeKnob, feedbackKnob, toneKnob, delayMixKnob;
    FXToggle aquaToggle;
    FXKnob depthKnob;
    FXKnob volumeKnob;
    FXToggle limiterToggle;
    FXKnob thresholdKnob, ceilingKnob;
    fxmeters::GainReductionMeter grMeter;
    fxmeters::VuMeter vuMeter;
    FXKnob sensKnob, orbitDelayKnob, gapKnob;
    FXKnob shimmerKnob, pitchKnob, voicesKnob, stereoKnob, shimmerOutKnob, lowCutKnob, highCutKnob,
           chorusAmountKnob, chorusTimbreKnob, chorusFilterKnob;
    std::array<EditorSection, numSections> sections;
    std::vector<EditorSection*> allSections;
    std::vector<juce::Component*> mainComponents, shimmerComponents;
    std::vector<FXKnob*> learnableKnobs;
    int lastLearnChangeCount = -1;
    std::array<juce::TextButton, numTabs> tabButtons;
    std::unique_ptr<fxpanels::LfoPage> lfoPage;
    std::unique_ptr<fxpanels::EnvPage> envPage;
    std::unique_ptr<fxpanels::MatrixPage> matrixPage;
    std::unique_ptr<fxpanels::SettingsPage> settingsPage;
    std::unique_ptr<fxpanels::FiltersPage> filtersPage;
    std::unique_ptr<fxpanels::ShimmerClimb> shimmerClimb;
    std::vector<FXKnob*> modulatableKnobs;
    std::unique_ptr<fxpresets::PresetPanel> presetPanel;
    int lastPresetChangeCount = -1;
    int tickCount = 0;
    fxfreezes::LibraryButton libraryButton;
    std::unique_ptr<fxfreezes::FreezePanel> freezePanel;
    fxfreezes::Toast toast;
    juce::Rectangle<int> titleArea;
    double lastTickMs = 0.0;
    juce::OpenGLContext openGLContext;
    std::unique_ptr<fxcloud::PortholeLights> portholeLights;
    juce::VBlankAttachment vblankAttachment;
    double lastPortholeRepaintMs = 0.0;

    // Cached raw values the timer reads (null when the parameter is unknown).
    std::array<std::atomic<float>*, numLayers> rawMute {}, rawSolo {};
    std::atomic<float>* rawOrbitPause = nullptr;
    std::atomic<float>* rawReverbOn = nullptr;
    std::atomic<float>* rawDelayOn = nullptr;
    std::function<double()> clock;
    float grDrawnValue = 0.0f, grDrawnHold = 0.0f;   // what the gain-reduction meter last drew

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraFXEditor)
};
