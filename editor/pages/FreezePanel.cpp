/*
 * Shows the saved freezes as a list over the editor and turns buttons, keys and double-clicks into
 * saving, loading, renaming and deleting. Renaming and deleting take two steps:
 * holdSelectedEntry() stores the file and title, setMode() opens the question, and commitPending()
 * acts on what was stored, not on the current selection. refreshList() re-reads the folder and
 * finds the selection again by file, because row numbers shift as entries come and go. Keys from
 * the panel and from the list meet in actOnKey(), where the mode decides what they do.
 */
#include "editor/pages/FreezePanel.h"
#include "common/FolderReveal.h"
#include "common/OutsideFile.h"
#include "editor/FXTheme.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/FreezeLibrary.h"
#include "state/SavedFreezeFormat.h"

#include <cmath>

namespace fxfreezes
{
namespace
{
    juce::Colour timesAlpha (juce::Colour colour, float k)
    {
        // Scales the alpha the colour already has. The cap matters because of the cast: 200 * 1.6
        // = 320 would wrap to 64 in a uint8, where it now stays at 255.
        return colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) colour.getAlpha() * k)));
    }

    void makeSmall (juce::Component& c)
    {
        c.getProperties().set ("fxSmall", true);
        c.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    /** A button 22 high, centred vertically in a row 24 high. */
    juce::Rectangle<int> inRow (int x, const juce::Rectangle<int>& row, int width)
    {
        return { x, row.getY() + (row.getHeight() - 22) / 2, width, 22 };
    }
}

const juce::String FreezePanel::emptyHint { "Nothing saved yet.\nCtrl-click a lit porthole to save its layer,\nCtrl-click ORBIT to save them all." };

FreezePanel::FreezePanel (VelmoraFXProcessor& p) : processor (p)
{
    setName ("SAVED FREEZES browser");
    // Needed for setMode() to bring the keyboard focus back here, so that keyPressed() gets the
    // keys.
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    list.setColour (juce::ListBox::outlineColourId, fx::theme::outline.withAlpha ((juce::uint8) 0x73));
    list.setOutlineThickness (1);
    list.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, fx::theme::teal);
    list.getViewport()->setScrollBarThickness (8);
    // selectedIndex() and everything built on it assume one selected row at most.
    list.setMultipleSelectionEnabled (false);
    addAndMakeVisible (list);

    for (int n = 0; n < 4; ++n)
    {
        auto& save = saveButtons[(size_t) n];
        save.setButtonText (juce::String (n + 1));
        save.setName ("SAVE " + juce::String (n + 1));
        save.setTooltip ("Save FREEZE " + juce::String (n + 1) + "'s layer as a new entry (a slot). Ctrl-click on its porthole does the same.");
        // Layers travel as a bit mask: button 3 has n = 2 and passes 1 << 2 = 4. The second
        // argument is 0 for a slot and 1 for a set. n is captured by value because the click comes
        // long after the loop.
        save.onClick = [this, n] { saveLayers (1 << n, 0); };

        auto& onto = loadOntoButtons[(size_t) n];
        onto.setButtonText (juce::String (n + 1));
        onto.setName ("LOAD ONTO " + juce::String (n + 1));
        onto.setTooltip ("Load the selected slot onto FREEZE " + juce::String (n + 1) + ".");
        onto.onClick = [this, n] { loadEntry (n); };
    }
    allButton.setTooltip ("Save every frozen layer as one entry (a set). Ctrl-click on ORBIT does the same.");
    loadButton.setTooltip ("Bring the selected entry back where it was saved from. A set: its channels, the others go off. "
                           "Double-click on the list does the same.");
    folderButton.setTooltip ("Show the folder of the saved freezes.");

    // 15 is the mask of all four layers, 1 + 2 + 4 + 8.
    allButton.onClick = [this] { saveLayers (15, 1); };
    // -1 means the place the entry was saved from; the buttons of loadOntoButtons pass a layer
    // from 0 to 3 instead.
    loadButton.onClick = [this] { loadEntry (-1); };
    renameButton.onClick = [this] { startRename(); };
    deleteButton.onClick = [this] { askDelete(); };
    folderButton.onClick = [this]
    {
        const auto folder = processor.getFreezeLibrary().folder;
        // The folder may not exist yet, so it is created first; createDirectory() also succeeds
        // when it is already there.
        if (! folder.createDirectory().wasOk() || ! FolderReveal::reveal (folder))
            setStatus ("Cannot show the folder " + folder.getFullPathName(), true);
    };
    closeButton.onClick = [this] { close(); };
    okButton.onClick = [this] { commitPending(); };
    cancelButton.onClick = [this] { setMode (0); };

    for (auto* b : { &saveButtons[0], &saveButtons[1], &saveButtons[2], &saveButtons[3], &allButton, &loadButton,
                     &loadOntoButtons[0], &loadOntoButtons[1], &loadOntoButtons[2], &loadOntoButtons[3],
                     &renameButton, &deleteButton, &folderButton, &closeButton, &okButton, &cancelButton })
    {
        if (b->getName().isEmpty())
            b->setName (b->getButtonText());
        makeSmall (*b);
        // These two belong to an open question, so they start hidden until setMode() shows them.
        if (b == &okButton || b == &cancelButton)
            addChildComponent (*b);
        else
            addAndMakeVisible (*b);
    }

    fx::styleNameEditor (nameEditor, 12.5f);
    // While the name field has the focus it takes Return and Escape itself, so actOnKey() does not
    // see them and the field needs its own handlers.
    nameEditor.onReturnKey = [this] { commitPending(); };
    nameEditor.onEscapeKey = [this] { setMode (0); };
    addChildComponent (nameEditor);
}

