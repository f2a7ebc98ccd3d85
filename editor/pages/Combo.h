#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace fxpresets
{
/** A combo box of the preset bar whose right-click calls onRightClick (when set) instead of
    opening the list. Message thread. */
class Combo : public juce::ComboBox
{
public:
    Combo() = default;
    ~Combo() override;

    std::function<void()> onRightClick;

    void mouseDown (const juce::MouseEvent& event) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Combo)
};
} // namespace fxpresets
