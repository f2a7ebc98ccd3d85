/*
 * Paints the letters A and B over the look-and-feel's button background, bright for the side that
 * showingB names and dim for the other. The flag is a plain member, so changing it needs a repaint
 * to become visible.
 */
#include "editor/pages/ABButton.h"
#include "editor/FXTheme.h"

namespace fxpresets
{
ABButton::ABButton() : MenuButton ("A/B") {}

ABButton::~ABButton() = default;

void ABButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    const int w = getWidth(), h = getHeight();
    const auto lit = highlighted || down ? fx::theme::mint.brighter (0.2f) : fx::theme::mint;
    // withAlpha replaces the alpha, so the theme colour's own alpha is multiplied in to dim it
    // relatively.
    const auto unlit = fx::theme::glow.withAlpha ((juce::uint8) juce::roundToInt (fx::theme::glow.getAlpha() * 0.45f));

    g.setFont (fx::uiFont (10.5f, 1.05f));
    g.setColour (showingB ? unlit : lit);
    g.drawText ("A", juce::Rectangle<int> (2, 0, juce::jmax (0, w / 2 - 2), h), juce::Justification::centred, false);
    g.setColour (showingB ? lit : unlit);
    g.drawText ("B", juce::Rectangle<int> (w / 2, 0, juce::jmax (0, (w - w / 2) - 2), h), juce::Justification::centred, false);
}
} // namespace fxpresets
