/*
 * Exercises the FXKnob on a real processor's parameters, learn map and modulation engine, first by
 * reading its state and painted images, then with a simulated mouse in a window. The knob copies
 * what it shows: refreshLearnState() takes it from the map and refreshModulationLamps() from the
 * engine. A test therefore changes the map or the engine, refreshes, and then reads the slider and
 * the lamps. A learn is finished by a processed audio block, which runMidi() supplies.
 */
#include "editor/FXKnob.h"
#include "support/ControlWindow.h"

#include <gtest/gtest.h>

namespace
{
    struct KnobFixture : ::testing::Test
    {
        // Declared first because the three references below are taken from its processor while the
        // fixture is being built.
        ProcessorHarness audio;
        juce::AudioProcessorValueTreeState& state = audio.processor->getParameterState();
        MidiLearnMap& map = audio.processor->getMidiLearnMap();
        ModulationEngine& engine = audio.processor->getModulationEngine();

        /** A knob wired as the editor wires it: learn map, learn index, menu, modulation. */
        std::unique_ptr<FXKnob> makeKnob (const juce::String& id, bool modulated = true)
        {
            auto knob = std::make_unique<FXKnob> (state, id, id.toUpperCase(), false);
            knob->learnMap = &map;
            knob->learnIndex = map.indexOf (id);
            // The callback is stored in the knob's own slider, so the raw pointer can't outlive
            // the knob; the unique_ptr itself is moved out to the caller.
            auto* raw = knob.get();
            knob->slider.onRightClick = [raw] { raw->showContextMenu(); };
            knob->refreshLearnState();
            if (modulated)
                knob->attachModulation (engine, state);
            return knob;
        }

        // The learn map reacts while a block is processed, so the message is queued at sample 0
        // and a block is run to deliver it.
        void runMidi (const juce::MidiMessage& message)
        {
            audio.midi.addEvent (message, 0);
            audio.run (juce::AudioBuffer<float> (2, audio.blockSize));
        }

        // The id must exist: the state returns a null pointer for an unknown one. The value is in
        // the parameter's own units, not scaled to 0..1.
        float raw (const juce::String& id) { return state.getRawParameterValue (id)->load(); }
    };
}

TEST_F (KnobFixture, ConstructionSetsRotaryRangeBipolarFlagAndDefault)
{
    FXKnob pan (state, "pan1", "PAN 1", true);
    FXKnob drift (state, "drift", "DRIFT 1", false);

    EXPECT_EQ (pan.getCaption(), "PAN 1");
    EXPECT_EQ (pan.getParameterID(), "pan1");
    EXPECT_TRUE ((bool) pan.slider.getProperties()["bipolar"]);
    EXPECT_FALSE ((bool) drift.slider.getProperties()["bipolar"]);

    const auto rotary = drift.slider.getRotaryParameters();
    // The sweep is 1.6 pi, or 288 degrees, centred on 2 pi, which is straight up.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.2f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.8f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (drift.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (drift.slider.getTextBoxPosition(), juce::Slider::NoTextBox);

    // The attachment binds the slider to the parameter; a double-click returns to its default.
    auto* parameter = state.getParameter ("drift");
    // The parameter takes 0..1 while the slider holds real units, hence the conversion. No
    // messages are pumped, so the slider has to follow within the call.
    parameter->setValueNotifyingHost (0.9f);
    EXPECT_NEAR (drift.slider.getValue(), parameter->convertFrom0to1 (0.9f), 1.0e-3);
    EXPECT_TRUE (drift.slider.isDoubleClickReturnEnabled());
    EXPECT_NEAR (drift.slider.getDoubleClickReturnValue(), parameter->convertFrom0to1 (parameter->getDefaultValue()), 1.0e-4);

    // An unknown parameter can still be given to the constructor, but then there is no default for
    // a double-click to return to.
    FXKnob unknown (state, "noSuchParameter", "X", false);
    EXPECT_FALSE (unknown.slider.isDoubleClickReturnEnabled());
}

