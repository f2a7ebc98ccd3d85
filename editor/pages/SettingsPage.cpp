/*
 * Builds, lays out and paints a settings page of five panels: audio input, display, preset change,
 * DAW and MIDI Learn. Most selectors write straight into the processor's shared values, while the
 * display toggles only report through callbacks. The refresh methods copy those values into
 * members; painting reads only the members, and tick() compares them with the processor to pick up
 * changes made elsewhere. Clearing, loading and saving MIDI mappings can first put a question in
 * the button row, held in pendingConfirm until it is answered or dropped. Layout stores the
 * rectangles that painting later fills, so both must agree on the same rows.
 */
#include "editor/pages/SettingsPage.h"
#include "editor/FXTheme.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/DataFolder.h"

#include <cmath>

namespace fxpanels
{
namespace
{
    // Below one second one decimal is kept, so 0.5 gives "0.5 s"; from one second up the value is
    // rounded to a whole number, so 1.4 gives "1 s".
    juce::String timeText (float seconds)
    {
        return (seconds < 1.0f ? juce::String (seconds, 1) : juce::String (juce::roundToInt (seconds))) + " s";
    }

    /** A row of a label at most labelWidth wide and a control right of it, centred in the row's
        height; a control that does not fit moves left by half the shortfall. */
    juce::Rectangle<int> placeRow (juce::Rectangle<int> row, int labelWidth, int controlWidth, int controlHeight,
                                   juce::Rectangle<int>& label)
    {
        // The label rectangle is handed back for paint() to draw into. Example: a 150 wide row
        // with a 64 label and a 110 control is 24 short, so the control starts at 52 instead of
        // 64, covering 12 of the label and ending 12 past the row.
        label = row.withWidth (juce::jmin (labelWidth, row.getWidth()));
        int x = label.getRight();
        const int shortfall = x + controlWidth - row.getRight();
        if (shortfall > 0)
            x -= shortfall / 2;
        return { x, row.getY() + (row.getHeight() - controlHeight) / 2, controlWidth, controlHeight };
    }

    // Cuts the strip off the caller's rectangle, so successive calls walk down a panel. The cap
    // means a panel that is too low yields ever smaller, finally empty rows rather than rows
    // outside it.
    juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int height)
    {
        return area.removeFromTop (juce::jmin (height, area.getHeight()));
    }

    // Same walk as takeTop(), with the strip thrown away.
    void gap (juce::Rectangle<int>& area, int g)
    {
        area.removeFromTop (juce::jmin (g, area.getHeight()));
    }

    // Alpha runs from 0 to 255 here. The limit keeps the cast from wrapping, and the cast picks
    // JUCE's 8-bit overload instead of the float one, where 1.0 is already opaque. 0x59 is 89,
    // about 35 percent.
    juce::Colour withAlpha8 (juce::Colour colour, int alpha)
    {
        return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
    }

    constexpr int learnSlots = 128;
}

// Used both for the count rows and inside the questions, which is why one mapping needs its own
// singular form.
juce::String mappingCountText (int n)
{
    if (n == 0)
        return "none";
    if (n == 1)
        return "1 mapping";
    return juce::String (n) + " mappings";
}

// The text ends at most 26 below the panel's top, while the content rows laid out in resized()
// start at 34, so the two do not meet. The sizes are held at zero or more for panels smaller than
// the margins.
void drawSettingsHeading (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    g.setColour (fx::theme::title);
    g.setFont (fx::uiFont (13.0f, 1.2f));
    g.drawText (text,
                juce::Rectangle<int> (area.getX() + 14, area.getY() + 8, juce::jmax (area.getWidth() - 28, 0),
                                      juce::jmin (juce::jmax (area.getHeight() - 16, 0), 18)),
                juce::Justification::centredLeft, false);
}

