// Hosts save and restore state, and ask for the program name, on threads of their own while the
// editor ticks and presets load on the message thread. Run under ThreadSanitizer in CI: any data
// race between the two fails the run; a deadlock shows as a test that never ends.
#include "support/EditorHarness.h"
#include "support/TemporaryFolder.h"

#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
    juce::MemoryBlock stateOf (VelmoraFXProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void setPlain (VelmoraFXProcessor& p, const char* id, float plain)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    /** A presets root of its own with three saved presets of different sounds. */
    struct PresetRoot
    {
        explicit PresetRoot (VelmoraFXProcessor& p) : folder (fxtest::makeTemporaryFolder ("velmora-thread-presets"))
        {
            auto& manager = *p.getPresetManager();
            manager.setPresetsRoot (folder);
            for (int i = 0; i < 3; ++i)
            {
                setPlain (p, "delayTime", 100.0f + 50.0f * (float) i);
                EXPECT_TRUE (manager.savePreset (names[i]));
            }
        }
        ~PresetRoot() { folder.deleteRecursively(); }

        juce::File folder;
        const juce::StringArray names { "Glass", "Drone", "Bells" };
    };
}

TEST (HostStateThreads, HostCallsRunBesideTheTickingEditorAndPresetLoads)
{
    FX_REQUIRE_DISPLAY();
    fxtest::EditorHarness harness;
    auto& p = harness.processor();
    PresetRoot presets (p);
    auto& manager = *p.getPresetManager();

    ASSERT_TRUE (manager.loadPreset ("Drone"));
    const auto clean = stateOf (p);   // "Drone", unedited, in User presets
    setPlain (p, "volume", -6.0f);
    const auto edited = stateOf (p);

    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::atomic<bool> nameOk { true };
    std::thread host ([&]
    {
        for (int n = 0; ! stop.load(); ++n)
        {
            const auto& block = (n % 2) == 0 ? clean : edited;
            p.setStateInformation (block.getData(), (int) block.getSize());
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            const auto name = p.getProgramName (0);
            if (name.isEmpty())
                nameOk = false;
            ++rounds;
        }
    });

    // The message thread goes on as a user's would: the editor's timer ticks, presets load.
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int loads = 0;
    while (juce::Time::getMillisecondCounter() < end || rounds.load() < 3 || loads < 3)
    {
        manager.loadPreset (presets.names[loads % presets.names.size()]);
        ++loads;
        fxtest::pumpMessages (20);
    }
    stop = true;
    host.join();

    EXPECT_TRUE (nameOk.load());
    EXPECT_GE (rounds.load(), 3);

    // Afterwards every side agrees again: the last host state (or preset) is what shows.
    fxtest::pumpMessages (100);
    const auto shown = p.getProgramName (0);
    EXPECT_TRUE (presets.names.contains (shown.trimCharactersAtEnd ("*"))) << shown;
    EXPECT_EQ (manager.presetName(), shown.trimCharactersAtEnd ("*"));
}

TEST (HostStateThreads, HostCallsNeverWaitForABlockedMessageThread)
{
    // The message thread itself waits for the host's thread here (as a host may make it do),
    // so nothing may depend on it answering.
    VelmoraFXProcessor p;
    PresetRoot presets (p);
    auto& manager = *p.getPresetManager();
    ASSERT_TRUE (manager.loadPreset ("Bells"));
    auto saved = stateOf (p);

    manager.resetToInit();
    juce::MemoryBlock again;
    juce::String name;
    std::thread host ([&]
    {
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        p.getStateInformation (again);
        name = p.getProgramName (0);
    });
    host.join();

    EXPECT_EQ (name, "Bells");
    EXPECT_EQ (manager.presetName(), "Bells");
    EXPECT_EQ (manager.selectedCategoryName(), "User presets");
    EXPECT_FALSE (p.isPresetEdited());   // the reference state was taken on the host's thread
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetEdited"), "0");
    EXPECT_EQ (xml->getStringAttribute ("presetCategory"), "User presets");
}
