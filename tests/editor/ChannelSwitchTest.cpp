/*
 * Checks the small toggle buttons of the editor against a real processor: their texts and colours,
 * the way clicks reach their parameters, the display of a learned CC or note, and the pixels they
 * paint. The switch tests put a SwitchWindow over the parameter state of a ProcessorHarness, so
 * the harness is declared first and outlives the window. After a change to the learn map they call
 * refreshLearnText() before they read a switch's text or tooltip. Painted results are read back
 * from an image at fixed places, so those coordinates depend on the bounds set in each test.
 */
#include "editor/ChannelSwitch.h"
#include "editor/CompactButton.h"
#include "editor/FXLookAndFeel.h"
#include "editor/FXToggle.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

namespace
{
    // Starts with a space because it is appended straight to the last sentence of a tooltip.
    const juce::String learnHint (" Right-click: MIDI Learn (CC or note).");

    /** A layer's MUTE and SOLO switches on a small window of their own, on a real processor. */
    struct SwitchWindow : juce::Component
    {
        // The layer counts from 0 but the parameter ids count from 1, so the default layer 1
        // drives "mute2" and "solo2".
        explicit SwitchWindow (VelmoraFXProcessor& processor, int layer = 1)
            : mute (processor.getParameterState(), "mute" + juce::String (layer + 1), false, layer),
              solo (processor.getParameterState(), "solo" + juce::String (layer + 1), true, layer)
        {
            // Both switches inherit this look from their parent, so it is set once here.
            setLookAndFeel (&laf);
            addAndMakeVisible (mute);
            addAndMakeVisible (solo);
            // MUTE covers x 10 to 25 and SOLO x 34 to 49, both y 10 to 25; the pixel tests read at
            // these places.
            mute.setBounds (10, 10, 16, 16);
            solo.setBounds (34, 10, 16, 16);
            setSize (60, 36);
        }
        // Lets go of laf before it is destroyed with the members, while the component itself still
        // exists.
        ~SwitchWindow() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override { g.fillAll (fx::theme::background); }

        void showOnDesktop()
        {
            // Set before addToDesktop(), which reads it to choose between an opaque and a
            // semi-transparent native window; paint() fills everything, as an opaque component
            // must.
            setOpaque (true);
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            setTopLeftPosition (40, 40);
            setVisible (true);
        }

        FXLookAndFeel laf;
        ChannelSwitch mute, solo;
    };

    /** Learns a CC for a switch the way a user does: arm it, send the CC through the processor. */
    void learnController (ProcessorHarness& audio, int learnIndex, int controller)
    {
        auto& map = audio.processor->getMidiLearnMap();
        map.armLearn (learnIndex);
        // The event sits at sample 0 of the block that runs next. Arming comes first because the
        // arriving event is what completes the learning.
        audio.midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, 100), 0);
        audio.run (juce::AudioBuffer<float> (2, 512));
    }

    bool isRaw (ProcessorHarness& audio, const char* id) { return audio.get (id) > 0.5f; }
}

TEST (ChannelSwitch, LayerSwitchesCarryTheirLetterColourAndTooltip)
{
    ProcessorHarness audio;
    SwitchWindow window (*audio.processor, 2);
    EXPECT_EQ (window.mute.getButtonText(), "M");
    EXPECT_EQ (window.solo.getButtonText(), "S");
    EXPECT_EQ (window.mute.getAccentColour(), fx::theme::coral);
    EXPECT_EQ (window.solo.getAccentColour(), fx::theme::paleMint);
    EXPECT_EQ (window.mute.getTooltip(), "MUTE 3: the layer stays frozen but is not heard - un-mute brings the same sound back. "
                                         "ORBIT skips a muted channel." + learnHint);
    EXPECT_EQ (window.solo.getTooltip(), "SOLO 3: only the soloed layers are heard (MUTE still wins). "
                                         "ORBIT skips the channels this silences." + learnHint);
    EXPECT_TRUE (window.mute.getClickingTogglesState());
    EXPECT_EQ (window.mute.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // The panels' form takes its own text, colour and tooltip.
    ChannelSwitch in (audio.processor->getParameterState(), "filtIn1", "IN", fx::theme::aqua, "IN 1: filters what is frozen.");
    EXPECT_EQ (in.getButtonText(), "IN");
    EXPECT_EQ (in.getTooltip(), "IN 1: filters what is frozen." + learnHint);
}

TEST (ChannelSwitch, ClicksToggleTheParameterAndARightClickOpensTheLearnMenuOnlyWhenLearnable)
{
    FX_REQUIRE_DISPLAY();
    ProcessorHarness audio;
    SwitchWindow window (*audio.processor);
    window.showOnDesktop();
    fxtest::Mouse mouse (window);

    mouse.click (window.mute);
    EXPECT_TRUE (window.mute.getToggleState());
    EXPECT_TRUE (isRaw (audio, "mute2"));

    // Not learnable yet: a right click is an ordinary press.
    mouse.click (window.mute, juce::ModifierKeys::rightButtonModifier);
    // The first click left mute2 on, so finding it off shows that this press toggled it too.
    EXPECT_FALSE (isRaw (audio, "mute2"));
    // The call returns whether a menu was open, so false means that the right click opened none.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    auto& map = audio.processor->getMidiLearnMap();
    window.solo.setLearnTarget (&map, map.indexOf ("solo2"));
    window.solo.refreshLearnText();
    mouse.click (window.solo, juce::ModifierKeys::rightButtonModifier);
    // With a learn target the right click goes to the menu and leaves the parameter alone.
    EXPECT_FALSE (isRaw (audio, "solo2"));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());   // the learn menu was open
    fxtest::pumpMessages (20);

    mouse.click (window.solo, juce::ModifierKeys::shiftModifier);   // modifiers do not matter here
    EXPECT_TRUE (isRaw (audio, "solo2"));
}

