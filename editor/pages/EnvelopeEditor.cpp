/*
 * Turns mouse gestures into edits of a local copy of one envelope's points and paints that copy in
 * pixels. A press picks a target by pixel distance and records where the neighbouring handles sit;
 * each drag event then changes the copy and hands it to commit(), which swaps it for the shape's
 * own version. refresh() polls the shape's version counter and the engine's playhead, so changes
 * made elsewhere appear without callbacks. Hit tests, edits and painting share the same index into
 * the points, where point i also owns the handle of the segment from i to i + 1.
 */
#include "editor/pages/EnvelopeEditor.h"

#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"

#include <cmath>

namespace fxpanels
{
namespace
{
    // Hit radii are in pixels and larger than the drawn marks (5 for a point, 4 for a handle), so
    // a near miss still grabs.
    constexpr float pointHitRadius = 8.0f;
    constexpr float handleHitRadius = 7.0f;
    constexpr int stepsPerSegment = 32;
    // A new point stays strictly between the ends even when snapping rounds it onto one: with 16
    // divisions 0.99 snaps to 1.0 and is pulled back to 0.999.
    constexpr float minNewX = 0.001f, maxNewX = 0.999f;

    const char* const editorTooltip =
        "Drag a point or a round handle (bends the segment). Double-click: add / remove a point, straighten a segment. "
        "Ctrl-drag an end: both ends. With BPM the points snap to 1/16 (Alt: free).";

    /** Where a handle sits along its segment (t) and above the straight line (dy). */
    void placeOnSegment (const EnvelopePoint& from, const EnvelopePoint& to, float& t, float& dy)
    {
        // Two points at the same x give a segment of no width; 0.5 avoids dividing by zero.
        // Otherwise, from (0.2, 0) to (0.6, 1) with the handle at (0.3, 0.5), t is 0.25 and dy is
        // 0.5 - 0.25 = 0.25.
        t = from.x < to.x ? (from.cx - from.x) / (to.x - from.x) : 0.5f;
        dy = from.cy - (from.y + (to.y - from.y) * t);
    }

