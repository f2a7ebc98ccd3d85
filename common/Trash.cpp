#include "common/Trash.h"

#include "common/AtomicFileWrite.h"
#include "common/ChildNames.h"
#include "common/OutsideText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** Names tried for one item before giving up: "name", then "stem.2.ext" and upwards. */
    constexpr int maxNameTries = 10000;
    const juce::String infoExtension { ".trashinfo" };
    /** What a file system holds in one name; the info file's name is the longest. */
    constexpr size_t maxNameBytes = 255;

    /** Creates one folder level with owner-only access; true when it exists as a folder. */
    bool makePrivateFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;
        if (! folder.getParentDirectory().createDirectory())
            return false;
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return false;
        return folder.isDirectory();
    }

    /** The name to try in files/, short enough that its info file's name still fits. */
    juce::String candidateName (const juce::File& item, int attempt)
    {
        const auto fits = [] (const juce::String& name) { return name.getNumBytesAsUTF8() + infoExtension.getNumBytesAsUTF8() <= maxNameBytes; };
        const auto name = item.getFileName();
        if (attempt <= 1 && fits (name))
            return name;

        // Keep the extension last, so that the trashed copy still opens with the right program.
        // The info file keeps the original path, so a shortened name loses nothing.
        auto stem = item.isDirectory() ? name : item.getFileNameWithoutExtension();
        const auto extension = item.isDirectory() ? juce::String() : item.getFileExtension();
        const auto number = attempt <= 1 ? juce::String() : "." + juce::String (attempt);
        auto candidate = stem + number + extension;
        while (! fits (candidate) && stem.isNotEmpty())
        {
            stem = stem.dropLastCharacters (1);
            candidate = stem + number + extension;
        }
        return candidate;
    }

    bool pathExists (const juce::File& file)
    {
        struct stat info;
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    enum class Claim { made, taken, failed };

    /** Creates the info file only when no file of that name exists: the claim on the name. */
    Claim claimInfoFile (const juce::File& infoFile, const juce::String& content)
    {
        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return errno == EEXIST ? Claim::taken : Claim::failed;

        const bool written = fx::writeWholly (fd, content.toRawUTF8(), content.getNumBytesAsUTF8());
        const bool closed = ::close (fd) == 0;
        if (! written || ! closed)
        {
            infoFile.deleteFile();
            return Claim::failed;
        }
        return Claim::made;
    }

    bool moveAcross (const juce::File& item, const juce::File& destination)
    {
        if (::rename (item.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0)
            return true;
        if (errno != EXDEV)
            return false;

        // Another file system: copy, then remove the original only once the copy is complete.
        const bool copied = item.isDirectory() ? item.copyDirectoryTo (destination) : item.copyFileTo (destination);
        if (! copied)
        {
            destination.deleteRecursively();
            return false;
        }
        if (! item.deleteRecursively())
        {
            destination.deleteRecursively();
            return false;
        }
        return true;
    }
}

juce::File Trash::homeTrashFolder()
{
    // The environment is outside text too: a value that is not UTF-8 counts as not set.
    const auto dataHome = fx::textFromCString (std::getenv ("XDG_DATA_HOME"));
    if (dataHome.startsWithChar ('/'))
        return fx::literalChild (juce::File (dataHome), "Trash");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
}

bool Trash::moveToTrash (const juce::File& item, juce::File* trashedAs)
{
    return moveToTrash (item, homeTrashFolder(), trashedAs);
}

bool Trash::moveToTrash (const juce::File& item, const juce::File& trashFolder, juce::File* trashedAs)
{
    if (item.getFullPathName().isEmpty() || ! pathExists (item) || trashFolder.getFullPathName().isEmpty())
        return false;
    if (item == trashFolder || item.isAChildOf (trashFolder) || trashFolder.isAChildOf (item))
        return false;

    const auto filesFolder = fx::literalChild (trashFolder, "files");
    const auto infoFolder = fx::literalChild (trashFolder, "info");
    if (! makePrivateFolder (trashFolder) || ! makePrivateFolder (filesFolder) || ! makePrivateFolder (infoFolder))
        return false;

    const auto content = "[Trash Info]\nPath=" + encodePath (item.getFullPathName())
                       + "\nDeletionDate=" + deletionDate (juce::Time::getCurrentTime()) + "\n";

    for (int attempt = 1; attempt <= maxNameTries; ++attempt)
    {
        // The item's own name ("~x.flac", say) is one literal entry of each folder, never a path.
        const auto name = candidateName (item, attempt);
        const auto destination = fx::literalChild (filesFolder, name);
        const auto infoFile = fx::literalChild (infoFolder, name + infoExtension);
        if (destination == juce::File() || infoFile == juce::File())
            return false;

        if (pathExists (destination))
            continue;
        const auto claim = claimInfoFile (infoFile, content);
        if (claim == Claim::taken)
            continue;
        if (claim == Claim::failed)
            return false;

        // Another program may have taken the name in files/ between the test and the claim.
        if (pathExists (destination))
        {
            infoFile.deleteFile();
            continue;
        }
        if (! moveAcross (item, destination))
        {
            infoFile.deleteFile();
            return false;
        }

        if (trashedAs != nullptr)
            *trashedAs = destination;
        return true;
    }
    return false;
}

juce::String Trash::encodePath (const juce::String& absolutePath)
{
    static const char* const keep = "-_.!~*'()/";
    juce::String result;
    const auto* bytes = absolutePath.toRawUTF8();
    for (size_t i = 0; bytes[i] != 0; ++i)
    {
        const auto c = (unsigned char) bytes[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || std::strchr (keep, (int) c) != nullptr;
        if (plain)
            result << (char) c;
        else
            result << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }
    return result;
}

juce::String Trash::deletionDate (juce::Time time)
{
    return juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d",
                                    time.getYear(), time.getMonth() + 1, time.getDayOfMonth(),
                                    time.getHours(), time.getMinutes(), time.getSeconds());
}
