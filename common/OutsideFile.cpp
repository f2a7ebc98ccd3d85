/*
 * Opens and reads files only when they are regular ones, so a path that leads to a FIFO or a
 * device cannot block the caller. Both public readers go through one opening routine, which gives
 * a descriptor and a size or the reason for refusing. The descriptor then belongs to a stream
 * object that closes it. One reader hands that stream to the caller, the other uses it to fill a
 * memory block in one go.
 */
#include "common/OutsideFile.h"

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** A read-only stream over an open descriptor of a regular file; owns the descriptor. */
    class RegularFileStream final : public juce::InputStream
    {
    public:
        RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), totalLength (size) {}
        ~RegularFileStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return totalLength; }
        bool isExhausted() override { return position >= totalLength; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Positions outside the file are clamped instead of refused: in a 100 byte file, -5
            // becomes 0 and 250 becomes 100. The stored position changes only after the seek
            // succeeded, so it keeps matching the descriptor.
            newPosition = juce::jlimit ((juce::int64) 0, totalLength, newPosition);
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
                return false;
            position = newPosition;
            return true;
        }

        int read (void* destination, int maxBytesToRead) override
        {
            if (maxBytesToRead <= 0)
                return 0;
            auto* bytes = static_cast<char*> (destination);
            int done = 0;
            // One system call may deliver less than was asked for, so reading goes on until the
            // request is filled. End of file and errors both stop the loop, and the caller sees
            // either as a count below maxBytesToRead.
            while (done < maxBytesToRead)
            {
                const auto n = ::read (fd, bytes + done, (size_t) (maxBytesToRead - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += (int) n;
            }
            position += done;
            return done;
        }

    private:
        const int fd;
        // The length is fixed at opening. A file that grows later still counts as exhausted at its
        // old size.
        const juce::int64 totalLength;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE (RegularFileStream)
    };

    /** Opens without blocking (a FIFO would otherwise wait for a writer), then accepts only a
        regular file and switches the descriptor back to blocking reads. -1 otherwise. */
    int openRegularDescriptor (const juce::File& file, juce::int64& size, fx::ReadResult& why)
    {
        const auto path = file.getFullPathName();
        if (path.isEmpty())
        {
            why = fx::ReadResult::missing;
            return -1;
        }

        // Nothing but a regular file is even opened (opening a device can have effects of its own);
        // the opened entry is checked again below, in case the path changed in between.
        struct stat before {};
        if (::stat (path.toRawUTF8(), &before) != 0)
        {
            // ENOTDIR means that a part of the path before the last is no folder, so the file
            // cannot exist and counts as missing. Other errors, such as denied access, are
            // reported as failed.
            why = errno == ENOENT || errno == ENOTDIR ? fx::ReadResult::missing : fx::ReadResult::failed;
            return -1;
        }
        if (! S_ISREG (before.st_mode))
        {
            why = fx::ReadResult::notRegularFile;
            return -1;
        }

        // O_NONBLOCK lets the call return even if a FIFO has taken the path's place since the
        // check. O_NOCTTY keeps a terminal from becoming the process's controlling one.
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
        {
            why = errno == ENOENT || errno == ENOTDIR ? fx::ReadResult::missing : fx::ReadResult::failed;
            return -1;
        }

        struct stat info {};
        // fstat asks about the descriptor and not the path, so the answer is about the very entry
        // that will be read. The size is taken from this result too.
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            why = fx::ReadResult::notRegularFile;
            return -1;
        }

        const int flags = ::fcntl (fd, F_GETFL);
        if (flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        {
            ::close (fd);
            why = fx::ReadResult::failed;
            return -1;
        }

        size = (juce::int64) info.st_size;
        why = fx::ReadResult::ok;
        return fd;
    }
}

fx::EntryKind fx::entryKindOf (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    // An entry that cannot be examined, for example behind a folder without search permission, is
    // reported as none, just like a missing one.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return EntryKind::none;
    if (S_ISREG (info.st_mode))
        return EntryKind::regularFile;
    if (S_ISDIR (info.st_mode))
        return EntryKind::folder;
    return EntryKind::other;
}

std::unique_ptr<juce::InputStream> fx::openRegularFile (const juce::File& file)
{
    juce::int64 size = 0;
    ReadResult why {};
    const int fd = openRegularDescriptor (file, size, why);
    if (fd < 0)
        return nullptr;
    return std::make_unique<RegularFileStream> (fd, size);
}

fx::ReadResult fx::readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    juce::int64 size = 0;
    ReadResult why {};
    const int fd = openRegularDescriptor (file, size, why);
    if (fd < 0)
        return why;

    // From here the stream owns the descriptor, so each return below closes it.
    RegularFileStream stream (fd, size);
    // The second limit comes from read, which counts in int: a file of 3 GiB is too large even
    // when maxBytes is 4 GiB.
    if (size < 0 || (juce::uint64) size > (juce::uint64) maxBytes || size > (juce::int64) std::numeric_limits<int>::max())
        return ReadResult::tooLarge;

    juce::MemoryBlock content ((size_t) size);
    // A file that shrank after its size was taken delivers fewer bytes and counts as failed. An
    // empty file skips the read and succeeds with an empty block.
    if (size > 0 && stream.read (content.getData(), (int) size) != (int) size)
        return ReadResult::failed;

    // The caller's block is replaced only at this point, so every failure leaves its earlier
    // content in place.
    data = std::move (content);
    return ReadResult::ok;
}
