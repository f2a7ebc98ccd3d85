/*
 * Shows a short message and fades it out by itself. show stores the text and start time, resets
 * the opacity and starts the timer. Each tick works out the message's age from the clock, so late
 * ticks do not lengthen its life, and at the end hides the component and stops the timer.
 */
#include "editor/pages/Toast.h"
#include "editor/FXTheme.h"

namespace fxfreezes
{
Toast::Toast()
{
    setName ("toast");
    setVisible (false);
    setInterceptsMouseClicks (false, false);
}

Toast::~Toast()
{
    stopTimer();
}

void Toast::setClock (std::function<double()> millisecondsNow)
{
    clock = std::move (millisecondsNow);
}

double Toast::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void Toast::show (const juce::String& message, bool isError)
{
    text = message;
    error = isError;
    startMs = nowMs();
    // A message shown during the fade of the last one would otherwise start half transparent.
    setAlpha (1.0f);
    setVisible (true);
    toFront (false);
    repaint();
    startTimer (framePeriodMs);
}

void Toast::timerCallback()
{
    const double elapsed = (nowMs() - startMs) / 1000.0;
    if (elapsed >= lifeSeconds)
    {
        stopTimer();
        setVisible (false);
        return;
    }

    // Full until 1.6 s, then linear to zero at 2 s; 1.8 s gives one half.
    const double alpha = elapsed <= fadeStartSeconds ? 1.0 : 1.0 - (elapsed - fadeStartSeconds) / (lifeSeconds - fadeStartSeconds);
    const int alpha8 = juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0));
    // Compared in 8-bit steps, so a tick that changes nothing visible does not set the alpha
    // again.
    if (alpha8 != juce::roundToInt (getAlpha() * 255.0f))
        setAlpha ((float) alpha8 / 255.0f);
}

void Toast::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> pill (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    const float corner = pill.getHeight() * 0.5f;

    g.setColour (fx::theme::background);
    g.fillRoundedRectangle (pill, corner);

    const auto outline = fx::theme::outline;
    g.setColour (error ? fx::theme::coral
                       : outline.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (outline.getAlpha() * 1.6f))));
    g.drawRoundedRectangle (pill, corner, 1.0f);

    g.setColour (error ? fx::theme::coral : fx::theme::text);
    g.setFont (fx::uiFont (12.0f, 1.1f));
    g.drawFittedText (text, juce::Rectangle<int> (10, 0, juce::jmax (getWidth() - 20, 0), getHeight()),
                      juce::Justification::centred, 1);
}
} // namespace fxfreezes
