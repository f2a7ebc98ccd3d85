// Makes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/) with the program's own
// writers, so every seed is a file the program really writes: a host state with frozen layers
// (one stereo, one mono, at 44.1 kHz, so that loading at 48 kHz converts them), its stored-layer
// block, presets, favourites, UI settings, MIDI learn defaults and saved freezes.
//
//     fx_fuzz_seeds tests/fuzz/corpus        (scripts/make-fuzz-seeds.sh does)
//
// Everything is made under a temporary home folder; only the seeds are written to the corpus.

#include "editor/UISettings.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/DataFolder.h"
#include "state/FXPresetManager.h"
#include "state/FreezeLibrary.h"
#include "state/MidiLearnDefaults.h"
#include "state/StandaloneSettings.h"
#include "state/StoredLayers.h"
#include "support/ProcessorHarness.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
constexpr double stateRate = 44100.0;
constexpr int blockSize = 512;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "fx_fuzz_seeds: %s\n", what.toRawUTF8());
    std::exit (1);
}

void setParameter (VelmoraFXProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.getParameterState().getParameter (id);
    if (parameter == nullptr)
        fail (juce::String ("no parameter ") + id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Plays blocks of a tone into the processor; the right channel is the left one scaled (1: the
    same samples, which the stored-layer block keeps once). */
void playTone (VelmoraFXProcessor& p, int blocks, double hz, float rightScale)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    static int64_t position = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int k = 0; k < blockSize; ++k)
        {
            const auto v = 0.4f * (float) std::sin (twoPi * hz * (double) (position + k) / stateRate);
            block.setSample (0, k, v);
            block.setSample (1, k, v * rightScale);
        }
        position += blockSize;
        p.processBlock (block, midi);
    }
}

/** A MIDI learn mapping learned as a player learns it: armed, then the controller or note moved. */
void learn (MidiLearnMap& map, const char* id, const juce::MidiMessage& message)
{
    const int index = map.indexOf (id);
    if (index < 0)
        fail (juce::String ("not learnable: ") + id);
    map.armLearn (index);
    map.handleMidiEvent (message, 0);
}

void shapeSound (VelmoraFXProcessor& p)
{
    setParameter (p, "reverbShimmer", 0.7f);
    setParameter (p, "delayOn", 1.0f);
    auto& modulation = p.getModulationEngine();
    modulation.setSource (modulation.findTarget ("delayTime"), 3);
    modulation.setInvert (modulation.findTarget ("delayTime"), true);
    learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
    learn (p.getMidiLearnMap(), "freeze2", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
}

/** The host state of a processor with two frozen layers in SAVE FREEZE mode: layer 1 stereo,
    layer 3 mono, each as short as a capture may be. */
juce::MemoryBlock frozenHostState()
{
    ProcessorHarness harness (stateRate, blockSize);
    auto& p = *harness.processor;
    shapeSound (p);

    // Each layer takes the whole input history, so the host prepares the processor again (which
    // keeps the first layer) before the second one plays; the SUM input mode makes it mono.
    const int captureBlocks = (SpectralFreezeEngine::minimumCaptureSamples + blockSize - 1) / blockSize;
    playTone (p, captureBlocks, 440.0, -0.5f);
    setParameter (p, "freeze", 1.0f);
    playTone (p, 1, 440.0, -0.5f);
    p.prepareToPlay (stateRate, blockSize);
    p.inputMode = 3;
    playTone (p, captureBlocks, 660.0, 1.0f);
    setParameter (p, "freeze3", 1.0f);
    playTone (p, 1, 660.0, 1.0f);
    if (! p.layerHasFreeze (0) || ! p.layerHasFreeze (2))
        fail ("the layers did not freeze");

    p.sessionMode = 2;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

/** The stored-layer block of a host state behind the smallest XML of the framework's binary form. */
juce::MemoryBlock storedLayerBlock (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const uint8_t*> (state.getData());
    const auto size = state.getSize();
    const auto blockBytes = (size_t) juce::ByteOrder::littleEndianInt (bytes + size - StoredLayers::trailerBytes);
    const juce::MemoryBlock block (bytes + size - StoredLayers::trailerBytes - blockBytes, blockBytes);

    juce::MemoryBlock small;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("VelmoraFX"), small);
    StoredLayers::appendBlock (small, block);
    return small;
}

juce::File seedFile (const juce::File& corpus, const char* target, const char* name)
{
    const auto folder = corpus.getChildFile (target);
    if (! folder.createDirectory())
        fail ("cannot make " + folder.getFullPathName());
    return folder.getChildFile (name);
}

void writeSeed (const juce::File& corpus, const char* target, const char* name, const juce::MemoryBlock& data)
{
    const auto file = seedFile (corpus, target, name);
    if (! file.replaceWithData (data.getData(), data.getSize()))
        fail ("cannot write " + file.getFullPathName());
    std::printf ("%8d  %s\n", (int) data.getSize(), file.getFullPathName().toRawUTF8());
}

void copySeed (const juce::File& corpus, const char* target, const char* name, const juce::File& written)
{
    juce::MemoryBlock data;
    if (! written.existsAsFile() || ! written.loadFileAsData (data))
        fail ("nothing written at " + written.getFullPathName());
    writeSeed (corpus, target, name, data);
}

void makeHostStateSeeds (const juce::File& corpus)
{
    const auto state = frozenHostState();
    if (StoredLayers::readBlock (state.getData(), state.getSize())[2] == nullptr)
        fail ("the host state holds no stored layers");
    writeSeed (corpus, "host_state", "two-layers-44k.state", state);
    writeSeed (corpus, "stored_layers", "two-layers-44k.block", storedLayerBlock (state));
}

/** Presets and favourites as the preset bar saves them, in a presets root of the temporary home. */
void makePresetSeeds (const juce::File& corpus)
{
    VelmoraFXProcessor p;
    auto& manager = *p.getPresetManager();
    const auto root = manager.getPresetsRoot();
    const auto user = root.getChildFile (fxpresets::userPresetsFolder);

    if (! manager.savePreset ("Init"))
        fail ("cannot save a preset");
    copySeed (corpus, "preset", "init.preset", user.getChildFile ("Init.preset"));

    shapeSound (p);
    if (! manager.savePreset ("Shaped"))
        fail ("cannot save a preset");
    copySeed (corpus, "preset", "shaped.preset", user.getChildFile ("Shaped.preset"));

    if (! manager.createUserCategory ("Pads"))
        fail ("cannot make a user category");
    manager.addFavourite (fxpresets::userPresetsFolder, "Init");
    manager.addFavourite (fxpresets::userPresetsFolder, "Shaped");
    manager.addFavourite ("Factory", "Init");
    manager.addFavourite (fxpresets::userCategoryPrefix + "Pads", "Glass");
    copySeed (corpus, "favourites", "four.xml", manager.favouritesFile());
}

void makeSettingsSeeds (const juce::File& corpus)
{
    UISettings settings;
    settings.compact = ! settings.compact;
    settings.tips = ! settings.tips;
    settings.spectralCloud = ! settings.spectralCloud;
    settings.labelsAside = ! settings.labelsAside;
    fx::saveUISettings (settings);
    copySeed (corpus, "ui_settings", "all-changed.xml", uiSettingsFile());

    VelmoraFXProcessor p;
    shapeSound (p);
    if (! MidiLearnDefaults::save (p.getMidiLearnMap()))
        fail ("cannot save the MIDI learn defaults");
    copySeed (corpus, "midi_map", "cc-and-note.xml", midiMapFile());

    // The standalone window's settings as it keeps them: the device set-up, the last state and
    // the window's place.
    juce::PropertiesFile standalone (fx::standaloneSettingsOptions());
    juce::MemoryBlock state;
    p.getStateInformation (state);
    standalone.setValue ("filterState", state.toBase64Encoding());
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "ALSA");
    setup.setAttribute ("audioOutputDeviceName", "default");
    setup.setAttribute ("audioInputDeviceName", "default");
    setup.setAttribute ("audioDeviceRate", 48000.0);
    setup.setAttribute ("audioDeviceBufferSize", 512);
    standalone.setValue ("audioSetup", &setup);
    standalone.setValue ("shouldMuteInput", true);
    standalone.setValue ("windowX", 120);
    standalone.setValue ("windowY", 80);
    if (! standalone.saveIfNeeded())
        fail ("cannot save the standalone settings");
    copySeed (corpus, "standalone_settings", "session.settings", standalone.getFile());
}

