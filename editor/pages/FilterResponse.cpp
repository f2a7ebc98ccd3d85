/*
 * Draws the computed response of a cut filter over a logarithmic 20 Hz to 20 kHz axis, with a
 * grid, cut markers and a caption. For each pixel column paint() works out a frequency, asks
 * levelAt() for its level and places it with yForLevel(); grid lines and markers go from frequency
 * to pixel through xForFrequency() instead. The public fields are read at paint time and nothing
 * here repaints when they change, so whoever sets them must also call repaint().
 */
#include "editor/pages/FilterResponse.h"

#include "editor/FXTheme.h"

namespace fxpanels
{
juce::String frequencyText (float hz)
{
    if (hz < 1000.0f)
        return juce::String (juce::roundToInt (hz)) + " Hz";
    return juce::String (hz / 1000.0f, hz >= 10000.0f ? 1 : 2) + " kHz";
}

FilterResponse::FilterResponse()
{
    // Clicks pass through to whatever lies behind the display.
    setInterceptsMouseClicks (false, false);
}

FilterResponse::~FilterResponse() = default;

double FilterResponse::levelAt (double frequency) const noexcept
{
    // The settings are ignored while inactive, so the curve is a flat 0 dB line even with cut
    // frequencies set.
    return isActive() ? settings.responseDb (frequency, sampleRate) : 0.0;
}

juce::String FilterResponse::getCaption() const
{
    // Tested before isActive(), which is false for type 0 as well; the other way round this case
    // would read OFF.
    if (settings.type == 0)
        return "FULL RANGE";
    if (! isActive())
        return "OFF";
    juce::String text;
    // Type 1 names the low cut, 2 the high cut and 3 both: 120, 8000 and a Q of 0.71 give "120 Hz
    // - 8.00 kHz  Q 0.71".
    if (settings.type == 1 || settings.type == 3)
        text << frequencyText (settings.lowCutHz);
    if (settings.type == 3)
        text << " - ";
    if (settings.type == 2 || settings.type == 3)
        text << frequencyText (settings.highCutHz);
    return text + "  Q " + juce::String (settings.q, 2);
}

float FilterResponse::xForFrequency (double frequency) const noexcept
{
    // 20 Hz to 20 kHz is a factor of 1000, hence log (1000): 20 gives 0, about 632 Hz half the
    // width and 20000 the full width. The frequency must be above 0.
    return (float) (std::log (frequency / 20.0) / std::log (1000.0) * getWidth());
}

float FilterResponse::yForLevel (double decibels) const noexcept
{
    const double level = juce::jlimit (-48.0, 24.0, decibels);
    // +24 dB lands at y = 2 and -48 dB at height - 16, which keeps the frequency labels clear
    // below. With a height of 90, 0 dB is at 2 + 72 / 3 = 26.
    return (float) (2.0 - (getHeight() - 18) * (level - 24.0) / 72.0);
}

void FilterResponse::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;
    const auto fw = (float) w, fh = (float) h;
    const bool active = isActive();

    juce::Path frame;
    frame.addRoundedRectangle (0.0f, 0.0f, fw, fh, 6.0f);
    g.setColour (fx::theme::black.withAlpha ((juce::uint8) 0x4c));
    g.fillPath (frame);

