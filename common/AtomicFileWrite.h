#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>

/** Every file this program writes is replaced through here: the new content goes into a hidden
    temporary file beside the target (".<name>.<random>.tmp", created exclusively), is flushed to
    the disk, and is then renamed onto the target in one step. The target therefore holds either
    its old or its new content, never a part, and is never deleted first. A write cut short leaves
    only the hidden temporary file, which no listing takes for an entry.

    The framework's own writers name their temporaries "<name>_temp<hex>.<extension>", which a
    listing by extension takes for a real entry, and delete the target before moving the
    temporary onto it. Any thread. */
namespace fx
{
    /** Replaces (or creates) the target with the bytes. False, leaving the target as it was, when
        the target is something other than a regular file (a folder, a FIFO, a device), its folder
        does not exist, or any step fails. Empty data makes an empty file. */
    bool replaceFileContent (const juce::File& target, const void* data, size_t size);

    /** The document's text in the given format, written with replaceFileContent. */
    bool replaceFileWithXml (const juce::File& target, const juce::XmlElement& xml,
                             const juce::XmlElement::TextFormat& format = {});

    /** Writes all the bytes to an open file descriptor, going on after interruptions; false when
        the file takes no more. */
    bool writeWholly (int fileDescriptor, const void* data, size_t size);

    /** Whether a file name has the form of this program's temporaries (hidden, ".tmp" last). */
    [[nodiscard]] bool isTemporaryFileName (const juce::String& fileName);
}
