/*
 * Replaces files by writing a temporary neighbour and renaming it over the target. XML is first
 * rendered to memory and then takes the same path as raw bytes. The temporary has to be in the
 * target's own folder because a rename cannot cross file systems. Until the rename succeeds the
 * target is untouched, and a failure after the temporary was created removes it again.
 */
#include "common/AtomicFileWrite.h"

#include "common/ChildNames.h"
#include "common/OutsideFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr int maxNameTries = 16;
    const juce::String temporaryExtension { ".tmp" };

    /** Creates a temporary file beside the target that no other writer can have opened; -1
        when none could be made. */
    int createTemporary (const juce::File& target, juce::File& temporary)
    {
        auto& random = juce::Random::getSystemRandom();
        for (int attempt = 0; attempt < maxNameTries; ++attempt)
        {
            // With a 250 byte target name, the two dots, up to eight hex digits and ".tmp" can
            // bring the name to 264 bytes, over the limit of 255, so the short form is used.
            const auto name = "." + target.getFileName() + "." + juce::String::toHexString (random.nextInt()) + temporaryExtension;
            // A long target name leaves no room for the decorations: then the name is shortened.
            const auto shortened = name.getNumBytesAsUTF8() <= 255 ? name
                                 : "." + juce::String::toHexString (random.nextInt64()) + temporaryExtension;
            temporary = fx::literalChild (target.getParentDirectory(), shortened);
            if (temporary == juce::File())
                return -1;

            const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                return fd;
            // Only a name that is already taken is worth another try. Other errors, such as a
            // missing folder or a full disk, would come back with any name.
            if (errno != EEXIST)
                return -1;
        }
        return -1;
    }
}

bool fx::replaceFileContent (const juce::File& target, const void* data, size_t size)
{
    if (target.getFullPathName().isEmpty() || (data == nullptr && size > 0))
        return false;
    const auto kind = entryKindOf (target);
    if (kind != EntryKind::none && kind != EntryKind::regularFile)
        return false;

    juce::File temporary;
    const int fd = createTemporary (target, temporary);
    if (fd < 0)
        return false;

    // The data must reach the disk before the rename. Otherwise a crash could leave the target's
    // name on incomplete content.
    const bool written = writeWholly (fd, data, size) && ::fsync (fd) == 0;
    // Closing is a statement of its own so that the descriptor is released even when writing
    // failed. An error reported only at this point also prevents the rename.
    const bool closed = ::close (fd) == 0;
    if (! written || ! closed
        || std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

bool fx::writeWholly (int fileDescriptor, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (written < size)
    {
        const auto n = ::write (fileDescriptor, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of zero counts as failure too, since repeating a write that makes no progress
        // could loop for ever.
        if (n <= 0)
            return false;
        written += (size_t) n;
    }
    return true;
}

bool fx::replaceFileWithXml (const juce::File& target, const juce::XmlElement& xml, const juce::XmlElement::TextFormat& format)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text, format);
    return replaceFileContent (target, text.getData(), text.getDataSize());
}

bool fx::isTemporaryFileName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.') && fileName.endsWith (temporaryExtension);
}
