// The standalone program's settings file, checked as the program checks it at start and, when the
// check lets it through, read by the framework's PropertiesFile as the standalone window reads it.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "common/OutsideFile.h"
#include "state/StandaloneSettings.h"

bool fxfuzz::readStandaloneSettings (const uint8_t* data, size_t size)
{
    const auto options = fx::standaloneSettingsOptions();
    const auto file = options.getDefaultFile();
    freshFolder (".config");   // without what earlier inputs left set aside
    writeInput (file, data, size);

    using Outcome = fx::StandaloneSettingsCheck::Outcome;
    const auto check = fx::checkStandaloneSettings (file);
    require (check.outcome == Outcome::readable || check.outcome == Outcome::setAside,
             "a file in a folder with every name free is either read or set aside");
    if (check.outcome == Outcome::setAside)
    {
        require (! file.exists() && fx::entryKindOf (check.keptAs) == fx::EntryKind::regularFile,
                 "a refused file is kept whole under another name");
        return false;
    }

    juce::PropertiesFile settings (options);
    require (settings.isValidFile(), "the framework reads every settings file the check lets through");
    juce::ignoreUnused (settings.getXmlValue ("audioSetup"), settings.getBoolValue ("shouldMuteInput", true),
                        settings.getIntValue ("windowX"), settings.getValue ("lastStateFile"));
    juce::MemoryBlock state;
    juce::ignoreUnused (state.fromBase64Encoding (settings.getValue ("filterState")));
    return true;
}