TEST_F (KnobFixture, LayoutOfCaptionSliderAndLamps)
{
    struct Row { int w, h; juce::Rectangle<int> caption, slider, modLamp, rangeLamp; };
    // The caption takes the bottom 16 pixels and the slider the largest centred square above it:
    // 60 x 80 leaves 60 x 64, so the side is 60 at y = (64 - 60) / 2 = 2. At 40 x 20 only 4 pixels
    // of height remain and the side is 4. The lamps overhang the slider's top corners by 2 pixels,
    // and in these rows they don't get smaller than 12.
    const Row rows[] {
        { 60, 80, { 0, 64, 60, 16 }, { 0, 2, 60, 60 }, { -2, 0, 16, 16 }, { 46, 0, 16, 16 } },
        { 40, 20, { 0, 4, 40, 16 }, { 18, 0, 4, 4 }, { 16, -2, 12, 12 }, { 12, -2, 12, 12 } },
        { 58, 72, { 0, 56, 58, 16 }, { 1, 0, 56, 56 }, { -1, -2, 15, 15 }, { 44, -2, 15, 15 } },
        { 100, 60, { 0, 44, 100, 16 }, { 28, 0, 44, 44 }, { 26, -2, 12, 12 }, { 62, -2, 12, 12 } },
    };
    auto knob = makeKnob ("drift");
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.w) + " x " + juce::String (r.h));
        knob->setSize (r.w, r.h);
        EXPECT_EQ (knob->getCaptionArea(), r.caption);
        EXPECT_EQ (knob->slider.getBounds(), r.slider);
        EXPECT_EQ (knob->getModLamp()->getBounds(), r.modLamp);
        EXPECT_EQ (knob->getRangeLamp()->getBounds(), r.rangeLamp);
    }
}

TEST_F (KnobFixture, LearnBadgeAndBracketsFollowTheMapAfterProcessBlock)
{
    auto knob = makeKnob ("tail", false);
    ASSERT_GE (knob->learnIndex, 0);
    EXPECT_FALSE (knob->slider.learnArmed);
    EXPECT_EQ (knob->slider.learnedCC, -1);

    // Arming changes the map alone; the knob shows it after the refresh.
    map.armLearn (knob->learnIndex);
    knob->refreshLearnState();
    EXPECT_TRUE (knob->slider.learnArmed);   // brackets only
    EXPECT_EQ (knob->slider.learnedCC, -1);

    runMidi (juce::MidiMessage::controllerEvent (1, 7, 90));
    knob->refreshLearnState();
    EXPECT_FALSE (knob->slider.learnArmed);
    EXPECT_EQ (knob->slider.learnedCC, 7);

    // A learned note (on a switch's index) shows no badge; an invalid index shows nothing.
    const int freezeIndex = map.indexOf ("freeze");
    map.armLearn (freezeIndex);
    runMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // The map stores a note as 128 plus its number, here 188, which keeps notes apart from
    // controllers 0 to 127.
    ASSERT_EQ (map.getMapping (freezeIndex), 128 + 60);
    knob->learnIndex = freezeIndex;
    knob->refreshLearnState();
    EXPECT_EQ (knob->slider.learnedCC, -1);
    // No parameter has this index, so the refresh must fall back to nothing armed and nothing
    // learned.
    knob->learnIndex = 500;
    knob->refreshLearnState();
    EXPECT_FALSE (knob->slider.learnArmed);
    EXPECT_EQ (knob->slider.learnedCC, -1);
}

