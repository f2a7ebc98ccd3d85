/*
 * Draws the button as a snowflake icon over the look and feel's usual button background, computing
 * the flake from the button's size on each paint so that it scales with its bounds.
 */
#include "editor/pages/LibraryButton.h"
#include "editor/FXTheme.h"

namespace fxfreezes
{
LibraryButton::LibraryButton() : juce::TextButton ("SAVED FREEZES")
{
    setName ("SAVED FREEZES");
}

LibraryButton::~LibraryButton() = default;

void LibraryButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, juce::Colours::transparentBlack, highlighted, down);

    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Point<float> centre (w * 0.5f, h * 0.5f);
    const float arm = 0.31f * juce::jmin (w, h);
    constexpr float branchAt = 0.55f, branchLength = 0.36f, branchAngle = 0.8f;

    // Six arms, one straight down and one straight up (y grows downwards), each with two branches.
    juce::Path flake;
    for (int i = 0; i < 6; ++i)
    {
        // Steps of a third of pi, or 60 degrees, starting at half of pi: arm 0 points down and arm
        // 3 up.
        const float angle = ((float) i / 3.0f + 0.5f) * juce::MathConstants<float>::pi;
        const juce::Point<float> direction (std::cos (angle), std::sin (angle));
        flake.startNewSubPath (centre);
        flake.lineTo (centre + direction * arm);
        // In a button 20 pixels square the arm is 6.2 long, the branches leave it 3.4 from the
        // centre and are 2.2 long.
        const auto fork = centre + direction * (branchAt * arm);
        for (const float side : { -branchAngle, branchAngle })
        {
            const float a = angle + side;
            flake.startNewSubPath (fork);
            flake.lineTo (fork + juce::Point<float> (std::cos (a), std::sin (a)) * (branchLength * arm));
        }
    }

    auto colour = highlighted ? fx::theme::mint : fx::theme::glow;
    // Halves the colour's own alpha, so a disabled icon looks faded whichever colour was picked
    // above.
    if (! isEnabled())
        colour = colour.withAlpha ((juce::uint8) juce::roundToInt (colour.getAlpha() * 0.5f));
    g.setColour (colour);
    g.strokePath (flake, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace fxfreezes