//==============================================================================
SettingsPage::SettingsPage (VelmoraFXProcessor& p) : processor (p)
{
    setName ("SETTINGS page");
    inputModeBox.setName ("INPUT");
    presetChangeModeBox.setName ("PRESET CHANGE MODE");
    presetChangeTimeBox.setName ("PRESET CHANGE TIME");
    sessionBox.setName ("SESSION");
    onStopBox.setName ("ON STOP");
    for (auto* b : { &saveDefaultButton, &loadDefaultButton, &clearLearnButton, &okButton, &cancelButton })
        b->setName (b->getButtonText());
    for (auto* t : { &spectralCloudToggle, &labelsAsideToggle, &tipsToggle })
        t->setName (t->getButtonText());

    for (auto* c : std::initializer_list<juce::Component*> { &inputModeBox, &spectralCloudToggle, &labelsAsideToggle, &tipsToggle,
                                                            &presetChangeModeBox, &presetChangeTimeBox, &sessionBox, &onStopBox,
                                                            &saveDefaultButton, &loadDefaultButton, &clearLearnButton,
                                                            &okButton, &cancelButton })
        c->setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // Item ids start at 1 because a JUCE combo box uses 0 for "nothing selected". Every mode on
    // this page is therefore its item id minus 1, and the items must exist before one can be
    // selected.
    inputModeBox.addItemList ({ "STEREO", "MONO - INPUT 1 (L)", "MONO - INPUT 2 (R)", "MONO - SUM (L+R)" }, 1);
    inputModeBox.setSelectedId (processor.inputMode.load() + 1, juce::dontSendNotification);

    inputModeBox.setTooltip ("What the stereo input is. STEREO: left and right as they come. MONO - INPUT 1 / 2: one side "
                             "(a microphone on that input) on both sides. MONO - SUM: both inputs mixed to one, on both sides. "
                             "Saved with the session, not in presets.");
    spectralCloudToggle.setTooltip ("The frozen layer's real spectrum in each lit porthole (OpenGL).");
    labelsAsideToggle.setTooltip ("While a porthole shows its picture (SPECTRAL CLOUD), FREEZE fades out and the number moves "
                                  "small to the top, so the picture is not covered. Off: the labels stay.");
    tipsToggle.setTooltip ("TIPS: these descriptions when the mouse rests on a control. Off: none, in every instance.");
    presetChangeModeBox.setTooltip ("What a preset change does with the sound. OFF: the new settings glide in on the same reverb "
                                    "and delay. SPILLOVER: the new preset at once, the old one's reverb and delay tails ring out "
                                    "beside it. MORPH: the whole sound glides from the old preset to the new one (A/B and UNDO "
                                    "still change at once). Saved with the session, not in presets.");
    presetChangeTimeBox.setTooltip ("SPILLOVER: how long the old preset's tails may ring (less when they die away sooner). "
                                    "MORPH: how long the glide takes.");
    sessionBox.setTooltip ("How Velmora FX works with the DAW's project - one or the other. FOLLOW DAW: PLAY / REC starts from "
                           "a clean slate (the input history, the unfrozen layers, the reverb and delay tails, ORBIT) and ORBIT "
                           "steps on the host's grid, so the same track and the same FREEZE automation sound the same in every "
                           "playback. SAVE FREEZE: the layers frozen when the project is saved come back when it is opened. "
                           "OFF: neither. Saved with the session, not in presets.");
    onStopBox.setTooltip ("FOLLOW DAW: what STOP does. HOLD: the frozen layers ring on. RELEASE: every FREEZE (and ORBIT) goes "
                          "off, the layers fade over FADE.");

    // With nothing selected the id is 0, which gives -1 and is limited to mode 0. The third item
    // has id 3 and stores mode 2.
    inputModeBox.onChange = [this]
    {
        processor.inputMode.store (juce::jlimit (0, 3, inputModeBox.getSelectedId() - 1));
        repaint();
    };
    // These three switches are not stored in the processor: each passes its new state to its
    // callback, and nothing happens when no callback is set.
    spectralCloudToggle.onClick = [this] { if (onSpectralCloudChanged) onSpectralCloudChanged (spectralCloudToggle.getToggleState()); };
    labelsAsideToggle.onClick = [this] { if (onLabelsAsideChanged) onLabelsAsideChanged (labelsAsideToggle.getToggleState()); };
    tipsToggle.onClick = [this] { if (onTipsChanged) onTipsChanged (tipsToggle.getToggleState()); };
    // The mode is stored before the refresh, because refreshPresetChange() reads it back from the
    // processor to decide which list of times to show.
    presetChangeModeBox.onChange = [this]
    {
        processor.presetChangeMode.store (juce::jlimit (0, 2, presetChangeModeBox.getSelectedId() - 1));
        refreshPresetChange();
    };
    presetChangeTimeBox.onChange = [this]
    {
        // An id of 0 means no time is selected, and nothing may be stored then.
        const int a = presetChangeTimeBox.getSelectedId() - 1;
        if (a < 0)
            return;
        const auto index = (size_t) juce::jmin (a, 4);
        // The same item position means a different time in each mode, so the mode selects both the
        // table and the value written. In mode 0 neither time changes. The member copy is left as
        // it was, so the next tick() sees the difference and refreshes the box.
        const int mode = processor.presetChangeMode.load();
        if (mode == 1)
            processor.spillSeconds.store (juce::jlimit (0.1f, 60.0f, spilloverTimes[index]));
        else if (mode == 2)
            processor.morphSeconds.store (juce::jlimit (0.05f, 30.0f, morphTimes[index]));
    };
    // The refresh after the store also switches the ON STOP box on or off, since it only applies
    // to FOLLOW DAW.
    sessionBox.onChange = [this]
    {
        processor.sessionMode.store (juce::jlimit (0, 2, sessionBox.getSelectedId() - 1));
        refreshDawMode();
    };
    onStopBox.onChange = [this]
    {
        // Only the second item, RELEASE, stores 1; HOLD and an empty selection both store 0.
        processor.releaseOnStop.store (onStopBox.getSelectedId() == 2 ? 1 : 0);
        refreshDawMode();
    };
    for (auto* c : std::initializer_list<juce::Component*> { &inputModeBox, &spectralCloudToggle, &labelsAsideToggle, &tipsToggle,
                                                            &presetChangeModeBox, &presetChangeTimeBox, &sessionBox, &onStopBox })
        addAndMakeVisible (*c);

    // The lists are filled before the refresh calls, which select by id and would find no item in
    // an empty box.
    presetChangeModeBox.addItemList ({ "OFF", "SPILLOVER", "MORPH" }, 1);
    refreshPresetChange();
    sessionBox.addItemList ({ "OFF", "FOLLOW DAW", "SAVE FREEZE" }, 1);
    onStopBox.addItemList ({ "HOLD", "RELEASE" }, 1);
    refreshDawMode();

    saveDefaultButton.setTooltip ("This instance's MIDI Learn mappings become the default: every new instance of Velmora FX "
                                  "starts with them. A saved project keeps its own. With no mappings here (CLEAR MIDI LEARN "
                                  "first), the default is removed.");
    loadDefaultButton.setTooltip ("The default mappings replace this instance's.");
    clearLearnButton.setTooltip ("Removes every MIDI Learn mapping of this instance (UNDO cannot bring them back; LOAD DEFAULT "
                                 "can, if they are the default). The default stays.");
    // Clearing goes through a question on each click; loading and saving ask only when they would
    // replace something.
    clearLearnButton.onClick = [this] { setPendingConfirm (1); };
    loadDefaultButton.onClick = [this]
    {
        // Without own mappings there is nothing to lose, so the default is loaded at once.
        if (ownMappingCount > 0)
        {
            setPendingConfirm (2);
            return;
        }
        processor.loadMidiMap();
        refreshMidiLearnCounts (true);
    };
    saveDefaultButton.onClick = [this]
    {
        // The default's entries are counted afresh before the decision, as they may have changed
        // since the page was shown. An existing default leads to a question, otherwise the
        // mappings are saved directly.
        refreshMidiLearnCounts (true);
        if (defaultMappingCount > 0)
        {
            setPendingConfirm (3);
            return;
        }
        processor.saveMidiMap();
        refreshMidiLearnCounts (true);
    };
    okButton.onClick = [this] { runConfirmed(); };
    cancelButton.onClick = [this] { setPendingConfirm (0); };
    for (auto* b : { &saveDefaultButton, &loadDefaultButton, &clearLearnButton })
        addAndMakeVisible (*b);
    // Added without being made visible: OK and CANCEL appear only while a question is open.
    addChildComponent (okButton);
    addChildComponent (cancelButton);

    refreshMidiLearnCounts (true);
}

