#pragma once

#include "editor/KnobModulation.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The rotary slider of a knob. It carries the knob's modulation display record for the look and
    feel, draws the MIDI-learn marks over the knob and hands a right-button press to its owner
    instead of moving. */
class LearnableSlider : public juce::Slider,
                        public fx::KnobModulation
{
public:
    LearnableSlider() = default;
    ~LearnableSlider() override = default;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onRightClick;   // set by the knob's owner; a right press calls it
    bool learnArmed = false;              // MIDI learn is armed for the knob's parameter
    int learnedCC = -1;                   // the learned CC number, -1 for none (or a note)
    bool rightClickActive = false;        // a right press is held: drags and the release are ignored

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnableSlider)
};