FreezePanel::~FreezePanel()
{
    // No refresh may run once the list and the entries it uses are being destroyed.
    stopTimer();
}

void FreezePanel::close()
{
    // Drops an open rename or delete question, so the browser opens in normal mode the next time.
    // The timer stays off until startRefreshTimer() is called again.
    setMode (0);
    stopTimer();
    setVisible (false);
}

//==============================================================================
void FreezePanel::setMode (int newMode)
{
    mode = juce::jlimit (0, 2, newMode);
    // These share the bottom row with OK, CANCEL and the name field, so the two groups are never
    // visible together.
    for (auto* b : { &renameButton, &deleteButton, &folderButton })
        b->setVisible (mode == 0);
    okButton.setVisible (mode != 0);
    cancelButton.setVisible (mode != 0);
    nameEditor.setVisible (mode == 1);

    okButton.setButtonText (mode == 2 ? "DELETE" : "OK");
    // Follows the mode, since DELETE needs a wider button than OK.
    placeOkButton();

    // Hiding the name field takes the focus away from it. Without this, Escape, Return and Delete
    // would no longer reach the panel after a rename. A component that is not on screen cannot
    // take the focus, hence the check.
    if (mode == 0 && isShowing())
        grabKeyboardFocus();
    repaint();
}

void FreezePanel::placeOkButton()
{
    // The wider DELETE of the question grows to the left, keeping its 6 px from CANCEL.
    const int width = mode == 2 ? 64 : 44;
    okButton.setBounds (cancelButton.getX() - 6 - width, cancelButton.getY(), width, 22);
}

void FreezePanel::setStatus (const juce::String& text, bool isError)
{
    // The text stays until the next call replaces it; paint() holds it back while the delete
    // question is open.
    statusText = text;
    statusIsError = isError;
    repaint (statusArea);
}

int FreezePanel::selectedIndex() const
{
    const int row = list.getSelectedRow();
    // Gives -1 without a selection, and also when the list still has a row selected that lies
    // beyond the current entries.
    return juce::isPositiveAndBelow (row, entries.size()) ? row : -1;
}

void FreezePanel::refreshList (const juce::File& fileToSelect)
{
    // An empty file means: keep the present selection. The copy is taken before the list is
    // updated, because updateContent() can call selectedRowsChanged(), which overwrites
    // selectedFile.
    const auto wanted = fileToSelect != juce::File() ? fileToSelect : selectedFile;

    // The new entries must be in place before updateContent(), which asks getNumRows() for their
    // number.
    entries = listSavedFreezes (processor.getFreezeLibrary());
    list.updateContent();

    int row = -1;
    if (wanted != juce::File())
        for (int i = 0; i < entries.size(); ++i)
            if (entries.getReference (i).file == wanted)   // as the file system compares names
            {
                row = i;
                break;
            }

    if (row >= 0)
    {
        list.selectRow (row, false, true);
        list.scrollToEnsureRowIsOnscreen (row);
    }
    else
    {
        list.deselectAllRows();
    }
    // Set here as well, because selectRow() reports nothing when that row was already selected,
    // even if it now holds a different file.
    selectedFile = row >= 0 ? entries.getReference (row).file : juce::File();

    list.repaint();
    repaint();
    updateButtons();
}