TEST (ChannelSwitch, ALearnedControllerShowsAsADotAndInTheTooltipUntilRemoved)
{
    ProcessorHarness audio;
    SwitchWindow window (*audio.processor);
    auto& map = audio.processor->getMidiLearnMap();
    const int index = map.indexOf ("mute2");
    // Everything below arms, learns and clears by this index, so the test stops here if the id is
    // not found.
    ASSERT_GE (index, 0);
    window.mute.setLearnTarget (&map, index);
    window.mute.refreshLearnText();
    EXPECT_EQ (window.mute.getMidiText(), "");

    map.armLearn (index);
    window.mute.refreshLearnText();
    EXPECT_TRUE (window.mute.isLearnArmed());
    const auto armed = fxtest::paintToImage (window);
    fxtest::saveSnapshot (armed, "ChannelSwitchArmed");
    // The brackets sit just outside the switch (10, 10, 16, 16): drawn over the window.
    const auto corner = armed.getPixelAt (9, 7);
    // This pixel is one left of and three above the switch's corner. High red and green with low
    // blue make it a yellow tone.
    EXPECT_GT (corner.getRed(), 0xd0);
    EXPECT_GT (corner.getGreen(), 0xb0);
    EXPECT_LT (corner.getBlue(), 0x80);

    // Arms the same index once more, then sends CC 12. The switch shows the controller number, not
    // the value 100.
    learnController (audio, index, 12);
    window.mute.refreshLearnText();
    EXPECT_FALSE (window.mute.isLearnArmed());
    EXPECT_EQ (window.mute.getMidiText(), "12");
    EXPECT_EQ (window.mute.getTooltip(), window.mute.getBaseTooltip() + " MIDI: 12." + learnHint);

    // Only the switch is painted this time, so coordinates are its own: (13, 2) is near its top
    // right corner, (2, 2) near its top left.
    const auto learned = fxtest::paintToImage (window.mute);
    const auto dot = learned.getPixelAt (13, 2);
    EXPECT_EQ (dot.getRed(), fx::theme::learn.getRed());
    EXPECT_EQ (dot.getGreen(), fx::theme::learn.getGreen());
    EXPECT_LT (learned.getPixelAt (2, 2).getRed(), 0x40);   // off: a dark square

    map.clearMapping (index);
    window.mute.refreshLearnText();
    EXPECT_EQ (window.mute.getMidiText(), "");
    EXPECT_EQ (window.mute.getTooltip(), window.mute.getBaseTooltip() + learnHint);

    // A note learns too: the switch shows its name, note 60 being C3.
    map.armLearn (index);
    // Note 61 is one semitone above 60, hence C#3 below.
    audio.midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0);
    audio.run (juce::AudioBuffer<float> (2, 512));
    window.mute.refreshLearnText();
    EXPECT_EQ (window.mute.getMidiText(), "C#3");
}

