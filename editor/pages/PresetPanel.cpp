#include "editor/pages/PresetPanel.h"

namespace fxpresets
{
PresetPanel::PresetPanel (FXPresetManager* m) : manager (m)
{
    setName ("PRESETS");
    juce::ignoreUnused (manager);
}

PresetPanel::~PresetPanel() = default;

void PresetPanel::syncFromManager() {}
void PresetPanel::refreshName() {}
void PresetPanel::selectCategory (const juce::String& categoryName) { juce::ignoreUnused (categoryName); }
void PresetPanel::refreshCategoriesIfChanged() {}
} // namespace fxpresets