void FreezePanel::updateButtons()
{
    bool any = false;
    for (int n = 0; n < 4; ++n)
    {
        // Starts from the last known answer. When tryLayerHasFreeze() returns false there is no
        // new one, so the button keeps its state instead of flickering or waiting.
        bool frozen = layerFrozen[(size_t) n];
        if (processor.tryLayerHasFreeze (n, frozen))
            layerFrozen[(size_t) n] = frozen;
        saveButtons[(size_t) n].setEnabled (layerFrozen[(size_t) n]);
        any = any || layerFrozen[(size_t) n];
    }
    allButton.setEnabled (any);

    const int row = selectedIndex();
    for (auto* b : { &loadButton, &renameButton, &deleteButton })
        b->setEnabled (row >= 0);
    // Only an entry with a single layer can go onto a layer of choice; a set has no single target.
    const bool oneLayer = row >= 0 && entries.getReference (row).layerCount == 1;
    for (auto& b : loadOntoButtons)
        b.setEnabled (oneLayer);
    repaint (toLabelArea);
}

//==============================================================================
void FreezePanel::saveLayers (int layerMask, int kind)
{
    // Filled in by the save: its title goes into the status and its file becomes the new
    // selection. After an error the list and the selection stay as they are.
    SavedFreezeInfo info;
    const auto error = processor.saveFreezes (layerMask, kind, &info);
    if (error.isNotEmpty())
    {
        setStatus (error, true);
        return;
    }

    auto text = "Saved " + info.title;
    // Names the layers reported back, not those asked for: ALL passes 15 whichever layers are
    // frozen.
    if (kind == 1)
        text << " (FREEZE " << layerMaskText (info.layerMask) << ")";
    setStatus (text, false);
    refreshList (info.file);
}

void FreezePanel::loadEntry (int targetLayer)
{
    const int row = selectedIndex();
    if (row < 0)
        return;

    const auto info = entries.getReference (row);
    std::vector<SavedLayer> layers;
    // The file is read completely before the processor is touched, so an unreadable entry leaves
    // the playing layers alone. The refresh after an error drops an entry whose file has gone.
    const auto error = loadSavedFreeze (info.file, layers);
    if (error.isNotEmpty())
    {
        setStatus (error, true);
        refreshList ({});
        return;
    }

    int installed = 0;
    if (targetLayer >= 0)
    {
        // Checked against the layers really read, as the file may have changed since it was
        // listed.
        if (layers.size() != 1 || targetLayer > 3)
            return;
        // Replaces the slot stored in the file by the chosen one: an entry saved from FREEZE 1 and
        // loaded with target 2 goes to FREEZE 3.
        layers.front().slot = targetLayer;
        installed = processor.installSavedLayers (layers, false);
    }
    else
    {
        installed = processor.installSavedLayers (layers, info.isSet);
    }

    // Only what was really installed: a layer the processor left out is not named.
    juce::StringArray slots;
    for (const auto& layer : layers)
        if (juce::isPositiveAndBelow (layer.slot, 4) && (installed & (1 << layer.slot)) != 0)
            slots.addIfNotAlreadyThere (juce::String (layer.slot + 1));
    if (slots.isEmpty())
        setStatus ("No layer of " + info.title + " was loaded", true);
    else
        setStatus ("Loaded " + info.title + " onto FREEZE " + slots.joinIntoString (" "), false);
}

bool FreezePanel::holdSelectedEntry()
{
    const int row = selectedIndex();
    if (row < 0)
        return false;
    // Held apart from the selection, which a click in the list can still change while the question
    // is open.
    pendingFile = entries.getReference (row).file;
    pendingName = entries.getReference (row).title;
    return true;
}

