#include "editor/pages/FreezePanel.h"

namespace fxfreezes
{
FreezePanel::FreezePanel (VelmoraFXProcessor& p) : processor (p)
{
    setName ("SAVED FREEZES browser");
    setWantsKeyboardFocus (true);
    juce::ignoreUnused (processor);
}

FreezePanel::~FreezePanel()
{
    stopTimer();
}

void FreezePanel::setMode (int newMode)
{
    mode = juce::jlimit (0, 2, newMode);
    repaint();
}

void FreezePanel::setStatus (const juce::String& text, bool isError)
{
    statusText = text;
    statusIsError = isError;
    repaint();
}

void FreezePanel::refreshList (const juce::File& fileToSelect)
{
    selectedFile = fileToSelect;
}

void FreezePanel::updateButtons() {}

void FreezePanel::timerCallback()
{
    updateButtons();
}
} // namespace fxfreezes
