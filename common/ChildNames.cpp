/*
 * Turns single names into paths directly inside a folder and lists folders under the same rule.
 * Listing reads the raw directory entries, checks their bytes before making strings of them, and
 * passes each name through literalChild, so both ways to a path share one test. Failure shows as
 * an empty File or as a shorter list, without an error code.
 */
#include "common/ChildNames.h"

#include "common/OutsideText.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace
{
    constexpr int maxNameBytes = 255;

    // Closes the directory on every way out of the listing. The handle is null when the folder
    // could not be opened.
    struct DirectoryHandle
    {
        explicit DirectoryHandle (const char* path) : handle (::opendir (path)) {}
        ~DirectoryHandle() { if (handle != nullptr) ::closedir (handle); }
        DIR* const handle;
        JUCE_DECLARE_NON_COPYABLE (DirectoryHandle)
    };
}

bool fx::isLiteralChildName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/') && ! name.containsChar ('\\')
        && name.getNumBytesAsUTF8() <= (size_t) maxNameBytes;
}

juce::File fx::literalChild (const juce::File& folder, const juce::String& name)
{
    const auto folderPath = folder.getFullPathName();
    if (folderPath.isEmpty() || ! isLiteralChildName (name))
        return {};

    // A full path is taken as it is: only a leading "~" of the whole path would be expanded, and
    // the folder's path starts with "/".
    const juce::File child (folderPath.endsWithChar ('/') ? folderPath + name : folderPath + "/" + name);
    // The finished path is compared with what was asked for, in case File changed it while
    // parsing. If the parent or the name no longer matches, the caller gets no path at all.
    if (child.getParentDirectory() != folder || child.getFileName() != name)
        return {};
    return child;
}

bool fx::isDirectChildOf (const juce::File& file, const juce::File& folder)
{
    return file.getFullPathName().isNotEmpty() && folder.getFullPathName().isNotEmpty() && file.getParentDirectory() == folder;
}

juce::Array<juce::File> fx::listEntries (const juce::File& folder, int types, bool includeHidden)
{
    juce::Array<juce::File> result;
    const auto folderPath = folder.getFullPathName();
    if (folderPath.isEmpty())
        return result;

    DirectoryHandle directory (folderPath.toRawUTF8());
    if (directory.handle == nullptr)
        return result;

    while (const auto* entry = ::readdir (directory.handle))
    {
        const auto* raw = entry->d_name;
        if (std::strcmp (raw, ".") == 0 || std::strcmp (raw, "..") == 0 || (raw[0] == '.' && ! includeHidden))
            continue;

        const auto length = std::strlen (raw);
        if (! isWellFormedUtf8 (raw, length))
            continue;
        // A name that is legal on disk but holds a backslash is refused here and so left out of
        // the result.
        const auto child = literalChild (folder, juce::String::fromUTF8 (raw, (int) length));
        if (child == juce::File())
            continue;

        struct stat info {};
        // stat follows links, so a link to a folder counts as a folder. A dangling link, or an
        // entry deleted since it was read, fails here and is skipped without ending the listing.
        if (::stat (child.getFullPathName().toRawUTF8(), &info) != 0)
            continue;
        const bool wanted = (S_ISREG (info.st_mode) && (types & regularFiles) != 0)
                         || (S_ISDIR (info.st_mode) && (types & folders) != 0);
        if (wanted)
            result.add (child);
    }
    return result;
}
