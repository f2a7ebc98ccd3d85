#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

class FXToggle;

/** A titled box of controls on the MAIN or SHIMMER tab of the full view. The editor fills the
    fixed fields once; the row layout writes bounds, groupBoxes and reservedArea on every resize. */
struct EditorSection
{
    juce::String title;                         // empty for the layer section and toggle-headed ones
    FXToggle* headerToggle = nullptr;           // drawn in the title strip
    std::vector<juce::Component*> controls;     // laid out left to right
    float weight = 1.0f;                        // share of the row's width
    juce::Rectangle<int> bounds;
    int perGroup = 0;                           // controls per group box; 0 = no group boxes
    std::vector<juce::Rectangle<int>> groupBoxes;
    std::vector<juce::String> groupTitles;
    int reservedWidth = 0;                      // kept free at the right end of the controls
    juce::Rectangle<int> reservedArea;
    int tab = 0;                                // 0 MAIN, 6 SHIMMER

    /** Frame, group boxes with their titles, the title and the combo boxes' names. */
    void paint (juce::Graphics& g) const;
};
