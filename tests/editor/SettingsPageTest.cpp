/*
 * Drives the settings page by mouse clicks, combo box selections and hand-made ticks, then
 * compares the processor's state, the editor's settings and the mapping file with what the page
 * shows. Changes are checked both ways: a selection must reach the processor before the call
 * returns, while a value stored in the processor reaches the page only at its next tick. Most
 * tests share a fixture that opens a whole editor on its settings tab. The last one builds pages
 * straight on processors and alternates one audio block with one tick, so meter levels and the
 * hint delay follow from counted frames.
 */
#include "support/EditorHarness.h"
#include "support/PresetLibraryFixture.h"
#include "editor/FXTheme.h"
#include "editor/VelmoraFXEditor.h"
#include "editor/pages/SettingsPage.h"
#include "state/DataFolder.h"

#include <gtest/gtest.h>

// The SETTINGS page in a real editor (and alone on a processor for the input meters).

namespace
{
    // Keeps the box's own item order, so comparing the result with a list checks the order of the
    // choices as well as their wording.
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));
        return texts;
    }

    // The home member is declared before the harness, so it exists before the editor is built and
    // outlives it. The page pointer is borrowed from the editor and is valid only while the
    // harness lives.
    struct SettingsFixture : ::testing::Test
    {
        ScopedHome home;
        std::unique_ptr<fxtest::EditorHarness> h;
        fxpanels::SettingsPage* page = nullptr;

        void SetUp() override
        {
            FX_REQUIRE_DISPLAY();
            // Written before the harness is built, so the settings file is already there when the
            // editor starts.
            fxtest::writeUISettings (false);
            h = std::make_unique<fxtest::EditorHarness>();
            auto& editor = dynamic_cast<VelmoraFXEditor&> (h->editor());
            editor.selectTab (VelmoraFXEditor::settingsTab);
            // The page is looked up after its tab is selected, and the test stops here if it is
            // missing or hidden, since the helpers below dereference the pointer and click on
            // visible buttons.
            page = h->find<fxpanels::SettingsPage>();
            ASSERT_NE (page, nullptr);
            ASSERT_TRUE (page->isShowing());
        }

        // Closes the editor while the home is still in place. The page pointer must not be used
        // after this.
        void TearDown() override { h.reset(); }

        VelmoraFXEditor& editor() { return dynamic_cast<VelmoraFXEditor&> (h->editor()); }
        VelmoraFXProcessor& processor() { return h->processor(); }

        // Searches below the page rather than the whole editor, so a box of the same name
        // elsewhere can't be picked by mistake.
        juce::ComboBox& box (const char* name)
        {
            auto* found = fxtest::find<juce::ComboBox> (*page, name);
            EXPECT_NE (found, nullptr) << name;
            return *found;
        }

        juce::Button& button (const char* name)
        {
            auto* found = fxtest::find<juce::Button> (*page, name);
            EXPECT_NE (found, nullptr) << name;
            return *found;
        }

        // Goes through the simulated mouse rather than calling the button, so the button must
        // really be showing. The messages are pumped afterwards so that queued work is done before
        // the caller checks anything. A failed ASSERT leaves only this helper; the test body goes
        // on.
        void click (const char* name)
        {
            auto& b = button (name);
            ASSERT_TRUE (b.isShowing()) << name;
            h->mouse().click (b);
            fxtest::pumpMessages (20);
        }

        // Takes an item id, which counts from 1, while the processor's modes count from 0: INPUT
        // id 3 is stored as mode 2. The synchronous notification runs the page's handler before
        // this returns, so the next line can check the processor.
        void choose (const char* name, int id) { box (name).setSelectedId (id, juce::sendNotificationSync); }

        /** Maps the first n learnable parameters to CC 20, 21, ... */
        void mapParameters (int n)
        {
            // The map is filled through its XML form instead of by learning from incoming MIDI.
            // Loading replaces what was there: a call with 1 after one with 3 leaves one mapping,
            // and a call with 0 empties the map.
            auto& map = processor().getMidiLearnMap();
            juce::XmlElement xml ("MidiLearn");
            for (int i = 0; i < n; ++i)
            {
                auto* cc = xml.createNewChildElement ("CC");
                cc->setAttribute ("param", map.getParameter (i)->paramID);
                cc->setAttribute ("cc", 20 + i);
            }
            map.fromXml (&xml);
            // The page counts mappings on its tick; without this the buttons would still be
            // enabled for the old count.
            page->tick (0.03);
        }

        // Counts in the processor's map itself, so the tests can check a button's effect without
        // relying on the page's own count.
        int ownMappings()
        {
            auto& map = processor().getMidiLearnMap();
            int n = 0;
            for (int i = 0; i < map.size(); ++i)
                n += map.getMapping (i) != MidiLearnMap::noMapping ? 1 : 0;
            return n;
        }
    };
}

