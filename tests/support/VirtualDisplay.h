#pragma once

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace fxtest
{
    namespace detail
    {
        // Just the few Xlib entry points needed, loaded at run time as JUCE loads Xlib itself, so
        // a program using this links no X library and runs the same with no display at all.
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

        inline int logXError (void*, XErrorRecord* error)
        {
            std::fprintf (stderr, "X error %d (request %d.%d, resource 0x%lx)\n",
                          (int) error->errorCode, (int) error->requestCode, (int) error->minorCode, error->resourceId);
            return 0;
        }
    }

    /** Prepares a display with no window manager (Xvfb) for JUCE's desktop windows, before any
        window: nobody there has created the window-manager atoms that JUCE only looks up, and its
        first window would raise BadAtom, which Xlib's default handler answers by ending the
        process. So the atoms are made here, X errors are logged, and Xlib is told that several
        threads draw (the OpenGL thread paints too).

        Returns the connection that made the atoms, or null when there is no display. Keep it open
        until the program ends: the atoms live with it. */
    inline void* prepareVirtualDisplay()
    {
        using namespace detail;
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return nullptr;

        void* xlib = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (xlib == nullptr)
            return nullptr;

        const auto initThreads = (XInitThreadsFn) ::dlsym (xlib, "XInitThreads");
        const auto openDisplay = (XOpenDisplayFn) ::dlsym (xlib, "XOpenDisplay");
        const auto internAtom = (XInternAtomFn) ::dlsym (xlib, "XInternAtom");
        const auto setErrorHandler = (XSetErrorHandlerFn) ::dlsym (xlib, "XSetErrorHandler");
        const auto sync = (XSyncFn) ::dlsym (xlib, "XSync");
        if (initThreads == nullptr || openDisplay == nullptr || internAtom == nullptr
            || setErrorHandler == nullptr || sync == nullptr)
            return nullptr;

        initThreads();
        setErrorHandler (logXError);

        void* display = openDisplay (nullptr);
        if (display == nullptr)
            return nullptr;

        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS" })
            internAtom (display, atom, 0);
        sync (display, 0);
        return display;
    }
}
