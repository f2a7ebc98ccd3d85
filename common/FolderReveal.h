#pragma once

#include <juce_core/juce_core.h>

/** Shows a folder in the desktop's file browser. The folder is handed to the opener as its own
    argument, never through a shell, so no character of its path can change what is run. */
class FolderReveal
{
public:
    /** The program that opens a folder: "xdg-open", found on the PATH. */
    static const juce::String opener;

    /** Starts the opener on the folder and returns at once; false when it could not be started.
        Message thread. */
    static bool reveal (const juce::File& folder);

    /** Whether the opener is an executable file in a folder of the PATH. */
    [[nodiscard]] static bool openerAvailable();

    /** The command line given to the process: the opener, then the folder's full path. */
    [[nodiscard]] static juce::StringArray commandFor (const juce::File& folder);

private:
    FolderReveal() = delete;
};
