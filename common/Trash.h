#pragma once

#include <juce_core/juce_core.h>

/** The desktop's home trash, as the freedesktop.org trash layout has it: "$XDG_DATA_HOME/Trash"
    (by default "~/.local/share/Trash") with the trashed items in "files/" and, for each, a
    ".trashinfo" file of the same name in "info/" that records where it came from and when, so
    that file managers list it and can put it back.

    Message thread (any thread that may touch the files); nothing is cached. */
class Trash
{
public:
    /** "$XDG_DATA_HOME/Trash" when that variable holds an absolute path, else
        "~/.local/share/Trash". Creates nothing. */
    [[nodiscard]] static juce::File homeTrashFolder();

    /** Moves a file or folder into the home trash; see the overload. */
    static bool moveToTrash (const juce::File& item, juce::File* trashedAs = nullptr);

    /** Moves a file or folder into the trash folder given: creates the folder with "files/" and
        "info/" as needed (owner-only access), claims a name that is free in both, writes the
        ".trashinfo" and then moves the item (copying and deleting it when it lies on another
        file system). An item already inside the trash is refused. False, with nothing left
        behind, when the item does not exist or any step fails; trashedAs receives the item's
        new place on success. */
    static bool moveToTrash (const juce::File& item, const juce::File& trashFolder, juce::File* trashedAs = nullptr);

    /** The "Path=" value for an absolute path: its UTF-8 bytes with everything but letters,
        digits, "/" and the marks "-_.!~*'()" written as "%XX" (upper-case hexadecimal). */
    [[nodiscard]] static juce::String encodePath (const juce::String& absolutePath);

    /** The "DeletionDate=" value: the local time as YYYY-MM-DDThh:mm:ss. */
    [[nodiscard]] static juce::String deletionDate (juce::Time time);

private:
    Trash() = delete;
};
