/*
 * Turns a press into a menu, a save, a pause click or a timed hold, and draws ORBIT's state.
 * mouseDown picks the route; a timed press then lives in holdTracking and holdElapsed, which the
 * timer advances through pollHold until the hold fires or mouseUp ends it as a click. Other
 * presses go on to FreezeButton. The drawing reads the fields the editor pushes in, together with
 * the clock for the breathing.
 */
#include "editor/OrbitButton.h"

#include "editor/FXTheme.h"

namespace
{
    constexpr float orbitRimFraction = 0.18f;
    constexpr double breathingPeriodSeconds = 1.6;
    // The shortest arc drawn, 7.2 degrees, so a step or hold at progress 0 already shows a mark.
    constexpr float minimumArcTurn = 0.02f;

    const char* const orbitTooltip =
        "ORBIT: switches FREEZE 1-4 on in turn, one every RATE. ROUND: on round and round, three layers at a time. "
        "ONE SHOT: 1, 2, 3, 4 once. Off: releases them in turn. TRIGGER: the button becomes NEXT. ONSET / NEW NOTE: "
        "on = listening, a step for every strike / new note in the input (the glass flashes on each, ORBIT off too). "
        "While on: click = PAUSE / RESUME (the layers play on), hold = off. While releasing: click = PAUSE / RESUME, "
        "hold = on again. Ctrl-click: SAVE every frozen layer as one set (SAVED FREEZES). Right-click: MIDI Learn of "
        "ORBIT and of PAUSE (CC or note).";
    const char* const nextTooltip =
        "NEXT (ORBIT in TRIGGER mode): each click is one ROUND step by hand - 1, 2, 3, then the next on and the oldest "
        "off, three layers at a time. With nothing frozen it starts from 1. Ctrl-click: SAVE every frozen layer as one "
        "set (SAVED FREEZES). Right-click: MIDI Learn (CC or note).";

    /** A clockwise arc from 12 o'clock over `turn` of a full circle. */
    juce::Path stepArc (float cx, float cy, float radius, float turn)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, 0.0f,
                           juce::jmax (turn, minimumArcTurn) * juce::MathConstants<float>::twoPi, true);
        return arc;
    }
}

OrbitButton::OrbitButton()
{
    setName ("ORBIT");
    setButtonText ("ORBIT");
    setTooltip (orbitTooltip);
    inset = 5.0f;
}

OrbitButton::~OrbitButton()
{
    // The timer stops before any member goes, and the callbacks, which hold the owner's pointer,
    // are dropped.
    stopTimer();
    onPauseToggle = nullptr;
    onHoldOff = nullptr;
    onHoldOn = nullptr;
}

void OrbitButton::setNextMode (bool shouldBeNext)
{
    // The editor calls this on every tick, so an unchanged mode has to leave here; otherwise each
    // tick would wipe out the flash.
    if (shouldBeNext == nextMode)
        return;
    nextMode = shouldBeNext;
    pulse = 0.0f;
    const char* title = nextMode ? "NEXT" : "ORBIT";
    setName (title);
    setButtonText (title);
    setTooltip (nextMode ? nextTooltip : orbitTooltip);
    repaint();
}

void OrbitButton::refreshLearnText()
{
    FreezeButton::refreshLearnText();
    if (learnMap == nullptr || pauseLearnIndex < 0)
        return;

    bool armed = false;
    juce::String mappingText;
    readLearnState (pauseLearnIndex, armed, mappingText);
    if (armed != pauseLearnArmed || mappingText != pauseMidiText)
    {
        pauseLearnArmed = armed;
        pauseMidiText = mappingText;
        repaint();
    }
}

bool OrbitButton::needsAnimation() const
{
    // A pause left set while ORBIT is off must neither show nor keep the timer running, so it
    // counts only while ORBIT is on or releasing.
    return paused && ! nextMode && (getToggleState() || releasing);
}

bool OrbitButton::isPausedShown() const
{
    return needsAnimation();
}

