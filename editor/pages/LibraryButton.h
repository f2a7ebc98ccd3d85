#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxfreezes
{
/** The small SAVED FREEZES button of the editor's header: a snowflake icon; the text only names
    it. The editor sets its click action and its place. Message thread. */
class LibraryButton : public juce::TextButton
{
public:
    LibraryButton();
    ~LibraryButton() override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryButton)
};
} // namespace fxfreezes
