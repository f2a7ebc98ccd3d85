#include "state/StandaloneSettings.h"

#include "common/ChildNames.h"
#include "common/OutsideFile.h"
#include "common/OutsideText.h"
#include "common/OutsideXml.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
    /** The framework first reads only this much of the file to find the root element; a file
        whose root starts later is taken for a damaged one, and written over at the next save. */
    constexpr size_t frameworkRootWindow = 8192;

    /** Whether the framework's first look, at the start of the bytes, finds the root element
        "PROPERTIES". The bytes are whole UTF-8 text already checked by the reader of outside XML;
        the window ends before a character it would cut. */
    bool frameworkFindsTheRoot (const char* bytes, size_t size)
    {
        auto window = std::min (size, frameworkRootWindow);
        if (window < size)
            while (window > 0 && (static_cast<unsigned char> (bytes[window]) & 0xc0) == 0x80)
                --window;
        juce::String start;
        if (! fx::textFromUtf8 (bytes, window, start))
            return false;
        juce::XmlDocument document (start);   // from memory: nothing outside the text is read
        const auto outer = document.getDocumentElement (true);
        return outer != nullptr && outer->hasTagName ("PROPERTIES");
    }

    bool entryExists (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 || errno != ENOENT;
    }

    /** Renames the entry itself (a link stays a link) onto a name nothing holds; never replaces. */
    bool renameToFreeName (const juce::File& from, const juce::File& to)
    {
        const auto* source = from.getFullPathName().toRawUTF8();
        const auto* target = to.getFullPathName().toRawUTF8();
        if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without the no-replace flag: check first, then rename.
        return ! entryExists (to) && std::rename (source, target) == 0;
    }
}

juce::PropertiesFile::Options fx::standaloneSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Velmora FX";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = "~/.config";
    return options;
}

fx::StandaloneSettingsCheck fx::checkStandaloneSettings (const juce::File& settingsFile)
{
    StandaloneSettingsCheck check;
    if (! entryExists (settingsFile))
        return check;

    juce::MemoryBlock bytes;
    if (readRegularFile (settingsFile, standaloneSettingsSizeCap, bytes) == ReadResult::ok)
    {
        const auto* text = static_cast<const char*> (bytes.getData());
        const auto xml = parseOutsideXml (text, bytes.getSize());
        if (xml != nullptr && xml->hasTagName ("PROPERTIES") && frameworkFindsTheRoot (text, bytes.getSize()))
        {
            check.outcome = StandaloneSettingsCheck::Outcome::readable;
            return check;
        }
    }

    check.outcome = StandaloneSettingsCheck::Outcome::unusable;
    const auto folder = settingsFile.getParentDirectory();
    const auto base = settingsFile.getFileName() + ".unreadable";
    for (int number = 1; number <= 99; ++number)
    {
        const auto keptAs = literalChild (folder, number == 1 ? base : base + "-" + juce::String (number));
        if (keptAs == juce::File())
            break;
        if (renameToFreeName (settingsFile, keptAs))
        {
            check.outcome = StandaloneSettingsCheck::Outcome::setAside;
            check.keptAs = keptAs;
            break;
        }
        if (! entryExists (keptAs))
            break;   // the rename failed for another reason than a taken name
    }
    return check;
}

juce::String fx::standaloneSettingsMessage (const StandaloneSettingsCheck& check, const juce::File& settingsFile)
{
    using Outcome = StandaloneSettingsCheck::Outcome;
    if (check.outcome == Outcome::setAside)
        return "The settings file " + settingsFile.getFullPathName() + " could not be read. It was kept as "
             + check.keptAs.getFileName() + ", and Velmora FX starts with its default audio settings.";
    if (check.outcome == Outcome::unusable)
        return "The settings file " + settingsFile.getFullPathName() + " could not be read or moved aside. "
             "Velmora FX runs with its default audio settings and will not save them until it is removed.";
    return {};
}
