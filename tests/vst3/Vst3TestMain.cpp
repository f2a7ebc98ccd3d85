#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The hosted plug-in creates its data folders, presets and settings under HOME; every run gets a
// fresh, empty one, set before anything (JUCE or the plug-in) can read the variable.
static void useFreshHomeFolder()
{
    const auto made = fxtest::makeTemporaryFolder ("velmora-vst3-test-home");
    if (made != juce::File())
        ::setenv ("HOME", made.getFullPathName().toRawUTF8(), 1);
}

int main (int argc, char** argv)
{
    useFreshHomeFolder();
    ::testing::InitGoogleTest (&argc, argv);

    // The plug-in's parameter state runs a Timer and the VST3 host posts to the message thread:
    // both need a message manager, which this thread then owns. No display is needed.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