SettingsPage::~SettingsPage() = default;

// Sets the toggles from outside without notification, so the callbacks do not fire and send the
// same values back.
void SettingsPage::setDisplaySwitches (bool cloud, bool aside, bool tipsOn)
{
    spectralCloudToggle.setToggleState (cloud, juce::dontSendNotification);
    labelsAsideToggle.setToggleState (aside, juce::dontSendNotification);
    tipsToggle.setToggleState (tipsOn, juce::dontSendNotification);
}

//==============================================================================
void SettingsPage::refreshPresetChange()
{
    // These copies are what tick() compares with the processor. They must be taken on every path,
    // also the early return below, or tick() would refresh again each time.
    presetChangeMode = processor.presetChangeMode.load();
    spillSeconds = processor.spillSeconds.load();
    morphSeconds = processor.morphSeconds.load();
    presetChangeModeBox.setSelectedId (presetChangeMode + 1, juce::dontSendNotification);

    // Cleared silently, since a notification would run the box's onChange while its list is being
    // rebuilt.
    presetChangeTimeBox.clear (juce::dontSendNotification);
    // OFF has no time to choose, so the box stays empty, shows a dash and is disabled.
    if (presetChangeMode != 1 && presetChangeMode != 2)
    {
        presetChangeTimeBox.setTextWhenNothingSelected ("-");
        presetChangeTimeBox.setEnabled (false);
        return;
    }

    const auto& times = presetChangeMode == 1 ? spilloverTimes : morphTimes;
    const float current = presetChangeMode == 1 ? spillSeconds : morphSeconds;
    // Finds the entry closest to the stored time, which need not be in the list. The comparison is
    // strict, so on a tie the earlier entry stays: with entries of 1 and 2 s, a stored 1.5 s would
    // show 1 s.
    int nearest = 0;
    for (int i = 0; i < (int) times.size(); ++i)
    {
        presetChangeTimeBox.addItem (timeText (times[(size_t) i]), i + 1);
        if (std::abs (times[(size_t) i] - current) < std::abs (times[(size_t) nearest] - current))
            nearest = i;
    }
    // Only the display snaps to the entry. The processor keeps its exact time until the user picks
    // an item.
    presetChangeTimeBox.setSelectedId (nearest + 1, juce::dontSendNotification);
    presetChangeTimeBox.setEnabled (true);
}

