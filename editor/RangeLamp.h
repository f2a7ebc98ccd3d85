#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The small lamp on a knob's upper right corner: it edits how far the two ends of the knob's
    modulation window may travel under range modulation. Sideways drags move the range start
    (modRangeStart_<id>), up / down drags the range end (modRangeEnd_<id>). The two values live in
    hidden sliders, which the knob attaches to the parameters. */
class RangeLamp : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    static constexpr double pixelsPerRange = 220.0;
    static constexpr double finePixelsPerRange = 600.0;   // with Shift held
    static constexpr int dragThresholdPixels = 3;

    enum DragMode { noDrag = 0, dragStart = 1, dragEnd = 2 };

    RangeLamp();
    ~RangeLamp() override = default;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** The mouse cursor from the two modulated flags: left-right for the start alone, up-down for
        the end alone, four-way otherwise. */
    void updateCursor();

    [[nodiscard]] int getDragMode() const noexcept { return dragMode; }

    juce::Slider startSlider, endSlider;   // never shown; 0..1
    std::function<void()> onChange;        // either value changed, and on every release
    std::function<float()> resetStart;     // what a double-click puts into the start
    std::function<float()> resetEnd;       // ... and into the end
    bool startModulated = false;
    bool endModulated = false;

private:
    double startAtMouseDown = 0.0;
    double endAtMouseDown = 1.0;
    int dragMode = noDrag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RangeLamp)
};
