#pragma once

#include "editor/UISettings.h"
#include "support/TemporaryFolder.h"
#include "support/VirtualDisplay.h"

#include <juce_events/juce_events.h>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

// The framework's own blocking step of its message loop (the one a host's loop makes): waits in
// poll for the next message. runDispatchLoopUntil instead sleeps 1 ms between messages, whose
// thousand wake-ups a second would be counted as the editor's.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

/** What the benchmarks that open editor windows share. */
namespace fxbench
{
    /** Prepares the virtual display for desktop windows once; false when there is none. */
    inline bool prepareDisplay()
    {
        static const bool ready = fxtest::prepareVirtualDisplay() != nullptr;
        return ready;
    }

    /** Runs the message loop as a host does for a while; a slow timer wakes it to look at the time. */
    inline void runMessageLoopFor (int milliseconds)
    {
        struct Wake : juce::Timer { void timerCallback() override {} } wake;
        wake.startTimer (100);
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    /** Settings and anything else the editor writes go to a fresh folder, never the user's home;
        then the editor is told to open in the given view, with or without the spectral cloud. */
    inline void writeEditorSettings (bool compact, bool spectralCloud)
    {
        static const auto home = []
        {
            const auto folder = fxtest::makeTemporaryFolder ("velmora-bench-home");
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
            return folder;
        }();
        juce::ignoreUnused (home);
        UISettings settings;
        settings.compact = compact;
        settings.spectralCloud = spectralCloud;
        fx::saveUISettings (settings);
    }

    /** CPU seconds (user and system) used so far by the process (RUSAGE_SELF) or the calling
        thread (RUSAGE_THREAD). */
    inline double cpuSeconds (int who)
    {
        rusage usage {};
        ::getrusage (who, &usage);
        auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    }

    /** CPU seconds (user and system) used so far by the process's threads whose name starts with
        the given text ("OpenGL Renderer" for the framework's render thread, "llvmpipe" for Mesa's
        software rasteriser's), read from /proc. */
    inline double threadCpuSeconds (const juce::String& namePrefix)
    {
        const double ticks = (double) ::sysconf (_SC_CLK_TCK);
        double total = 0.0;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                                juce::File::findDirectories))
        {
            const auto task = entry.getFile();
            if (! task.getChildFile ("comm").loadFileAsString().startsWith (namePrefix))
                continue;
            // Fields after the parenthesised name: state is the 3rd field, utime and stime the 14th and 15th.
            const auto stat = task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false);
            const auto fields = juce::StringArray::fromTokens (stat, " ", "");
            if (fields.size() > 13)
                total += (fields[12].getDoubleValue() + fields[13].getDoubleValue()) / ticks;
        }
        return total;
    }

    /** CPU seconds used so far by the framework's OpenGL render thread and Mesa's rasteriser threads. */
    inline double renderCpuSeconds()
    {
        return threadCpuSeconds ("OpenGL Renderer") + threadCpuSeconds ("llvmpipe");
    }
}