void FreezePanel::askDelete()
{
    // Nothing is deleted yet; that waits for the DELETE button or Return, which both go to
    // commitPending().
    if (holdSelectedEntry())
        setMode (2);
}

void FreezePanel::startRename()
{
    if (! holdSelectedEntry())
        return;
    // Comes first because it makes the name field visible; a hidden field could not take the focus
    // below.
    setMode (1);
    nameEditor.setText (pendingName, false);
    nameEditor.selectAll();
    if (nameEditor.isShowing())
        nameEditor.grabKeyboardFocus();
}

void FreezePanel::commitPending()
{
    if (mode == 1)
    {
        const auto title = nameEditor.getText().trim();
        // An empty or unchanged name counts as a cancel, and the file is not touched. Spaces
        // around the name are trimmed before the comparison.
        if (title.isEmpty() || title == pendingName)
        {
            setMode (0);
            return;
        }
        juce::File renamed;
        const auto error = renameSavedFreeze (pendingFile, title, &renamed);
        setMode (0);
        if (error.isNotEmpty())
            setStatus (error, true);
        else
            setStatus ("Renamed to " + renamed.getFileNameWithoutExtension(), false);
        // A renamed file has a new path, so the old selection would no longer be found; after an
        // error the old file is selected again.
        refreshList (error.isEmpty() ? renamed : pendingFile);
    }
    else if (mode == 2)
    {
        // Has to be asked before the delete, because afterwards the file is gone either way. An
        // empty error alone does not tell a delete from an entry that had already disappeared.
        const bool wasThere = fx::entryKindOf (pendingFile) == fx::EntryKind::regularFile;
        const auto error = deleteSavedFreeze (processor.getFreezeLibrary(), pendingFile);
        setMode (0);
        if (error.isNotEmpty())
            setStatus (error, true);
        else if (! wasThere)
            setStatus (pendingName + " is no longer in the folder", true);
        else
            setStatus ("Deleted " + pendingName + " (moved to the Trash)", false);
        // Clears what refreshList() would fall back on, so no entry is selected afterwards, even
        // after an error, and a second Return cannot load one.
        selectedFile = juce::File();
        refreshList ({});
    }
}

//==============================================================================
void FreezePanel::timerCallback()
{
    updateButtons();
    ++tickCount;
    // Buttons follow every 250 ms tick, the folder every eighth, which is 2 s. While a rename or a
    // delete question is open the list stands still.
    if (tickCount % 8 == 0 && mode == 0)
        refreshList ({});
}

int FreezePanel::getNumRows()
{
    return entries.size();
}

void FreezePanel::selectedRowsChanged (int)
{
    const int row = selectedIndex();
    // Remembers the file behind the row, so that the next refresh can find it at another position.
    // Runs for clicks and for selections made by refreshList() alike.
    selectedFile = row >= 0 ? entries.getReference (row).file : juce::File();
    updateButtons();
}

void FreezePanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;
    // loadEntry() works on the selection, so the row must be selected first.
    list.selectRow (row);
    loadEntry (-1);
}

// The list takes Return, Delete and Backspace before the panel sees them (whatever is held with
// them) and reports them here; they act exactly as they would on the panel itself, so a question
// or a rename that is open is never answered by a load or another question. The framework's
// modifiers are the ones the key came with.
void FreezePanel::deleteKeyPressed (int)
{
    actOnKey (juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::currentModifiers.withoutMouseButtons(), 0));
}

void FreezePanel::returnKeyPressed (int)
{
    actOnKey (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::currentModifiers.withoutMouseButtons(), 0));
}

bool FreezePanel::keyPressed (const juce::KeyPress& key)
{
    actOnKey (key);
    return true;   // no key reaches the editor behind the browser
}

void FreezePanel::actOnKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // A key held with one of these modifiers does nothing here, though keyPressed() still swallows
    // it.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return;

    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
    {
        // Escape leaves one level at a time: first the open question, then the browser.
        if (mode == 0)
            close();
        else
            setMode (0);
    }
    else if (code == juce::KeyPress::returnKey)
    {
        // In mode 1 Return does nothing here; the name field commits through its own handler.
        if (mode == 2)
            commitPending();
        else if (mode == 0 && selectedIndex() >= 0)
            loadEntry (-1);
    }
    else if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && mode == 0)
    {
        askDelete();
    }
}

