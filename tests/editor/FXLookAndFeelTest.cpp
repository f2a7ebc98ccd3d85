/*
 * Checks the look and feel in two ways: by asking it directly for colours, fonts and images, and
 * by painting controls off screen and reading single pixels. For knobs, paintKnob produces the
 * picture, onArc turns a rotary position into the pixel to read, and near or isValueArc judges the
 * colour found there. The sample points are worked out from the drawing geometry, so a change to
 * radii, insets or control sizes moves them too. Controls that borrow the fixture's look and feel
 * are given it before they are painted and release it afterwards.
 */
#include "editor/FXLookAndFeel.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
    /** A rotary knob that carries the modulation record, as the editor's knobs do. */
    struct ModulatedSlider : juce::Slider, fx::KnobModulation
    {
        // The record is a base of the slider itself because the tests never pass it separately:
        // the look and feel can reach it only through the slider it is asked to draw. Without a
        // text box the whole bounds are left for the knob.
        ModulatedSlider() : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox) {}
    };

    struct LookAndFeelTest : ::testing::Test
    {
        // GoogleTest builds a new fixture for each test, so nothing set on this object carries
        // over. It also outlives every control declared in a test body.
        FXLookAndFeel laf;

        /** A 100 x 100 knob at a position 0..1, painted; its arc radius is 43.45 around (50, 50). */
        juce::Image paintKnob (float position, bool enabled = true, bool bipolar = false, ModulatedSlider* knob = nullptr)
        {
            ModulatedSlider local;
            // A caller's own knob is used when the test needs modulation fields set. Such a knob
            // keeps its properties between calls, so once bipolar has been set, passing false
            // later does not clear it.
            auto& slider = knob != nullptr ? *knob : local;
            slider.setLookAndFeel (&laf);
            // The range must come before the value: with 0 to 1 in place, the value equals the
            // rotary position.
            slider.setRange (0.0, 1.0);
            slider.setValue (position, juce::dontSendNotification);
            slider.setEnabled (enabled);
            if (bipolar)
                slider.getProperties().set ("bipolar", true);
            slider.setBounds (0, 0, 100, 100);
            auto image = fxtest::paintToImage (slider);
            // JUCE asserts when a look and feel is deleted while a component still refers to it,
            // so the knob lets go here, also when it belongs to the caller.
            slider.setLookAndFeel (nullptr);
            return image;
        }

        /** The pixel on the arc radius at a rotary position 0..1 of the default range. */
        static juce::Colour onArc (const juce::Image& image, float position, float radius = 43.45f)
        {
            const juce::Slider::RotaryParameters rotary = juce::Slider().getRotaryParameters();
            // JUCE measures rotary angles clockwise from twelve o'clock, hence plus sine for x and
            // minus cosine for y. The default range runs from 1.2 pi to 2.8 pi, so position 0.5
            // gives 2 pi, the top of the knob: (50, 50 - 43.45), rounded to pixel (50, 7).
            const float angle = rotary.startAngleRadians + position * (rotary.endAngleRadians - rotary.startAngleRadians);
            return image.getPixelAt (juce::roundToInt (50.0f + radius * std::sin (angle)),
                                     juce::roundToInt (50.0f - radius * std::cos (angle)));
        }

        /** Equal within one step per channel: premultiplied pixels round. */
        static bool near (juce::Colour a, juce::Colour b)
        {
            // The 8-bit channels are promoted to int before subtracting, so a negative difference
            // is kept and std::abs sees its true size.
            return std::abs (a.getAlpha() - b.getAlpha()) <= 1 && std::abs (a.getRed() - b.getRed()) <= 1
                && std::abs (a.getGreen() - b.getGreen()) <= 1 && std::abs (a.getBlue() - b.getBlue()) <= 1;
        }

        // Accepts opaque teal such as 0xff14a38a and rejects the coral 0xffff8f6b, whose red is
        // far too high. Requiring full alpha keeps half-covered edge pixels out.
        static bool isValueArc (juce::Colour c) { return c.getAlpha() == 255 && c.getGreen() > 0x90 && c.getRed() < 0x60; }
    };
}

