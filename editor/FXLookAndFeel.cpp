/*
 * Paints the knobs, buttons, combo boxes and popup menus of the editor and picks their fonts. The
 * constructor prepares the recoloured images, the gradient stops and the default colours, and JUCE
 * then calls the overrides whenever a component needs drawing. Text buttons, toggles and combo
 * boxes fill from one shared gradient, so each must set both end points before using it. The
 * toggle leaves its box to drawTickBox. The knob turns proportions into angles through Rotary and
 * shows the modulation record of its slider, when that is active, in place of the plain value arc.
 */
#include "editor/FXLookAndFeel.h"

#include "BinaryData.h"

namespace
{
    constexpr float hueShift = 0.16f;           // the blue rim of the images turns teal
    constexpr float saturationFloor = 0.05f;    // greys and blacks keep their colour
    // A radius of 43 gives a track of about 6.5 pixels.
    constexpr float trackShare = 0.15116f;      // track thickness over the knob radius
    const juce::Colour menuText { 0xffd6d6d6 };

    // Only the presence of the property counts: "fxSmall" set to false still selects the small
    // font.
    [[nodiscard]] bool hasProperty (const juce::Component& c, const char* name)
    {
        return c.getProperties().contains (name);
    }

    // Angles are in radians, clockwise from 12 o'clock. Sorting the two lets callers pass them in
    // either order, as a bipolar value left of the middle or a range running downwards does.
    [[nodiscard]] juce::Path arcPath (juce::Point<float> centre, float radius, float fromAngle, float toAngle)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f,
                           juce::jmin (fromAngle, toAngle), juce::jmax (fromAngle, toAngle), true);
        return arc;
    }

    // Callers subtract a pixel from the track, which goes below zero on tiny knobs: radius 6 gives
    // 0.907 - 1 = -0.093, clamped here to 0.
    [[nodiscard]] juce::PathStrokeType stroke (float thickness, juce::PathStrokeType::EndCapStyle ends)
    {
        return { juce::jmax (thickness, 0.0f), juce::PathStrokeType::curved, ends };
    }
}

FXLookAndFeel::FXLookAndFeel()
{
    knobBody = recolourImage (juce::ImageCache::getFromMemory (BinaryData::blackHole_png, BinaryData::blackHole_pngSize));
    tickBody = recolourImage (juce::ImageCache::getFromMemory (BinaryData::blackHoleVerySmall_png,
                                                              BinaryData::blackHoleVerySmall_pngSize));

    // Only the colour stops are fixed here. The end points are left unset, so a drawing method
    // that fills with this gradient has to set both first.
    backgroundGradient.isRadial = false;
    backgroundGradient.addColour (0.0, fx::theme::deep);
    backgroundGradient.addColour (0.33, fx::theme::deepTeal);
    backgroundGradient.addColour (1.0, fx::theme::deep);

    setColour (juce::ToggleButton::tickColourId, fx::theme::coral);
    setColour (juce::ComboBox::textColourId, fx::theme::text);
    setColour (juce::ComboBox::outlineColourId, fx::theme::outline);
    setColour (juce::ComboBox::arrowColourId, fx::theme::teal);
    setColour (juce::PopupMenu::backgroundColourId, fx::theme::background);
    // Plain, header and highlighted menu text share one colour, so a highlighted item stands out
    // by its background alone.
    setColour (juce::PopupMenu::textColourId, menuText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, fx::theme::highlight);
    setColour (juce::PopupMenu::headerTextColourId, menuText);
    setColour (juce::PopupMenu::highlightedTextColourId, menuText);
    setColour (juce::Label::textColourId, fx::theme::label);
}