void SettingsPage::refreshDawMode()
{
    sessionMode = processor.sessionMode.load();
    releaseOnStop = processor.releaseOnStop.load() != 0;
    sessionBox.setSelectedId (sessionMode + 1, juce::dontSendNotification);
    onStopBox.setSelectedId (releaseOnStop ? 2 : 1, juce::dontSendNotification);
    // ON STOP keeps showing its stored choice in the other modes but cannot be changed there.
    onStopBox.setEnabled (sessionMode == 1);
    repaint (dawArea);
}

void SettingsPage::refreshMidiLearnCounts (bool readFile)
{
    auto& map = processor.getMidiLearnMap();
    // The counter is read before the mappings are counted. A change that arrives during the count
    // then leaves the counter different, and the next tick() counts again.
    learnCounterSeen = map.getChangeCount();
    ownMappingCount = 0;
    for (int i = 0; i < map.size(); ++i)
        if (map.getMapping (i) != MidiLearnMap::noMapping)
            ++ownMappingCount;
    // Counting the default's entries is left out when called from tick(), which keeps the last
    // known number.
    if (readFile)
        defaultMappingCount = countMidiMapEntries();

    loadDefaultButton.setEnabled (defaultMappingCount > 0);
    // Saving stays possible without own mappings while a default exists, because saving an empty
    // set is how the default is removed.
    saveDefaultButton.setEnabled (ownMappingCount > 0 || defaultMappingCount > 0);
    clearLearnButton.setEnabled (ownMappingCount > 0);

    // An open question is withdrawn when what it asks about has gone, for instance when the last
    // own mapping disappears while "Clear" is waiting.
    if ((pendingConfirm == 1 && ownMappingCount == 0)
        || (pendingConfirm == 2 && (ownMappingCount == 0 || defaultMappingCount == 0))
        || (pendingConfirm == 3 && defaultMappingCount == 0))
        setPendingConfirm (0);
    repaint (learnArea);
}

