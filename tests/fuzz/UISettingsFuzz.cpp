// UISettings.xml of the settings folder, read as every new editor reads it.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "editor/UISettings.h"
#include "state/DataFolder.h"

bool fxfuzz::readUISettings (const uint8_t* data, size_t size)
{
    writeInput (uiSettingsFile(), data, size);
    const auto settings = fx::loadUISettings();
    const UISettings defaults;
    return settings.compact != defaults.compact || settings.tips != defaults.tips
        || settings.spectralCloud != defaults.spectralCloud || settings.labelsAside != defaults.labelsAside;
}
