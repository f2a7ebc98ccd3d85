/*
 * A right-button press that has a handler sets a flag and is kept from juce::Slider, and so are
 * the drags and the release that follow, which leaves the value where it was; painting adds the
 * learn marks on top of the slider's own drawing.
 */
#include "editor/LearnableSlider.h"

#include "editor/FXTheme.h"

void LearnableSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        rightClickActive = true;
        onRightClick();
        return;
    }
    rightClickActive = false;
    juce::Slider::mouseDown (e);
}

void LearnableSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (rightClickActive)
        return;
    if (isEnabled())
        juce::Slider::mouseDrag (e);
}

void LearnableSlider::mouseUp (const juce::MouseEvent& e)
{
    // The flag is tested before it is cleared, so the base gets no release whose press it did not
    // see.
    if (! rightClickActive)
        juce::Slider::mouseUp (e);
    rightClickActive = false;
}

void LearnableSlider::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    if (learnArmed)
        fx::drawLearnBrackets (g, { 1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f) });
    if (learnedCC >= 0)
        fx::drawBadge (g, { w * 0.5f, h * 0.5f }, juce::String (learnedCC), 10.0f);
}
