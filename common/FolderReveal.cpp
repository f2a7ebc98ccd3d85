#include "common/FolderReveal.h"

#include "common/ChildNames.h"
#include "common/OutsideText.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

const juce::String FolderReveal::opener { "xdg-open" };

juce::StringArray FolderReveal::commandFor (const juce::File& folder)
{
    juce::StringArray command;
    command.add (opener);
    command.add (folder.getFullPathName());
    return command;
}

bool FolderReveal::openerAvailable()
{
    // The framework reads "~x" as an absolute path and makes text of the variable unchecked.
    juce::StringArray path;
    path.addTokens (fx::textFromCString (std::getenv ("PATH")), ":", {});
    for (const auto& dir : path)
        if (dir.startsWithChar ('/'))
        {
            const auto candidate = fx::literalChild (juce::File (dir), opener);
            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return true;
        }
    return false;
}

bool FolderReveal::reveal (const juce::File& folder)
{
    // Openers started before are kept until they have ended; asking whether one still runs
    // collects its exit status, so none stays behind as a zombie.
    static std::vector<std::unique_ptr<juce::ChildProcess>> started;
    started.erase (std::remove_if (started.begin(), started.end(), [] (const auto& p) { return ! p->isRunning(); }),
                   started.end());

    if (folder.getFullPathName().isEmpty() || ! openerAvailable())
        return false;

    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start (commandFor (folder), 0))
        return false;
    started.push_back (std::move (process));
    return true;
}
