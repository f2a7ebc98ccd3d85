#include "editor/UISettings.h"

#include "state/DataFolder.h"

#include <juce_core/juce_core.h>

namespace
{
    constexpr const char* rootTag = "VelmoraFXUISettings";
}

namespace fx
{
    UISettings loadUISettings()
    {
        UISettings settings;
        const auto file = uiSettingsFile();
        if (file.getFullPathName().isEmpty() || file.isDirectory() || ! file.existsAsFile())
            return settings;

        const auto xml = juce::parseXML (file);
        if (xml == nullptr)
            return settings;

        // The root's name is not checked: any element with the attributes will do.
        settings.compact = xml->getBoolAttribute ("compact", settings.compact);
        settings.tips = xml->getBoolAttribute ("tips", settings.tips);
        settings.spectralCloud = xml->getBoolAttribute ("spectralCloud", settings.spectralCloud);
        settings.labelsAside = xml->getBoolAttribute ("labelsAside", settings.labelsAside);
        return settings;
    }

    void saveUISettings (const UISettings& settings)
    {
        juce::XmlElement root (rootTag);
        root.setAttribute ("compact", settings.compact ? 1 : 0);
        root.setAttribute ("tips", settings.tips ? 1 : 0);
        root.setAttribute ("spectralCloud", settings.spectralCloud ? 1 : 0);
        root.setAttribute ("labelsAside", settings.labelsAside ? 1 : 0);

        const auto file = uiSettingsFile();
        // A folder in the file's place is the user's: never replace it (an empty one would go).
        if (file.getFullPathName().isEmpty() || file.isDirectory())
            return;
        file.getParentDirectory().createDirectory();

        juce::XmlElement::TextFormat format;
        format.lineWrapLength = 60;
        format.newLineChars = "\r\n";
        root.writeTo (file, format);
    }
}