TEST_F (KnobFixture, BadgeAndBracketsArePainted)
{
    FXLookAndFeel lookAndFeel;
    auto knob = makeKnob ("tail", false);
    knob->setLookAndFeel (&lookAndFeel);
    knob->setSize (60, 80);
    knob->slider.learnedCC = 7;
    knob->slider.learnArmed = true;
    const auto image = fxtest::paintToImage (*knob);
    fxtest::saveSnapshot (image, "knob-learned");
    knob->setLookAndFeel (nullptr);

    // The yellow badge beside the "7" at the slider's centre and a bracket in the slider's top-left corner.
    const auto centre = image.getPixelAt (24, 32);
    // The slider covers (0, 2) to (60, 62), so its centre is (30, 32); the sample sits 6 pixels to
    // the left, clear of the digit. High red and green with low blue is yellow.
    EXPECT_GT (centre.getRed(), 200);
    EXPECT_GT (centre.getGreen(), 170);
    EXPECT_LT (centre.getBlue(), 120);
    EXPECT_EQ (image.getPixelAt (6, 3), fx::theme::learn);
}

TEST_F (KnobFixture, LampsShowTheEngineState)
{
    auto knob = makeKnob ("drift");
    const int slot = knob->getModulationSlot();
    ASSERT_EQ (slot, engine.findTarget ("drift"));
    ASSERT_NE (knob->getModLamp(), nullptr);
    EXPECT_FALSE (knob->getModLamp()->isVisible());
    EXPECT_FALSE (knob->getRangeLamp()->isVisible());
    EXPECT_FALSE (knob->slider.active);
    EXPECT_EQ (knob->getModLamp()->colour, fx::theme::coral);

    engine.setSource (slot, 2);
    // The second argument picks the side of the range, 0 for the start and 1 for the end; the
    // third is the source, with 0 for none.
    engine.setRangeSource (slot, 0, 4);
    knob->refreshModulationLamps();
    EXPECT_TRUE (knob->getModLamp()->isVisible());
    EXPECT_EQ (knob->getModLamp()->colour, fx::sourceColour (2));
    EXPECT_TRUE (knob->getRangeLamp()->isVisible());
    EXPECT_TRUE (knob->getRangeLamp()->startModulated);
    EXPECT_FALSE (knob->getRangeLamp()->endModulated);
    EXPECT_EQ (knob->getRangeLamp()->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));

    // Without a block yet the window runs from the knob's position to the depth.
    const auto position = (float) knob->slider.valueToProportionOfLength (knob->slider.getValue());
    EXPECT_TRUE (knob->slider.active);
    EXPECT_FLOAT_EQ (knob->slider.windowLow, position);
    EXPECT_FLOAT_EQ (knob->slider.windowHigh, raw ("modEnd_drift"));
    EXPECT_FLOAT_EQ (knob->slider.liveValue, position);
    EXPECT_TRUE (knob->slider.startRangeShown);
    EXPECT_FALSE (knob->slider.endRangeShown);

    // The lamps in the picture: the source's colour on the left, the range blue on the right.
    {
        FXLookAndFeel lookAndFeel;
        knob->setLookAndFeel (&lookAndFeel);
        knob->setBounds (0, 0, 60, 80);
        const auto image = fxtest::paintToImage (*knob);
        fxtest::saveSnapshot (image, "knob-modulated");
        // Needed before the block ends: the look-and-feel is destroyed there while the knob lives
        // on.
        knob->setLookAndFeel (nullptr);
        const auto modCentre = knob->getModLamp()->getBounds().getCentre();
        const auto rangeCentre = knob->getRangeLamp()->getBounds().getCentre();
        const auto lit = image.getPixelAt (modCentre.x, modCentre.y);
        EXPECT_GT (lit.getRed(), 200);     // LFO2 yellow 0xffffe119
        EXPECT_GT (lit.getGreen(), 180);
        EXPECT_LT (lit.getBlue(), 90);
        const auto blue = image.getPixelAt (rangeCentre.x + 3, rangeCentre.y + 3);
        EXPECT_GT (blue.getBlue(), 200);   // range 0xff9fb0ff
    }

    // Moving the depth parameter moves the lamp, which refreshes the window.
    state.getParameter ("modEnd_drift")->setValueNotifyingHost (0.25f);
    EXPECT_NEAR (knob->slider.windowHigh, 0.25f, 1.0e-6);

    // After audio has run, the live range end comes from the engine.
    audio.run (juce::AudioBuffer<float> (2, audio.blockSize));
    knob->refreshModulationLamps();
    EXPECT_NEAR (knob->slider.windowLow, engine.liveRangeStart (slot), 1.0e-6);
    EXPECT_NEAR (knob->slider.liveValue, engine.liveValue (slot), 3.0e-3);

    // Source NONE hides both lamps and ends the display.
    engine.setSource (slot, 0);
    knob->refreshModulationLamps();
    EXPECT_FALSE (knob->getModLamp()->isVisible());
    EXPECT_FALSE (knob->getRangeLamp()->isVisible());
    EXPECT_FALSE (knob->slider.active);

    // Attaching again replaces the lamps.
    knob->getModLamp()->colour = juce::Colours::green;
    // The green set above marks the old lamp; a new one starts in coral again. The three children
    // are the slider and two lamps, so the old pair is gone.
    knob->attachModulation (engine, state);
    EXPECT_EQ (knob->getModLamp()->colour, fx::theme::coral);
    EXPECT_EQ (knob->getNumChildComponents(), 3);
}