//==============================================================================
void FreezePanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // At most 560 x 480, centred: an editor of 900 x 600 puts the box at (170, 60). Smaller
    // editors keep a margin of 8 px at the sides and 10 px above and below, and sizes never go
    // below 0.
    const int w = juce::jmax (0, juce::jmin (W - 16, 560)), h = juce::jmax (0, juce::jmin (H - 20, 480));
    box = { (W - w) / 2, (H - h) / 2, w, h };
    auto content = box.reduced (14, 12);
    const int cw = content.getWidth();

    auto titleRow = content.removeFromTop (24);
    titleArea = titleRow.withTrimmedRight (64);
    closeButton.setBounds (inRow (titleRow.getRight() - 64, titleRow, 64));
    content.removeFromTop (8);

    auto saveRow = content.removeFromTop (24);
    saveLabelArea = saveRow.withWidth (40);
    // The 112 covers the 40 px label, four gaps of 4, ALL with its 52 and 4 to spare. A content
    // width of 212 gives buttons of 25; the full 532 is capped at 34.
    const int saveWidth = juce::jmax (0, juce::jmin ((cw - 112) / 4, 34));
    int x = saveRow.getX() + 40;
    for (auto& b : saveButtons)
    {
        b.setBounds (inRow (x, saveRow, saveWidth));
        x += saveWidth + 4;
    }
    allButton.setBounds (inRow (x, saveRow, 52));
    content.removeFromTop (10);

    auto bottomRow = content.removeFromBottom (24);
    renameButton.setBounds (inRow (bottomRow.getX(), bottomRow, 72));
    deleteButton.setBounds (inRow (renameButton.getRight() + 6, bottomRow, 64));
    folderButton.setBounds (inRow (bottomRow.getRight() - 64, bottomRow, 64));
    // Takes the place of FOLDER, which is hidden whenever CANCEL shows.
    cancelButton.setBounds (folderButton.getBounds());
    // Placed at its narrow width first, because the name field is measured up to it;
    // placeOkButton() then applies the width for the current mode.
    okButton.setBounds (inRow (cancelButton.getX() - 6 - 44, bottomRow, 44));
    nameEditor.setBounds (inRow (bottomRow.getX(), bottomRow, juce::jmax (0, okButton.getX() - 8 - bottomRow.getX())));
    questionArea = bottomRow.withWidth (nameEditor.getWidth());
    placeOkButton();

    auto loadRow = content.removeFromBottom (24);
    loadButton.setBounds (inRow (loadRow.getX(), loadRow, 64));
    toLabelArea = { loadButton.getRight() + 8, loadRow.getY(), 24, 24 };
    x = toLabelArea.getRight();
    for (auto& b : loadOntoButtons)
    {
        b.setBounds (inRow (x, loadRow, 30));
        x += 34;
    }

    content.removeFromBottom (6);
    statusArea = content.removeFromBottom (18);
    // The list gets what the fixed rows leave: 314 px in a box of full height, a little over eight
    // rows of 38.
    list.setBounds (content.withTrimmedBottom (4));
}