TEST_F (LookAndFeelTest, SetsTheEditorsDefaultColours)
{
    struct Row { const char* what; int id; juce::uint32 argb; };
    // The values include alpha, so a wrong transparency fails too: 0x66 is 40 percent for the
    // combo outline and 0x59 about 35 percent for the menu highlight.
    const Row rows[] {
        { "tick", juce::ToggleButton::tickColourId, 0xffff8f6b },
        { "combo text", juce::ComboBox::textColourId, 0xffbff7ea },
        { "combo outline", juce::ComboBox::outlineColourId, 0x6614a38a },
        { "combo arrow", juce::ComboBox::arrowColourId, 0xff14a38a },
        { "menu background", juce::PopupMenu::backgroundColourId, 0xff041815 },
        { "menu text", juce::PopupMenu::textColourId, 0xffd6d6d6 },
        { "menu highlight", juce::PopupMenu::highlightedBackgroundColourId, 0x5914a38a },
        { "menu header", juce::PopupMenu::headerTextColourId, 0xffd6d6d6 },
        { "menu highlighted text", juce::PopupMenu::highlightedTextColourId, 0xffd6d6d6 },
        { "label text", juce::Label::textColourId, 0xff279f84 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (laf.findColour (row.id).getARGB(), row.argb) << row.what;
}

TEST_F (LookAndFeelTest, FontsFollowTheControlsProperties)
{
    juce::TextButton button ("SAVE");
    juce::ComboBox box;
    juce::Label label;
    // A height unlike the 11 the look and feel gives to labels, so the two label checks below can
    // tell which font was returned.
    label.setFont (juce::Font (23.0f));

    struct Row { const char* what; juce::Font font; float height, scale; };
    auto check = [] (const Row& row)
    {
        SCOPED_TRACE (row.what);
        EXPECT_FLOAT_EQ (row.font.getHeight(), row.height);
        EXPECT_FLOAT_EQ (row.font.getHorizontalScale(), row.scale);
    };
    check ({ "text button", laf.getTextButtonFont (button, 20), 12.0f, 1.1f });
    check ({ "combo box", laf.getComboBoxFont (box), 12.0f, 1.0f });
    check ({ "label", laf.getLabelFont (label), 11.0f, 1.0f });
    check ({ "popup menu", laf.getPopupMenuFont(), 14.0f, 1.0f });

    button.getProperties().set ("fxSmall", false);   // present counts, whatever the value
    box.getProperties().set ("fxSmall", 1);
    label.getProperties().set ("fxOwnFont", true);
    // The same height of 20 is passed as before, so the drop from 12 to 10.5 can come only from
    // the property.
    check ({ "small text button", laf.getTextButtonFont (button, 20), 10.5f, 1.05f });
    check ({ "small combo box", laf.getComboBoxFont (box), 11.0f, 1.0f });
    check ({ "label with its own font", laf.getLabelFont (label), 23.0f, 1.0f });

    // Whatever font the framework asks for, it gets the embedded typeface.
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font ("Serif", 10.0f, juce::Font::bold)).get(), fx::uiTypeface().get());
    EXPECT_EQ (laf.getTextButtonFont (button, 20).getTypefaceName(), "Varela Round");
}

TEST_F (LookAndFeelTest, ComboTextIsInsetForTheArrow)
{
    for (const bool small : { false, true })
    {
        juce::ComboBox box;
        // Setting a property does not lay the box out again, so it has to be there before the look
        // and feel and the bounds are set.
        if (small)
            box.getProperties().set ("fxSmall", true);
        box.setLookAndFeel (&laf);
        box.setBounds (0, 0, 120, 24);
        // ComboBox makes a new label whenever its look and feel changes, so the label is looked up
        // only after that. A pointer taken earlier would dangle.
        auto* label = fxtest::find<juce::Label> (box);
        ASSERT_NE (label, nullptr);
        // Of the 120 pixels, 6 are left free on the left and 120 - 6 - 98 = 16 on the right for
        // the arrow, with one pixel above and below.
        EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (6, 1, 98, 22));
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), small ? 11.0f : 12.0f);
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        box.setLookAndFeel (nullptr);
    }
}