TEST_F (KnobFixture, RangeLampDragsChooseAnEndAndDoubleClickResets)
{
    FX_REQUIRE_DISPLAY();
    fxtest::ControlWindow window;
    auto knob = makeKnob ("drift");
    window.place (*knob, { 100, 100, 60, 80 });
    const int slot = knob->getModulationSlot();
    engine.setSource (slot, 1);
    // With both ends modulated, the direction of a drag has to decide which of them it moves.
    engine.setRangeSource (slot, 0, 2);
    engine.setRangeSource (slot, 1, 3);
    knob->refreshModulationLamps();
    auto& lamp = *knob->getRangeLamp();
    ASSERT_TRUE (lamp.isShowing());
    state.getParameter ("modRangeStart_drift")->setValueNotifyingHost (0.5f);
    state.getParameter ("modRangeEnd_drift")->setValueNotifyingHost (0.5f);

    auto mouse = window.mouse();
    const auto centre = lamp.getLocalBounds().getCentre();
    mouse.press (lamp);
    // An offset of (2, 2) is too small to choose an end. At (3, -5) the upward part is larger and
    // picks the end, which rises by 5 / 220 = 0.023: 220 pixels cover the full range.
    mouse.moveTo (lamp, centre + juce::Point<int> (2, 2));
    EXPECT_EQ (lamp.getDragMode(), RangeLamp::noDrag);
    mouse.moveTo (lamp, centre + juce::Point<int> (3, -5));
    EXPECT_EQ (lamp.getDragMode(), RangeLamp::dragEnd);
    EXPECT_NEAR (raw ("modRangeEnd_drift"), 0.5f + 5.0f / 220.0f, 1.0e-5);
    EXPECT_NEAR (raw ("modRangeStart_drift"), 0.5f, 1.0e-6);
    EXPECT_TRUE (knob->getCaptionText().startsWith ("E> "));
    mouse.release();
    EXPECT_EQ (lamp.getDragMode(), RangeLamp::noDrag);

    // Start alone modulated: a fine (Shift) drag of 300 pixels moves the start by half the range.
    engine.setRangeSource (slot, 1, 0);
    knob->refreshModulationLamps();
    state.getParameter ("modRangeStart_drift")->setValueNotifyingHost (0.25f);
    mouse.press (lamp, juce::ModifierKeys::shiftModifier);
    // With Shift the full range takes 600 pixels, so 300 add 0.5 to 0.25. The end isn't modulated,
    // and the 40 pixels downwards have no effect.
    mouse.moveTo (lamp, centre + juce::Point<int> (300, 40));
    EXPECT_EQ (lamp.getDragMode(), RangeLamp::dragStart);
    EXPECT_NEAR (raw ("modRangeStart_drift"), 0.75f, 1.0e-5);
    // The offset counts from the press, not from the last move: 0.25 + 900 / 600 = 1.75 is held at
    // 1.
    mouse.moveTo (lamp, centre + juce::Point<int> (900, 0));
    EXPECT_FLOAT_EQ (raw ("modRangeStart_drift"), 1.0f);
    mouse.release();

    // Hovering the lamp of a knob whose start alone is modulated shows the start's value.
    mouse.moveTo (lamp, centre);
    EXPECT_EQ (knob->getCaptionText(), "S> " + knob->slider.getTextFromValue (knob->slider.proportionOfLengthToValue (1.0)));

    // A double-click puts the start on the knob's position and the end on the depth.
    state.getParameter ("modEnd_drift")->setValueNotifyingHost (0.8f);
    mouse.moveTo (window, { 5, 5 });
    fxtest::pumpMessages (500);   // no double-click with the last press
    for (int click = 0; click < 2; ++click)
    {
        mouse.press (lamp);
        mouse.release();
    }
    // Range positions are proportions of the slider's length, so the knob's value is converted
    // before the comparison.
    EXPECT_NEAR (raw ("modRangeStart_drift"), knob->slider.valueToProportionOfLength (knob->slider.getValue()), 1.0e-5);
    EXPECT_NEAR (raw ("modRangeEnd_drift"), 0.8f, 1.0e-5);
}

