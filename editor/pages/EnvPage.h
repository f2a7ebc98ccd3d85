#pragma once

#include "editor/FXKnob.h"
#include "editor/FXToggle.h"
#include "editor/pages/EnvelopeEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <memory>
#include <vector>

class MidiLearnMap;
class ModulationEngine;

namespace fxpanels
{
/** The ENV tab: ENV 1-4 chosen at the top with the chosen envelope's RATE, BPM and TRIG and the
    SHAPE menu of ready curves, the envelope editor in the middle, and the INPUT VOL (FLOOR,
    ATTACK, RELEASE) and INPUT PITCH (LOW, HIGH, SMOOTH) followers at the bottom, each with a live
    meter and its level or note as text. Every knob takes MIDI learn; the RATE knobs in Hz are
    linked to the modulation engine here, the editor links the others. Message thread. */
class EnvPage : public juce::Component
{
public:
    static constexpr int numEnvelopes = 4;
    static constexpr int numFollowerKnobs = 6;
    static constexpr int envRadioGroup = 0x454E56;
    static constexpr int numReadyCurves = 9;

    /** The follower knobs in member order. */
    enum FollowerKnob { floorKnob = 0, attackKnob, releaseKnob, lowKnob, highKnob, smoothKnob };

    /** One envelope's controls in the top strip (only the chosen envelope's show). */
    struct EnvSection
    {
        std::unique_ptr<FXKnob> rate, division;
        std::unique_ptr<FXToggle> bpm;
        juce::ComboBox trig;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> trigAttachment;
    };

    EnvPage (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap);
    ~EnvPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The per-tick refresh while the page shows: RATE by BPM, the lamps, the editor's snap and
        curve, the meters. */
    void refresh();

    /** Shows envelope n (clamped to 0..3): its button on, its controls, its curve. */
    void selectEnvelope (int n);
    void onEnvButton (int n);
    /** Opens the SHAPE menu of ready curves. */
    void onShapeButton();
    /** Gives the chosen envelope ready curve `itemId` (1..9; another positive id: the default). */
    void onReadyCurveChosen (int itemId);

    /** The points of ready curve `itemId`, before the shape cleans them. */
    [[nodiscard]] static std::vector<EnvelopePoint> readyCurve (int itemId);
    /** The SHAPE menu: the nine ready curves, item IDs 1..9. */
    [[nodiscard]] static juce::PopupMenu buildShapeMenu();
    /** "-inf dB" at -99 dB and below, else the level with one decimal and " dB". */
    [[nodiscard]] static juce::String levelText (float decibels);
    /** "-" for no note (below 0), else the rounded note's name and octave (60 is C3), two blanks
        and the unrounded note's frequency in whole Hz. */
    [[nodiscard]] static juce::String noteText (float midiNote);

    /** The envelope and follower knobs, which all take MIDI learn. */
    [[nodiscard]] std::vector<FXKnob*> getLearnableKnobs() const;

    // For tests and tools.
    [[nodiscard]] int getSelectedEnvelope() const noexcept { return selected; }
    [[nodiscard]] juce::ToggleButton& getEnvButton (int n) noexcept { return envButtons[(size_t) juce::jlimit (0, numEnvelopes - 1, n)]; }
    [[nodiscard]] EnvSection& getSection (int n) noexcept { return sections[(size_t) juce::jlimit (0, numEnvelopes - 1, n)]; }
    [[nodiscard]] juce::TextButton& getShapeButton() noexcept { return shapeButton; }
    [[nodiscard]] EnvelopeEditor& getEnvelopeEditor() noexcept { return envelopeEditor; }
    [[nodiscard]] FXKnob& getFollowerKnob (int k) noexcept { return *followerKnobs[(size_t) juce::jlimit (0, numFollowerKnobs - 1, k)]; }
    [[nodiscard]] const juce::String& getVolumeText() const noexcept { return volumeText; }
    [[nodiscard]] const juce::String& getPitchText() const noexcept { return pitchText; }
    [[nodiscard]] juce::Rectangle<int> getVolumeMeterArea() const noexcept { return volumeMeter; }
    [[nodiscard]] juce::Rectangle<int> getPitchMeterArea() const noexcept { return pitchMeter; }

private:
    void buildSection (int n, juce::AudioProcessorValueTreeState& state, MidiLearnMap* learnMap);
    void updateMeters();
    [[nodiscard]] bool isBpmOn (int n) const noexcept;

    ModulationEngine& engine;
    std::array<juce::ToggleButton, numEnvelopes> envButtons;
    std::array<EnvSection, numEnvelopes> sections;
    juce::TextButton shapeButton;
    EnvelopeEditor envelopeEditor;
    std::array<std::unique_ptr<FXKnob>, numFollowerKnobs> followerKnobs;
    int selected = 0;

    juce::Rectangle<int> topPanel, volumePanel, pitchPanel, volumeHeader, pitchHeader, volumeMeter, pitchMeter, trigCaption;

    std::array<std::atomic<float>*, numEnvelopes> rawSync {};
    float volumeValue = 0.0f, pitchValue = 0.0f;
    juce::String volumeText, pitchText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvPage)
};

/** Places a follower panel's header, meter and three knobs in the panel's rectangle. */
void layoutFollowerRow (juce::Rectangle<int> panel, juce::Rectangle<int>& header, juce::Rectangle<int>& meter,
                        const std::array<FXKnob*, 3>& knobs);

/** A follower's meter: a bar of the value (0..1) in the colour, the text under it. */
void drawFollowerMeter (juce::Graphics& g, juce::Rectangle<int> area, float value, juce::Colour colour, const juce::String& text);
} // namespace fxpanels
