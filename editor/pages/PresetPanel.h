#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class FXPresetManager;

namespace fxpresets
{
/** The preset bar of the editor's column: category, preset, favourites and their buttons.
    Draws nothing yet; the editor's timer already calls its refreshes. Message thread. */
class PresetPanel : public juce::Component
{
public:
    explicit PresetPanel (FXPresetManager* manager);
    ~PresetPanel() override;

    /** Everything from the manager again (after a preset change elsewhere). */
    void syncFromManager();
    /** The preset name and its edited mark (every half second). */
    void refreshName();
    /** Shows the category of this display name. */
    void selectCategory (const juce::String& categoryName);
    /** Refills the CATEGORY list when the manager's categories no longer match it (every 2 s). */
    void refreshCategoriesIfChanged();

private:
    FXPresetManager* manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
} // namespace fxpresets
