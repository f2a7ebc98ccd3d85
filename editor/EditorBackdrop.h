#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

/** The editor's background: a radial glow from the top, three leaning light beams and a dark
    haze at the bottom. The beam paths are built once per size, not per paint. */
struct EditorBackdrop
{
    juce::Rectangle<int> bounds;       // (0, 0, width, height) of the last layout
    std::array<juce::Path, 3> beams;

    /** Rebuilds the beams for an editor of this size. */
    void layout (int width, int height);
    /** Background gradient, beams and bottom haze over the whole of bounds. */
    void paint (juce::Graphics& g) const;
};
