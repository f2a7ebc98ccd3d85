#pragma once

#include "editor/FreezeButton.h"

/** The round ORBIT button: a FREEZE-style button without a picture that shows ORBIT's state (off,
    on, a breathing "PAUSED", the progress of the current step as an arc, a flash on every onset or
    trigger step).

    While ORBIT is on (or releasing) a click toggles PAUSE and a 500 ms hold switches ORBIT off (or
    on again while it releases); the hold fires while the button is still held. In TRIGGER mode the
    button reads "NEXT" and every click is an ordinary toggle, one step. Ctrl-click saves all frozen
    layers as one set; the right button opens the learn menu for ORBIT and for PAUSE.

    The public state is pushed in by the editor's timer. Message thread only. */
class OrbitButton : public FreezeButton,
                    public juce::Timer
{
public:
    static constexpr double holdMs = 500.0;
    static constexpr int holdPollMs = 16;
    static constexpr int breathingMs = 33;

    /** The processor's ORBIT action numbers a completed hold fires. */
    enum HoldAction { holdNone = 0, holdOn = 1, holdPause = 3, holdOff = 4 };

    OrbitButton();
    ~OrbitButton() override;

    /** TRIGGER mode: the button reads "NEXT". A change resets the flash. */
    void setNextMode (bool shouldBeNext);
    [[nodiscard]] bool isNextMode() const noexcept { return nextMode; }

    void refreshLearnText() override;

    /** The breathing "PAUSED" is shown: the editor's timer starts this button's timer for it. */
    [[nodiscard]] bool needsAnimation() const;

    /** Advances a timed press; fires the hold's action at 500 ms. Returns the action fired, or 0. */
    int pollHold();

    void timerCallback() override;

    [[nodiscard]] bool isHoldTracking() const noexcept { return holdTracking; }
    [[nodiscard]] bool isHoldPressed() const noexcept { return holdPressed; }
    [[nodiscard]] double getHoldElapsed() const noexcept { return holdElapsed; }
    [[nodiscard]] const juce::String& getPauseMidiText() const noexcept { return pauseMidiText; }
    [[nodiscard]] bool isPauseLearnArmed() const noexcept { return pauseLearnArmed; }

    std::function<void()> onPauseToggle;   // toggles orbitPause
    std::function<void()> onHoldOff;       // orbit to 0
    std::function<void()> onHoldOn;        // orbit to 1

    // Pushed by the editor.
    bool paused = false;
    bool releasing = false;
    int pauseLearnIndex = -1;
    float stepProgress = -1.0f;   // 0..1 of the current step, -1 while no step clock runs
    float pulse = 0.0f;           // flash 0..1
    int lastTriggerCount = -1;    // the timer's copy of onsets + trigger steps

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void fireHoldAction (int action);
    [[nodiscard]] bool isPausedShown() const;

    bool holdTracking = false;
    double holdElapsed = 0.0;
    int holdAction = holdOff;
    bool holdPressed = false;
    double lastPollTime = 0.0;
    bool pauseLearnArmed = false;
    juce::String pauseMidiText;
    bool nextMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbitButton)
};
