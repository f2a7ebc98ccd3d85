#pragma once

#include "editor/pages/MenuButton.h"

namespace fxpresets
{
/** UNDO of the preset bar: draws an undo arrow instead of its text, faint while the history is
    empty. Message thread. */
class UndoButton : public MenuButton
{
public:
    UndoButton();
    ~UndoButton() override;

    bool historyEmpty = true;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UndoButton)
};
} // namespace fxpresets
