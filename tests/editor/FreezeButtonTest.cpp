/*
 * A FreezeButton is tied to a real processor's "freeze2" parameter and driven by mouse presses, by
 * MIDI run through the processor and by painting into images. A click travels from the button
 * through its attachment to the parameter, so click results are read from the parameter, while
 * modifier clicks end in callbacks the fixture records. Drawing is judged by sampling pixels, by
 * what the picture source was asked for and by a clock the test moves by hand. The attachment must
 * be released before the button it listens to.
 */
#include "editor/FreezeButton.h"
#include "support/ControlWindow.h"

#include <gtest/gtest.h>

namespace
{
    /** A picture source that hands out one plain picture and records what was asked. */
    struct SolidPictures : fxcloud::ImageSource
    {
        juce::Image getImage (int layer, int size) override
        {
            askedLayer = layer;
            askedSize = size;
            juce::Image image (juce::Image::ARGB, size, size, true);
            // One opaque colour, so a sampled pixel that shows the picture is recognisably blue.
            image.clear (image.getBounds(), juce::Colours::blue);
            return image;
        }
        // -1 stands for "not asked"; a test writes it back before a paint to show that the paint
        // requested no picture.
        int askedLayer = -1, askedSize = -1;
    };

    struct FreezeFixture : ::testing::Test
    {
        ProcessorHarness audio;
        // This reference and the next point into the processor that audio owns, so audio has to
        // stay declared above them.
        juce::AudioProcessorValueTreeState& state = audio.processor->getParameterState();
        MidiLearnMap& map = audio.processor->getMidiLearnMap();
        std::unique_ptr<FreezeButton> button = std::make_unique<FreezeButton>();
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
        std::vector<int> modifierClicks;   // 1 Shift, 0 Alt
        int ctrlClicks = 0;

        void SetUp() override
        {
            // Layers count from 0 here, so layer 1 is the one shown as FREEZE 2 and stored as
            // "freeze2".
            button->setLayer (1);
            attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "freeze2", *button);
            button->onModifierClick = [this] (bool shift) { modifierClicks.push_back (shift ? 1 : 0); };
            button->onCtrlClick = [this] { ++ctrlClicks; };
        }

        void TearDown() override
        {
            // The attachment unregisters itself from the button when destroyed, so the button must
            // still exist at that moment.
            attachment.reset();
            button.reset();
        }

        // The switch is stored as a float, 0 or 1, and 0.5 splits the two. It turns true only once
        // the attachment has passed a click on.
        bool frozen() { return state.getRawParameterValue ("freeze2")->load() > 0.5f; }

        void runMidi (const juce::MidiMessage& message)
        {
            // The event sits at sample 0 of the next block, so running one block is enough for the
            // processor to see it.
            audio.midi.addEvent (message, 0);
            audio.run (juce::AudioBuffer<float> (2, audio.blockSize));
        }
    };
}

TEST_F (FreezeFixture, LayerNamesTheButtonAndItsTooltip)
{
    EXPECT_EQ (button->getName(), "FREEZE 2");
    EXPECT_EQ (button->getButtonText(), "FREEZE");
    // Only the two ends of the tooltip are compared, leaving the words between them free to
    // change.
    EXPECT_TRUE (button->getTooltip().startsWith ("FREEZE 2: hold the last moment of the input as an endless tail, on top"));
    EXPECT_TRUE (button->getTooltip().endsWith ("Right-click: MIDI Learn (CC or note)."));
    EXPECT_TRUE (button->getClickingTogglesState());
}

