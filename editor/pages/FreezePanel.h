#pragma once

#include "state/SavedFreezeInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

class VelmoraFXProcessor;

namespace fxfreezes
{
/** The saved-freeze browser over the whole editor: the folder's saved freezes newest first,
    saving frozen layers as new entries, loading an entry back where it was saved from or one slot
    onto a chosen layer, renaming, deleting into the trash and showing the folder.

    While it shows it takes every click and key, so nothing behind it reacts. Its timer keeps the
    buttons in step with the layers and re-reads the folder about every 2 s, never waiting for
    the processor's session lock (a host saving its state keeps it for a while). Message thread. */
class FreezePanel : public juce::Component,
                    public juce::ListBoxModel,
                    private juce::Timer
{
public:
    static constexpr int refreshPeriodMs = 250;
    static constexpr int rowHeight = 38;
    static const juce::String emptyHint;

    explicit FreezePanel (VelmoraFXProcessor& processor);
    ~FreezePanel() override;

    /** 0 normal, 1 renaming, 2 asking whether to delete. */
    void setMode (int newMode);
    [[nodiscard]] int getMode() const noexcept { return mode; }

    void setStatus (const juce::String& text, bool isError);
    [[nodiscard]] const juce::String& getStatusText() const noexcept { return statusText; }
    [[nodiscard]] bool isStatusError() const noexcept { return statusIsError; }

    /** Re-reads the folder; selects this file when it is listed (else the entry selected so far). */
    void refreshList (const juce::File& fileToSelect);
    /** The selected entry's file; none without a selection. */
    [[nodiscard]] const juce::File& getSelectedFile() const noexcept { return selectedFile; }
    [[nodiscard]] int selectedIndex() const;
    [[nodiscard]] const juce::Array<SavedFreezeInfo>& getEntries() const noexcept { return entries; }

    void updateButtons();
    void saveLayers (int layerMask, int kind);
    /** Loads the selected entry where it was saved from (-1) or, a single slot, onto layer 0..3. */
    void loadEntry (int targetLayer);
    void askDelete();
    void startRename();
    void commitPending();

    /** Starts the periodic refresh (the editor does when it opens the browser). */
    void startRefreshTimer() { startTimer (refreshPeriodMs); }
    [[nodiscard]] bool isRefreshTimerRunning() const noexcept { return isTimerRunning(); }

    /** A row's tag ("SET 1 2 4", "SLOT 3") and its detail line: the saved time in local time,
        the preset and the duration. */
    [[nodiscard]] static juce::String rowTag (const SavedFreezeInfo& entry);
    [[nodiscard]] static juce::String rowDetails (const SavedFreezeInfo& entry);

    /** The box the browser draws in, in its own coordinates. */
    [[nodiscard]] juce::Rectangle<int> getBoxBounds() const noexcept { return box; }

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;

    /** One timer step (250 ms), for tests that drive the refresh without waiting. */
    void timerCallback() override;

private:
    void close();
    void placeOkButton();
    /** Escape, Return, Delete and Backspace without modifiers, by mode: from the panel's own keys
        and from the list's. */
    void actOnKey (const juce::KeyPress& key);
    /** Keeps the selected entry's file and title as what the open question acts on; false with
        no selection. */
    bool holdSelectedEntry();

    VelmoraFXProcessor& processor;
    juce::Array<SavedFreezeInfo> entries;
    juce::ListBox list { "Saved freezes", this };
    std::array<juce::TextButton, 4> saveButtons;
    juce::TextButton allButton { "ALL" }, loadButton { "LOAD" };
    std::array<juce::TextButton, 4> loadOntoButtons;
    juce::TextButton renameButton { "RENAME" }, deleteButton { "DELETE" }, folderButton { "FOLDER" },
                     closeButton { "CLOSE" }, okButton { "OK" }, cancelButton { "CANCEL" };
    juce::TextEditor nameEditor { "Freeze name" };

    juce::Rectangle<int> box, titleArea, saveLabelArea, toLabelArea, statusArea, questionArea;
    int mode = 0;
    juce::File pendingFile;
    juce::String pendingName;
    juce::String statusText;
    bool statusIsError = false;
    int tickCount = 0;

    juce::File selectedFile;
    std::array<bool, 4> layerFrozen {};   // the last answers, kept while the session lock is busy

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreezePanel)
};
} // namespace fxfreezes
