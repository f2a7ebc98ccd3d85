#pragma once

#include "editor/EditorSection.h"

#include <array>
#include <vector>

/** The editor's geometry as pure functions of its size: the compact column (header, preset bar,
    portholes, ORBIT, mode box and knob row), the tab strip and page area of the full view, and
    the row layout of the sections. Pieces are carved from one side; none is ever larger than
    what is left, so every size lays out. Rounding is to nearest with ties to even. */
class EditorLayout
{
public:
    static constexpr int columnWidth = 320;
    static constexpr int tabStripLeft = 330;
    static constexpr int numTabs = 7;
    static constexpr int numColumnKnobs = 4;

    struct Column
    {
        juce::Rectangle<int> compactButton, libraryButton, titleArea, presetBar;
        std::array<juce::Rectangle<int>, numColumnKnobs> knobs;   // TAIL, FADE, RATE, MACRO
        juce::Rectangle<int> orbitModeBox, toast;
        std::array<juce::Rectangle<int>, 4> portholes;            // FREEZE 1..4
        juce::Rectangle<int> orbitButton;
    };

    struct Pages
    {
        std::array<juce::Rectangle<int>, numTabs> tabs;   // in screen order
        juce::Rectangle<int> pageArea;
        int rowHeight = 0;
    };

    /** The column of an editor of this height (the full view keeps it on its left). */
    [[nodiscard]] static Column column (int height, bool hasPresetBar);

    /** The tab strip and the page area of the full view. */
    [[nodiscard]] static Pages pages (int width, int height);

    /** Lays out one row of sections inside row, consumed from the left: each section's bounds,
        group boxes and reserved strip, its header toggle and its controls. */
    static void layoutSectionRow (juce::Rectangle<int> row, const std::vector<EditorSection*>& sections);
};
