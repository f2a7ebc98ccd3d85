#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <cstdint>

class ModulationEngine;

namespace fxpanels
{
/** The live trace of one modulation source: the last 512 values the modulation engine recorded
    for it, oldest at the left, 0 at the bottom and 1 at the top, with a dot on the newest.

    refresh() (the editor timer, through the owning panel) copies the engine's scope ring only
    when the source has recorded new values, and repaints only the part of the trace that moved;
    paint draws what the last refresh prepared. It takes no mouse clicks. Message thread. */
class ModScope : public juce::Component
{
public:
    static constexpr int numValues = 512;

    ModScope();
    ~ModScope() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Pulls new scope values from the engine; repaints the union of the old and the new trace's
        bounds when the trace changed. */
    void refresh();

    /** The trace as the last refresh took it, oldest first. */
    [[nodiscard]] const std::array<float, numValues>& getValues() const noexcept { return values; }
    /** The newest value's point in the scope's pixels. */
    [[nodiscard]] juce::Point<float> getLastPoint() const noexcept { return lastPoint; }

    // Set once by the owner when it builds the scope.
    ModulationEngine* engine = nullptr;
    int sourceId = 0;   // 1..11; any other reads as a flat line at 0

private:
    void rebuildTrace();
    [[nodiscard]] juce::Rectangle<int> traceArea() const;

    std::array<float, numValues> values {};
    uint64_t shownPosition = 0;
    bool everRefreshed = false;
    juce::Path trace;
    juce::Point<float> lastPoint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModScope)
};
} // namespace fxpanels
