/*
 * Drives an OrbitButton with scripted mouse presses, a clock moved by hand and direct
 * timerCallback() calls, so hold times are exact and need no real waiting. The button is attached
 * to the "orbit" parameter of a real processor: a test sets the parameter and sees the button
 * follow, or clicks and reads the parameter back. Counters take the place of the editor's
 * callbacks, so a hold is counted without ORBIT changing. The tests that press the button need a
 * display; the others set its fields directly and check its state, texts and painted pixels.
 */
#include "editor/OrbitButton.h"
#include "support/ControlWindow.h"

#include <gtest/gtest.h>

namespace
{
    struct OrbitFixture : ::testing::Test
    {
        // Must stay the first member: state and map below are references into this processor, and
        // members are initialised in declaration order.
        ProcessorHarness audio;
        juce::AudioProcessorValueTreeState& state = audio.processor->getParameterState();
        MidiLearnMap& map = audio.processor->getMidiLearnMap();
        std::unique_ptr<OrbitButton> button = std::make_unique<OrbitButton>();
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
        // The button's time in milliseconds; it moves only when a test adds to it.
        double now = 50000.0;
        int pauseToggles = 0, holdOffs = 0, holdOns = 0, ctrlClicks = 0;

        void SetUp() override
        {
            attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "orbit", *button);
            button->setClock ([this] { return now; });
            button->onPauseToggle = [this] { ++pauseToggles; };
            button->onHoldOff = [this] { ++holdOffs; };
            button->onHoldOn = [this] { ++holdOns; };
            button->onCtrlClick = [this] { ++ctrlClicks; };
        }

        void TearDown() override
        {
            // The attachment is registered as a listener on the button and removes itself when
            // destroyed, so it has to go first.
            attachment.reset();
            button.reset();
        }

        bool orbitOn() { return state.getRawParameterValue ("orbit")->load() > 0.5f; }
        // On the message thread the attachment updates the button within this call, so tests can
        // check the toggle state without pumping messages.
        void setOrbit (bool on) { state.getParameter ("orbit")->setValueNotifyingHost (on ? 1.0f : 0.0f); }
    };
}

TEST_F (OrbitFixture, ClickPausesAndHoldSwitchesOffAtHalfASecond)
{
    FX_REQUIRE_DISPLAY();
    fxtest::ControlWindow window;
    window.place (*button, { 50, 50, 120, 120 });
    auto mouse = window.mouse();
    setOrbit (true);
    ASSERT_TRUE (button->getToggleState());

    // 499 ms is still a click: PAUSE, and ORBIT stays on.
    mouse.press (*button);
    EXPECT_TRUE (button->isHoldTracking());
    EXPECT_TRUE (button->isTimerRunning());
    now += 499.0;
    button->timerCallback();
    EXPECT_EQ (holdOffs, 0);
    mouse.release();
    EXPECT_EQ (pauseToggles, 1);
    EXPECT_EQ (holdOffs, 0);
    EXPECT_TRUE (orbitOn());

    // Held for 500 ms: ORBIT off fires while the button is still down; the release adds nothing.
    mouse.press (*button);
    now += 250.0;
    button->timerCallback();
    // 250 + 250 = 500 ms: the limit itself already counts as a hold, while 499 ms above did not.
    now += 250.0;
    button->timerCallback();
    EXPECT_EQ (holdOffs, 1);
    EXPECT_FALSE (button->isHoldTracking());
    mouse.release();
    EXPECT_EQ (holdOffs, 1);
    EXPECT_EQ (pauseToggles, 1);
    EXPECT_TRUE (orbitOn());   // the editor's callback switches it off, not the button itself
    // Nothing is pressed and nothing breathes any more, so this poll stops the timer.
    button->timerCallback();
    EXPECT_FALSE (button->isTimerRunning());

    // Off and releasing: a hold switches ORBIT on again, a click pauses.
    setOrbit (false);
    button->releasing = true;
    mouse.press (*button);
    now += 600.0;
    mouse.release();   // the release's own poll fires the hold
    EXPECT_EQ (holdOns, 1);
    mouse.press (*button);
    now += 20.0;
    mouse.release();
    EXPECT_EQ (pauseToggles, 2);
    EXPECT_FALSE (orbitOn());

    // Off and not releasing: an ordinary press switches ORBIT on; Shift and Alt change nothing.
    button->releasing = false;
    mouse.press (*button, juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier);
    mouse.release();
    EXPECT_TRUE (orbitOn());
    EXPECT_EQ (pauseToggles, 2);

    // Ctrl-click saves and toggles nothing, in any state.
    mouse.press (*button, juce::ModifierKeys::ctrlModifier);
    mouse.release();
    EXPECT_EQ (ctrlClicks, 1);
    EXPECT_TRUE (orbitOn());
    EXPECT_EQ (pauseToggles, 2);
}

