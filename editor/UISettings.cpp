#include "editor/UISettings.h"

#include "common/AtomicFileWrite.h"
#include "common/OutsideXml.h"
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
        // Anything but a readable regular file within the cap, holding acceptable XML, gives
        // the defaults: a FIFO there would otherwise block the editor's construction for good.
        const auto xml = fx::readOutsideXmlFile (uiSettingsFile(), xmlSizeCap::settings);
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
        // Whatever else stands in the file's place (a folder, a FIFO) is the user's and is left
        // alone; the writer refuses to replace it.
        if (file.getFullPathName().isEmpty() || ! file.getParentDirectory().createDirectory())
            return;

        juce::XmlElement::TextFormat format;
        format.lineWrapLength = 60;
        format.newLineChars = "\r\n";
        fx::replaceFileWithXml (file, root, format);
    }
}
