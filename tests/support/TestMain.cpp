#include "support/TemporaryFolder.h"
#include "support/TestDisplay.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

// Every test run gets a fresh, empty home folder, so nothing a test writes (settings, presets,
// saved freezes) can touch the real user's files, and no test sees what another run left.
static std::string useFreshHomeFolder()
{
    const auto made = fxtest::makeTemporaryFolder ("velmora-test-home");
    if (made == juce::File())
        return {};
    ::setenv ("HOME", made.getFullPathName().toRawUTF8(), 1);
    return made.getFullPathName().toStdString();
}

// The display connection stays open for the whole run (the atoms live with it). Kept where the
// leak checker can see it: a write-only variable of this file alone would be optimised away.
void* volatile fxTestDisplayConnection = nullptr;

namespace
{
    bool displayFound = false;

    void prepareTestDisplay()
    {
        void* display = fxtest::prepareVirtualDisplay();
        if (display == nullptr)
            return;
        fxTestDisplayConnection = display;

        // Mesa's software rasteriser is unloaded at exit, and what it still holds would then read
        // as leaks of an unknown module under the leak checker: keep it loaded for the whole run.
        ::dlopen ("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        displayFound = true;
    }
}

bool fxTestDisplayAvailable() noexcept
{
    return displayFound;
}

int main (int argc, char** argv)
{
    const auto home = useFreshHomeFolder();
    prepareTestDisplay();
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
