/*
 * Runs a whole VelmoraFXEditor on a real processor and checks what passes between the two, from
 * clicks to parameters and from the processor's state to buttons, knobs and meters. ClockedEditor
 * gives the editor a clock that reads nowMs and calls its timer callback by hand, so fades, holds
 * and falling meters come out as exact numbers. The usual order is to change a parameter, the
 * learn map or a peak, run audio if MIDI is involved, tick, and then read the component. Reopening
 * replaces the editor but keeps the processor, so references to the old editor must not be used
 * afterwards.
 */
#include "support/EditorHarness.h"
#include "editor/ChannelSwitch.h"
#include "editor/FXKnob.h"
#include "editor/VelmoraFXEditor.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"
#include "processor/VelmoraFXProcessor.h"

#include <gtest/gtest.h>

// The editor's buttons driven by real mouse events, and its 33 ms poll of the processor driven
// by a test clock.

namespace
{
// A cast to a reference throws if the harness holds another type of editor, so a wrong type cannot
// go unnoticed.
VelmoraFXEditor& fxEditor (fxtest::EditorHarness& h) { return dynamic_cast<VelmoraFXEditor&> (h.editor()); }

/** An editor on the desktop whose clock the test moves by hand. */
struct ClockedEditor
{
    // The comma expression writes the UI settings before the harness is constructed, so the editor
    // opens with them. Only onDesktop is passed on as the argument.
    explicit ClockedEditor (bool compact = true, bool onDesktop = true)
        : harness ((fxtest::writeUISettings (compact), onDesktop))
    {
        // The clock captures this object, so a ClockedEditor must stay where it was built. It is
        // set on the current editor, and a reopened one needs it set again.
        editor().setClock ([this] { return nowMs; });
    }

    VelmoraFXEditor& editor() { return fxEditor (harness); }
    VelmoraFXProcessor& processor() { return harness.processor(); }
    float param (const char* id) { return harness.audioHarness().get (id); }
    void set (const char* id, float plain) { harness.audioHarness().set (id, plain); }

    /** One tick of the editor's timer, `ms` after the last. */
    void tick (double ms = 33.0)
    {
        // Time moves before the callback, so the editor sees exactly ms since the last tick.
        nowMs += ms;
        editor().timerCallback();
    }

    // Declared before the harness so that it is destroyed after the editor, whose clock reads it.
    double nowMs = 1000.0;
    fxtest::EditorHarness harness;
};

/** Runs a second of noise, then switches the given layers on and runs on until they sound. */
void freezeLayers (ProcessorHarness& audio, std::initializer_list<const char*> ids)
{
    // The noise comes first so that there is sound to freeze when the layers switch on. The second
    // run is half as long as this one.
    audio.run (ProcessorHarness::noise (2, 48000, 0.3f));
    for (auto* id : ids)
        audio.set (id, 1.0f);
    audio.run (ProcessorHarness::noise (2, 24000, 0.3f));
}
} // namespace