    // The inverse of placeOnSegment after an end has moved: the handle keeps its share of the
    // width and its height above the line. With t and dy both 0.25, moving the right end from
    // (0.6, 1) to (1, 1) puts the handle at (0.4, 0.5).
    void followSegment (EnvelopePoint& from, const EnvelopePoint& to, float t, float dy)
    {
        from.cx = from.x + (to.x - from.x) * t;
        from.cy = juce::jlimit (0.0f, 1.0f, from.y + (to.y - from.y) * t + dy);
    }
}

EnvelopeEditor::EnvelopeEditor (ModulationEngine& e) : engine (&e)
{
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
    setTooltip (editorTooltip);
    loadFromShape();
}

EnvelopeEditor::~EnvelopeEditor() = default;

EnvelopeShape& EnvelopeEditor::shape() const noexcept
{
    return engine->envelopes[(size_t) juce::jlimit (0, ModulationEngine::numEnvelopes - 1, selected)];
}

// Call loadFromShape() after this. Until then the points still belong to the previous envelope,
// and a commit() would write them into the newly selected one.
void EnvelopeEditor::setSelectedEnvelope (int index) noexcept
{
    selected = juce::jlimit (0, ModulationEngine::numEnvelopes - 1, index);
}

//==============================================================================
void EnvelopeEditor::loadFromShape()
{
    auto& s = shape();
    // The version is read before the points are copied. A change landing in between leaves an
    // older number here, so the next refresh() sees a difference and loads again.
    versionSeen = s.getPointsVersion();
    {
        const juce::ScopedLock lock (s.lock);
        points = s.points;
    }
    hoverPoint = hoverHandle = -1;
    repaint();
}

void EnvelopeEditor::commit()
{
    auto& s = shape();
    s.setPoints (points);
    {
        // The lock covers just the copy and is taken after setPoints() has returned. The copy can
        // differ from what was sent, so indices held from before a commit need checking again.
        const juce::ScopedLock lock (s.lock);
        points = s.points;
    }
    versionSeen = s.getPointsVersion();
    repaint();
}

void EnvelopeEditor::refresh()
{
    auto& s = shape();
    bool changed = false;
    // Reloading during a drag would replace the points under dragIndex. A change skipped here
    // still shows as a version difference after the release, unless a later commit() has taken in
    // the newer version.
    if (dragMode == noDrag && s.getPointsVersion() != versionSeen)
    {
        loadFromShape();
        changed = true;
    }

    const float phase = s.getPlayhead();
    const float level = engine->lastValue (ModulationSource::env1 + selected);
    // Exact float comparison is intended: any movement repaints, and a resting playhead costs no
    // repaint.
    if (changed || phase != drawnPlayhead || level != drawnLevel)
    {
        drawnPlayhead = phase;
        drawnLevel = level;
        repaint();
    }
}

//==============================================================================
juce::Point<float> EnvelopeEditor::toScreen (float x, float y) const noexcept
{
    const float pw = plotWidth(), ph = plotHeight();
    // y is flipped because screen y grows downwards. With a plot 200 wide and 100 high, (0.5,
    // 0.25) lands at x = 12 + 100 = 112 and y = 10 + 100 - 25 = 85.
    return { (float) insetX + pw * x, (float) insetY + ph - ph * y };
}

juce::Point<float> EnvelopeEditor::toNormalised (juce::Point<float> position) const noexcept
{
    const float pw = plotWidth(), ph = plotHeight();
    if (pw <= 0.0f || ph <= 0.0f)
        return {};
    // Clamping lets a drag continue outside the plot, with the point held at the edge.
    return { juce::jlimit (0.0f, 1.0f, (position.x - (float) insetX) / pw),
             juce::jlimit (0.0f, 1.0f, ((float) insetY + ph - position.y) / ph) };
}

int EnvelopeEditor::pointAt (juce::Point<float> position) const
{
    for (size_t i = 0; i < points.size(); ++i)
        if (toScreen (points[i].x, points[i].y).getDistanceFrom (position) <= pointHitRadius)
            return (int) i;
    return -1;
}

int EnvelopeEditor::handleAt (juce::Point<float> position) const
{
    // The last point starts no segment, so its cx and cy are not a handle. Writing i + 1 < size
    // also keeps the unsigned arithmetic right for an empty list.
    for (size_t i = 0; i + 1 < points.size(); ++i)
        if (toScreen (points[i].cx, points[i].cy).getDistanceFrom (position) <= handleHitRadius)
            return (int) i;
    return -1;
}

// A control point midway between the ends makes the quadratic curve a straight line: (0, 0) to
// (0.5, 1) gets its handle at (0.25, 0.5). An index without a segment does nothing, so callers may
// pass i - 1 and i unchecked.
void EnvelopeEditor::straightenSegment (int i)
{
    if (i < 0 || i + 1 >= (int) points.size())
        return;
    auto& p = points[(size_t) i];
    const auto& next = points[(size_t) i + 1];
    p.cx = (p.x + next.x) / 2.0f;
    p.cy = (p.y + next.y) / 2.0f;
}

float EnvelopeEditor::snapped (float x, const juce::ModifierKeys& mods) const noexcept
{
    if (snapDivisions > 0 && ! mods.isAltDown())
        return std::round (x * (float) snapDivisions) / (float) snapDivisions;   // halves away from zero
    return x;
}

void EnvelopeEditor::resetDrag() noexcept
{
    dragMode = noDrag;
    dragIndex = -1;
    tPrev = tNext = 0.5f;
    dyPrev = dyNext = 0.0f;
}

//==============================================================================
void EnvelopeEditor::mouseMove (const juce::MouseEvent& e)
{
    if (! hasPlot())
        return;

    const int point = pointAt (e.position);
    // Points win over handles where they overlap. mouseDown() and mouseDoubleClick() test in the
    // same order, so the highlighted mark is the one that responds.
    const int handle = point < 0 ? handleAt (e.position) : -1;
    if (point != hoverPoint || handle != hoverHandle)
    {
        hoverPoint = point;
        hoverHandle = handle;
        repaint();
    }
}

void EnvelopeEditor::mouseExit (const juce::MouseEvent&)
{
    hoverPoint = hoverHandle = -1;
    repaint();
}

void EnvelopeEditor::mouseUp (const juce::MouseEvent&)
{
    dragMode = noDrag;
}

// Measured once per press, not per drag event. followSegment() clamps the handle's height, and
// measuring again from a clamped handle would lose the bend for good; with the first values it
// comes back when the point moves back.
void EnvelopeEditor::rememberHandlePlaces (int i)
{
    tPrev = tNext = 0.5f;
    dyPrev = dyNext = 0.0f;
    if (i > 0)
        placeOnSegment (points[(size_t) i - 1], points[(size_t) i], tPrev, dyPrev);
    if (i + 1 < (int) points.size())
        placeOnSegment (points[(size_t) i], points[(size_t) i + 1], tNext, dyNext);
}

void EnvelopeEditor::mouseDown (const juce::MouseEvent& e)
{
    resetDrag();
    if (! hasPlot())
        return;

    dragIndex = pointAt (e.position);
    if (dragIndex < 0)
    {
        dragIndex = handleAt (e.position);
        if (dragIndex >= 0)
            dragMode = handleDrag;
        return;
    }

    dragMode = pointDrag;
    rememberHandlePlaces (dragIndex);
}

void EnvelopeEditor::dragPoint (int i, juce::Point<float> to, const juce::ModifierKeys& mods)
{
    const int n = (int) points.size();
    const int last = n - 1;
    auto& p = points[(size_t) i];
    p.y = to.y;

    // Just inner points move sideways; an end takes the new level and keeps its x.
    if (i > 0 && i < last)
    {
        const float x = snapped (to.x, mods);
        const float low = points[(size_t) i - 1].x, high = points[(size_t) i + 1].x;
        // A point may meet its neighbours but not pass them, which keeps the list in x order.
        // Between 0.25 and 0.5, a drag to 0.6 stops at 0.5.
        p.x = x < low ? low : juce::jmin (high, x);
    }
    else if (mods.isCtrlDown() || mods.isRightButtonDown())
    {
        points[(size_t) (i == 0 ? last : 0)].y = to.y;
    }

    if (i > 0)
        followSegment (points[(size_t) i - 1], points[(size_t) i], tPrev, dyPrev);
    if (i < last)
        followSegment (points[(size_t) i], points[(size_t) i + 1], tNext, dyNext);
}

void EnvelopeEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == noDrag || ! hasPlot())
        return;
    // Each drag event ends in a commit() that may change the list, so the index is checked anew. A
    // handle also needs the point after it.
    if (dragIndex < 0 || dragIndex >= (int) points.size() || (dragMode == handleDrag && dragIndex + 1 >= (int) points.size()))
        return;

    const auto to = toNormalised (e.position);
    if (dragMode == handleDrag)
    {
        auto& p = points[(size_t) dragIndex];
        const float high = points[(size_t) dragIndex + 1].x;
        // Keeping the handle between its segment's ends stops the curve from running backwards in
        // x, so it has one level per position.
        p.cx = to.x < p.x ? p.x : juce::jmin (high, to.x);
        p.cy = to.y;
    }
    else
    {
        dragPoint (dragIndex, to, e.mods);
    }
    commit();
}

void EnvelopeEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! hasPlot())
        return;

    // Whatever the double-click does, the press that came with it drags nothing more: after a
    // removal its index would name the next point.
    resetDrag();

    const int n = (int) points.size();
    if (const int i = pointAt (e.position); i >= 0)
    {
        if (i == 0 || i == n - 1)
            return;
        points.erase (points.begin() + i);
        // The previous point's handle was set for the segment that ended at the removed point; now
        // it joins two other points and starts straight.
        straightenSegment (i - 1);
        commit();
        return;
    }

    if (const int h = handleAt (e.position); h >= 0)
    {
        straightenSegment (h);
        commit();
        return;
    }

    if (n >= EnvelopeShape::maxPoints)
        return;

    const auto at = toNormalised (e.position);
    const float x = juce::jlimit (minNewX, maxNewX, snapped (at.x, e.mods));
    int i = 1;
    // Finds the first point strictly to the right, so a new point with the same x as an existing
    // one goes after it. Starting at 1 keeps the first point first.
    while (i < n && ! (x < points[(size_t) i].x))
        ++i;
    points.insert (points.begin() + juce::jmin (i, n), EnvelopePoint { x, at.y, x, at.y });
    // The insertion splits one segment in two, and both halves need a handle of their own.
    straightenSegment (i - 1);
    straightenSegment (i);
    commit();
}