TEST (ChannelSwitch, OnIsAFilledSquareInItsColourOffADarkOutlinedOne)
{
    ProcessorHarness audio;
    SwitchWindow window (*audio.processor);
    // Sets the drawn state without telling the button's listeners.
    window.mute.setToggleState (true, juce::dontSendNotification);
    window.solo.setToggleState (false, juce::dontSendNotification);
    const auto image = fxtest::paintToImage (window);
    // The 60 by 36 window is enlarged four times for the snapshot; the checks below read the image
    // at its real size.
    fxtest::saveSnapshot (image.rescaled (240, 144, juce::Graphics::lowResamplingQuality), "ChannelSwitches");

    // Counts the pixels whose red, green and blue each lie within 19 of the wanted colour, so
    // slightly blended letter edges still count. A wanted red of 100 accepts 81 to 119.
    const auto count = [&image] (juce::Rectangle<int> area, juce::Colour wanted)
    {
        int n = 0;
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (int y = area.getY(); y < area.getBottom(); ++y)
            {
                const auto c = image.getPixelAt (x, y);
                n += std::abs (c.getRed() - wanted.getRed()) < 20 && std::abs (c.getGreen() - wanted.getGreen()) < 20
                     && std::abs (c.getBlue() - wanted.getBlue()) < 20;
            }
        return n;
    };
    // MUTE on: coral with an "M" in the background colour.
    EXPECT_EQ (image.getPixelAt (12, 12), fx::theme::coral);
    int darkLetter = 0;
    // x and y run from 12 to 23, two pixels inside the square on every side, so the dark window
    // around it is not counted as letter.
    for (int x = 12; x < 24; ++x)
        for (int y = 12; y < 24; ++y)
            darkLetter += image.getPixelAt (x, y).getRed() < 0x80;
    EXPECT_GT (darkLetter, 6);
    // SOLO off: dark inside, teal outline, an "S" in the glow colour.
    const auto inside = image.getPixelAt (36, 12);
    EXPECT_LT (inside.getBrightness(), fx::theme::background.getBrightness() + 0.01f);
    // (34, 18) lies on the left edge at half height, where the outline runs. It has to be at least
    // 16 levels greener than the inside.
    EXPECT_GT (image.getPixelAt (34, 18).getGreen(), inside.getGreen() + 15);
    // The area is the middle 8 by 8 pixels of the square, four away from each edge, so the outline
    // cannot add to the count.
    EXPECT_GT (count ({ 38, 14, 8, 8 }, fx::theme::glow), 3);
}

TEST (CompactButton, IconIsAColumnInTheCompactViewAndAWindowInTheFullView)
{
    FXLookAndFeel laf;
    CompactButton button;
    button.setLookAndFeel (&laf);
    button.setBounds (0, 0, 30, 20);
    EXPECT_EQ (button.getName(), "COMPACT");
    EXPECT_TRUE (button.getClickingTogglesState());

    button.setToggleState (true, juce::dontSendNotification);
    const auto compact = fxtest::paintToImage (button);
    button.setToggleState (false, juce::dontSendNotification);
    const auto full = fxtest::paintToImage (button);
    button.setLookAndFeel (nullptr);
    fxtest::saveSnapshot (compact.rescaled (120, 80), "CompactButtonOn");
    fxtest::saveSnapshot (full.rescaled (120, 80), "CompactButtonOff");

    // Centre (15, 9.5). Compact: the narrow column only. Full: outline at x 8.5..21.5, left column filled.
    const auto isIcon = [] (juce::Colour c) { return c.getGreen() > 0xa0; };
    EXPECT_TRUE (isIcon (compact.getPixelAt (15, 9)));
    EXPECT_FALSE (isIcon (compact.getPixelAt (20, 9)));
    EXPECT_FALSE (isIcon (compact.getPixelAt (9, 9)));
    // x 10 is in the filled left column, 21 touches the right outline, and 17 is the empty space
    // between them.
    EXPECT_TRUE (isIcon (full.getPixelAt (10, 9)));
    EXPECT_TRUE (isIcon (full.getPixelAt (21, 9)));
    EXPECT_FALSE (isIcon (full.getPixelAt (17, 9)));
    // The bar of a toggled-on button shows under the compact icon only.
    EXPECT_GT (compact.getPixelAt (15, 18).getRed(), 0xc0);
    EXPECT_LT (full.getPixelAt (15, 18).getRed(), 0x40);
}

TEST (FXToggle, FollowsItsParameterBothWays)
{
    FX_REQUIRE_DISPLAY();
    ProcessorHarness audio;
    FXLookAndFeel laf;
    FXToggle toggle (audio.processor->getParameterState(), "delayOn", "DELAY");
    toggle.setLookAndFeel (&laf);
    toggle.setBounds (0, 0, 90, 22);
    EXPECT_EQ (toggle.getButtonText(), "DELAY");
    EXPECT_EQ (toggle.getToggleState(), isRaw (audio, "delayOn"));
    // The starting state is read, not assumed, so the test holds whichever way the parameter
    // starts.
    const bool before = toggle.getToggleState();

    toggle.setOpaque (true);
    toggle.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    toggle.setVisible (true);
    fxtest::Mouse (toggle).click (toggle);
    EXPECT_NE (isRaw (audio, "delayOn"), before);

    // The click left the parameter at the opposite of before, so writing before back is a real
    // change.
    audio.set ("delayOn", before ? 1.0f : 0.0f);
    // Gives the message loop time to carry the parameter's change to the button.
    fxtest::pumpMessages (50);
    EXPECT_EQ (toggle.getToggleState(), before);
    toggle.removeFromDesktop();
    toggle.setLookAndFeel (nullptr);
}