//==============================================================================
TEST_F (SettingsFixture, ANewInstanceShowsTheInitialSettings)
{
    EXPECT_EQ (box ("INPUT").getText(), "STEREO");
    EXPECT_EQ (itemTexts (box ("INPUT")), juce::StringArray ({ "STEREO", "MONO - INPUT 1 (L)", "MONO - INPUT 2 (R)", "MONO - SUM (L+R)" }));
    EXPECT_EQ (box ("PRESET CHANGE MODE").getText(), "SPILLOVER");
    EXPECT_EQ (itemTexts (box ("PRESET CHANGE TIME")), juce::StringArray ({ "2 s", "5 s", "10 s", "20 s", "30 s" }));
    EXPECT_EQ (box ("PRESET CHANGE TIME").getText(), "10 s");
    EXPECT_EQ (box ("SESSION").getText(), "SAVE FREEZE");
    EXPECT_EQ (box ("ON STOP").getText(), "HOLD");
    // ON STOP can't be chosen while SESSION is SAVE FREEZE; the next test shows that it opens with
    // SESSION's second item.
    EXPECT_FALSE (box ("ON STOP").isEnabled());
    EXPECT_EQ (page->isTipsOn(), editor().getUISettings().tips);
    EXPECT_TRUE (box ("INPUT").getTooltip().startsWith ("What the stereo input is."));
}

TEST_F (SettingsFixture, EachBoxWritesItsSessionSetting)
{
    choose ("INPUT", 3);
    EXPECT_EQ (processor().inputMode.load(), 2);

    choose ("PRESET CHANGE TIME", 5);
    // Id 5 is the fifth item of the spillover list, 30 s. Spillover and morph keep their times in
    // separate fields, and PRESET CHANGE TIME edits the one that belongs to the current mode.
    EXPECT_EQ (processor().spillSeconds.load(), 30.0f);

    choose ("PRESET CHANGE MODE", 3);   // MORPH: its five times, the nearest to 2 s chosen
    EXPECT_EQ (processor().presetChangeMode.load(), 2);
    EXPECT_EQ (itemTexts (box ("PRESET CHANGE TIME")), juce::StringArray ({ "0.5 s", "1 s", "2 s", "4 s", "8 s" }));
    EXPECT_EQ (box ("PRESET CHANGE TIME").getText(), "2 s");
    choose ("PRESET CHANGE TIME", 1);
    EXPECT_EQ (processor().morphSeconds.load(), 0.5f);

    // A time from a host state between two items: the first of the nearest, the time kept.
    processor().morphSeconds.store (3.0f);
    // 3 s lies exactly 1 s from both 2 s and 4 s, so this is the tie case. The tick may only move
    // the box: if showing 2 s also wrote it back, the host's 3 s would be lost.
    page->tick (0.03);
    EXPECT_EQ (box ("PRESET CHANGE TIME").getText(), "2 s");
    EXPECT_EQ (processor().morphSeconds.load(), 3.0f);

    choose ("PRESET CHANGE MODE", 1);   // OFF
    EXPECT_EQ (processor().presetChangeMode.load(), 0);
    // OFF has no time to choose, so the list is emptied and a dash takes the place of a selection.
    EXPECT_EQ (box ("PRESET CHANGE TIME").getNumItems(), 0);
    EXPECT_EQ (box ("PRESET CHANGE TIME").getTextWhenNothingSelected(), "-");
    EXPECT_FALSE (box ("PRESET CHANGE TIME").isEnabled());

    choose ("SESSION", 2);
    EXPECT_EQ (processor().sessionMode.load(), 1);
    EXPECT_TRUE (box ("ON STOP").isEnabled());
    choose ("ON STOP", 2);
    EXPECT_EQ (processor().releaseOnStop.load(), 1);
    choose ("SESSION", 1);
    EXPECT_EQ (processor().sessionMode.load(), 0);
    EXPECT_FALSE (box ("ON STOP").isEnabled());

    // Settings changed elsewhere (a host state) reach the boxes on the next tick.
    processor().inputMode.store (3);
    // Stored straight into the processor, past the boxes, as a restored state would be. Mode 2 is
    // the third SESSION item, the one a new instance starts with.
    processor().sessionMode.store (2);
    page->tick (0.03);
    EXPECT_EQ (box ("INPUT").getText(), "MONO - SUM (L+R)");
    EXPECT_EQ (box ("SESSION").getText(), "SAVE FREEZE");
}

