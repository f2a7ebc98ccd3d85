#pragma once

#include "common/AtomicFileWrite.h"
#include "common/ChildNames.h"
#include "common/OutsideText.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"
#include "support/FifoFeeder.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

/** Points HOME at a fresh empty folder for its lifetime, so the data folder (and with it the
    presets root) starts empty for each test, and puts the previous HOME back afterwards. */
struct ScopedHome
{
    ScopedHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        folder = fxtest::makeTemporaryFolder ("velmora-home");
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::String previous;
    juce::File folder;
};

/** Makes a folder the working directory for its lifetime. The framework resolves a name such
    as "~x" (no user x) against the working directory, so a test can see that nothing got there. */
struct ScopedWorkingDirectory
{
    explicit ScopedWorkingDirectory (const juce::File& folder) : previous (juce::File::getCurrentWorkingDirectory())
    {
        EXPECT_TRUE (folder.createDirectory().wasOk());
        EXPECT_TRUE (folder.setAsCurrentWorkingDirectory());
    }

    ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }

    juce::File previous;
};

/** The names created in (or moved into) a folder while this lives: what a write would leave
    behind there if it were cut short. */
class CreatedNames
{
public:
    explicit CreatedNames (const juce::File& folder) : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE (::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO), 0);
    }

    ~CreatedNames() { ::close (fd); }

    /** The names seen since the last call, in order. */
    juce::StringArray take()
    {
        juce::StringArray names;
        alignas (inotify_event) char buffer[16384];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0)
                    names.add (fx::textFromCString (event->name));
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    const int fd;
};

/** A real processor on an empty data folder, with its preset manager and a few helpers to shape
    the sound and put preset files on the disk. */
struct PresetLibraryFixture : public ::testing::Test
{
    ScopedHome home;
    std::unique_ptr<VelmoraFXProcessor> processor { std::make_unique<VelmoraFXProcessor>() };
    FXPresetManager& manager { *processor->getPresetManager() };
    juce::File root { manager.getPresetsRoot() };
    juce::File userFolder { root.getChildFile ("User presets") };

    void set (const char* id, float plainValue)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    [[nodiscard]] float get (const char* id) const
    {
        return processor->getParameterState().getRawParameterValue (id)->load();
    }

    /** Writes the current sound as a preset file, as another instance or the installer would. */
    juce::File writePreset (const juce::File& folder, const juce::String& name)
    {
        folder.createDirectory();
        const auto file = fx::literalChild (folder, name + ".preset");
        EXPECT_TRUE (fx::replaceFileWithXml (file, *processor->presetStateXml()));
        return file;
    }

    /** A preset file whose sound has reverbShimmer at the given value. */
    juce::File writePresetWithShimmer (const juce::File& folder, const juce::String& name, float shimmer)
    {
        const float before = get ("reverbShimmer");
        set ("reverbShimmer", shimmer);
        auto file = writePreset (folder, name);
        set ("reverbShimmer", before);
        return file;
    }

    [[nodiscard]] int categoryIndex (const juce::String& displayName) const
    {
        return manager.categoryNames().indexOf (displayName);
    }
};
