#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxpanels
{
class MatrixPage;

/** One modulation assignment: a target slot of the modulation engine and which of its sources. */
struct MatrixAssignment
{
    enum Kind : int { mod = 0, rangeStart = 1, rangeEnd = 2, range = 3 };

    int slot = -1;
    int kind = mod;

    bool operator== (const MatrixAssignment& other) const noexcept { return slot == other.slot && kind == other.kind; }
};

/** One line of the modulation matrix: the source with its live bar, the kind, the target, the
    values the modulation moves between, INV and the remove cross. A click on the source opens the
    source menu; INV and remove act at once. Everything shown is cached by the page's refresh;
    the row only paints it. Message thread. */
class MatrixRow : public juce::Component,
                  public juce::TooltipClient
{
public:
    static constexpr int rowHeight = 22;
    static constexpr int sourceZoneRight = 97;

    /** Where a click at x lands in a row of width w. */
    enum class Zone { source, inv, remove, none };

    MatrixRow (MatrixPage& owner, MatrixAssignment assignment);
    ~MatrixRow() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    juce::String getTooltip() override;

    [[nodiscard]] static Zone zoneAt (int x, int rowWidth) noexcept;
    [[nodiscard]] static bool isWide (int rowWidth) noexcept { return rowWidth - 376 > 60; }

    /** The source menu's result for an assignment: applied through the page while the page
        exists and the result is an item (r > 0, source r - 1). It needs no row: the row it was
        opened from may have been rebuilt away since. */
    static void sourceChosen (juce::Component::SafePointer<MatrixPage> page, MatrixAssignment assignment, int result);

    /** The source menu: the twelve sources with item IDs source + 1, the current one in its colour. */
    [[nodiscard]] static juce::PopupMenu buildSourceMenu (int currentSource);

    /** Takes the page's fresh values; repaints when something shown changed (the live bar only
        when it moved by 0.02 or more). */
    void update (const juce::String& valueText, bool inverted, float liveValue, int source);

    [[nodiscard]] const MatrixAssignment& getAssignment() const noexcept { return assignment; }
    [[nodiscard]] const juce::String& getValueText() const noexcept { return valueText; }
    [[nodiscard]] bool isInverted() const noexcept { return inverted; }
    [[nodiscard]] float getLiveValue() const noexcept { return liveValue; }
    [[nodiscard]] int getSource() const noexcept { return source; }

private:
    void openSourceMenu();

    MatrixAssignment assignment;
    juce::String valueText;
    bool inverted = false;
    float liveValue = -1.0f;
    int source = 0;
    MatrixPage& page;
    int hoverX = 0;   // where the mouse last moved over the row

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatrixRow)
};
} // namespace fxpanels