TEST_F (SettingsFixture, TheDisplaySwitchesCallTheEditor)
{
    auto& tips = button ("TIPS");
    // The state is read first and its opposite expected, so the test holds whichever way the
    // settings start.
    const bool before = editor().getUISettings().tips;
    h->mouse().click (tips);
    EXPECT_EQ (editor().getUISettings().tips, ! before);
    // The switch must act at once as well as be remembered: the tooltip window exists only while
    // tips are on.
    EXPECT_EQ (editor().getTooltipWindow() != nullptr, ! before);

    const bool aside = editor().getUISettings().labelsAside;
    h->mouse().click (button ("LABELS ASIDE"));
    EXPECT_EQ (editor().getUISettings().labelsAside, ! aside);
    // One freeze button stands for the controls that have to take over the new label position.
    EXPECT_EQ (editor().getFreezeButton (0).labelsAside, ! aside);
}

// One long sequence in which each block starts from the mappings and the file left by the block
// before, so the steps can't be reordered.
TEST_F (SettingsFixture, MidiLearnActionsAgainstTheDefaultsFile)
{
    const auto file = midiMapFile();
    ASSERT_FALSE (file.exists());
    // With no own mappings and no default there is nothing to save, load or clear, so all three
    // buttons are off.
    EXPECT_FALSE (button ("SAVE AS DEFAULT").isEnabled());
    EXPECT_FALSE (button ("LOAD DEFAULT").isEnabled());
    EXPECT_FALSE (button ("CLEAR MIDI LEARN").isEnabled());

    // No default yet: saved at once.
    mapParameters (3);
    EXPECT_EQ (page->getOwnMappingCount(), 3);
    click ("SAVE AS DEFAULT");
    EXPECT_EQ (page->getPendingConfirm(), 0);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (countMidiMapEntries(), 3);
    EXPECT_EQ (page->getDefaultMappingCount(), 3);
    EXPECT_TRUE (button ("LOAD DEFAULT").isEnabled());

    // Own mappings and a default: SAVE asks to overwrite, LOAD to replace.
    mapParameters (1);
    click ("SAVE AS DEFAULT");
    // The question counts what would be lost, here the three mappings in the file, not the single
    // one about to be saved.
    EXPECT_EQ (page->confirmationText(), "Overwrite the default (3 mappings)?");
    // While a question is open its OK and CANCEL are clicked instead of the action buttons, which
    // come back once it is answered.
    EXPECT_FALSE (button ("SAVE AS DEFAULT").isVisible());
    click ("CANCEL");
    EXPECT_EQ (countMidiMapEntries(), 3);
    click ("LOAD DEFAULT");
    // This time the instance's own single mapping is at stake, so the count is 1 and the noun is
    // singular.
    EXPECT_EQ (page->confirmationText(), "Replace 1 mapping with the default?");
    click ("OK");
    EXPECT_EQ (ownMappings(), 3);
    EXPECT_TRUE (button ("LOAD DEFAULT").isVisible());

    // CLEAR asks, and hiding the page drops the question with the mappings untouched.
    click ("CLEAR MIDI LEARN");
    EXPECT_EQ (page->confirmationText(), "Clear 3 mappings of this instance?");
    // Leaving the tab has to count as CANCEL; otherwise an old question could still be waiting
    // when the user returns and presses OK.
    editor().selectTab (VelmoraFXEditor::mainTab);
    EXPECT_EQ (page->getPendingConfirm(), 0);
    EXPECT_EQ (ownMappings(), 3);
    editor().selectTab (VelmoraFXEditor::settingsTab);
    click ("CLEAR MIDI LEARN");
    click ("OK");
    EXPECT_EQ (ownMappings(), 0);
    EXPECT_EQ (page->getOwnMappingCount(), 0);
    EXPECT_FALSE (button ("CLEAR MIDI LEARN").isEnabled());

    // No own mappings but a default: SAVE asks to remove it, and OK deletes the file.
    click ("SAVE AS DEFAULT");
    // SAVE AS DEFAULT stays enabled without own mappings as long as a default exists, because
    // saving an empty map means removing the file.
    EXPECT_EQ (page->confirmationText(), "Remove the default (3 mappings)?");
    fxtest::saveSnapshot (h->editor().createComponentSnapshot (page->getBounds(), true, 1.0f), "settings-page-question");
    click ("OK");
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (page->getDefaultMappingCount(), 0);
    EXPECT_FALSE (button ("SAVE AS DEFAULT").isEnabled());

    // Without own mappings LOAD DEFAULT loads at once.
    mapParameters (2);
    click ("SAVE AS DEFAULT");
    // Empties the instance but not the file, so nothing would be overwritten by loading and no
    // question is needed.
    mapParameters (0);
    click ("LOAD DEFAULT");
    EXPECT_EQ (page->getPendingConfirm(), 0);
    EXPECT_EQ (ownMappings(), 2);

    EXPECT_EQ (fxpanels::mappingCountText (0), "none");
    EXPECT_EQ (fxpanels::mappingCountText (1), "1 mapping");
    EXPECT_EQ (fxpanels::mappingCountText (7), "7 mappings");
}

