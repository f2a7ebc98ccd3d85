#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The COMPACT switch of the editor header: on for the compact view (320 x 512), off for the full
    view (1160 x 512). Its icon is one narrow column, or a wide window with the column marked. The
    editor sets its tooltip, state and click handling. */
class CompactButton : public juce::ToggleButton
{
public:
    CompactButton();
    ~CompactButton() override = default;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompactButton)
};
