/*
 * Draws the lamp as a solid disc with a larger glow over it that fades outward; both sizes come
 * from one inset, which shrinks under the mouse so that the lamp grows.
 */
#include "editor/ModLamp.h"

#include "editor/FXTheme.h"

ModLamp::ModLamp()
    : colour (fx::theme::coral)
{
}

void ModLamp::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // At 20 px wide the inset is 4 px, or 2.4 px under the mouse, giving discs of 12 and 15.2 px.
    const float f = (isMouseOverOrDragging() ? 0.12f : 0.2f) * w;

    g.setColour (colour);
    g.fillEllipse (f, f, juce::jmax (w - 2.0f * f, 0.0f), juce::jmax (h - 2.0f * f, 0.0f));

    g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0xb2), w * 0.5f, h * 0.5f,
                                             colour.withAlpha ((juce::uint8) 0x03), w, h, true));
    g.fillEllipse (f * 0.5f, f * 0.5f, juce::jmax (w - f, 0.0f), juce::jmax (h - f, 0.0f));
}