TEST (EditorActions, FreezeButtonClicksWithModifiers)
{
    FX_REQUIRE_DISPLAY();
    ClockedEditor t;
    // Layer 1 keeps the plain id "freeze", while its switches have the numbered ids "solo1" and
    // "mute1".
    auto& button = t.editor().getFreezeButton (0);
    auto mouse = t.harness.mouse();

    mouse.click (button);
    EXPECT_EQ (t.param ("freeze"), 1.0f);
    mouse.click (button);
    EXPECT_EQ (t.param ("freeze"), 0.0f);

    // Shift acts on SOLO and Alt on MUTE. FREEZE is checked along with them because a click with a
    // modifier must not freeze the layer as well.
    mouse.click (button, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (t.param ("solo1"), 1.0f);
    EXPECT_EQ (t.param ("freeze"), 0.0f);
    mouse.click (button, juce::ModifierKeys::altModifier);
    EXPECT_EQ (t.param ("mute1"), 1.0f);
    mouse.click (button, juce::ModifierKeys::altModifier);
    EXPECT_EQ (t.param ("mute1"), 0.0f);
    EXPECT_EQ (t.param ("solo1"), 1.0f);
    EXPECT_EQ (t.param ("freeze"), 0.0f);

    // Ctrl-click on a layer that holds nothing: the error toast, for two seconds.
    auto& toast = t.editor().getToast();
    mouse.click (button, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (t.param ("freeze"), 0.0f);
    EXPECT_TRUE (toast.isVisible());
    EXPECT_EQ (toast.getText(), "FREEZE 1: Nothing is frozen");
    EXPECT_TRUE (toast.isErrorShown());

    // The toast reads the same clock. 1800 ms after it appeared it is half faded, and 250 ms more
    // bring it to 2050, past its two seconds.
    t.nowMs += 1800.0;
    toast.timerCallback();
    EXPECT_TRUE (toast.isVisible());
    EXPECT_NEAR (toast.getAlpha(), 0.5f, 0.01f);
    t.nowMs += 250.0;
    toast.timerCallback();
    EXPECT_FALSE (toast.isVisible());

    // The set save of ORBIT has no layer prefix.
    mouse.click (t.editor().getOrbitButton(), juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (toast.getText(), "Nothing is frozen");
    EXPECT_EQ (t.param ("orbit"), 0.0f);
}

TEST (EditorActions, SaveMenuItemsFollowTheFrozenLayers)
{
    ClockedEditor t (true, false);
    // Puts a button's actions into one line and marks the disabled ones with "(off)".
    auto texts = [] (const std::vector<fx::MenuAction>& actions)
    {
        juce::StringArray s;
        for (const auto& a : actions)
            s.add (a.text + (a.enabled ? "" : " (off)"));
        return s.joinIntoString (" | ");
    };
    auto& editor = t.editor();
    EXPECT_EQ (texts (editor.getFreezeButton (2).menuActions()), "Save freeze 3 (off) | Saved freezes...");
    EXPECT_EQ (texts (editor.getOrbitButton().menuActions()), "Save all freezes (set) (off) | Saved freezes...");

    // Only layer 2 holds sound, which is enough for its own save and for the set, but not for the
    // save of layer 1.
    freezeLayers (t.harness.audioHarness(), { "freeze2" });
    EXPECT_EQ (texts (editor.getFreezeButton (1).menuActions()), "Save freeze 2 | Saved freezes...");
    EXPECT_EQ (texts (editor.getFreezeButton (0).menuActions()), "Save freeze 1 (off) | Saved freezes...");
    EXPECT_EQ (texts (editor.getOrbitButton().menuActions()), "Save all freezes (set) | Saved freezes...");

    // "Saved freezes..." opens the browser over the whole editor.
    editor.getFreezeButton (0).menuActions()[1].action();
    auto* browser = editor.getFreezePanel();
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->isVisible());
    EXPECT_EQ (browser->getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (browser->isRefreshTimerRunning());
}

TEST (EditorActions, OrbitClickHoldAndNext)
{
    FX_REQUIRE_DISPLAY();
    ClockedEditor t;
    auto& orbit = t.editor().getOrbitButton();
    auto mouse = t.harness.mouse();
    t.tick();

    mouse.click (orbit);   // off: an ordinary press switches ORBIT on
    EXPECT_EQ (t.param ("orbit"), 1.0f);

    // On: a short click toggles PAUSE and leaves ORBIT on.
    mouse.press (orbit);
    t.nowMs += 120.0;
    mouse.release();
    EXPECT_EQ (t.param ("orbitPause"), 1.0f);
    EXPECT_EQ (t.param ("orbit"), 1.0f);
    // The tick brings the parameter's new value to the button's paused flag.
    t.tick();
    EXPECT_TRUE (orbit.paused);
    EXPECT_TRUE (orbit.isTimerRunning());   // the breathing PAUSED

    // A hold switches ORBIT off at 500 ms, while the button is still down.
    mouse.press (orbit);
    // The button's own timer callback measures the hold, so it is called at 499 ms, where nothing
    // may happen yet, and again at 501 ms.
    t.nowMs += 499.0;
    orbit.timerCallback();
    EXPECT_EQ (t.param ("orbit"), 1.0f);
    t.nowMs += 2.0;
    orbit.timerCallback();
    EXPECT_EQ (t.param ("orbit"), 0.0f);
    mouse.release();
    EXPECT_EQ (t.param ("orbit"), 0.0f);
    EXPECT_EQ (t.param ("orbitPause"), 1.0f);   // the release did nothing more

    // TRIGGER mode: the button reads NEXT and each click is one toggle of ORBIT.
    t.set ("orbitMode", 2.0f);
    t.tick();
    EXPECT_TRUE (orbit.isNextMode());
    EXPECT_EQ (orbit.getButtonText(), "NEXT");
    mouse.click (orbit);
    EXPECT_EQ (t.param ("orbit"), 1.0f);
    // ORBIT is on here, where a click in the earlier mode toggled PAUSE. In this mode it switches
    // ORBIT back off.
    mouse.click (orbit);
    EXPECT_EQ (t.param ("orbit"), 0.0f);
    t.set ("orbitMode", 0.0f);
    t.tick();
    EXPECT_EQ (orbit.getButtonText(), "ORBIT");
}

TEST (EditorActions, LearnBadgesAfterACcOrNoteArrives)
{
    ClockedEditor t (false, false);
    auto& learn = t.processor().getMidiLearnMap();
    auto& audio = t.harness.audioHarness();
    auto& editor = t.editor();
    t.tick();

    learn.armLearn (learn.indexOf ("freeze"));
    t.tick();
    EXPECT_TRUE (editor.getFreezeButton (0).isLearnArmed());
    audio.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    // The block completes the learning in the processor and the tick then brings it to the button,
    // so both are needed in this order.
    audio.run (ProcessorHarness::noise (2, 512, 0.1f));
    t.tick();
    EXPECT_EQ (editor.getFreezeButton (0).getMidiText(), "7");
    EXPECT_FALSE (editor.getFreezeButton (0).isLearnArmed());

    // The mute switch of every layer bears the letter M. The tooltip check below confirms that the
    // one found belongs to layer 1.
    auto* mute1 = fxtest::find<ChannelSwitch> (editor, "M");
    ASSERT_NE (mute1, nullptr);
    // There is no tick between arming and the note this time, so a single tick has to show the
    // finished mapping.
    learn.armLearn (learn.indexOf ("mute1"));
    audio.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    audio.run (ProcessorHarness::noise (2, 512, 0.1f));
    t.tick();
    EXPECT_EQ (mute1->getMidiText(), "C3");
    EXPECT_TRUE (mute1->getTooltip().contains (" MIDI: C3."));
    EXPECT_TRUE (mute1->getTooltip().startsWith ("MUTE 1: "));

    // A knob learns a CC too and shows it on its slider.
    FXKnob* tail = nullptr;
    // The knob is picked by its parameter id.
    for (auto* k : fxtest::findAll<FXKnob> (editor))
        if (k->getParameterID() == "tail")
            tail = k;
    ASSERT_NE (tail, nullptr);
    learn.armLearn (learn.indexOf ("tail"));
    audio.midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 64), 0);
    audio.run (ProcessorHarness::noise (2, 512, 0.1f));
    t.tick();
    // This is the controller number, not the value 64 that came with it.
    EXPECT_EQ (tail->slider.learnedCC, 21);
}

TEST (EditorActions, OrbitTitleAndDimmingFollowTheSettings)
{
    ClockedEditor t (false, false);
    auto& editor = t.editor();
    FXKnob* sens = nullptr;
    FXKnob* gap = nullptr;
    FXKnob* dryReverb = nullptr;
    FXKnob* dryDelay = nullptr;
    for (auto* k : fxtest::findAll<FXKnob> (editor))
    {
        const auto id = k->getParameterID();
        // Each line keeps the earlier find unless this knob's id matches, so a pointer stays null
        // when no knob has the id.
        sens = id == "orbitSens" ? k : sens;
        gap = id == "orbitGap" ? k : gap;
        dryReverb = id == "dryReverbMix" ? k : dryReverb;
        dryDelay = id == "dryDelayMix" ? k : dryDelay;
    }
    ASSERT_TRUE (sens != nullptr && gap != nullptr && dryReverb != nullptr && dryDelay != nullptr);

    struct Row { int mode; const char* title; float alpha; };
    // The two knobs are bright in modes 3 and 4 and dimmed to 0.35 in the others. Returning to
    // mode 0 at the end shows that title and dimming go back as well.
    for (const auto row : { Row { 0, "ORBIT", 0.35f }, Row { 1, "ORBIT", 0.35f }, Row { 2, "ORBIT", 0.35f },
                            Row { 3, "ORBIT / ONSET", 1.0f }, Row { 4, "ORBIT / NEW NOTE", 1.0f }, Row { 0, "ORBIT", 0.35f } })
    {
        SCOPED_TRACE (row.mode);
        t.set ("orbitMode", (float) row.mode);
        t.tick();
        EXPECT_EQ (editor.getSection (VelmoraFXEditor::orbitSection).title, row.title);
        // JUCE keeps a component's alpha in eight bits: 0.35 is stored as 89 of 255 and reads back
        // as about 0.349, which the tolerance allows for.
        EXPECT_NEAR (sens->getAlpha(), row.alpha, 0.003f);
        EXPECT_NEAR (gap->getAlpha(), row.alpha, 0.003f);
    }

    struct Fx { float reverbOn, delayOn, reverbAlpha, delayAlpha; };
    // Each dry knob follows the switch of its own effect. The rows have one effect on at a time
    // and then neither.
    for (const auto row : { Fx { 1, 0, 1.0f, 0.35f }, Fx { 0, 1, 0.35f, 1.0f }, Fx { 0, 0, 0.35f, 0.35f } })
    {
        t.set ("reverbOn", row.reverbOn);
        t.set ("delayOn", row.delayOn);
        t.tick();
        EXPECT_NEAR (dryReverb->getAlpha(), row.reverbAlpha, 0.003f);
        EXPECT_NEAR (dryDelay->getAlpha(), row.delayAlpha, 0.003f);
    }
}

TEST (EditorActions, LayerStatesReachTheFreezeButtons)
{
    ClockedEditor t (false, false);
    auto& editor = t.editor();
    auto& layer0 = t.processor().getFreezeEngine().getLayer (0);

    t.set ("solo2", 1.0f);
    fxtest::pumpMessages (20);   // the switches follow their parameters
    t.tick();
    // SOLO on layer 2 (i = 1) silences the other three.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (editor.getFreezeButton (i).silent, i != 1) << "layer " << i + 1;
    EXPECT_TRUE (editor.getFreezeButton (1).soloed);

    t.set ("mute2", 1.0f);
    fxtest::pumpMessages (20);
    t.tick();
    // The layer is still soloed, but MUTE wins.
    EXPECT_TRUE (editor.getFreezeButton (1).silent);
    EXPECT_TRUE (editor.getFreezeButton (1).muted);

    // Presence moves the glow only beyond a dead band of 0.004, or onto exactly 0 or 1.
    struct Step { float presence, shown; };
    // Each step builds on the one before. 0.503 is only 0.003 from the shown 0.5 and is ignored;
    // 0.506 is measured from 0.5 again, not from 0.503, and passes. 1.0 is just 0.002 above 0.998
    // but is taken as an end value, and so is 0.0 after 0.002.
    for (const auto step : { Step { 0.5f, 0.5f }, Step { 0.503f, 0.5f }, Step { 0.506f, 0.506f }, Step { 0.998f, 0.998f },
                             Step { 1.0f, 1.0f }, Step { 0.002f, 0.002f }, Step { 0.0f, 0.0f } })
    {
        // The value is written directly, and no audio block runs in this loop that could replace
        // it.
        layer0.presence.store (step.presence);
        t.tick();
        EXPECT_FLOAT_EQ (editor.getFreezeButton (0).level, step.shown) << "presence " << step.presence;
    }
}

TEST (EditorActions, FlashFadesWithTheTickTimeAndTheFirstTickShowsNone)
{
    ClockedEditor t (true, false);
    auto& orbit = t.editor().getOrbitButton();
    t.processor().onsetCounter += 5;   // onsets counted before the window opened
    t.tick();
    EXPECT_EQ (orbit.pulse, 0.0f);

    t.processor().onsetCounter += 1;
    t.tick();
    EXPECT_EQ (orbit.pulse, 1.0f);
    // The pulse falls by 5 per second: 50 ms take 0.25 off the full 1.0. The stall, counted as 0.1
    // s, takes 0.5 and leaves 0.25; the next 100 ms would go below zero, so it stops at 0.
    t.tick (50.0);
    EXPECT_NEAR (orbit.pulse, 0.75f, 1e-4f);
    t.tick (500.0);   // a stall counts as 0.1 s
    EXPECT_NEAR (orbit.pulse, 0.25f, 1e-4f);
    t.tick (100.0);
    EXPECT_EQ (orbit.pulse, 0.0f);

    // A reopened editor does not flash for what it missed either.
    t.processor().onsetCounter += 3;
    t.harness.reopen();
    // The new editor starts with its own clock, so it is given the test's before the first tick.
    t.editor().setClock ([&t] { return t.nowMs; });
    t.tick();
    EXPECT_EQ (t.editor().getOrbitButton().pulse, 0.0f);
}

TEST (EditorActions, MetersTakeThePeaksOnce)
{
    ClockedEditor t (false, false);
    auto& processor = t.processor();
    auto& vu = t.editor().getVuMeter();
    auto& gr = t.editor().getGainReductionMeter();
    ASSERT_TRUE (vu.isVisible());

    processor.outputPeak[0] = 0.5f;
    processor.outputPeak[1] = 0.0f;
    processor.gainReductionPeak = 6.0f;
    t.tick();
    // The meter's scale is not linear: a peak of 0.5 stands at about 0.84 of its height.
    EXPECT_NEAR (vu.channels[0].level, 0.8425f, 0.002f);
    EXPECT_EQ (vu.channels[1].level, 0.0f);
    // Taking a peak sets it back to 0, so the next tick sees only what has come since.
    EXPECT_EQ (processor.outputPeak[0].load(), 0.0f);
    EXPECT_EQ (processor.gainReductionPeak.load(), 0.0f);
    EXPECT_FLOAT_EQ (gr.value, 6.0f);
    EXPECT_EQ (fxmeters::GainReductionMeter::holdText (gr.hold), "-6.0 dB");

    // The peak was taken: the next tick falls at 1.5 per second.
    t.tick (100.0);
    EXPECT_NEAR (vu.channels[0].level, 0.8425f - 0.15f, 0.002f);
    // This meter falls in its own unit, from 6 to 4.5 in the same 100 ms, which is 15 per second.
    EXPECT_NEAR (gr.value, 4.5f, 1e-4f);

    // Peaks are taken even while the meters are hidden (compact view), so none shows late.
    t.editor().setCompact (true);
    processor.outputPeak[0] = 0.9f;
    t.tick();
    EXPECT_EQ (processor.outputPeak[0].load(), 0.0f);
}

TEST (EditorActions, TooltipWindowExistsExactlyWhileTipsAreOn)
{
    ClockedEditor t (true, false);
    auto& editor = t.editor();
    auto* window = editor.getTooltipWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getParentComponent(), &editor);

    editor.setTooltipsEnabled (true);
    // Switching tips on when they are on already keeps the existing window and adds no second one.
    EXPECT_EQ (editor.getTooltipWindow(), window);
    EXPECT_EQ (fxtest::findAll<juce::TooltipWindow> (editor).size(), 1u);

    editor.setTooltipsEnabled (false);
    EXPECT_EQ (editor.getTooltipWindow(), nullptr);
    EXPECT_TRUE (fxtest::findAll<juce::TooltipWindow> (editor).empty());
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("Library/Application Support/Velmora FX/UISettings.xml");
    // The file is read while the editor is still open, so the setting has to be written at once
    // and not on closing.
    EXPECT_TRUE (file.loadFileAsString().contains ("tips=\"0\""));

    t.harness.reopen();
    auto& reopened = fxEditor (t.harness);
    EXPECT_EQ (reopened.getTooltipWindow(), nullptr);

    // With the file gone, a write would create it again, so its absence afterwards shows that
    // nothing was saved.
    file.deleteFile();
    reopened.setTooltipsEnabled (false);   // no change: nothing written
    EXPECT_FALSE (file.exists());
}