//==============================================================================
void OrbitButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && learnMap != nullptr)
    {
        // The press is marked as dealt with, but its release still goes to FreezeButton::mouseUp
        // because holdPressed stays false.
        clickHandled = true;
        auto actions = menuActions ? menuActions() : std::vector<fx::MenuAction> {};
        // The menu's callback can run after the button was deleted; the SafePointer is null by
        // then and the refresh is skipped.
        juce::Component::SafePointer<OrbitButton> self (this);
        fx::showButtonLearnMenu (this, learnMap, learnIndex,
                                 [self] { if (self != nullptr) self->refreshLearnText(); },
                                 pauseLearnIndex, "PAUSE", std::move (actions));
        return;
    }

    if (e.mods.isCtrlDown() && onCtrlClick)
    {
        clickHandled = true;
        onCtrlClick();
        return;
    }

    const bool on = getToggleState();
    // An idle ORBIT has nothing to pause, so its press falls through to the ordinary toggle below.
    // If ORBIT is on and releasing at once, on wins and the hold means off.
    if (! nextMode && onPauseToggle && onHoldOff && (on || (releasing && onHoldOn)))
    {
        holdTracking = true;
        holdAction = on ? holdOff : holdOn;
        holdElapsed = 0.0;
        holdPressed = true;
        clickHandled = true;
        // The first poll measures from here; without this reading it would add all the time since
        // an earlier press.
        lastPollTime = nowMs();
        startTimer (holdPollMs);
        repaint();
        return;
    }

    FreezeButton::mouseDown (e);
}

void OrbitButton::fireHoldAction (int action)
{
    switch (action)
    {
        case holdPause: if (onPauseToggle) onPauseToggle(); break;
        case holdOff:   if (onHoldOff) onHoldOff(); break;
        case holdOn:    if (onHoldOn) onHoldOn(); break;
        default: break;
    }
}

int OrbitButton::pollHold()
{
    // Adds the real time since the last poll, not a fixed 16 ms, so late ticks do not stretch the
    // hold: with polls at 240, 490 and 510 ms the third one fires. holdTracking is cleared before
    // the action runs, so no later poll can fire it again.
    const double now = nowMs();
    if (holdTracking)
    {
        holdElapsed += now - lastPollTime;
        if (holdElapsed >= holdMs)
        {
            holdTracking = false;
            lastPollTime = now;
            fireHoldAction (holdAction);
            return holdAction;
        }
    }
    lastPollTime = now;
    return 0;
}

void OrbitButton::timerCallback()
{
    // One timer serves both the hold and the breathing; once the hold is over it runs on only
    // while a pause is shown.
    if (holdPressed && holdTracking)
        pollHold();
    else if (! needsAnimation())
        stopTimer();
    repaint();
}

void OrbitButton::mouseUp (const juce::MouseEvent& e)
{
    if (! holdPressed)
    {
        FreezeButton::mouseUp (e);
        return;
    }

    holdPressed = false;
    clickHandled = false;
    // A last poll counts the time since the previous tick, so a release at 505 ms after a tick at
    // 490 ms still fires the hold. If the hold had fired earlier, holdTracking is false and the
    // release does nothing; a shorter press becomes the pause click.
    const int fired = pollHold();
    if (fired == 0 && holdTracking)
    {
        holdTracking = false;
        if (holdElapsed < holdMs || holdAction == holdPause)
            fireHoldAction (holdPause);
        else
            fireHoldAction (holdAction);
    }
    repaint();
}

