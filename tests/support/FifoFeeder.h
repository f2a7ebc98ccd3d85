#pragma once

#include "common/AtomicFileWrite.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

/** A FIFO in a file's place, with a writer that hands the text (possibly none) to whoever opens
    it for reading and then closes, as often as it is opened. Code that must never open it would
    otherwise block forever: this way such code reads the text instead, and the test fails
    rather than hangs. */
class FifoFeeder
{
public:
    FifoFeeder (const juce::File& path, std::string textToFeed)
        : made (::mkfifo (path.getFullPathName().toRawUTF8(), 0600) == 0),
          writer ([this, fifo = path.getFullPathName().toStdString(), text = std::move (textToFeed)] { feed (fifo, text); })
    {
    }

    ~FifoFeeder()
    {
        stop = true;
        writer.join();
    }

    [[nodiscard]] bool isMade() const noexcept { return made; }
    /** Whether a reader opened the FIFO. */
    [[nodiscard]] bool wasOpened() const noexcept { return opened; }

private:
    void feed (const std::string& fifo, const std::string& text)
    {
        while (! stop)
        {
            // Opening for writing without blocking succeeds only once a reader has it open.
            const int fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
            {
                opened = true;
                ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
                juce::ignoreUnused (fx::writeWholly (fd, text.data(), text.size()));
                ::close (fd);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    const bool made;
    std::atomic<bool> stop { false }, opened { false };
    std::thread writer;
};