TEST (EditorActions, PitchFollowerRunsWhileTheEnvPageShows)
{
    ClockedEditor t (false, false);
    auto& engine = t.processor().getModulationEngine();
    t.editor().selectTab (VelmoraFXEditor::envTab);
    t.tick();
    EXPECT_TRUE (engine.keepPitchForEditor.load());
    t.editor().selectTab (VelmoraFXEditor::mainTab);
    t.tick();
    EXPECT_FALSE (engine.keepPitchForEditor.load());

    t.editor().selectTab (VelmoraFXEditor::envTab);
    t.tick();
    // The ENV page is showing when the editor closes. No later tick can clear the flag, so closing
    // has to do it.
    t.harness.close();
    EXPECT_FALSE (engine.keepPitchForEditor.load());
}

TEST (EditorActions, LabelsAsideReachesTheButtonsAndTheRenderer)
{
    ClockedEditor t (true, false);
    auto& editor = t.editor();
    ASSERT_NE (editor.getPortholeLights(), nullptr);
    editor.setLabelsAside (true);
    EXPECT_TRUE (editor.getPortholeLights()->isLabelsAside());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (editor.getFreezeButton (i).labelsAside);
    EXPECT_TRUE (editor.getUISettings().labelsAside);
    // The new editor builds new buttons, so they can get the setting only from what was kept
    // outside the old ones.
    t.harness.reopen();
    EXPECT_TRUE (fxEditor (t.harness).getFreezeButton (3).labelsAside);
}