void FreezePanel::paint (juce::Graphics& g)
{
    // Dims the whole editor behind the box.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));

    const auto boxF = box.toFloat();
    g.setGradientFill (juce::ColourGradient (fx::theme::deepTeal.withAlpha ((juce::uint8) 0xf7), 0.0f, boxF.getY(),
                                             fx::theme::deep.withAlpha ((juce::uint8) 0xf7), 0.0f, boxF.getBottom(), false));
    g.fillRoundedRectangle (boxF, 12.0f);
    g.setColour (timesAlpha (fx::theme::outline, 1.6f));
    g.drawRoundedRectangle (boxF.reduced (0.5f), 12.0f, 1.0f);

    g.setColour (fx::theme::title.brighter (0.3f));
    g.setFont (fx::uiFont (15.0f, 1.2f));
    g.drawText ("SAVED FREEZES", titleArea, juce::Justification::centredLeft, false);

    g.setColour (fx::theme::label);
    g.setFont (fx::uiFont (11.0f, 1.1f));
    g.drawText ("SAVE", saveLabelArea, juce::Justification::centredLeft, false);
    if (toLabelArea.getWidth() > 0 && loadOntoButtons[0].isVisible())
        g.drawText ("TO", toLabelArea, juce::Justification::centred, false);

    if (entries.isEmpty())
    {
        g.setColour (fx::theme::label);
        g.setFont (fx::uiFont (12.0f, 1.0f));
        // Drawn beneath the list, which is a child and paints later; the hint shows through
        // because the list's background is only about a quarter opaque.
        g.drawFittedText (emptyHint, list.getBounds().reduced (12), juce::Justification::centred, 4);
    }

    // The question holds back an older status, which appears again once the question is closed.
    if (mode == 2)
    {
        g.setColour (fx::theme::text);
        g.setFont (fx::uiFont (12.0f, 1.0f));
        g.drawText ("Delete " + pendingName + " ?", questionArea, juce::Justification::centredLeft, true);
    }
    else if (statusText.isNotEmpty())
    {
        g.setColour (statusIsError ? fx::theme::coral : fx::theme::label);
        g.setFont (fx::uiFont (11.5f, 1.0f));
        g.drawText (statusText, statusArea, juce::Justification::centredLeft, true);
    }

    g.setColour (fx::theme::coral);
    g.fillRect (juce::Rectangle<int> (box.getX() + 16, box.getBottom() - 10, 26, 2));
}

juce::String FreezePanel::rowTag (const SavedFreezeInfo& entry)
{
    return (entry.isSet ? "SET " : "SLOT ") + layerMaskText (entry.layerMask);
}

juce::String FreezePanel::rowDetails (const SavedFreezeInfo& entry)
{
    auto details = juce::Time (entry.savedTime).formatted ("%Y-%m-%d  %H:%M");   // local time
    // Missing parts are left out, so an entry without a preset and with a duration of 0 shows just
    // its time.
    if (entry.preset.isNotEmpty())
        details << "   " << entry.preset;
    if (entry.durationSeconds > 0.0)
        details << "   " << juce::String (entry.durationSeconds, 1) << " s";
    return details;
}

void FreezePanel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    // JUCE may ask for rows beyond the last entry.
    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;
    const auto& entry = entries.getReference (row);
    const int b = juce::jmax (h - 6, 0);
    // Splits the row into two lines: a height of 38 gives b = 32 and t = 17, so the title runs
    // from 3 to 20 and the details from 20 to 35.
    const int t = juce::jmin (b, b / 2 + 1);
    const int c = juce::jmax (w - 16, 0);

    if (selected)
    {
        g.setColour (fx::theme::highlight);
        g.fillRoundedRectangle (juce::Rectangle<float> (2.0f, 1.0f, (float) juce::jmax (w - 4, 0), (float) juce::jmax (h - 2, 0)), 4.0f);
    }

    const auto tag = rowTag (entry);
    const auto tagFont = fx::uiFont (10.5f, 1.05f);
    // The tag is measured first and the title gets the rest: with w = 300 and a tag 56.2 wide, the
    // tag takes 57 + 4 = 61 and the title 284 - 61 = 223, with an ellipsis if it is longer.
    const int tagWidth = juce::jmin (c, (int) std::ceil (tagFont.getStringWidthFloat (tag)) + 4);
    g.setFont (tagFont);
    g.setColour (entry.isSet ? fx::theme::coral : fx::theme::glow);
    g.drawText (tag, juce::Rectangle<int> (w - 8 - tagWidth, 3, tagWidth, t), juce::Justification::centredRight, false);

    g.setColour (fx::theme::text);
    g.setFont (fx::uiFont (13.0f, 1.0f));
    g.drawText (entry.title, juce::Rectangle<int> (8, 3, juce::jmax (0, c - tagWidth), t), juce::Justification::centredLeft, true);

    const auto details = rowDetails (entry);
    g.setColour (fx::theme::label);
    g.setFont (fx::uiFont (10.5f, 1.0f));
    g.drawText (details, juce::Rectangle<int> (8, t + 3, c, b - t), juce::Justification::centredLeft, true);
}
} // namespace fxfreezes
