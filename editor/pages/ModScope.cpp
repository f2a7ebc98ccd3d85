/*
 * Holds a copy of one source's recorded values, turns it into a path in pixels and draws it.
 * refresh() passes two checks, first the engine's record position and then the values themselves,
 * before it rebuilds the path and asks for a repaint. resized() rebuilds from the values already
 * held, because the path depends on the component's size. paint() reads no engine data, only the
 * stored path and newest point.
 */
#include "editor/pages/ModScope.h"

#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"

#include <algorithm>

namespace fxpanels
{
namespace
{
    constexpr float cornerSize = 5.0f;
    constexpr float insetX = 4.0f;
    constexpr float insetTop = 5.0f;
    constexpr float traceWidth = 1.5f;
    constexpr float dotSize = 6.0f;
    constexpr int traceMargin = 4;   // the dot's radius and the stroke's anti-aliased edge
}

// copyScope() is given a bare pointer without a length, so the array must match the engine's scope
// length.
static_assert (ModScope::numValues == ModulationEngine::scopeLength);

ModScope::ModScope()
{
    setInterceptsMouseClicks (false, false);
}

ModScope::~ModScope() = default;

void ModScope::resized()
{
    rebuildTrace();
}

void ModScope::refresh()
{
    if (engine == nullptr)
        return;

    const uint64_t position = engine->scopePosition (sourceId);
    // everRefreshed lets the first call through even if the engine's position equals the initial
    // 0.
    if (everRefreshed && position == shownPosition)
        return;
    shownPosition = position;
    everRefreshed = true;

    std::array<float, numValues> fresh;
    engine->copyScope (sourceId, fresh.data());
    if (fresh == values)
        return;   // a held source records the same values: nothing on screen moves

    values = fresh;
    // Taken before the rebuild replaces the path; otherwise the old line would stay on screen
    // wherever the new one does not pass.
    const auto before = traceArea();
    rebuildTrace();
    repaint (before.getUnion (traceArea()));
}

juce::Rectangle<int> ModScope::traceArea() const
{
    if (trace.isEmpty())
        return {};
    return trace.getBounds().getSmallestIntegerContainer().expanded (traceMargin).getIntersection (getLocalBounds());
}

void ModScope::rebuildTrace()
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float iw = juce::jmax (w - 2.0f * insetX, 0.0f);
    const float ih = juce::jmax (h - 2.0f * insetTop, 0.0f);

    trace.clear();
    for (int i = 0; i < numValues; ++i)
    {
        const float x = insetX + (float) i * iw / (float) (numValues - 1);
        // Flipped because y grows downwards: at a height of 50, ih is 40, so 0 lands at 45, 0.25
        // at 35 and 1 at 5.
        const float y = insetTop + ih - ih * juce::jlimit (0.0f, 1.0f, values[(size_t) i]);
        if (i == 0)
            trace.startNewSubPath (x, y);
        else
            trace.lineTo (x, y);
        lastPoint = { x, y };
    }
}

void ModScope::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.setColour (fx::theme::black.withAlpha ((juce::uint8) 0x59));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerSize);
    g.setColour (fx::theme::outline.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), cornerSize, 1.0f);

    const float iw = juce::jmax (w - 2.0f * insetX, 0.0f);
    const float ih = juce::jmax (h - 2.0f * insetTop, 0.0f);
    if (iw > 0.0f)
    {
        g.setColour (fx::theme::outline.withAlpha ((juce::uint8) 0x40));
        g.fillRect (juce::Rectangle<float> (insetX, (float) juce::roundToInt (insetTop + ih / 2.0f), iw, 1.0f));
    }

    const auto colour = fx::sourceColour (sourceId).withAlpha ((juce::uint8) 0xE6);
    g.setColour (colour);
    if (! g.isClipEmpty() && ! trace.isEmpty())
        g.strokePath (trace, juce::PathStrokeType (traceWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillEllipse (lastPoint.x - dotSize / 2.0f, lastPoint.y - dotSize / 2.0f, dotSize, dotSize);
}
} // namespace fxpanels