TEST_F (LookAndFeelTest, RecolourShiftsOnlySaturatedVisiblePixelsAndLeavesTheSourceAlone)
{
    juce::Image source (juce::Image::ARGB, 3, 1, true);
    source.setPixelAt (0, 0, juce::Colour (0.6f, 0.8f, 0.9f, 1.0f));               // saturated blue
    // Its saturation is (0x3e - 0x3c) / 0x3e, about 0.03, which counts as grey, so this pixel has
    // to come back bit for bit.
    source.setPixelAt (1, 0, juce::Colour (0xff3c3d3e));                           // nearly grey
    source.setPixelAt (2, 0, juce::Colour (0.6f, 0.8f, 0.9f, (juce::uint8) 128)); // half transparent blue

    const auto shifted = FXLookAndFeel::recolourImage (source);
    // The hue moves down by 0.16, from 0.6 to 0.44, while saturation and brightness stay. The
    // tolerances absorb the rounding to 8-bit channels.
    EXPECT_NEAR (shifted.getPixelAt (0, 0).getHue(), 0.44f, 0.01f);
    EXPECT_NEAR (shifted.getPixelAt (0, 0).getSaturation(), 0.8f, 0.01f);
    EXPECT_NEAR (shifted.getPixelAt (0, 0).getBrightness(), 0.9f, 0.01f);
    EXPECT_EQ (shifted.getPixelAt (1, 0).getARGB(), 0xff3c3d3eu);
    // A wider tolerance than for the opaque pixel, because premultiplying by half alpha leaves
    // fewer colour steps to recover the hue from.
    EXPECT_NEAR (shifted.getPixelAt (2, 0).getHue(), 0.44f, 0.02f);
    EXPECT_NEAR (shifted.getPixelAt (2, 0).getAlpha(), 128, 1);
    // juce::Image is a shared handle to its pixels, so recolouring through a plain copy of the
    // handle would have changed the source as well.
    EXPECT_NEAR (source.getPixelAt (0, 0).getHue(), 0.6f, 0.01f);                 // a copy was changed

    // Hues below the shift wrap round: red (0.05) becomes 0.89.
    juce::Image red (juce::Image::RGB, 1, 1, true);
    red.setPixelAt (0, 0, juce::Colour (0.05f, 1.0f, 1.0f, 1.0f));
    EXPECT_NEAR (FXLookAndFeel::recolourImage (red).getPixelAt (0, 0).getHue(), 0.89f, 0.01f);

    // The knob's blue rim turned teal; the images keep their sizes.
    EXPECT_EQ (laf.getKnobBody().getWidth(), 206);
    EXPECT_EQ (laf.getKnobBody().getHeight(), 205);
    EXPECT_EQ (laf.getTickBody().getWidth(), 30);
    const auto rim = laf.getKnobBody().getPixelAt (103, 182);
    EXPECT_NEAR (rim.getHue(), 0.43f, 0.06f);
}