// The value is 0 for no question, 1 for clear, 2 for load default and 3 for save default. The
// three action buttons and the OK/CANCEL pair share one row, so exactly one group is shown at a
// time.
void SettingsPage::setPendingConfirm (int value)
{
    pendingConfirm = value;
    for (auto* b : { &saveDefaultButton, &loadDefaultButton, &clearLearnButton })
        b->setVisible (value == 0);
    okButton.setVisible (value != 0);
    cancelButton.setVisible (value != 0);
    repaint (learnArea);
}

// The action runs before the question is closed, because closing resets the value that selects it.
// The counts are then read again, including the default's, to update buttons and texts.
void SettingsPage::runConfirmed()
{
    if (pendingConfirm == 1)
        processor.getMidiLearnMap().fromXml (nullptr);   // every mapping and both arm words cleared
    else if (pendingConfirm == 2)
        processor.loadMidiMap();
    else if (pendingConfirm == 3)
        processor.saveMidiMap();
    setPendingConfirm (0);
    refreshMidiLearnCounts (true);
}

// Showing the page brings the counts up to date; hiding it drops an open question, so it is not
// still waiting when the page comes back.
void SettingsPage::visibilityChanged()
{
    if (isVisible())
        refreshMidiLearnCounts (true);
    else
        setPendingConfirm (0);
}

void SettingsPage::tick (double dtSeconds)
{
    const auto dt = (float) dtSeconds;
    for (size_t i = 0; i < 2; ++i)
    {
        // Reading and resetting in one step means a peak written between the two cannot be lost.
        const float peak = processor.inputPeak[i].exchange (0.0f);
        // The logarithm is taken only of a positive peak, and -80 dB is the floor. A peak of 0.5
        // gives about -6 dB.
        const float level = peak > 0.0f ? juce::jmax (-80.0f, 20.0f * std::log10 (peak)) : -80.0f;
        // The meter rises at once and falls by 30 dB per second: at 30 ticks a second, -10 dB
        // drops to -11 dB in one tick unless the new level is higher.
        inputLevelsDb[i] = juce::jmax (inputLevelsDb[i] - 30.0f * dt, level);
    }
    inputChannels = processor.inputChannelCount.load();

    const int mode = processor.inputMode.load();
    // Follows a mode set elsewhere, silently so that the value is not written back.
    if (inputModeBox.getSelectedId() != mode + 1)
        inputModeBox.setSelectedId (mode + 1, juce::dontSendNotification);

    // Exact comparison of floats is right here, as the members are plain copies of the same
    // values.
    if (processor.presetChangeMode.load() != presetChangeMode || processor.spillSeconds.load() != spillSeconds
        || processor.morphSeconds.load() != morphSeconds)
        refreshPresetChange();
    if (processor.sessionMode.load() != sessionMode || (processor.releaseOnStop.load() != 0) != releaseOnStop)
        refreshDawMode();
    if (processor.getMidiLearnMap().getChangeCount() != learnCounterSeen)
        refreshMidiLearnCounts (false);

    // One side counts as silent when the louder is above -50 dB and the other at least 40 dB
    // lower. Left -12 and right -60 differ by 48 and count; left -45 and right -80 differ by 35
    // and do not. A single tick that fails the test restarts the time, so the hint needs a full
    // second without a break.
    const float louder = juce::jmax (inputLevelsDb[0], inputLevelsDb[1]);
    if (inputChannels > 1 && mode == 0 && louder > -50.0f && std::abs (inputLevelsDb[0] - inputLevelsDb[1]) >= 40.0f)
    {
        monoHintSeconds += dt;
        // The side is the silent input: 1 for the right, 0 for the left.
        monoHintSide = inputLevelsDb[1] < inputLevelsDb[0] ? 1 : 0;
    }
    else
    {
        monoHintSeconds = 0.0f;
    }

    // Levels and hint time are kept up while the page is hidden; only the repaint is skipped.
    if (isVisible())
        repaint (audioArea);
}