TEST_F (SettingsFixture, PictureOfThePage)
{
    auto& audio = h->audioHarness();
    auto input = ProcessorHarness::sine (2, audio.blockSize, audio.sampleRate, 440.0, 0.1f);
    // Leaves a tone on the first channel and silence on the second, the case that brings up the
    // mono hint.
    input.clear (1, 0, input.getNumSamples());
    // Forty ticks of 1/30 s make about 1.33 s, past the second of one-sided input that the hint
    // waits for.
    for (int k = 0; k < 40; ++k)
    {
        audio.run (input);
        page->tick (1.0 / 30.0);
    }
    ASSERT_TRUE (page->isMonoHintShown());
    page->repaint();

    auto image = h->editor().createComponentSnapshot (page->getBounds(), true, 1.0f);
    fxtest::saveSnapshot (image, "settings-page");

    // IN 1's bar is filled in teal over about (80 - 20) / 80 of its width.
    const auto teal = fx::theme::teal;
    // Counts near-teal pixels in the left half of one row. The three channel differences may add
    // up to 29, which leaves room for blending.
    auto tealPixels = [&] (int y)
    {
        int n = 0;
        for (int x = 0; x < image.getWidth() / 2; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += std::abs (c.getRed() - teal.getRed()) + std::abs (c.getGreen() - teal.getGreen()) + std::abs (c.getBlue() - teal.getBlue()) < 30;
        }
        return n;
    };
    // Takes the fullest row of the whole picture, so the check doesn't depend on the height at
    // which the meter is laid out.
    int widest = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        widest = juce::jmax (widest, tealPixels (y));
    EXPECT_GT (widest, 150);
}

