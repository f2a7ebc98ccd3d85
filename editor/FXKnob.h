#pragma once

#include "editor/LearnableSlider.h"
#include "editor/ModLamp.h"
#include "editor/RangeLamp.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

class MidiLearnMap;
class ModulationEngine;

/** The labelled rotary control of the editor and its pages: a rotary slider bound to one
    parameter, a caption under it, MIDI-learn marks on the slider, a context menu on the right
    button and, once linked to the modulation engine, the depth and range lamps on the slider's
    upper corners.

    Learn wiring is the owner's: it sets learnMap, learnIndex and slider.onRightClick (usually to
    showContextMenu), then calls refreshLearnState. Message thread only. */
class FXKnob : public juce::Component
{
public:
    static constexpr float rotaryStartAngle = juce::MathConstants<float>::pi * 1.2f;   // 216 degrees
    static constexpr float rotaryEndAngle = juce::MathConstants<float>::pi * 2.8f;     // 504 degrees

    FXKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
            const juce::String& caption, bool bipolar);
    ~FXKnob() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The tooltip of the knob's slider. */
    void setTooltip (const juce::String& text);

    /** Links a knob whose parameter is a modulation target to the engine, creates (or replaces)
        both lamps and makes the right button open the knob menu. */
    void attachModulation (ModulationEngine& engine, juce::AudioProcessorValueTreeState& state);

    /** Pulls the armed flag and the learned CC from the learn map; repaints only on a change. */
    void refreshLearnState();
    /** Pulls the modulation state of the target slot into the lamps and the slider's display
        record; repaints only what really moved. */
    void refreshModulationLamps();

    /** The pointer is over the knob, a button is down on the slider, or a visible lamp is under
        the pointer or being dragged. */
    [[nodiscard]] bool isEngaged() const;

    /** The right-click action: the knob menu for this knob. */
    void showContextMenu();

    /** The text the caption line shows now (the caption, a value text, or a lamp's text). */
    [[nodiscard]] juce::String getCaptionText();

    [[nodiscard]] const juce::String& getCaption() const noexcept { return caption; }
    [[nodiscard]] const juce::String& getParameterID() const noexcept { return parameterID; }
    [[nodiscard]] juce::Rectangle<int> getCaptionArea() const noexcept { return captionArea; }
    [[nodiscard]] ModulationEngine* getModulationEngine() const noexcept { return modulationEngine; }
    [[nodiscard]] int getModulationSlot() const noexcept { return modulationSlot; }
    [[nodiscard]] ModLamp* getModLamp() const noexcept { return modLamp.get(); }
    [[nodiscard]] RangeLamp* getRangeLamp() const noexcept { return rangeLamp.get(); }

    LearnableSlider slider;

    // Set by the owner (learn wiring); nothing else writes them.
    MidiLearnMap* learnMap = nullptr;
    int learnIndex = -1;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    [[nodiscard]] static bool isUnderPointerOrDragged (const juce::Component& c);
    [[nodiscard]] juce::String valueTextAt (double proportion);
    void updateModulationWindow (int source, float position, float depth, bool startMod, bool endMod);
    void updateRangeDisplay (float position, float depth, bool startMod, bool endMod);

    juce::String caption;
    juce::String parameterID;
    juce::Rectangle<int> captionArea;
    bool hovered = false;

    std::unique_ptr<SliderAttachment> sliderAttachment;

    ModulationEngine* modulationEngine = nullptr;
    int modulationSlot = -1;
    std::unique_ptr<ModLamp> modLamp;
    std::unique_ptr<SliderAttachment> modLampAttachment;
    std::unique_ptr<RangeLamp> rangeLamp;
    std::unique_ptr<SliderAttachment> rangeStartAttachment;
    std::unique_ptr<SliderAttachment> rangeEndAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FXKnob)
};
