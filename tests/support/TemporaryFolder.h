#pragma once

#include <juce_core/juce_core.h>
#include <cstdlib>
#include <string>

namespace fxtest
{
    /** Creates a new empty folder under /tmp whose name no other process can take at the same
        time (ctest runs test programs side by side), or returns a nonexistent File on failure. */
    inline juce::File makeTemporaryFolder (const char* prefix)
    {
        std::string pattern = std::string ("/tmp/") + prefix + "-XXXXXX";
        if (char* made = ::mkdtemp (pattern.data()))
            return juce::File (juce::String::fromUTF8 (made));
        return {};
    }
}
