/*
 * Diverts a right press to the callback before the base button sees it; without a callback the
 * button presses normally.
 */
#include "editor/pages/MenuButton.h"

namespace fxpresets
{
MenuButton::MenuButton (const juce::String& buttonText) : juce::TextButton (buttonText) {}

MenuButton::~MenuButton() = default;

void MenuButton::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick();
        return;
    }
    juce::TextButton::mouseDown (event);
}
} // namespace fxpresets