TEST_F (KnobFixture, DepthLampCaptionAndRightButton)
{
    FX_REQUIRE_DISPLAY();
    fxtest::ControlWindow window;
    auto knob = makeKnob ("drift");
    window.place (*knob, { 100, 100, 60, 80 });
    engine.setSource (knob->getModulationSlot(), 6);
    knob->refreshModulationLamps();
    auto& lamp = *knob->getModLamp();
    ASSERT_TRUE (lamp.isShowing());
    EXPECT_EQ (lamp.getTooltip(), "Modulation range: drag sideways to set how far the modulator moves this knob.");
    auto mouse = window.mouse();

    // A double-click on the depth lamp returns the depth to 1.
    state.getParameter ("modEnd_drift")->setValueNotifyingHost (0.3f);
    for (int click = 0; click < 2; ++click)
    {
        mouse.press (lamp);
        mouse.release();
    }
    EXPECT_FLOAT_EQ (raw ("modEnd_drift"), 1.0f);
    // Leaving the lamp ends the hover, so the caption shows the name again; the wait keeps the
    // next press from joining the double-click.
    mouse.moveTo (window, { 5, 5 });
    fxtest::pumpMessages (500);

    EXPECT_EQ (knob->getCaptionText(), "DRIFT");
    mouse.moveTo (lamp, lamp.getLocalBounds().getCentre());
    EXPECT_TRUE (knob->isEngaged());
    // The lamp holds a proportion; the caption turns it into the slider's own units.
    EXPECT_EQ (knob->getCaptionText(), "END " + knob->slider.getTextFromValue (knob->slider.proportionOfLengthToValue (lamp.getValue())));
    mouse.moveTo (knob->slider, { 30, 30 });
    EXPECT_EQ (knob->getCaptionText(), knob->slider.getTextFromValue (knob->slider.getValue()));

    // A right press opens the knob menu and the slider does not move when dragged.
    const double before = knob->slider.getValue();
    mouse.press (knob->slider, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (knob->slider.rightClickActive);
    // The same upward move turns the knob with the left button further down; here the value must
    // stay exactly as it was.
    mouse.moveTo (knob->slider, { 30, 0 });
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), before);
    mouse.release();
    EXPECT_FALSE (knob->slider.rightClickActive);
    // Returns true only when a menu was open, so this also proves that the right press opened one.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());

    // A left drag upwards turns the knob.
    mouse.press (knob->slider);
    mouse.moveTo (knob->slider, { 30, 0 });
    EXPECT_GT (knob->slider.getValue(), before);
    mouse.release();
    mouse.moveTo (window, { 5, 5 });
    EXPECT_FALSE (knob->isEngaged());
}
