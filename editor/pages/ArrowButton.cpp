/*
 * Draws two chevrons over the look-and-feel's button background, pointing the way the sign of the
 * constructor argument says; zero counts as forward. The colour follows hover, press and the
 * enabled state.
 */
#include "editor/pages/ArrowButton.h"
#include "editor/FXTheme.h"

namespace fxpresets
{
ArrowButton::ArrowButton (int d) : juce::TextButton (d < 0 ? "<<" : ">>"), direction (d < 0 ? -1 : 1) {}

ArrowButton::~ArrowButton() = default;

void ArrowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    const float cx = (float) getWidth() * 0.5f, cy = (float) getHeight() * 0.5f;
    // The signed width mirrors the shape. With direction 1 and a centre at 15, the chevrons run
    // from 10.75 to 14.25 and from 15.75 to 19.25.
    const float s = (float) direction * 3.5f;
    juce::Path chevrons;
    for (const float k : { -1.0f, 1.0f })
    {
        const float x0 = cx + k * 2.5f - s * 0.5f;
        chevrons.startNewSubPath (x0, cy - 3.5f);
        chevrons.lineTo (x0 + s, cy);
        chevrons.lineTo (x0, cy + 3.5f);
    }

    auto colour = highlighted || down ? fx::theme::mint : fx::theme::glow;
    if (! isEnabled())
        colour = colour.withAlpha ((juce::uint8) juce::roundToInt (colour.getAlpha() * 0.5f));
    g.setColour (colour);
    g.strokePath (chevrons, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}
} // namespace fxpresets
