/*
 * Paints the window background in layers: gradient, light beams, then bottom haze. Layout stores
 * the size and beam shapes that paint reads, so it has to run first and again after each resize.
 */
#include "editor/EditorBackdrop.h"
#include "editor/FXTheme.h"

void EditorBackdrop::layout (int width, int height)
{
    bounds = { 0, 0, width, height };
    const auto w = (float) width, h = (float) height;

    // Centre and width of each beam as fractions of the width; each narrows to 70 % at the top
    // and leans right by 0.12 of the height.
    constexpr float centres[] { 0.18f, 0.52f, 0.80f };
    constexpr float widths[] { 0.10f, 0.14f, 0.08f };
    constexpr float lean = 0.12f, topNarrowing = 0.35f;
    for (size_t i = 0; i < beams.size(); ++i)
    {
        const float c = centres[i] * w, b = widths[i] * w;
        auto& beam = beams[i];
        // The paths are reused, so old outlines must go before new ones are added.
        beam.clear();
        // At 1160 x 512 the first beam spans 168.2 to 249.4 at the top and 154.2 to 386.2 at the
        // bottom.
        beam.startNewSubPath (c - topNarrowing * b, 0.0f);
        beam.lineTo (c + topNarrowing * b, 0.0f);
        beam.lineTo (c + b + lean * h, h);
        beam.lineTo (c - b + lean * h, h);
        beam.closeSubPath();
    }
}

void EditorBackdrop::paint (juce::Graphics& g) const
{
    const auto w = (float) bounds.getWidth(), h = (float) bounds.getHeight();

    // Radial: centred on the top edge, with the height as its radius.
    g.setGradientFill (juce::ColourGradient (fx::theme::backgroundLight, w * 0.5f, 0.0f,
                                             fx::theme::background, w * 0.5f, h, true));
    g.fillRect (bounds);

    // One gradient serves all beams, fading from about 7 % opacity to nothing at 85 % height.
    g.setGradientFill (juce::ColourGradient (fx::theme::paleMint.withAlpha ((juce::uint8) 0x12), 0.0f, 0.0f,
                                             fx::theme::paleMint.withAlpha ((juce::uint8) 0), 0.0f, 0.85f * h, false));
    for (const auto& beam : beams)
        g.fillPath (beam);

    g.setGradientFill (juce::ColourGradient (fx::theme::black.withAlpha ((juce::uint8) 0), 0.0f, 0.82f * h,
                                             fx::theme::black.withAlpha ((juce::uint8) 0x47), 0.0f, h, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.82f * h, w, 0.18f * h));
}
