/*
 * Gives a right-button press to the callback, if set, and otherwise keeps normal combo behaviour.
 */
#include "editor/pages/Combo.h"

namespace fxpresets
{
Combo::~Combo() = default;

void Combo::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick();
        return;
    }
    juce::ComboBox::mouseDown (event);
}
} // namespace fxpresets
