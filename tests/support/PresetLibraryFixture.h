#pragma once

#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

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
        const auto file = folder.getChildFile (name + ".preset");
        EXPECT_TRUE (processor->presetStateXml()->writeTo (file));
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