    {
        // Grid, fill and badge are cut at the rounded corners; the clip ends with this block, so
        // the outline is drawn whole.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (frame);

        // Frequency grid.
        g.setFont (fx::uiFont (9.0f, 1.0f));
        const std::pair<double, const char*> lines[] { { 100.0, "100" }, { 1000.0, "1k" }, { 10000.0, "10k" } };
        for (const auto& [frequency, label] : lines)
        {
            const int x = (int) xForFrequency (frequency);
            g.setColour (fx::theme::pointer.withAlpha ((juce::uint8) 0x1a));
            g.fillRect (x, 0, 1, h - 1);
            g.setColour (fx::theme::label.withAlpha ((juce::uint8) 0xb2));
            g.drawText (label, x - 18, h - 13, 36, 10, juce::Justification::centred, true);
        }

        // Level grid.
        g.setColour (fx::theme::pointer.withAlpha ((juce::uint8) 0x14));
        for (const double level : { 12.0, -12.0, -24.0, -36.0 })
            g.fillRect (0, (int) yForLevel (level), w, 1);
        const int y0 = (int) yForLevel (0.0);
        g.setColour (fx::theme::pointer.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (0, y0, w, 1);
        g.setColour (fx::theme::label.withAlpha ((juce::uint8) 0x8c));
        g.drawText ("0 dB", 4, y0 - 11, 30, 10, juce::Justification::centredLeft, true);

        // The curve, one point per pixel column.
        const int n = juce::jmax (w, 2);
        juce::Path curve;
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) i / (n - 1);
            const float x = (float) t * fw;
            // The inverse of xForFrequency(): t = 0.5 asks for about 632 Hz.
            const float y = yForLevel (levelAt (20.0 * std::pow (1000.0, t)));
            if (i == 0)
                curve.startNewSubPath (x, y);
            else
                curve.lineTo (x, y);
        }

        // Only the copy is closed along the bottom edge; the open curve is stroked later without
        // lines down the sides.
        auto fill = curve;
        fill.lineTo (fw, fh);
        fill.lineTo (0.0f, fh);
        fill.closeSubPath();
        auto bottom = fx::theme::teal.withAlpha ((juce::uint8) 0x1a);
        auto top = fx::theme::aqua.withAlpha ((juce::uint8) 0x52);
        if (! active)
        {
            bottom = bottom.withSaturation (0.0f);
            top = top.withSaturation (0.0f).withAlpha ((juce::uint8) 0x29);
        }
        g.setGradientFill (juce::ColourGradient (bottom, 0.0f, fh, top, 0.0f, 0.0f, false));
        g.fillPath (fill);

        g.setColour (active ? fx::theme::aqua : fx::theme::glow.withSaturation (0.0f).withAlpha ((juce::uint8) 0x80));
        g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        // drawCutMarker() bypasses levelAt(), so for an inactive filter its dots could lie off the
        // flat line.
        if (active)
        {
            if (settings.type == 1 || settings.type == 3)
                drawCutMarker (g, settings.lowCutHz);
            if (settings.type == 2 || settings.type == 3)
                drawCutMarker (g, settings.highCutHz);
        }

        // Caption badge.
        const auto caption = getCaption();
        const auto font = fx::uiFont (10.0f, 1.0f);
        // 4 px of padding on each side of the text, but at most the display less a 4 px margin on
        // both sides; a longer caption gets an ellipsis.
        const int bw = juce::jmin ((int) std::ceil (font.getStringWidthFloat (caption)) + 8, w - 8);
        const juce::Rectangle<int> badge (w - bw - 4, 4, bw, 13);
        g.setColour (fx::theme::black.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (badge.toFloat(), 3.0f);
        g.setFont (font);
        g.setColour (active ? fx::theme::text : fx::theme::label);
        g.drawText (caption, badge, juce::Justification::centred, true);
    }

    g.setColour (fx::theme::outline);
    // Half a pixel in, so that the 1 px stroke fills whole pixels.
    g.drawRoundedRectangle (0.5f, 0.5f, fw - 1.0f, fh - 1.0f, 6.0f, 1.0f);
}

void FilterResponse::drawCutMarker (juce::Graphics& g, float frequency)
{
    const float x = xForFrequency (frequency);
    const float y = yForLevel (settings.responseDb (frequency, sampleRate));
    g.setColour (fx::theme::pointer.withAlpha ((juce::uint8) 0x40));
    g.fillRect ((int) x, 0, 1, getHeight());
    g.setColour (fx::theme::coral.withAlpha ((juce::uint8) 0x40));
    g.fillEllipse (x - 6.0f, y - 6.0f, 12.0f, 12.0f);
    g.setColour (fx::theme::coral);
    g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
}
} // namespace fxpanels
