/*
 * Supplies the shared typeface, the modulation source colours and the small drawing routines used
 * across the editor. Fonts are built by uiFont on the one typeface that uiTypeface loads from
 * embedded data. The drawing helpers keep no state and derive their sizes from the area or height
 * they are given. Badge drawing takes its width from badgeWidth, so a caller that reserves space
 * with that function gets the size that is painted.
 */
#include "editor/FXTheme.h"

#include "BinaryData.h"
#include "processor/VelmoraFXProcessor.h"

#include <array>

namespace fx
{
    juce::Typeface::Ptr uiTypeface()
    {
        // A function-local static is built on the first call, and the language makes other threads
        // wait until it is ready.
        static const juce::Typeface::Ptr typeface =
            juce::Typeface::createSystemTypefaceFor (BinaryData::verelaRound_ttf,
                                                     (size_t) BinaryData::verelaRound_ttfSize);
        return typeface;
    }

    juce::Font uiFont (float height, float horizontalScale)
    {
        return juce::Font (uiTypeface()).withHeight (height).withHorizontalScale (horizontalScale);
    }

    juce::Colour sourceColour (int sourceId)
    {
        // The position in the table is the source id. A new source needs the array size and the
        // upper limit of 11 below changed together.
        static const std::array<juce::Colour, 12> colours {
            juce::Colour (0xfffafafa),   // NONE
            juce::Colour (0xffe6194b),   // LFO1
            juce::Colour (0xffffe119),   // LFO2
            juce::Colour (0xff3cb44b),   // LFO3
            juce::Colour (0xff4363d8),   // LFO4
            juce::Colour (0xfff032e6),   // ENV1
            juce::Colour (0xffbfef45),   // ENV2
            juce::Colour (0xffaaffc3),   // ENV3
            juce::Colour (0xfff58231),   // ENV4
            juce::Colour (0xff79b68b),   // INPUT VOL
            juce::Colour (0xff42d4f4),   // INPUT PITCH
            juce::Colour (0xfffabed4),   // MACRO
        };
        // Id -1 gives the first entry and 15 the last.
        return colours[(size_t) juce::jlimit (0, 11, sourceId)];
    }

    void drawLearnBrackets (juce::Graphics& g, juce::Rectangle<float> area)
    {
        const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        // The arm length comes from the width alone and serves both directions: a width of 60
        // gives arms of 10 and a thickness of 3. The thickness stays at 2 below a width of 40 and
        // at 4 above 80.
        const float arm = w / 6.0f;
        const float thickness = juce::jlimit (2.0f, 4.0f, w / 20.0f);

        g.setColour (theme::learn);
        // The signs dx and dy point from the corner into the area.
        const auto corner = [&] (float cx, float cy, float dx, float dy)
        {
            g.drawLine (cx, cy, cx + dx * arm, cy, thickness);
            g.drawLine (cx, cy, cx, cy + dy * arm, thickness);
        };
        corner (x, y, 1.0f, 1.0f);
        corner (x + w, y, -1.0f, 1.0f);
        corner (x, y + h, 1.0f, -1.0f);
        corner (x + w, y + h, -1.0f, -1.0f);
    }

    float badgeWidth (const juce::String& text, float height)
    {
        // Must stay the same font as in drawBadge, or the measured width no longer fits the
        // painted text.
        const auto font = uiFont (0.85f * height, 1.0f);
        const float textWidth = std::ceil (font.getStringWidthFloat (text));
        // At height 14 a text 6 pixels wide needs 11.6 and gets the minimum of 21, while one of 18
        // gets 23.6.
        return juce::jmax (textWidth + 0.4f * height, 1.5f * height);
    }

    void drawBadge (juce::Graphics& g, juce::Point<float> centre, const juce::String& text, float height)
    {
        const auto font = uiFont (0.85f * height, 1.0f);
        const float width = badgeWidth (text, height);
        const juce::Rectangle<float> badge (centre.x - width / 2.0f, centre.y - height / 2.0f, width, height);

        g.setGradientFill (juce::ColourGradient (theme::learn, badge.getX(), badge.getCentreY(),
                                                 theme::learn.withAlpha ((juce::uint8) 0xde),
                                                 badge.getRight(), badge.getCentreY(), false));
        g.fillRoundedRectangle (badge, 0.3f * height);

        g.setColour (juce::Colour (0xff220633));
        g.setFont (font);
        // The minimum scale of 1.0 keeps the text from being squeezed; badgeWidth has already made
        // room for it.
        g.drawFittedText (text, badge.toNearestInt(), juce::Justification::centred, 1, 1.0f);
    }

    void drawPanel (juce::Graphics& g, juce::Rectangle<float> area)
    {
        g.setColour (theme::black.withAlpha ((juce::uint8) 0x33));
        g.fillRoundedRectangle (area, 8.0f);

        // The half-pixel inset puts the one-pixel outline on whole pixels when the area does, and
        // the clamps keep a tiny area from going negative.
        const juce::Rectangle<float> edge (area.getX() + 0.5f, area.getY() + 0.5f,
                                           juce::jmax (area.getWidth() - 1.0f, 0.0f),
                                           juce::jmax (area.getHeight() - 1.0f, 0.0f));
        // withAlpha replaces the outline's own alpha of 0x66 and does not multiply it.
        g.setColour (theme::outline.withAlpha ((juce::uint8) 0x73));
        g.drawRoundedRectangle (edge, 8.0f, 1.0f);
    }

    void drawSectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text,
                            juce::Colour markerColour)
    {
        g.setColour (markerColour);
        // The 8 pixel marker is centred on the height: an area 20 high puts it at 6 to 14. The
        // text starts at 14, which leaves a gap of 6.
        g.fillRoundedRectangle ((float) area.getX(), (float) (area.getY() + area.getHeight() / 2 - 4), 8.0f, 8.0f, 2.0f);

        g.setColour (theme::title);
        g.setFont (uiFont (13.0f, 1.2f));
        g.drawText (text, juce::Rectangle<int> (area.getX() + 14, area.getY(), juce::jmax (area.getWidth() - 14, 0), area.getHeight()),
                    juce::Justification::centredLeft, false);
    }

    LayerDisplayRing* layerForPorthole (VelmoraFXProcessor& processor, int layer)
    {
        // The pointer is never null and the caller does not own it; it is valid only as long as
        // the processor's layer. Layer -1 gives layer 0, and 7 gives layer 3.
        return &processor.getFreezeEngine().getLayer (juce::jlimit (0, 3, layer)).displayRing;
    }
}

juce::String envParamId (int envIndex, const char* suffix)
{
    // The index counts from 0 and is not clamped, so the caller must pass one whose parameter
    // exists.
    return "env" + juce::String (envIndex + 1) + suffix;
}

void fx::styleNameEditor (juce::TextEditor& editor, float fontHeight)
{
    // setFont applies to text added later, so the second call is needed to restyle text already in
    // the field.
    editor.setFont (uiFont (fontHeight, 1.0f));
    editor.applyFontToAllText (uiFont (fontHeight, 1.0f));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    editor.setColour (juce::TextEditor::textColourId, theme::text);
    editor.setColour (juce::TextEditor::outlineColourId, theme::outline);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, theme::coral);
    // The caret is a child component that finds its colour through the editor, so the caret's
    // colour id is set here.
    editor.setColour (juce::CaretComponent::caretColourId, theme::coral);
    editor.setColour (juce::TextEditor::highlightColourId, theme::coral.withAlpha ((juce::uint8) 0x59));
}