TEST_F (FreezeFixture, ClicksWithModifiersGoToTheirCallbacks)
{
    FX_REQUIRE_DISPLAY();
    fxtest::ControlWindow window;
    window.place (*button, { 50, 50, 100, 100 });
    auto mouse = window.mouse();

    using MK = juce::ModifierKeys;
    struct Row { const char* what; int mods; bool toggles; std::vector<int> modifierCalls; int ctrlCalls; };
    // The combined rows fix the order of the tests: Ctrl wins over Shift, and Shift wins over Alt.
    // In the last row learnMap has not been set, so the right button acts like the left.
    const Row rows[] {
        { "plain click freezes", 0, true, {}, 0 },
        { "Shift-click solos", MK::shiftModifier, false, { 1 }, 0 },
        { "Alt-click mutes", MK::altModifier, false, { 0 }, 0 },
        { "Ctrl-click saves", MK::ctrlModifier, false, {}, 1 },
        { "Ctrl is tested first", MK::ctrlModifier | MK::shiftModifier, false, {}, 1 },
        { "Shift-Alt-click solos", MK::shiftModifier | MK::altModifier, false, { 1 }, 0 },
        { "right-click without a learn map is a press", MK::rightButtonModifier, true, {}, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        modifierClicks.clear();
        ctrlClicks = 0;
        // The switch carries over from row to row, so each row is compared with the value just
        // before it, not with a fixed one.
        const bool before = frozen();
        mouse.press (*button, r.mods);
        mouse.release();
        EXPECT_EQ (frozen(), r.toggles ? ! before : before);
        EXPECT_EQ (modifierClicks, r.modifierCalls);
        EXPECT_EQ (ctrlClicks, r.ctrlCalls);
    }

    // Without the callbacks, a Ctrl-click is an ordinary press.
    button->onCtrlClick = nullptr;
    const bool before = frozen();
    mouse.press (*button, MK::ctrlModifier);
    mouse.release();
    EXPECT_NE (frozen(), before);
}

TEST_F (FreezeFixture, LearnTextAfterCcOrNoteArrives)
{
    button->learnMap = &map;
    button->learnIndex = map.indexOf ("freeze2");
    // Everything below arms and reads this index, so the test stops here if the map does not list
    // the parameter.
    ASSERT_GE (button->learnIndex, 0);
    button->refreshLearnText();
    EXPECT_EQ (button->getMidiText(), "");

    map.armLearn (button->learnIndex);
    // Arming the map does not reach the button by itself; it shows the new state after
    // refreshLearnText().
    button->refreshLearnText();
    EXPECT_TRUE (button->isLearnArmed());

    // The text names the controller, 7, not its value, 20, and the first message received ends the
    // learning.
    runMidi (juce::MidiMessage::controllerEvent (1, 7, 20));
    button->refreshLearnText();
    EXPECT_FALSE (button->isLearnArmed());
    EXPECT_EQ (button->getMidiText(), "7");

    map.armLearn (button->learnIndex);
    // Note 60 reads C3, so middle C lies in octave 3 here. The velocity must be above 0, because a
    // note-on with velocity 0 counts as a note-off.
    runMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    button->refreshLearnText();
    EXPECT_EQ (button->getMidiText(), "C3");

    // The map still holds the note for "freeze2", so the empty text shows that the button looks up
    // learnIndex each time and drops its old answer when that finds nothing.
    button->learnIndex = 900;
    button->refreshLearnText();
    EXPECT_EQ (button->getMidiText(), "");
    EXPECT_FALSE (button->isLearnArmed());
}

TEST_F (FreezeFixture, RightClickOpensTheLearnMenuAndItsRefreshIsSafe)
{
    FX_REQUIRE_DISPLAY();
    fxtest::ControlWindow window;
    window.place (*button, { 50, 50, 100, 100 });
    button->learnMap = &map;
    button->learnIndex = map.indexOf ("freeze2");
    int asked = 0;
    // With a learn map set, a right-click opens a menu instead of toggling, and the entries are
    // requested once per opening.
    button->menuActions = [&]
    {
        ++asked;
        return std::vector<fx::MenuAction> { { "Save freeze 2", false, {} }, { "Saved freezes...", true, {} } };
    };

    auto mouse = window.mouse();
    mouse.press (*button, juce::ModifierKeys::rightButtonModifier);
    mouse.release();
    EXPECT_EQ (asked, 1);
    EXPECT_FALSE (frozen());

    // The map changes while the menu is open; dismissing it refreshes the button.
    map.armLearn (button->learnIndex);
    EXPECT_FALSE (button->isLearnArmed());
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The menu reports its closing through the message queue, so the button is refreshed only
    // after messages have run.
    fxtest::pumpMessages (50);
    EXPECT_TRUE (button->isLearnArmed());

    // A button deleted while its menu is open: the closing menu does nothing.
    mouse.press (*button, juce::ModifierKeys::rightButtonModifier);
    mouse.release();
    // Both go while the menu is still open, attachment first as in TearDown(), whose own resets
    // then find empty pointers and do nothing.
    attachment.reset();
    button.reset();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    fxtest::pumpMessages (50);
}

TEST_F (FreezeFixture, HitCircleFollowsTheWidth)
{
    button->setSize (200, 100);   // bezel 80 wide; hit radius (200 - 20) / 2 = 90
    // Measured from the centre (100, 50): the first point is 85 away and the second 49, both
    // within 90; the third is 95 away and misses.
    EXPECT_TRUE (button->hitTest (100 + 85, 50));
    EXPECT_TRUE (button->hitTest (100, 99));
    EXPECT_FALSE (button->hitTest (5, 50));
    // The 80 px square is centred: (200 - 80) / 2 = 60 across and (100 - 80) / 2 = 10 down.
    // Passing true takes 1 px off each side.
    EXPECT_EQ (button->getBezelBounds (false), juce::Rectangle<float> (60.0f, 10.0f, 80.0f, 80.0f));
    EXPECT_EQ (button->getBezelBounds (true), juce::Rectangle<float> (61.0f, 11.0f, 78.0f, 78.0f));
}

TEST_F (FreezeFixture, PicturesOfStatesAndTheLabelGlide)
{
    FXLookAndFeel lookAndFeel;
    button->setLookAndFeel (&lookAndFeel);
    button->setSize (120, 120);
    const auto bezel = button->getBezelBounds (false);   // (10, 10, 100, 100)
    const auto glass = button->getGlassBounds (false);   // rim 8: (18, 18, 84, 84)
    EXPECT_EQ (glass, juce::Rectangle<float> (18.0f, 18.0f, 84.0f, 84.0f));
    juce::ignoreUnused (bezel);

    auto off = fxtest::paintToImage (*button);
    fxtest::saveSnapshot (off, "freeze-off");
    EXPECT_EQ (off.getPixelAt (2, 60).getAlpha(), 0);   // no glow while silent

    // Without a notification the attachment hears nothing, so only the drawing changes and the
    // parameter stays put.
    button->setToggleState (true, juce::dontSendNotification);
    button->level = 1.0f;
    button->muted = true;
    button->soloed = true;
    auto on = fxtest::paintToImage (*button);
    fxtest::saveSnapshot (on, "freeze-on-muted");
    // The coral ring at the glass's left edge, the glow outside the bezel, the coral M badge.
    const auto ring = on.getPixelAt (18, 60);
    EXPECT_GT (ring.getRed(), 200);
    EXPECT_LT (ring.getBlue(), 150);
    EXPECT_GT (on.getPixelAt (5, 60).getAlpha(), 0);
    // This samples x 53 and y 29, from 18 + 10.92 rounded. With mute and solo both on, the M badge
    // is looked for left of the centre line.
    const auto badge = on.getPixelAt (60 - 7, juce::roundToInt (18 + 0.13f * 84));
    EXPECT_GT (badge.getRed(), 200);
    EXPECT_GT (badge.getGreen(), 100);
    EXPECT_LT (badge.getGreen(), 170);

    // With a picture and LABELS ASIDE, the labels glide aside over 200 ms.
    double now = 10000.0;
    button->setClock ([&] { return now; });
    SolidPictures pictures;
    button->setPortholeSource (&pictures);
    button->labelsAside = true;
    button->muted = button->soloed = false;
    // This paint starts the glide at 10000 ms, so the position is 100 / 200 = 0.5 at 10100 and 1
    // at 10200.
    fxtest::paintToImage (*button);
    EXPECT_EQ (pictures.askedLayer, 1);
    // The picture is requested at the width of the glass, 84, not of the button.
    EXPECT_EQ (pictures.askedSize, 84);
    EXPECT_FALSE (button->isLabelAnimationDone());
    EXPECT_FLOAT_EQ (button->labelGlideAt (now + 100.0), 0.5f);
    now += 200.0;
    auto aside = fxtest::paintToImage (*button);
    fxtest::saveSnapshot (aside, "freeze-labels-aside");
    EXPECT_TRUE (button->isLabelAnimationDone());
    EXPECT_FLOAT_EQ (button->labelGlideAt (now), 1.0f);
    // The picture fills the glass (blue under the veil-free glass).
    EXPECT_GT (aside.getPixelAt (60, 85).getBlue(), 150);

    // Silence asks for no picture and glides the labels back; with LABELS ASIDE off they never leave.
    button->level = 0.0f;
    pictures.askedLayer = -1;
    // The glide back starts at the first silent paint, 10250 ms, not when the level dropped, so it
    // has ended by 10450.
    now += 50.0;
    fxtest::paintToImage (*button);
    EXPECT_EQ (pictures.askedLayer, -1);
    EXPECT_FALSE (button->isLabelAnimationDone());
    now += 200.0;
    fxtest::paintToImage (*button);
    EXPECT_FLOAT_EQ (button->labelGlideAt (now), 0.0f);
    button->labelsAside = false;
    button->level = 1.0f;
    fxtest::paintToImage (*button);
    EXPECT_TRUE (button->isLabelAnimationDone());
    EXPECT_FLOAT_EQ (button->labelGlideAt (now + 500.0), 0.0f);

    // The pictures and the look-and-feel are locals that die before the fixture's button does, so
    // it must let go of both first.
    button->setPortholeSource (nullptr);
    button->setLookAndFeel (nullptr);
}

TEST_F (FreezeFixture, AKeptDrawingFollowsEveryChangeOfState)
{
    // A button painted before a change must look exactly like one painted fresh after it.
    FXLookAndFeel lookAndFeel;
    SolidPictures pictures;
    // Each change runs on two equal buttons that differ only in whether they were painted before
    // it.
    const std::function<void (FreezeButton&)> changes[] {
        [] (FreezeButton& b) { b.setToggleState (true, juce::dontSendNotification); },
        [] (FreezeButton& b) { b.level = 0.4f; },
        [] (FreezeButton& b) { b.silent = true; },
        [] (FreezeButton& b) { b.muted = true; },
        [] (FreezeButton& b) { b.soloed = true; },
        [] (FreezeButton& b) { b.setLayer (3); },
        [] (FreezeButton& b) { b.setSize (140, 130); },
        [&] (FreezeButton& b) { b.setPortholeSource (&pictures); },
        [] (FreezeButton& b) { b.setPortholeSource (nullptr); },
    };
    auto prepare = [&] (FreezeButton& b)
    {
        b.setLookAndFeel (&lookAndFeel);
        b.setLayer (1);
        b.setSize (120, 120);
        b.level = 1.0f;
        b.setPortholeSource (&pictures);
    };
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        SCOPED_TRACE ("change " + std::to_string (i));
        FreezeButton kept, fresh;
        prepare (kept);
        prepare (fresh);
        // The image is thrown away; the paint is there to give the button an older drawing it
        // could wrongly reuse.
        fxtest::paintToImage (kept);
        changes[i] (kept);
        changes[i] (fresh);
        const auto a = fxtest::paintToImage (kept), b = fxtest::paintToImage (fresh);
        // A change of size has to show in both images before comparing them pixel by pixel means
        // anything.
        ASSERT_EQ (a.getBounds(), b.getBounds());
        // Counting first gives one failure with a number instead of one for each differing pixel.
        int differing = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        kept.setLookAndFeel (nullptr);
        fresh.setLookAndFeel (nullptr);
    }
}
