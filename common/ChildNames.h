#pragma once

#include <juce_core/juce_core.h>

/** Names that users type or files carry become paths only here, as one literal entry directly in
    the folder meant. The framework's getChildFile reads a name as a relative path: "~x" becomes
    user x's home (or, without such a user, a path under the working directory), ".." and "/"
    walk out of the folder, and a backslash is turned into a separator.

    Folders from outside are listed here too: the framework's directory listing turns each raw
    name into a juce::String unchecked, and a name that is not well-formed UTF-8 can make that
    string write past its buffer. Any thread. */
namespace fx
{
    /** Whether the name can only be one entry directly in a folder: not empty, not "." or "..",
        no "/" or backslash, at most 255 bytes as UTF-8 (the file systems' limit). Any other
        character, a leading "~" among them, is part of the name. */
    [[nodiscard]] bool isLiteralChildName (const juce::String& name);

    /** The entry called exactly `name` in the folder; File() when the name is no literal child
        name or the folder has no path. The result's parent is always the folder. */
    [[nodiscard]] juce::File literalChild (const juce::File& folder, const juce::String& name);

    /** Whether the file lies directly in the folder. */
    [[nodiscard]] bool isDirectChildOf (const juce::File& file, const juce::File& folder);

    /** What listEntries returns: bits to combine. */
    enum EntryTypes { regularFiles = 1, folders = 2 };

    /** The entries directly in a folder of the types asked for (links followed; FIFOs, devices
        and sockets are never listed), in the order the file system gives. Names that are not
        well-formed UTF-8 are skipped, and hidden ones (a leading ".") unless asked for. */
    [[nodiscard]] juce::Array<juce::File> listEntries (const juce::File& folder, int types, bool includeHidden);
}