//==============================================================================
void EnvelopeEditor::paint (juce::Graphics& g)
{
    const float pw = plotWidth(), ph = plotHeight();
    const float left = (float) insetX, top = (float) insetY;
    const auto curveColour = fx::sourceColour (ModulationSource::env1 + selected);
    const auto outline = fx::theme::outline.withAlpha ((juce::uint8) 0xFF);

    fx::drawPanel (g, getLocalBounds().toFloat());

    if (ph > 0.0f)
        for (int i = 1; i < 16; ++i)
        {
            const bool quarter = i % 4 == 0;
            // Quarter lines show in both modes; the sixteenths between them appear just while
            // snapping is on.
            if (! quarter && snapDivisions < 1)
                continue;
            g.setColour (outline.withAlpha ((juce::uint8) (quarter ? 0x59 : 0x26)));
            g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (left + (float) i * pw / 16.0f), top, 1.0f, ph));
        }
    if (pw > 0.0f)
        for (int i = 1; i < 4; ++i)
        {
            g.setColour (outline.withAlpha ((juce::uint8) (i == 2 ? 0x4C : 0x26)));
            g.fillRect (juce::Rectangle<float> (left, (float) juce::roundToInt (top + (float) i * ph / 4.0f), pw, 1.0f));
        }

    if (points.size() >= 2)
    {
        juce::Path curve;
        curve.startNewSubPath (toScreen (points[0].x, points[0].y));
        for (size_t i = 0; i + 1 < points.size(); ++i)
        {
            const auto& p = points[i];
            const auto& q = points[i + 1];
            for (int k = 1; k <= stepsPerSegment; ++k)
            {
                const float t = (float) k / (float) stepsPerSegment;
                // Quadratic Bezier weights, which add up to 1. At t = 0.5 they are 0.25, 0.5 and
                // 0.25, so with both ends at 0 and the handle at 1 the curve peaks at 0.5: it is
                // pulled towards the handle without reaching it.
                const float a = (1.0f - t) * (1.0f - t), b = 2.0f * (1.0f - t) * t, c = t * t;
                curve.lineTo (toScreen (a * p.x + b * p.cx + c * q.x, a * p.y + b * p.cy + c * q.y));
            }
        }

        // The fill closes a copy along the bottom edge; the stroke below uses the open curve and
        // so draws no line down the sides or along the bottom.
        auto area = curve;
        area.lineTo (left + pw, top + ph);
        area.lineTo (left, top + ph);
        area.closeSubPath();
        g.setGradientFill (juce::ColourGradient (curveColour.withAlpha ((juce::uint8) 0x47), 0.0f, top,
                                                 curveColour.withAlpha ((juce::uint8) 0x05), 0.0f, top + ph, false));
        g.fillPath (area);

        g.setColour (curveColour);
        g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (size_t i = 0; i + 1 < points.size(); ++i)
    {
        const auto p = toScreen (points[i].x, points[i].y);
        const auto c = toScreen (points[i].cx, points[i].cy);
        const auto q = toScreen (points[i + 1].x, points[i + 1].y);
        g.setColour (fx::theme::text.withAlpha ((juce::uint8) 0x2E));
        g.drawLine ({ p, c }, 1.0f);
        g.drawLine ({ c, q }, 1.0f);
        g.setColour (fx::theme::text.withAlpha ((juce::uint8) ((int) i == hoverHandle ? 0xFF : 0xB2)));
        g.drawEllipse (c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f, 1.5f);
    }

    // Points are painted after the handles and cover them where they overlap, matching the order
    // of the hit tests.
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto p = toScreen (points[i].x, points[i].y);
        const float r = (int) i == hoverPoint ? 6.5f : 5.0f;
        g.setColour (fx::theme::coral);
        g.fillEllipse (p.x - r, p.y - r, 2.0f * r, 2.0f * r);
        g.setColour (fx::theme::black.withAlpha ((juce::uint8) 0x99));
        g.drawEllipse (p.x - r, p.y - r, 2.0f * r, 2.0f * r, 1.0f);
    }

    const auto& s = shape();
    // The height is the engine's last value for this envelope, not a reading of the points drawn
    // here.
    const auto head = toScreen (s.getPlayhead(), engine->lastValue (ModulationSource::env1 + selected));
    g.setColour (fx::theme::text.withAlpha ((juce::uint8) 0x8C));
    g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (head.x), top, 1.0f, ph));
    g.setColour (fx::theme::coral.withAlpha ((juce::uint8) 0x73));
    g.fillRect (juce::Rectangle<float> (left, (float) juce::roundToInt (head.y), pw, 1.0f));
    g.setColour (fx::theme::coral);
    g.fillEllipse (head.x - 3.5f, head.y - 3.5f, 7.0f, 7.0f);
}
} // namespace fxpanels