TEST (EditorActions, AtRestTheTimerRepaintsNothing)
{
    // Records every area the editor or one of its children asks to repaint.
    struct RepaintRecorder : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        // Returning true lets JUCE pass the repaint on as usual, so the recorder listens without
        // changing anything.
        bool invalidateAll() override { everything = true; return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { asked = asked.getUnion (area); return true; }
        void releaseResources() override {}
        void clear() { asked = {}; everything = false; }
        // Several areas are joined into the rectangle that encloses them, in the editor's
        // coordinates.
        juce::Rectangle<int> asked;
        bool everything = false;
    };

    ClockedEditor t (false, false);
    freezeLayers (t.harness.audioHarness(), { "freeze", "freeze2", "freeze3", "freeze4" });
    auto& processor = t.processor();
    // The audio run left peaks behind. They are cleared so that the meters have nothing to show.
    processor.outputPeak[0] = processor.outputPeak[1] = processor.gainReductionPeak = 0.0f;
    auto& editor = t.editor();
    // JUCE drops the repaint requests of an invisible component, so the recorder would otherwise
    // see none and the test would prove nothing.
    editor.setVisible (true);
    auto* recorder = new RepaintRecorder();
    // The editor takes ownership of the recorder and deletes it when the image is set to null at
    // the end, so the pointer must not be used after that.
    editor.setCachedComponentImage (recorder);

    for (int i = 0; i < 5; ++i)
        t.tick();   // the layers' glow and flags arrive
    for (int i = 0; i < 4; ++i)
        EXPECT_GT (editor.getFreezeButton (i).level, 0.0f);

    // Forgets the repaints made while the buttons took on their state; only the twelve ticks that
    // follow are judged.
    recorder->clear();
    for (int i = 0; i < 12; ++i)
        t.tick();
    EXPECT_FALSE (recorder->everything);
    EXPECT_TRUE (recorder->asked.isEmpty()) << recorder->asked.toString();

    // A peak on the output repaints the VU meter, and nothing else.
    processor.outputPeak[0] = 0.5f;
    t.tick();
    // The areas are compared exactly, because a repaint of anything outside the meter would have
    // widened the joined rectangle.
    EXPECT_EQ (recorder->asked, editor.getVuMeter().getBounds());
    editor.setCachedComponentImage (nullptr);
}