//==============================================================================
void OrbitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float m = juce::jmin (w, h);
    const float margin = inset + (down ? 1.0f : 0.0f);
    const float cx = w * 0.5f, cy = h * 0.5f;
    // At 100 x 120 px, inset 5 and not pressed, m is 100, D 90, R 45, the rim l 8.1 and the glass
    // S 73.8 px.
    const float D = juce::jmax (m - 2.0f * margin, 0.0f);
    const float R = D * 0.5f;
    const float x0 = (w - m) * 0.5f + margin, y0 = (h - m) * 0.5f + margin;
    const float l = orbitRimFraction * R;
    const float ix = x0 + l, iy = y0 + l;
    const float S = juce::jmax (D - 2.0f * l, 0.0f);
    const bool on = getToggleState();

    const bool pausedShown = isPausedShown();
    // v moves the outline and text towards coral: 0 or 1 for off or on, the fading flash in NEXT
    // mode, and for a pause a cosine between 0.35 and 1 that repeats every 1.6 s.
    float v = on ? 1.0f : 0.0f;
    if (nextMode)
        v = pulse;
    else if (pausedShown)
        v = 0.35f + 0.65f * (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::twoPi * nowMs() * 0.001
                                                            / breathingPeriodSeconds));

    g.setGradientFill (juce::ColourGradient (fx::theme::deepTeal.brighter (highlighted ? 0.5f : 0.3f), x0, y0,
                                             fx::theme::deep, x0 + D, y0 + D, false));
    g.fillEllipse (x0, y0, D, D);
    g.setColour (fx::theme::black);
    g.drawEllipse (x0, y0, D, D, 1.5f);

    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    if (stepProgress >= 0.0f)
    {
        g.setColour (fx::theme::coral.withAlpha ((juce::uint8) 0xe6));
        g.strokePath (stepArc (cx, cy, R - l * 0.5f, stepProgress),
                      juce::PathStrokeType (juce::jmax (0.45f * l, 2.0f), curved, juce::PathStrokeType::rounded));
    }
    // Lies on the same radius as the step arc but is thicker and drawn later, so it covers it; 250
    // ms gives half a circle.
    if (holdPressed && holdTracking)
    {
        g.setColour (fx::theme::text.withAlpha ((juce::uint8) 0xf2));
        g.strokePath (stepArc (cx, cy, R - l * 0.5f, (float) juce::jlimit (0.0, 1.0, holdElapsed / holdMs)),
                      juce::PathStrokeType (juce::jmax (0.6f * l, 2.5f), curved, juce::PathStrokeType::rounded));
    }

    // NEXT mode already shows the flash through v, so the extra brightening of the glass is left
    // to the ORBIT mode.
    const float C = nextMode ? 0.0f : pulse;
    const auto glassTop = fx::theme::backgroundLight.brighter (0.15f * v + 0.25f + 0.5f * C)
                              .interpolatedWith (fx::theme::paleMint, 0.5f * C);
    g.setGradientFill (juce::ColourGradient (glassTop, cx, cy - 0.1f * S, fx::theme::background, cx, iy + S, true));
    g.fillEllipse (ix, iy, S, S);

    g.setColour (fx::theme::outline.interpolatedWith (fx::theme::coral, v));
    g.drawEllipse (ix, iy, S, S, 0.8f * v + 1.2f);

    const auto textColour = fx::theme::title.brighter (highlighted ? 0.6f : 0.35f)
                                .interpolatedWith (fx::theme::coral.brighter (0.2f), v)
                                .brighter (0.6f * C);
    g.setColour (textColour);
    g.setFont (fx::uiFont ((pausedShown ? 0.22f : 0.25f) * S, 1.1f));
    g.drawText (pausedShown ? juce::String ("PAUSED") : getButtonText(),
                juce::Rectangle<int> (juce::roundToInt (ix), juce::roundToInt (iy), juce::roundToInt (S), juce::roundToInt (S)),
                juce::Justification::centred, false);

    if (learnArmed || pauseLearnArmed)
        fx::drawLearnBrackets (g, { x0 - 3.0f, y0 - 3.0f, D + 6.0f, D + 6.0f });
    // ORBIT's mapping sits at the lower edge of the glass and PAUSE's at the upper one, so both
    // can show at once.
    if (midiText.isNotEmpty())
        fx::drawBadge (g, { cx, iy + S - 0.08f * S }, midiText, 10.0f);
    if (pauseMidiText.isNotEmpty())
        fx::drawBadge (g, { cx, iy + 0.08f * S }, "P " + pauseMidiText, 10.0f);
}