//==============================================================================
TEST (SettingsPageInput, NoAudioMonoHostAndTheMonoMicrophoneHint)
{
    ScopedHome home;
    {
        // No block is ever run on this processor, which is what the message about missing input
        // reports.
        ProcessorHarness idle;
        fxpanels::SettingsPage page (*idle.processor);
        page.tick (1.0 / 30.0);
        EXPECT_EQ (page.diagnosticText(), "No audio input (or the audio is not running).");
    }

    {
        // One input channel and two outputs. Sixty ticks are 2 s, twice the hint's delay, so its
        // absence comes from the channel count and not from too short a wait.
        ProcessorHarness mono (48000.0, 512, 1, 2);
        fxpanels::SettingsPage page (*mono.processor);
        auto input = ProcessorHarness::sine (1, 512, 48000.0, 440.0, 0.1f);
        for (int k = 0; k < 60; ++k)
        {
            mono.run (input);
            page.tick (1.0 / 30.0);
        }
        EXPECT_EQ (page.diagnosticText(), "The host gives one input channel: it always goes to both sides - INPUT has nothing to do.");
        EXPECT_FALSE (page.isMonoHintShown());
    }

    ProcessorHarness stereo;
    fxpanels::SettingsPage page (*stereo.processor);
    auto input = ProcessorHarness::sine (2, 512, 48000.0, 440.0, 0.1f);   // IN 1 at -20 dB
    input.clear (1, 0, input.getNumSamples());                            // IN 2 silent
    // 29 ticks are 0.967 s, just short of the hint's second. The two further ticks below reach
    // 1.033 s, which avoids relying on 30 rounded thirtieths adding up to exactly 1.
    for (int k = 0; k < 29; ++k)
    {
        stereo.run (input);
        page.tick (1.0 / 30.0);
    }
    EXPECT_EQ (page.diagnosticText(), "The host gives a stereo input (2 channels).");
    // A peak of 0.1 is 20 * log10 (0.1) = -20 dB. The silent channel sits exactly on the meter's
    // floor of -80 dB.
    EXPECT_NEAR (page.getInputLevelDb (0), -20.0f, 0.2f);
    EXPECT_EQ (page.getInputLevelDb (1), -80.0f);
    EXPECT_FALSE (page.isMonoHintShown());   // not quite a second yet
    for (int k = 0; k < 2; ++k)
    {
        stereo.run (input);
        page.tick (1.0 / 30.0);
    }
    EXPECT_TRUE (page.isMonoHintShown());
    EXPECT_EQ (page.hintText(), "IN 2 (R) is silent - a mono microphone on input 1? Choose MONO - INPUT 1 (L).");

    // Choosing MONO - INPUT 1 (L) takes the hint away at the next tick.
    auto* inputBox = fxtest::find<juce::ComboBox> (page, "INPUT");
    ASSERT_NE (inputBox, nullptr);
    inputBox->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (stereo.processor->inputMode.load(), 1);
    stereo.run (input);
    page.tick (1.0 / 30.0);
    EXPECT_FALSE (page.isMonoHintShown());
    EXPECT_EQ (page.hintText(), "");

    // Levels fall 30 dB a second once the input stops.
    page.tick (0.5);
    // No block is run before this tick, so the level only falls: 0.5 s * 30 dB = 15 dB, from -20
    // to -35.
    EXPECT_NEAR (page.getInputLevelDb (0), -35.0f, 0.3f);
}