// An invalid image gives back a null image. The copy is needed even after the conversion, because
// convertedToFormat hands back the same shared pixels when the image is ARGB already.
juce::Image FXLookAndFeel::recolourImage (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    // The image cache shares its images: work on a private copy.
    auto copy = image.convertedToFormat (juce::Image::ARGB).createCopy();
    const juce::Image::BitmapData pixels (copy, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            // Skipped pixels keep their exact bytes, without a round trip through hue, saturation
            // and brightness.
            if (colour.getAlpha() == 0 || colour.getSaturation() <= saturationFloor)
                continue;

            // Hue is a fraction of a turn: 0.62 becomes 0.46, while 0.10 becomes -0.06 and wraps
            // to 0.94. One added turn is enough because getHue is never negative.
            float hue = colour.getHue() - hueShift;
            if (hue < 0.0f)
                hue += 1.0f;
            // getAlpha returns a uint8, which selects the Colour constructor that takes alpha as 0
            // to 255 instead of 0 to 1.
            pixels.setPixelColour (x, y, juce::Colour (hue, colour.getSaturation(), colour.getBrightness(), colour.getAlpha()));
        }
    }
    return copy;
}

//==============================================================================
juce::Typeface::Ptr FXLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    // The requested font is ignored, so a family name or bold style set on it does not change the
    // typeface.
    return fx::uiTypeface();
}

// Shared by drawButtonText and drawToggleButton, so both kinds of button react alike. The two
// adjustments stack: a button that is highlighted and disabled is brightened first, then faded to
// 60 percent alpha.
juce::Colour FXLookAndFeel::buttonTextColour (const juce::Button& button, bool highlighted)
{
    auto colour = button.getToggleState() ? fx::theme::mint : fx::theme::glow;
    if (highlighted)
        colour = colour.brighter (0.2f);
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.6f);
    return colour;
}

// The background colour passed in is ignored, so a colour set on a single button does not show
// here.
void FXLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                          bool highlighted, bool down)
{
    // The body is one pixel smaller than the button and offset by half a pixel, so the one-pixel
    // outline falls on whole pixels: at width 80 it runs from 0.5 to 79.5 and its stroke covers 0
    // to 80. The clamp keeps an empty button from giving a negative size.
    const float bodyWidth = (float) juce::jmax (button.getWidth() - 1, 0);
    const float bodyHeight = (float) juce::jmax (button.getHeight() - 1, 0);
    const juce::Rectangle<float> body (0.5f, 0.5f, bodyWidth, bodyHeight);

    // Pressing flips the teal band from the upper third to the lower third.
    const float middle = bodyWidth / 2.0f + 0.5f;
    // With a height of 31 the teal stop at 0.33 lies at 0.5 + 9.9 = 10.4, or at 30.5 - 9.9 = 20.6
    // while pressed.
    const float top = 0.5f, bottom = bodyHeight + 0.5f;
    backgroundGradient.point1 = { middle, down ? bottom : top };
    backgroundGradient.point2 = { middle, down ? top : bottom };
    g.setGradientFill (backgroundGradient);
    g.fillRoundedRectangle (body, 5.0f);

    // The outline colour is translucent, so there is room to strengthen it: alpha 102 becomes
    // about 163 when highlighted.
    g.setColour (fx::theme::outline.withMultipliedAlpha (highlighted ? 1.6f : 1.0f));
    g.drawRoundedRectangle (body, 5.0f, 1.0f);

    if (button.getToggleState())
    {
        // The bar is half the body's width and centred: at width 80 it runs from 20.25 to 59.75.
        // The minimum keeps it inside a body less than 2.5 pixels high.
        const float barHeight = juce::jmin (bodyHeight, 2.5f);
        g.setColour (fx::theme::coral);
        g.fillRoundedRectangle (bodyWidth / 4.0f + 0.5f, body.getBottom() - barHeight, bodyWidth / 2.0f, barHeight, 1.2f);
    }
}

juce::Font FXLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    return hasProperty (button, "fxSmall") ? fx::uiFont (10.5f, 1.05f) : fx::uiFont (12.0f, 1.1f);
}

void FXLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    // The font comes from the same override JUCE itself asks, so the small variant needs no second
    // test here. The text keeps 4 pixels free on each side and stays on one line.
    g.setColour (buttonTextColour (button, highlighted));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (4, 0, juce::jmax (button.getWidth() - 8, 0), juce::jmax (button.getHeight(), 0)),
                      juce::Justification::centred, 1);
}

void FXLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const int w = button.getWidth(), h = button.getHeight();
    // The tick box and the text both follow from the height. At height 24 the tick is 10.8 pixels,
    // its box starts at (4, 6.6) and the text starts at 11 + 10 = 21.
    const float tick = 0.45f * (float) h;

    // Switching on moves the start of the gradient down by one pixel.
    backgroundGradient.point1 = { (float) w / 2.0f, button.getToggleState() ? 1.0f : 0.0f };
    backgroundGradient.point2 = { (float) w / 2.0f, (float) h };
    g.setGradientFill (backgroundGradient);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 1), (float) (h - 1), 6.0f);

    g.setColour (fx::theme::black);
    // The line is centred on the bottom edge, so the lower of its two pixels lies outside the
    // button.
    g.drawLine (6.0f, (float) h, (float) (w - 6), (float) h, 2.0f);

    g.setColour (buttonTextColour (button, highlighted));
    g.setFont (fx::uiFont (12.0f, 1.1f));
    const int textX = juce::roundToInt (tick) + 10;
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (textX, 0, juce::jmax (juce::jmax (w - textX, 0) - 6, 0), h),
                      juce::Justification::centredLeft, 1);

    // Drawn after the background, which would otherwise cover the box.
    drawTickBox (g, button, 4.0f, ((float) h - tick) / 2.0f, tick, tick,
                 button.getToggleState(), button.isEnabled(), highlighted, down);
}

void FXLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float width,
                                 float height, bool ticked, bool isEnabled, bool, bool)
{
    // The casts cut to whole pixels before the 1 is added: y 6.6 becomes 7 and a size of 10.8
    // becomes 10. The body's centre is then (9, 12), close to the dot's centre at (9.4, 12).
    g.drawImageWithin (tickBody, (int) x, (int) y + 1, (int) width, (int) height, juce::RectanglePlacement::centred);

    if (! ticked)
        return;

    // Looked up through the component, so a tick colour set on one button wins over the coral
    // default.
    auto dot = component.findColour (juce::ToggleButton::tickColourId);
    if (! isEnabled)
        dot = dot.withMultipliedAlpha (0.6f);

    const juce::Rectangle<float> area (x, y, width, height);
    const float diameter = 0.65f * width;
    g.setColour (dot);
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (area.getCentre()));

    if (isEnabled)
    {
        // The glow lies over the dot and fades outwards. For a 10.8 pixel box its gradient radius
        // is about 8.7 but the ellipse ends at 5.4, so it stops before reaching zero alpha. Full
        // brightness matters for darker tick colours; coral already has it.
        const auto bright = dot.withBrightness (1.0f);
        g.setGradientFill (juce::ColourGradient (bright.withAlpha ((juce::uint8) 0xb2), area.getCentre(),
                                                 bright.withAlpha ((juce::uint8) 0), { x + 3.0f, y - 3.0f }, true));
        g.fillEllipse (area);
    }
}

//==============================================================================
void FXLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Both points have x 0, so the gradient runs straight down and ends at the bottom of the menu.
    g.setGradientFill (juce::ColourGradient (fx::theme::backgroundLight, 0.0f, 0.0f,
                                             fx::theme::background, 0.0f, (float) height, false));
    g.fillAll();
    g.setColour (fx::theme::outline);
    g.drawRect (0, 0, width, height, 1);
}

void FXLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The base class would paint a highlighted item in the highlighted text colour; an item with
    // its own colour (a modulation source, the current choice) keeps it on the highlight.
    if (textColour != nullptr && isActive && isHighlighted && ! isSeparator)
    {
        // The highlight is filled first, then the base class is told the item is not highlighted,
        // so it draws the text in the given colour over this fill. Passing the real flag would
        // bring back the highlighted text colour.
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (area.reduced (1));
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, false, isTicked, hasSubMenu,
                                           text, shortcutKeyText, icon, textColour);
        return;
    }
    // Separators, inactive items, items without their own colour and items not highlighted take
    // the standard path with their flags unchanged.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                       text, shortcutKeyText, icon, textColour);
}

juce::Font FXLookAndFeel::getPopupMenuFont()
{
    return fx::uiFont (14.0f, 1.0f);
}