//==============================================================================
juce::String SettingsPage::confirmationText() const
{
    switch (pendingConfirm)
    {
        case 1: return "Clear " + mappingCountText (ownMappingCount) + " of this instance?";
        case 2: return "Replace " + mappingCountText (ownMappingCount) + " with the default?";
        // The number is the default's in both wordings, since that is what is lost. With two
        // default entries and no own mappings the question reads "Remove the default (2
        // mappings)?".
        case 3: return (ownMappingCount > 0 ? "Overwrite the default (" : "Remove the default (")
                       + mappingCountText (defaultMappingCount) + ")?";
        default: return {};
    }
}

juce::String SettingsPage::diagnosticText() const
{
    if (inputChannels <= 0)
        return "No audio input (or the audio is not running).";
    if (inputChannels == 1)
        return "The host gives one input channel: it always goes to both sides - INPUT has nothing to do.";
    return "The host gives a stereo input (2 channels).";
}

juce::String SettingsPage::hintText() const
{
    // The same one-second limit as in paint(); change both together.
    if (monoHintSeconds < 1.0f)
        return {};
    return monoHintSide == 1 ? juce::String ("IN 2 (R)") + " is silent - a mono microphone on " + "input 1? Choose MONO - INPUT 1 (L)."
                             : juce::String ("IN 1 (L)") + " is silent - a mono microphone on " + "input 2? Choose MONO - INPUT 2 (R).";
}

//==============================================================================
void SettingsPage::resized()
{
    const int w = getWidth(), h = getHeight();
    // The left column gets 58 percent of the width without the 8 gap: at 608 wide it takes 348,
    // and the right column starts at 356 with 252.
    const int c = juce::jmin (w, juce::roundToInt ((w - 8) * 0.58));

    auto left = getLocalBounds().withWidth (c);
    auto right = getLocalBounds().withTrimmedLeft (juce::jmin (w, c + 8));

    // The fixed-height panels are cut first and the last one in each column takes what remains. At
    // a height of 400, DAW gets 128 and AUDIO INPUT 264; on the right DISPLAY gets 150, PRESET
    // CHANGE 110 and MIDI LEARN 124.
    dawArea = left.removeFromBottom (juce::jmin (juce::jmin (h / 2, 128), h));
    left.removeFromBottom (juce::jmin (8, left.getHeight()));
    audioArea = left;

    displayArea = takeTop (right, juce::jmin (h / 2, 150));
    gap (right, 8);
    presetArea = takeTop (right, juce::jmin (right.getHeight() / 2, 110));
    gap (right, 8);
    learnArea = right;

    // The content area of a panel: margins of 14 and 8, then 26 for the heading.
    auto inner = [] (juce::Rectangle<int> area)
    {
        auto r = area.reduced (14, 8);
        r.setSize (juce::jmax (0, r.getWidth()), juce::jmax (0, r.getHeight()));
        takeTop (r, 26);   // heading row
        return r;
    };

    // AUDIO INPUT
    {
        auto r = inner (audioArea);
        inputModeBox.setBounds (placeRow (takeTop (r, 26), 52, 220, 24, inputLabel));
        gap (r, 14);
        meterRows[0] = takeTop (r, 18);
        gap (r, 6);
        meterRows[1] = takeTop (r, 18);
        gap (r, 6);
        gap (r, 4);
        diagnosticArea = takeTop (r, 30);
        hintArea = takeTop (r, 30);
    }

    // DISPLAY
    {
        auto r = inner (displayArea);
        for (auto* t : { &spectralCloudToggle, &labelsAsideToggle, &tipsToggle })
        {
            // Limited to 180 wide, so a click further right in the panel does not toggle anything.
            t->setBounds (takeTop (r, 24).withWidth (juce::jmin (180, r.getWidth())));
            gap (r, 10);
        }
    }

    // PRESET CHANGE
    {
        auto r = inner (presetArea);
        presetChangeModeBox.setBounds (placeRow (takeTop (r, 26), 48, 150, 24, modeLabel));
        gap (r, 8);
        presetChangeTimeBox.setBounds (placeRow (takeTop (r, 26), 48, 150, 24, timeLabel));
    }

    // DAW
    {
        auto r = inner (dawArea);
        auto row = takeTop (r, 26);
        sessionBox.setBounds (placeRow (row, 64, 160, 24, sessionLabel));
        // The second pair starts 16 after the SESSION box, so that box must already have its
        // bounds. The limit keeps the start inside the row when the panel is narrow.
        auto rest = row.withLeft (juce::jmin (row.getRight(), sessionBox.getRight() + 16));
        onStopBox.setBounds (placeRow (rest, 64, 110, 24, onStopLabel));
        gap (r, 8);
        descriptionArea = r;
    }

    // MIDI LEARN
    {
        auto r = inner (learnArea);
        ownCountRow = takeTop (r, 18);
        defaultCountRow = takeTop (r, 18);
        gap (r, 8);
        auto row = takeTop (r, 24);
        // The 40 is two margins of 14 and two gaps of 6. For a 252 wide panel each button gets 70
        // and the last takes the remaining 72.
        const int bw = juce::jmin (row.getWidth(), (learnArea.getWidth() - 40) / 3);
        const auto buttons = row;
        saveDefaultButton.setBounds (row.removeFromLeft (bw));
        row.removeFromLeft (juce::jmin (6, row.getWidth()));
        loadDefaultButton.setBounds (row.removeFromLeft (bw));
        row.removeFromLeft (juce::jmin (6, row.getWidth()));
        clearLearnButton.setBounds (row);

        // The question's row is laid over the same strip, filled from the right. Of 224 wide,
        // CANCEL takes 70 and OK 50, which with the gaps of 6 and 8 leaves 90 for the text.
        auto confirmRow = buttons;
        cancelButton.setBounds (confirmRow.removeFromRight (juce::jmin (confirmRow.getWidth(), 70)));
        confirmRow.removeFromRight (juce::jmin (6, confirmRow.getWidth()));
        okButton.setBounds (confirmRow.removeFromRight (juce::jmin (confirmRow.getWidth(), 50)));
        questionArea = confirmRow.withTrimmedRight (juce::jmin (8, confirmRow.getWidth()));
        gap (r, 6);
        footnoteArea = takeTop (r, 30);
    }
}