TEST_F (OrbitFixture, TriggerModeReadsNextAndClicksAreSteps)
{
    FX_REQUIRE_DISPLAY();
    fxtest::ControlWindow window;
    window.place (*button, { 50, 50, 120, 120 });
    auto mouse = window.mouse();
    const auto orbitTooltip = button->getTooltip();
    EXPECT_TRUE (orbitTooltip.startsWith ("ORBIT: switches FREEZE 1-4 on in turn"));

    // A value other than zero, so that the check below proves the mode change resets the pulse.
    button->pulse = 0.7f;
    button->setNextMode (true);
    EXPECT_EQ (button->getName(), "NEXT");
    EXPECT_EQ (button->getButtonText(), "NEXT");
    EXPECT_TRUE (button->getTooltip().startsWith ("NEXT (ORBIT in TRIGGER mode): each click is one ROUND step"));
    EXPECT_FLOAT_EQ (button->pulse, 0.0f);

    setOrbit (true);
    // Starting from on, three clicks flip the parameter to off, on and off; none of them counts as
    // a pause.
    for (bool expected : { false, true, false })
    {
        mouse.press (*button);
        EXPECT_FALSE (button->isHoldTracking());
        mouse.release();
        EXPECT_EQ (orbitOn(), expected);
    }
    EXPECT_EQ (pauseToggles, 0);

    button->pulse = 0.5f;
    button->setNextMode (false);
    EXPECT_EQ (button->getName(), "ORBIT");
    EXPECT_EQ (button->getButtonText(), "ORBIT");
    EXPECT_EQ (button->getTooltip(), orbitTooltip);
    EXPECT_FLOAT_EQ (button->pulse, 0.0f);
}

TEST_F (OrbitFixture, BreathingOnlyWhilePausedAndOnOrReleasing)
{
    struct Row { bool paused, on, releasing, next, breathes; };
    // Breathing needs paused, not NEXT, and either on or releasing. The fourth row shows NEXT
    // overriding a paused button that is on; the last shows that on and releasing are not enough
    // without paused.
    const Row rows[] { { true, true, false, false, true }, { true, false, true, false, true },
                       { true, false, false, false, false }, { true, true, false, true, false },
                       { false, true, true, false, false } };
    for (const auto& r : rows)
    {
        button->paused = r.paused;
        button->releasing = r.releasing;
        button->setNextMode (r.next);
        // Without a notification the attachment does not write the row's state to the parameter.
        button->setToggleState (r.on, juce::dontSendNotification);
        EXPECT_EQ (button->needsAnimation(), r.breathes)
            << r.paused << r.on << r.releasing << r.next;
    }

    // The button's own timer stops once there is nothing to animate.
    button->paused = false;
    button->startTimer (OrbitButton::breathingMs);
    button->timerCallback();
    EXPECT_FALSE (button->isTimerRunning());
}

TEST_F (OrbitFixture, PauseLearnTextAndPictures)
{
    button->learnMap = &map;
    button->learnIndex = map.indexOf ("orbit");
    button->pauseLearnIndex = map.indexOf ("orbitPause");
    // Arms the pause entry alone; the button's two learn entries must not be mixed up.
    map.armLearn (button->pauseLearnIndex);
    button->refreshLearnText();
    EXPECT_TRUE (button->isPauseLearnArmed());
    EXPECT_FALSE (button->isLearnArmed());

    audio.midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90), 0);
    audio.run (juce::AudioBuffer<float> (2, audio.blockSize));
    button->refreshLearnText();
    EXPECT_FALSE (button->isPauseLearnArmed());
    // Note 61 is one semitone above 60, which this text counts as C3.
    EXPECT_EQ (button->getPauseMidiText(), "C#3");
    EXPECT_EQ (button->getMidiText(), "");

    // Local to the test, so it dies before TearDown() deletes the button; the button must let go
    // of it at the end.
    FXLookAndFeel lookAndFeel;
    button->setLookAndFeel (&lookAndFeel);
    button->setSize (120, 120);
    button->setToggleState (true, juce::dontSendNotification);
    button->stepProgress = 0.25f;
    auto running = fxtest::paintToImage (*button);
    fxtest::saveSnapshot (running, "orbit-on-quarter-step");
    // The coral step arc on the rim at 12 o'clock to 3 o'clock, none at 6 o'clock; R 55, rim 9.9.
    const int arcRadius = juce::roundToInt (55.0f - 9.9f * 0.5f);
    // Pixel (70, 11) is 10 right of and 49 above the centre, so about 50 away: on the rim, some 12
    // degrees past 12 o'clock and inside the quarter arc.
    const auto atTop = running.getPixelAt (60 + 10, 60 - arcRadius + 1);
    EXPECT_GT (atTop.getRed(), 200);
    const auto atBottom = running.getPixelAt (60, 60 + arcRadius);
    EXPECT_LT (atBottom.getRed(), 120);

    button->paused = true;
    fxtest::saveSnapshot (fxtest::paintToImage (*button), "orbit-paused");
    button->setLookAndFeel (nullptr);
}
