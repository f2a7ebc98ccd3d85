#pragma once

#include "editor/pages/MenuButton.h"

namespace fxpresets
{
/** A/B of the preset bar: draws the letters A and B instead of its text, the side shown lit.
    Message thread. */
class ABButton : public MenuButton
{
public:
    ABButton();
    ~ABButton() override;

    bool showingB = false;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ABButton)
};
} // namespace fxpresets
