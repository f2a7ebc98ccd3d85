#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace fxpresets
{
/** A text button of the preset bar whose right-click calls onRightClick (when set) instead of
    pressing the button. Message thread. */
class MenuButton : public juce::TextButton
{
public:
    explicit MenuButton (const juce::String& buttonText);
    ~MenuButton() override;

    std::function<void()> onRightClick;

    void mouseDown (const juce::MouseEvent& event) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuButton)
};
} // namespace fxpresets