TEST_F (LookAndFeelTest, KnobValueArcFollowsEnablementBipolarityAndModulation)
{
    // A tiny knob has no room at all: nothing is drawn.
    {
        ModulatedSlider tiny;
        tiny.setLookAndFeel (&laf);
        tiny.setBounds (0, 0, 6, 6);
        const auto image = fxtest::paintToImage (tiny);
        for (int x = 0; x < 6; ++x)
            for (int y = 0; y < 6; ++y)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
        tiny.setLookAndFeel (nullptr);
    }

    // Serves as the reference for a bare track: at position zero there is no value arc to cover
    // it.
    const auto atZero = paintKnob (0.0f);
    const auto enabled = paintKnob (0.75f);
    EXPECT_TRUE (isValueArc (onArc (enabled, 0.4f)));
    EXPECT_FALSE (isValueArc (onArc (enabled, 0.9f)));
    EXPECT_FALSE (isValueArc (onArc (atZero, 0.4f)));

    // Disabled: body, track and pointer, but no value arc.
    const auto disabled = paintKnob (0.75f, false);
    // Exact equality says more than a missing arc: at this point the track of a disabled knob has
    // the same colour as that of an enabled one.
    EXPECT_EQ (onArc (disabled, 0.4f).getARGB(), onArc (atZero, 0.4f).getARGB());

    // Bipolar: from the middle; nothing at the middle position, half the range at either end.
    const auto middle = paintKnob (0.5f, true, true);
    EXPECT_FALSE (isValueArc (onArc (middle, 0.3f)));
    EXPECT_FALSE (isValueArc (onArc (middle, 0.7f)));
    // The samples at 0.3 and 0.7 lie on either side of the middle, so each end position is checked
    // for one filled half and one empty half.
    const auto top = paintKnob (1.0f, true, true);
    EXPECT_TRUE (isValueArc (onArc (top, 0.7f)));
    EXPECT_FALSE (isValueArc (onArc (top, 0.3f)));
    const auto bottom = paintKnob (0.0f, true, true);
    EXPECT_TRUE (isValueArc (onArc (bottom, 0.3f)));
    EXPECT_FALSE (isValueArc (onArc (bottom, 0.7f)));

    // Modulated, even when disabled: a dark window with a coral edge and the coral live arc.
    ModulatedSlider knob;
    knob.active = true;
    knob.windowLow = 0.2f;
    knob.windowHigh = 0.9f;
    knob.liveValue = 0.5f;
    const auto modulated = paintKnob (0.75f, false, false, &knob);
    // 0.35 lies between the window's low end, 0.2, and the live value, 0.5. The next sample, 0.7,
    // is past the live value but still inside the window.
    const auto live = onArc (modulated, 0.35f);
    EXPECT_EQ (live.getARGB(), fx::theme::coral.getARGB());
    EXPECT_LT (onArc (modulated, 0.7f).getBrightness(), 0.05f);                     // the window's black core
    // The coral edge is the band from A + (T - 1) / 2 to A + (T + 2) / 2: coral darkened by 0.4.
    const auto edge = onArc (modulated, 0.7f, 43.45f + 3.8f);
    EXPECT_GT (edge.getAlpha(), 0xc0);
    // Coral 0xffff8f6b darkened by 0.4 divides each channel by 1.4: 255 gives 182, 143 gives 102
    // and 107 gives 76, which is 0xb6664c. Alpha is levelled first because the thin band may cover
    // the pixel only partly.
    EXPECT_TRUE (near (edge.withAlpha ((juce::uint8) 255), juce::Colour (0xffb6664c))) << edge.toDisplayString (true);
    EXPECT_FALSE (isValueArc (onArc (modulated, 0.95f)));
    EXPECT_FALSE (isValueArc (onArc (modulated, 0.1f)));
}

TEST_F (LookAndFeelTest, RangeArcsDrawInsideTheTrackWithMarkers)
{
    ModulatedSlider knob;
    knob.active = true;
    knob.windowLow = 0.0f;
    knob.windowHigh = 1.0f;
    knob.liveValue = 0.0f;
    // Painted before the range fields are set, so the two pictures differ only in what the start
    // range adds.
    const auto plain = paintKnob (0.5f, true, false, &knob);
    knob.startRangeShown = true;
    knob.startRangeFrom = 0.1f;
    knob.startRangeTo = 0.4f;
    const auto ranged = paintKnob (0.5f, true, false, &knob);

    // T = 7.1, M = A - T/2 - 2 = 37.9, N = M - 3.5 = 34.4: the arc runs at N, the marker's tip at M.
    const auto arc = onArc (ranged, 0.25f, 34.4f);
    EXPECT_GT (arc.getBlue(), onArc (plain, 0.25f, 34.4f).getBlue() + 40);
    // 0.4 is the end of the range, where the marker sits, and 36.5 falls between N and M. The
    // sample at 0.7 below is outside the range and must be unchanged.
    const auto marker = onArc (ranged, 0.4f, 36.5f);
    EXPECT_GT (marker.getBlue(), 0xd0);
    EXPECT_EQ (onArc (ranged, 0.7f, 34.4f).getARGB(), onArc (plain, 0.7f, 34.4f).getARGB());
}

