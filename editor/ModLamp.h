#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small lamp on a knob's upper left corner: a horizontal-drag slider for the modulation
    depth (modEnd_<id>), lit in the colour of the knob's modulation source. */
class ModLamp : public juce::Slider
{
public:
    ModLamp();
    ~ModLamp() override = default;

    void paint (juce::Graphics& g) override;

    juce::Colour colour;   // coral until a source is set, then the source's colour

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLamp)
};
