/*
 * Draws a toggle button whose icon, centred on the look and feel's button background, changes
 * shape with the toggle state.
 */
#include "editor/CompactButton.h"

#include "editor/FXTheme.h"

CompactButton::CompactButton()
    : juce::ToggleButton ("COMPACT")
{
    setName ("COMPACT");
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void CompactButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    auto icon = highlighted ? fx::theme::mint : fx::theme::glow;
    // A disabled button halves the icon's alpha: 255 becomes 128.
    if (! isEnabled())
        icon = icon.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (icon.getAlpha() * 0.5f)));
    g.setColour (icon);

    const float cx = (float) getWidth() / 2.0f;
    const float cy = (float) getHeight() / 2.0f - 0.5f;
    if (getToggleState())
    {
        g.fillRoundedRectangle (cx - 2.5f, cy - 4.5f, 5.0f, 9.0f, 1.2f);   // the compact column
    }
    else
    {
        g.drawRoundedRectangle (cx - 6.5f, cy - 4.5f, 13.0f, 9.0f, 1.5f, 1.1f);   // the full window ...
        // Fills the left 5 of the outline's 13 px, at the same height, so the column reads as part
        // of the window.
        g.fillRoundedRectangle (cx - 6.5f, cy - 4.5f, 5.0f, 9.0f, 1.2f);          // ... with the column marked
    }
}
