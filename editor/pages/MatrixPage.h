#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ModulationEngine;

namespace fxpanels
{
/** The MATRIX tab: every modulation assignment in one list. Draws nothing yet. Message thread. */
class MatrixPage : public juce::Component
{
public:
    explicit MatrixPage (ModulationEngine& engine);
    ~MatrixPage() override;

    /** The per-tick refresh while the page shows. */
    void refresh();

private:
    ModulationEngine& engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatrixPage)
};
} // namespace fxpanels