TEST_F (LookAndFeelTest, TickBoxGlowsInTheTickColourOnlyWhenTicked)
{
    juce::ToggleButton button ("BPM");
    button.setLookAndFeel (&laf);
    button.setBounds (0, 0, 80, 22);
    const auto off = fxtest::paintToImage (button);
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = fxtest::paintToImage (button);
    // The button stays ticked, so this picture shows a disabled tick, not an empty box.
    button.setEnabled (false);
    const auto disabled = fxtest::paintToImage (button);
    button.setLookAndFeel (nullptr);

    // The tick area is 9.9 px square at (4, 6.05): the dot is at about (9, 11).
    const auto dotOn = on.getPixelAt (9, 11);
    EXPECT_GT (dotOn.getRed(), 0xd0);
    EXPECT_GT (dotOn.getRed(), dotOn.getGreen() + 40);
    EXPECT_LT (off.getPixelAt (9, 11).getRed(), 0x80);
    EXPECT_LT (disabled.getPixelAt (9, 11).getRed(), dotOn.getRed());
}

TEST_F (LookAndFeelTest, HighlightedMenuItemKeepsItsOwnTextColour)
{
    const auto paintItem = [this] (const juce::Colour* colour)
    {
        juce::Image image (juce::Image::ARGB, 160, 24, true);
        juce::Graphics g (image);
        // The flags in order are separator, active, highlighted, ticked and submenu: an enabled,
        // highlighted, plain item. The last argument is the item's own text colour, and null means
        // it has none.
        laf.drawPopupMenuItem (g, { 0, 0, 160, 24 }, false, true, true, false, false, "LFO1", {}, nullptr, colour);
        return image;
    };
    const auto count = [] (const juce::Image& image, juce::Colour wanted)
    {
        int n = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
            {
                const auto c = image.getPixelAt (x, y);
                // The comparison adds 0 or 1. Glyph edges blend with the highlight, so only nearly
                // opaque pixels close to the wanted colour count, and the tests ask for more than
                // ten instead of an exact number.
                n += std::abs (c.getRed() - wanted.getRed()) < 24 && std::abs (c.getGreen() - wanted.getGreen()) < 24
                     && std::abs (c.getBlue() - wanted.getBlue()) < 24 && c.getAlpha() > 200;
            }
        return n;
    };

    const juce::Colour red (0xffe6194b);
    const auto own = paintItem (&red);
    EXPECT_EQ (own.getPixelAt (0, 0).getAlpha(), 0);                         // inset by one pixel
    EXPECT_TRUE (near (own.getPixelAt (2, 2), fx::theme::highlight));
    EXPECT_GT (count (own, red), 10);

    const auto plain = paintItem (nullptr);
    EXPECT_GT (count (plain, juce::Colour (0xffd6d6d6)), 10);
    // The fallback grey and this red differ by 189 in green, far beyond the tolerance of 24, so no
    // pixel can count as both.
    EXPECT_EQ (count (plain, red), 0);
}

