#include "support/TestDisplay.h"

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
    std::string pattern = "/tmp/velmora-test-home-XXXXXX";
    if (char* made = ::mkdtemp (pattern.data()))
    {
        ::setenv ("HOME", made, 1);
        return made;
    }
    return {};
}

// The display connection stays open for the whole run (the atoms live with it). Kept where the
// leak checker can see it: a write-only variable of this file alone would be optimised away.
void* volatile fxTestDisplayConnection = nullptr;

namespace
{
    // Just the few Xlib entry points used here, loaded at run time as JUCE loads Xlib itself, so
    // the test program links no X library and runs the same with no display at all.
    struct XErrorRecord
    {
        int type;
        void* display;
        unsigned long resourceId, serial;
        unsigned char errorCode, requestCode, minorCode;
    };
    using XErrorHandlerFn = int (*) (void*, XErrorRecord*);
    using XSetErrorHandlerFn = XErrorHandlerFn (*) (XErrorHandlerFn);
    using XOpenDisplayFn = void* (*) (const char*);
    using XInternAtomFn = unsigned long (*) (void*, const char*, int);
    using XSyncFn = int (*) (void*, int);
    using XInitThreadsFn = int (*)();

    int logXError (void*, XErrorRecord* error)
    {
        std::fprintf (stderr, "X error %d (request %d.%d, resource 0x%lx)\n",
                      (int) error->errorCode, (int) error->requestCode, (int) error->minorCode, error->resourceId);
        return 0;
    }

    bool displayFound = false;

    // With no window manager on the test display, nobody has created the window-manager atoms
    // that JUCE only looks up: its first desktop window would then raise BadAtom, and Xlib's
    // default handler ends the process. So the atoms are made here, and X errors are logged.
    void prepareTestDisplay()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return;

        void* xlib = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (xlib == nullptr)
            return;

        const auto initThreads = (XInitThreadsFn) ::dlsym (xlib, "XInitThreads");
        const auto openDisplay = (XOpenDisplayFn) ::dlsym (xlib, "XOpenDisplay");
        const auto internAtom = (XInternAtomFn) ::dlsym (xlib, "XInternAtom");
        const auto setErrorHandler = (XSetErrorHandlerFn) ::dlsym (xlib, "XSetErrorHandler");
        const auto sync = (XSyncFn) ::dlsym (xlib, "XSync");
        if (initThreads == nullptr || openDisplay == nullptr || internAtom == nullptr
            || setErrorHandler == nullptr || sync == nullptr)
            return;

        initThreads();   // the OpenGL thread paints too
        setErrorHandler (logXError);

        void* display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        fxTestDisplayConnection = display;

        // Mesa's software rasteriser is unloaded at exit, and what it still holds would then read
        // as leaks of an unknown module under the leak checker: keep it loaded for the whole run.
        ::dlopen ("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);

        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS" })
            internAtom (display, atom, 0);
        sync (display, 0);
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
