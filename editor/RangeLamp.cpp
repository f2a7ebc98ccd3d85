/*
 * Turns a drag into changes of two hidden 0..1 sliders. mouseDown stores both values, mouseDrag
 * settles on one end and sets its slider from the stored value and the whole distance, and each
 * change reaches the owner through onChange. The chosen end stays locked until mouseUp.
 */
#include "editor/RangeLamp.h"

#include "editor/FXTheme.h"

RangeLamp::RangeLamp()
{
    for (auto* s : { &startSlider, &endSlider })
    {
        s->setRange (0.0, 1.0, 0.0);
        s->onValueChange = [this] { if (onChange) onChange(); };
    }
    startSlider.setValue (0.0, juce::dontSendNotification);
    endSlider.setValue (1.0, juce::dontSendNotification);
}

void RangeLamp::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool engaged = isMouseOverOrDragging();
    const float f = (engaged ? 0.12f : 0.2f) * w;
    const auto colour = fx::theme::range;

    g.setColour (colour);
    g.fillEllipse (f, f, juce::jmax (w - 2.0f * f, 0.0f), juce::jmax (h - 2.0f * f, 0.0f));
    g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0xb2), w * 0.5f, h * 0.5f,
                                             colour.withAlpha ((juce::uint8) 0x03), w, h, true));
    g.fillEllipse (f * 0.5f, f * 0.5f, juce::jmax (w - f, 0.0f), juce::jmax (h - f, 0.0f));

    g.setColour (fx::theme::black.withAlpha (engaged ? 0.7f : 0.45f));
    const float half = 0.28f * w;
    const float cx = w * 0.5f, cy = h * 0.5f;
    g.drawLine (cx - half, cy, cx + half, cy, 1.0f);
    g.drawLine (cx, cy - half, cx, cy + half, 1.0f);
}

void RangeLamp::mouseDown (const juce::MouseEvent&)
{
    startAtMouseDown = startSlider.getValue();
    endAtMouseDown = endSlider.getValue();
    dragMode = noDrag;
}

void RangeLamp::mouseDrag (const juce::MouseEvent& e)
{
    const int dx = juce::roundToInt (e.position.x - e.mouseDownPosition.x);
    const int dy = juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    const double scale = e.mods.isShiftDown() ? finePixelsPerRange : pixelsPerRange;

    // With just one end modulated the drag takes that end at once, whatever its direction.
    // Otherwise it waits for 3 px of movement and the longer distance decides, a tie going to the
    // start.
    if (dragMode == noDrag)
    {
        if (startModulated && ! endModulated)
            dragMode = dragStart;
        else if (endModulated && ! startModulated)
            dragMode = dragEnd;
        else if (juce::jmax (std::abs (dx), std::abs (dy)) >= dragThresholdPixels)
            dragMode = std::abs (dx) < std::abs (dy) ? dragEnd : dragStart;
        else
            return;
    }

    // Counting from the press instead of the last move keeps rounding from piling up, and dragging
    // back restores the old value: 0.25 and 55 px to the right give 0.5. Screen y grows downwards,
    // hence the minus for the end.
    if (dragMode == dragStart)
        startSlider.setValue (juce::jlimit (0.0, 1.0, startAtMouseDown + dx / scale), juce::sendNotificationSync);
    else
        endSlider.setValue (juce::jlimit (0.0, 1.0, endAtMouseDown - dy / scale), juce::sendNotificationSync);
}

void RangeLamp::mouseUp (const juce::MouseEvent&)
{
    dragMode = noDrag;
    if (onChange)
        onChange();
}

void RangeLamp::mouseDoubleClick (const juce::MouseEvent&)
{
    // Either callback may be empty; its end then keeps its value.
    if (resetStart)
        startSlider.setValue (resetStart(), juce::sendNotificationSync);
    if (resetEnd)
        endSlider.setValue (resetEnd(), juce::sendNotificationSync);
}

void RangeLamp::updateCursor()
{
    if (startModulated && ! endModulated)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else if (endModulated && ! startModulated)
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
}
