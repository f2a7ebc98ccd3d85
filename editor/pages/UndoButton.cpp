/*
 * Paints a curved arrow over the look-and-feel's button background and dims it by the historyEmpty
 * flag, which is read while painting, so a change shows at the next repaint.
 */
#include "editor/pages/UndoButton.h"
#include "editor/FXTheme.h"

namespace fxpresets
{
UndoButton::UndoButton() : MenuButton ("UNDO") {}

UndoButton::~UndoButton() = default;

void UndoButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    const float cx = (float) getWidth() * 0.5f + 1.0f, cy = (float) getHeight() * 0.5f + 1.0f;
    juce::Path glyph;
    // Angles run clockwise from the top, so the arc starts at the left, where the arrowhead is
    // drawn, and passes over the top.
    glyph.addCentredArc (cx, cy, 4.5f, 4.5f, 0.0f, -juce::MathConstants<float>::halfPi,
                         0.8f * juce::MathConstants<float>::pi, true);
    glyph.startNewSubPath (cx - 7.5f, cy - 2.0f);
    glyph.lineTo (cx - 4.5f, cy + 1.2f);
    glyph.lineTo (cx - 1.5f, cy - 2.0f);

    auto colour = highlighted || down ? fx::theme::mint : fx::theme::glow;
    if (historyEmpty)
        colour = colour.withAlpha ((juce::uint8) juce::roundToInt (colour.getAlpha() * 0.35f));
    g.setColour (colour);
    g.strokePath (glyph, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}
} // namespace fxpresets
