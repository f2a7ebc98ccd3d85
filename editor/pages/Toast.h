#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace fxfreezes
{
/** A short message over the editor (the outcome of saving a freeze from a FREEZE or ORBIT
    button): shown for 2 s, fading out over the last 0.4 s. It lets every click through.
    Message thread. */
class Toast : public juce::Component,
              public juce::Timer
{
public:
    static constexpr double lifeSeconds = 2.0;
    static constexpr double fadeStartSeconds = 1.6;
    static constexpr int framePeriodMs = 33;

    Toast();
    ~Toast() override;

    /** Shows the text (in coral when it is an error) and restarts the toast's life. */
    void show (const juce::String& text, bool isError);

    [[nodiscard]] const juce::String& getText() const noexcept { return text; }
    [[nodiscard]] bool isErrorShown() const noexcept { return error; }

    /** The clock, in milliseconds (the high-resolution counter by default). Tests drive it. */
    void setClock (std::function<double()> millisecondsNow);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    [[nodiscard]] double nowMs() const;

    juce::String text;
    bool error = false;
    double startMs = 0.0;
    std::function<double()> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toast)
};
} // namespace fxfreezes
