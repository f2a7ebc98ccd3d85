#include "state/DataFolder.h"

#include "common/OutsideFile.h"
#include "common/OutsideXml.h"

#include <juce_core/juce_core.h>

namespace
{
    // The platform's folders. The shared documents folder of other platforms is not writable by
    // users here (JUCE maps it to /opt), so the user's own documents folder takes its place.
    juce::File sharedDocumentsFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    }

    juce::File userProfileFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    juce::File childOf (const juce::File& base, const juce::String& relativePath)
    {
        // An unobtainable base folder still gives a usable (relative-to-root) path.
        return base == juce::File() ? juce::File ("/" + relativePath) : base.getChildFile (relativePath);
    }
}

const juce::String fxpresets::presetExtension { "preset" };
const juce::String fxpresets::presetNameProperty { "presetName" };
const juce::String fxpresets::userPresetsFolder { "User presets" };
const juce::String fxpresets::userCategoryPrefix { "User / " };

juce::File fx::dataFolder()
{
    return childOf (sharedDocumentsFolder(), "Tarnwick/Velmora FX");
}

juce::File fx::settingsFolder()
{
    return childOf (userProfileFolder(), "Library/Application Support/Velmora FX");
}

juce::File uiSettingsFile()
{
    return fx::settingsFolder().getChildFile ("UISettings.xml");
}

juce::File midiMapFile()
{
    return uiSettingsFile().getSiblingFile ("MidiMap.xml");
}

std::unique_ptr<juce::XmlElement> readMidiMapFile()
{
    auto xml = fx::readOutsideXmlFile (midiMapFile(), fx::xmlSizeCap::midiMap);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("MidiLearn"))
        return nullptr;
    return xml;
}

int countMidiMapEntries()
{
    const auto defaults = readMidiMapFile();
    return defaults != nullptr ? defaults->getNumChildElements() : 0;
}

bool deleteMidiMapFile()
{
    // Only a regular file is the defaults file: a folder, FIFO or device of that name stays.
    const auto file = midiMapFile();
    if (fx::entryKindOf (file) != fx::EntryKind::regularFile)
        return true;
    return file.deleteFile();
}