TEST_F (LookAndFeelTest, ControlsOnTheEditorBackgroundUseTheirStateColours)
{
    // One picture of every kind of control, saved for a person to look at.
    struct Board : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (fx::theme::background); }
    } board;
    // Children without a look and feel of their own use their parent's, so setting it on the board
    // covers all the controls, and clearing it there releases them all.
    board.setLookAndFeel (&laf);
    board.setSize (420, 200);

    ModulatedSlider plain, bipolar, modulated, disabled;
    bipolar.getProperties().set ("bipolar", true);
    modulated.active = true;
    modulated.windowLow = 0.3f;
    modulated.windowHigh = 0.85f;
    modulated.liveValue = 0.6f;
    modulated.startRangeShown = modulated.endRangeShown = true;
    // Each range ends at an edge of the window: the start range at 0.3, the low end, and the end
    // range, which runs downwards from 1.0, at 0.85, the high end.
    modulated.startRangeFrom = 0.1f;
    modulated.startRangeTo = 0.3f;
    modulated.endRangeFrom = 1.0f;
    modulated.endRangeTo = 0.85f;
    disabled.setEnabled (false);
    int x = 0;
    for (auto* knob : { &plain, &bipolar, &modulated, &disabled })
    {
        knob->setRange (0.0, 1.0);
        knob->setValue (knob == &bipolar ? 0.3 : 0.65, juce::dontSendNotification);
        knob->setBounds (x, 0, 66, 66);
        board.addAndMakeVisible (knob);
        x += 70;
    }

    juce::ToggleButton toggleOn ("REVERB"), toggleOff ("DELAY");
    toggleOn.setToggleState (true, juce::dontSendNotification);
    toggleOn.setBounds (0, 80, 100, 24);
    toggleOff.setBounds (110, 80, 100, 24);
    juce::TextButton textOn ("SAVE"), textOff ("LOAD"), small ("A/B");
    textOn.setToggleState (true, juce::dontSendNotification);
    small.getProperties().set ("fxSmall", true);
    textOn.setBounds (0, 120, 70, 24);
    textOff.setBounds (80, 120, 70, 24);
    small.setBounds (160, 120, 40, 20);
    juce::ComboBox combo;
    // Item ids count from 1 because JUCE keeps 0 for no selection, so id 1 is ROUND.
    combo.addItemList ({ "ROUND", "ONE SHOT", "TRIGGER" }, 1);
    combo.setSelectedId (1, juce::dontSendNotification);
    combo.setBounds (220, 120, 110, 24);
    // The element type is spelled out because pointers to different control classes give the
    // compiler no common type to deduce.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &toggleOn, &toggleOff, &textOn, &textOff, &small, &combo })
        board.addAndMakeVisible (c);

    const auto image = fxtest::paintToImage (board);
    // Only the saved picture is enlarged. The checks below read the original 420 x 200 image, so
    // their coordinates match the bounds set above.
    fxtest::saveSnapshot (image.rescaled (840, 400), "LookAndFeelGallery");
    board.setLookAndFeel (nullptr);

    EXPECT_EQ (image.getPixelAt (415, 195), fx::theme::background);
    // An on text button carries a coral bar along its bottom, an off one does not.
    EXPECT_GT (image.getPixelAt (35, 142).getRed(), 0xd0);
    EXPECT_LT (image.getPixelAt (115, 142).getRed(), 0x60);
    // Toggle texts: mint when on, glow when off.
    const auto textColours = [&image] (juce::Rectangle<int> area)
    {
        // Starts as transparent black with brightness 0, so the first brighter pixel replaces it.
        // The brightest pixel is the one least mixed with the dark background, which gives the
        // truest text hue.
        juce::Colour best;
        for (int px = area.getX(); px < area.getRight(); ++px)
            for (int py = area.getY(); py < area.getBottom(); ++py)
                if (image.getPixelAt (px, py).getBrightness() > best.getBrightness())
                    best = image.getPixelAt (px, py);
        return best;
    };
    // Both areas begin 25 pixels into their button, to the right of the tick box, so its colour
    // cannot be taken for the text's.
    const auto on = textColours ({ 25, 84, 60, 16 }), off = textColours ({ 135, 84, 60, 16 });
    EXPECT_NEAR (on.getHue(), fx::theme::mint.getHue(), 0.02f);
    EXPECT_NEAR (off.getHue(), fx::theme::glow.getHue(), 0.02f);
}