void SettingsPage::paintMeter (juce::Graphics& g, juce::Rectangle<int> row, int input) const
{
    const float level = inputLevelsDb[(size_t) input];
    // Only the second input can be absent, when the host gives a single channel. It then shows a
    // dash and an empty bar instead of a level.
    const bool absent = input == 1 && inputChannels == 1;
    // Half a decibel above the -80 floor, so a meter that has practically run out already reads as
    // silent.
    const bool silent = level <= -79.5f;

    auto r = row;
    const auto nameArea = r.removeFromLeft (juce::jmin (r.getWidth(), 64));
    const auto valueArea = r.removeFromRight (juce::jmin (r.getWidth(), 64));

    g.setFont (fx::uiFont (11.0f, 1.1f));
    g.setColour (fx::theme::label);
    g.drawText (input == 0 ? "IN 1 (L)" : "IN 2 (R)", nameArea, juce::Justification::centredLeft, false);

    g.setColour (fx::theme::text.withAlpha (absent || silent ? 0.5f : 0.9f));
    g.drawText (absent ? juce::String ("-") : silent ? juce::String ("silent") : juce::String (level, 1) + " dB",
                valueArea, juce::Justification::centredRight, false);

    const auto bar = r.reduced (6, 4).toFloat();
    // Name and value are drawn before this point, so a row too narrow for a bar still shows its
    // text.
    if (bar.isEmpty())
        return;
    g.setColour (withAlpha8 (fx::theme::black, 0x59));
    g.fillRoundedRectangle (bar, 3.0f);
    if (! absent)
    {
        // The bar turns coral just below full scale. Its length maps -80 to 0 dB onto the whole
        // width, so -20 dB fills three quarters and levels above 0 dB stay at full.
        g.setColour (level > -0.1f ? fx::theme::coral : fx::theme::teal);
        g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * juce::jlimit (0.0f, 1.0f, (level + 80.0f) / 80.0f)), 3.0f);
    }
    g.setColour (fx::theme::outline);
    g.drawRoundedRectangle (bar, 3.0f, 1.0f);
}

