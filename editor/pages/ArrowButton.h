#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxpresets
{
/** The previous (direction -1, "<<") and next (+1, ">>") buttons of the preset bar: two
    chevrons instead of the text. Message thread. */
class ArrowButton : public juce::TextButton
{
public:
    explicit ArrowButton (int direction);
    ~ArrowButton() override;

    const int direction;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArrowButton)
};
} // namespace fxpresets