//==============================================================================
void FXLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));

    // The gradient still holds the position of whatever was drawn last, so both points are set
    // again.
    backgroundGradient.point1 = { (float) width / 2.0f, 0.0f };
    backgroundGradient.point2 = { (float) width / 2.0f, (float) height };
    g.setGradientFill (backgroundGradient);
    g.fillRoundedRectangle (body, 5.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (body, 5.0f, 1.0f);

    // The arrow sits at a fixed distance from the right edge, not in the button rectangle JUCE
    // passes in: at width 100 it is centred on 86 and spans 82 to 90. positionComboBoxText also
    // uses fixed offsets, so a move of the arrow needs a look at both.
    const float c = (float) width - 14.0f;
    const float middle = (float) height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (c - 4.0f, middle - 2.0f, c + 4.0f, middle - 2.0f, c, middle + 3.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font FXLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return fx::uiFont (hasProperty (box, "fxSmall") ? 11.0f : 12.0f, 1.0f);
}

void FXLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label starts at 6 and ends 16 pixels before the right edge, leaving that side to the
    // arrow.
    label.setBounds (6, 1, box.getWidth() - 22, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
}

juce::Font FXLookAndFeel::getLabelFont (juce::Label& label)
{
    // Without the property a label gets the 11 pixel font whatever its own setFont was given.
    return hasProperty (label, "fxOwnFont") ? label.getFont() : fx::uiFont (11.0f, 1.0f);
}

//==============================================================================
void FXLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                      juce::Slider& slider)
{
    // The layers go on from back to front: body, track, value arc or modulation window, range
    // arcs, pointer, cap. The 3 pixel margin leaves room for the modulation window, whose wider
    // stroke reaches one pixel beyond the radius.
    const juce::Rectangle<float> box ((float) (x + 3), (float) (y + 3),
                                      (float) juce::jmax (width - 6, 0), (float) juce::jmax (height - 6, 0));
    const float radius = juce::jmin (box.getWidth(), box.getHeight()) / 2.0f;
    if (radius <= 0.0f)
        return;   // a knob of 6 x 6 pixels or less has no size left to draw in

    const auto centre = box.getCentre();
    const float track = trackShare * radius;
    // A stroke is centred on its path, so the arc moves in by half a track to put its outer edge
    // on the radius. Radius 43 gives a track of 6.5 and an arc radius of 39.75.
    const float arcRadius = radius - track / 2.0f;

    // A slider that does not also derive from KnobModulation gives null here and is drawn as a
    // plain knob.
    const auto* modulation = dynamic_cast<const fx::KnobModulation*> (&slider);
    const bool modulated = modulation != nullptr && modulation->active;

    Rotary rotary { centre, rotaryStartAngle, rotaryEndAngle, 0.0f, 0.0f };
    // While modulated the pointer follows the live value instead of the slider position. With the
    // angles of FXKnob, 216 to 504 degrees, a proportion of 0.5 gives 360, straight up.
    const float pointerAngle = rotary.angleOf (modulated ? modulation->liveValue : sliderPosProportional);
    const float pointerLength = arcRadius - 0.3f * track;
    // Angles start at 12 o'clock and y grows downwards, hence sine for x and minus cosine for y.
    const juce::Point<float> direction (std::sin (pointerAngle), -std::cos (pointerAngle));
    const auto tip = centre + direction * pointerLength;
    const float d = centre.getDistanceFrom (tip);

    // The body image is a square of 2.5 pointer lengths around the centre: 37.8 gives 94 after the
    // cut to whole pixels. A side of 0 is not drawn.
    const int side = (int) (2.5f * d);
    if (side > 0)
        g.drawImage (knobBody, (int) (centre.x - 1.25f * d), (int) (centre.y - 1.25f * d), side, side,
                     0, 0, knobBody.getWidth(), knobBody.getHeight());

    g.setColour (fx::theme::outline);
    g.strokePath (arcPath (centre, arcRadius, rotaryStartAngle, rotaryEndAngle), stroke (track, juce::PathStrokeType::rounded));

    // A disabled knob shows the bare track and its pointer. A modulated one gets the window below
    // instead.
    if (slider.isEnabled() && ! modulated)
    {
        const bool bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
        // A bipolar arc grows from the middle angle: between 216 and 504 degrees that is 360, so a
        // value of 0.25 fills from 288 to 360.
        const float reference = bipolar ? (rotaryStartAngle + rotaryEndAngle) / 2.0f : rotaryStartAngle;
        const float value = rotary.angleOf (sliderPosProportional);
        g.setGradientFill (juce::ColourGradient (fx::theme::teal, box.getBottomLeft(), fx::theme::aqua, box.getTopRight(), true));
        g.strokePath (arcPath (centre, arcRadius, reference, value), stroke (track - 1.0f, juce::PathStrokeType::square));
    }

    if (modulated)
    {
        const float low = rotary.angleOf (modulation->windowLow);
        const auto window = arcPath (centre, arcRadius, low, rotary.angleOf (modulation->windowHigh));
        // The black stroke is 3 pixels narrower than the coral one under it, which leaves a rim of
        // 1.5 pixels on each side. Swapping the two would hide the black.
        g.setColour (fx::theme::coral.darker (0.4f));
        g.strokePath (window, stroke (track + 2.0f, juce::PathStrokeType::rounded));
        g.setColour (fx::theme::black);
        g.strokePath (window, stroke (track - 1.0f, juce::PathStrokeType::rounded));

        // The fill starts at the low end of the window, not at the slider position, and covers the
        // black up to the live value.
        g.setColour (fx::theme::coral);
        g.strokePath (arcPath (centre, arcRadius, low, rotary.angleOf (modulation->liveValue)),
                      stroke (track, juce::PathStrokeType::rounded));

        if (modulation->startRangeShown || modulation->endRangeShown)
        {
            // Both radii must be set before drawRangeArc. With arc radius 39.75 and track 6.5 the
            // marker tip is at 34.5, two pixels inside the track, and the range arc at 31.
            rotary.markerRadius = arcRadius - track / 2.0f - 2.0f;
            rotary.rangeRadius = rotary.markerRadius - 3.5f;
            if (modulation->startRangeShown)
                drawRangeArc (g, rotary, modulation->startRangeFrom, modulation->startRangeTo);
            if (modulation->endRangeShown)
                drawRangeArc (g, rotary, modulation->endRangeFrom, modulation->endRangeTo);
        }
    }

    // The pointer starts 3 track widths out from the centre (at the tip when it is shorter) and
    // ends a pixel beyond the tip.
    const auto start = juce::approximatelyEqual (d, 0.0f) ? centre : centre + (tip - centre) * (juce::jmin (d, 3.0f * track) / d);
    g.setColour (fx::theme::pointer);
    // The direction has length 1, so adding it extends the line by exactly one pixel.
    g.drawLine ({ start, tip + direction }, track);

    // This is a diameter: a pointer length of 37.8 gives 39.7, so the cap's edge at 19.8 just
    // passes the pointer's inner end at 19.5.
    const float cap = 1.05f * d;
    const auto capArea = juce::Rectangle<float> (cap, cap).withCentre (centre);
    g.setColour (fx::theme::outline);
    // The colour is translucent, so the inner half of the ring, which lies over the fill, comes
    // out stronger than the outer half.
    g.fillEllipse (capArea);
    g.drawEllipse (capArea, track);
}

void FXLookAndFeel::drawRangeArc (juce::Graphics& g, const Rotary& rotary, float from, float to)
{
    // The arc is see-through and the marker opaque, so the end of the range stands out.
    g.setColour (fx::theme::range.withAlpha ((juce::uint8) 0x8c));
    g.strokePath (arcPath (rotary.centre, rotary.rangeRadius, rotary.angleOf (from), rotary.angleOf (to)),
                  stroke (1.2f, juce::PathStrokeType::rounded));

    juce::Path marker;
    const float m = rotary.markerRadius;
    // The marker is built around the origin pointing to 12 o'clock, with its tip at the marker
    // radius.
    marker.addTriangle (0.0f, -m, -2.5f, -(m - 4.5f), 2.5f, -(m - 4.5f));
    g.setColour (fx::theme::range);
    // Rotation has to come before the move to the centre, since it turns about the origin. The
    // marker sits at the end value even when that is the lower one.
    g.fillPath (marker, juce::AffineTransform::rotation (rotary.angleOf (to)).translated (rotary.centre));
}