void SettingsPage::paint (juce::Graphics& g)
{
    // The backgrounds come first, since everything after them is drawn on top.
    for (const auto& area : { audioArea, displayArea, presetArea, learnArea, dawArea })
        fx::drawPanel (g, area.toFloat());

    drawSettingsHeading (g, dawArea, "DAW");
    drawSettingsHeading (g, audioArea, "AUDIO INPUT");
    drawSettingsHeading (g, displayArea, "DISPLAY");
    drawSettingsHeading (g, presetArea, "PRESET CHANGE");
    drawSettingsHeading (g, learnArea, "MIDI LEARN");

    g.setFont (fx::uiFont (11.0f, 1.1f));
    g.setColour (fx::theme::label);
    g.drawText ("SESSION", sessionLabel, juce::Justification::centredLeft, false);
    g.drawText ("MODE", modeLabel, juce::Justification::centredLeft, false);
    g.drawText ("TIME", timeLabel, juce::Justification::centredLeft, false);
    g.drawText ("INPUT", inputLabel, juce::Justification::centredLeft, false);
    g.drawText ("THIS INSTANCE", ownCountRow.withWidth (juce::jmin (110, ownCountRow.getWidth())), juce::Justification::centredLeft, false);
    g.drawText ("DEFAULT", defaultCountRow.withWidth (juce::jmin (110, defaultCountRow.getWidth())), juce::Justification::centredLeft, false);
    // Dimmed outside FOLLOW DAW to match the disabled box beside it.
    g.setColour (sessionMode == 1 ? fx::theme::label : withAlpha8 (fx::theme::label, 0x59));
    g.drawText ("ON STOP", onStopLabel, juce::Justification::centredLeft, false);

    g.setColour (withAlpha8 (fx::theme::label, 0xcc));
    g.setFont (fx::uiFont (11.0f, 1.0f));
    const char* description = sessionMode == 1
        ? "PLAY / REC starts clean, ORBIT on the host's grid: the same track and FREEZE automation sound the same in every "
          "playback. Start 3 s before a FREEZE to hear it made again."
        : sessionMode == 2 ? "The layers frozen when the project is saved come back when it is opened. The transport changes nothing."
                           : "The transport changes nothing; the frozen layers are not saved with the project.";
    g.drawFittedText (description, descriptionArea, juce::Justification::topLeft, 3, 1.0f);

    g.setColour (withAlpha8 (fx::theme::text, 0xe6));
    g.setFont (fx::uiFont (11.5f, 1.0f));
    // The 110 trimmed here is the width given to the captions above, so count and caption do not
    // overlap.
    g.drawText (mappingCountText (ownMappingCount), ownCountRow.withTrimmedLeft (110), juce::Justification::centredLeft, false);
    g.drawText (mappingCountText (defaultMappingCount), defaultCountRow.withTrimmedLeft (110), juce::Justification::centredLeft, false);

    // Drawn in the space that the hidden action buttons leave. The text may be squeezed to 80
    // percent of its width to stay on one line.
    if (pendingConfirm != 0)
    {
        g.setColour (fx::theme::coral);
        g.setFont (fx::uiFont (11.5f, 1.05f));
        g.drawFittedText (confirmationText(), questionArea, juce::Justification::centredLeft, 1, 0.8f);
    }

    g.setColour (withAlpha8 (fx::theme::label, 0xcc));
    g.setFont (fx::uiFont (11.0f, 1.0f));
    g.drawFittedText (defaultMappingCount > 0 ? "New instances start with the default. Presets carry no mappings."
                                              : "New instances start with no mappings. Presets carry none.",
                      footnoteArea, juce::Justification::topLeft, 2, 1.0f);

    paintMeter (g, meterRows[0], 0);
    paintMeter (g, meterRows[1], 1);

    g.setColour (withAlpha8 (fx::theme::text, 0xd9));
    g.setFont (fx::uiFont (11.5f, 1.0f));
    g.drawFittedText (diagnosticText(), diagnosticArea, juce::Justification::centredLeft, 2, 1.0f);

    if (monoHintSeconds >= 1.0f)
    {
        g.setColour (fx::theme::coral);
        g.setFont (fx::uiFont (11.5f, 1.05f));
        g.drawFittedText (hintText(), hintArea, juce::Justification::centredLeft, 2, 1.0f);
    }
}
} // namespace fxpanels
