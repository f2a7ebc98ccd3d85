#pragma once

#include "editor/pages/MatrixRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ModulationEngine;

namespace fxpanels
{
/** The MATRIX tab: every modulation assignment of the engine's target slots in one list, however
    it was made (a knob menu, a preset, the host state). The refresh rebuilds the rows only when
    the set of assignments changes and otherwise updates their texts and live bars; the rows'
    edits go straight to the engine's slots. Message thread. */
class MatrixPage : public juce::Component
{
public:
    using Assignment = MatrixAssignment;
    using Row = MatrixRow;

    static constexpr int rowPitch = 24;

    explicit MatrixPage (ModulationEngine& engine);
    ~MatrixPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The per-tick refresh while the page shows. */
    void refresh();

    /** The source of an assignment (0 for an invalid slot or kind). */
    [[nodiscard]] int sourceOf (const Assignment& a) const noexcept;
    [[nodiscard]] bool isInverted (const Assignment& a) const noexcept;
    /** Kind MOD: the slot's main source; the range kinds: that range source. */
    void setSource (const Assignment& a, int source);
    /** The assignment's source and invert cleared (the remove cross). */
    void removeAssignment (const Assignment& a);
    /** The assignment's invert flag flipped (INV). */
    void toggleInvert (const Assignment& a);
    /** The target parameter's text for a normalised value, or the value with two decimals. */
    [[nodiscard]] juce::String targetValueText (int slot, float normalisedValue) const;
    /** What a row of this assignment shows as the target's name. */
    [[nodiscard]] juce::String targetName (int slot) const;

    [[nodiscard]] ModulationEngine& getEngine() const noexcept { return engine; }
    [[nodiscard]] int getNumRows() const noexcept { return rows.size(); }
    [[nodiscard]] Row* getRow (int index) const noexcept { return rows[index]; }
    [[nodiscard]] juce::String getCounterText() const;
    [[nodiscard]] const juce::String& getEmptyText() const noexcept { return emptyText; }
    [[nodiscard]] juce::Viewport& getViewport() noexcept { return viewport; }

private:
    void layoutRows();
    [[nodiscard]] juce::String valueTextOf (const Assignment& a) const;
    [[nodiscard]] float liveValueOf (const Assignment& a) const noexcept;

    ModulationEngine& engine;
    juce::String emptyText;
    juce::Viewport viewport;
    juce::Component rowsComponent;
    juce::OwnedArray<Row> rows;
    juce::StringArray signature;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatrixPage)
};
} // namespace fxpanels
