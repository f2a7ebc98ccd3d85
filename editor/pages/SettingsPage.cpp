#include "editor/pages/SettingsPage.h"

namespace fxpanels
{
SettingsPage::SettingsPage (VelmoraFXProcessor& p) : processor (p)
{
    setName ("SETTINGS page");
    juce::ignoreUnused (processor);
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::setDisplaySwitches (bool cloud, bool aside, bool tipsOn)
{
    spectralCloud = cloud;
    labelsAside = aside;
    tips = tipsOn;
}

void SettingsPage::tick (double dtSeconds)
{
    juce::ignoreUnused (dtSeconds);
}
} // namespace fxpanels
