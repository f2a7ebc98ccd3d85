#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VelmoraFXProcessor;

namespace fxfreezes
{
/** The saved-freeze browser over the whole editor: the list of saved freezes with save, load,
    rename and delete. Draws nothing yet; it already keeps its mode and status line and follows
    the editor's open and refresh calls. Message thread. */
class FreezePanel : public juce::Component,
                    private juce::Timer
{
public:
    static constexpr int refreshPeriodMs = 250;

    explicit FreezePanel (VelmoraFXProcessor& processor);
    ~FreezePanel() override;

    /** 0 normal, 1 renaming, 2 asking whether to delete. */
    void setMode (int newMode);
    [[nodiscard]] int getMode() const noexcept { return mode; }

    void setStatus (const juce::String& text, bool isError);
    [[nodiscard]] const juce::String& getStatusText() const noexcept { return statusText; }
    [[nodiscard]] bool isStatusError() const noexcept { return statusIsError; }

    /** Re-reads the folder; selects this file when it is listed. */
    void refreshList (const juce::File& fileToSelect);
    [[nodiscard]] const juce::File& getSelectedFile() const noexcept { return selectedFile; }

    void updateButtons();

    /** Starts the periodic list refresh (the editor does when it opens the browser). */
    void startRefreshTimer() { startTimer (refreshPeriodMs); }
    [[nodiscard]] bool isRefreshTimerRunning() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;

    VelmoraFXProcessor& processor;
    int mode = 0;
    juce::String statusText;
    bool statusIsError = false;
    juce::File selectedFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreezePanel)
};
} // namespace fxfreezes