SavedLayer toneLayer (int slot, int length, double hz, float rightScale)
{
    SavedLayer layer;
    layer.slot = slot;
    auto& c = layer.capture;
    c.audio.setSize (2, length);
    for (int k = 0; k < length; ++k)
    {
        const auto v = 0.5f * (float) std::sin (twoPi * hz * k / 48000.0);
        c.audio.setSample (0, k, v);
        c.audio.setSample (1, k, v * rightScale);
    }
    c.length = length;
    c.handover = 1000.25;
    c.seed = 3000000000u + (uint32_t) slot;
    c.id = 0xfedcba9876543210ULL + (uint64_t) slot;
    c.sampleRate = 48000.0;
    return layer;
}

/** Saved freezes as the FREEZE buttons save them: one slot (stereo), and a set of a stereo and a
    mono layer. Short layers keep the files small. */
void makeSavedFreezeSeeds (const juce::File& corpus)
{
    const int length = SpectralFreezeEngine::minimumCaptureSamples;
    fxfreezes::FreezeLibrary library (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("freezes"));

    const auto save = [&] (const std::vector<SavedLayer>& layers, int kind, const char* name)
    {
        SavedFreezeInfo info;
        const auto message = fxfreezes::saveFreeze (library, layers, kind, "Shaped", fxpresets::userPresetsFolder, &info);
        if (message.isNotEmpty())
            fail (message);
        copySeed (corpus, "saved_freeze", name, info.file);
    };
    save ({ toneLayer (1, length, 440.0, -0.5f) }, 0, "one-slot.flac");
    save ({ toneLayer (0, length, 330.0, 0.8f), toneLayer (3, length / 2, 550.0, 1.0f) }, 1, "set.flac");
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: fx_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    // Resolved before HOME changes.
    const auto corpus = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    std::string home = "/tmp/velmora-seeds-XXXXXX";
    if (::mkdtemp (home.data()) == nullptr)
        fail ("cannot make a temporary home folder");
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        makeHostStateSeeds (corpus);
        makePresetSeeds (corpus);
        makeSettingsSeeds (corpus);
        makeSavedFreezeSeeds (corpus);
    }
    juce::File (juce::String (home)).deleteRecursively();
    return 0;
}
