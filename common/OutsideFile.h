#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <memory>

/** Files from outside are read only through here. The framework's own file tests let a FIFO or a
    device pass as a file (opening a FIFO for reading blocks until a writer comes, and /dev/zero
    never ends), so a file is opened without blocking and read only when the opened entry is a
    regular file; whole-file reads stop at a size cap that the caller chooses for the kind of file.

    Any thread; nothing is cached. */
namespace fx
{
    /** What a path names, links followed. */
    enum class EntryKind { none, regularFile, folder, other };

    [[nodiscard]] EntryKind entryKindOf (const juce::File& file);

    /** A stream over a regular file, or null when the path names no regular file (nothing, a
        folder, a FIFO, a device, a socket) or cannot be opened. The entry is checked after it is
        opened, so it cannot be swapped for another kind in between. */
    [[nodiscard]] std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

    enum class ReadResult { ok, missing, notRegularFile, tooLarge, failed };

    /** The whole content of a regular file of at most maxBytes bytes; data is left alone unless
        the result is ok. */
    ReadResult readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data);
}
