#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// Every test run gets a fresh, empty home folder, so nothing a test writes (settings, presets,
// saved freezes) can touch the real user's files, and no test sees what another run left.
static std::string useFreshHomeFolder()
{
    std::string pattern = "/tmp/velmora-test-home-XXXXXX";
    if (char* made = ::mkdtemp (pattern.data()))
    {
        ::setenv ("HOME", made, 1);
        return made;
    }
    return {};
}

int main (int argc, char** argv)
{
    const auto home = useFreshHomeFolder();
    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (! home.empty())
        juce::File (home).deleteRecursively();
    return result;
}
