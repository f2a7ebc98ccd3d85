#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

// The host state with four frozen stereo layers of three seconds at 48 kHz (SAVE FREEZE mode):
// what a host's save and a project's reopening cost on the thread that calls them.

namespace
{
constexpr double recordedRate = 48000.0;
constexpr int block = 512;
constexpr int layerSeconds = 3;

std::vector<SavedLayer> fourLayers (uint64_t firstId)
{
    juce::Random random ((juce::int64) firstId);
    std::vector<SavedLayer> layers (4);
    for (int slot = 0; slot < 4; ++slot)
    {
        auto& capture = layers[(size_t) slot].capture;
        const int length = layerSeconds * (int) recordedRate;
        capture.audio.setSize (2, length);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < length; ++k)
                capture.audio.setSample (c, k, 0.5f * random.nextFloat() - 0.25f);
        capture.length = length;
        capture.handover = 4096.0;
        capture.seed = (uint32_t) slot + 1;
        capture.id = firstId + (uint64_t) slot * 2;
        capture.sampleRate = recordedRate;
        layers[(size_t) slot].slot = slot;
    }
    return layers;
}

/** A prepared processor whose four layers play the given captures. */
std::unique_ptr<VelmoraFXProcessor> playingProcessor (const std::vector<SavedLayer>& layers)
{
    auto processor = std::make_unique<VelmoraFXProcessor>();
    processor->setNonRealtime (true);
    processor->prepareToPlay (recordedRate, block);
    processor->installSavedLayers (layers, true);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int k = 0; k < 40; ++k)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
    }
    return processor;
}
} // namespace

// A save after the layers changed: the XML and the compression of four new layers.
static void SaveStateWithFourNewLayers (benchmark::State& state)
{
    const auto layers = fourLayers (1001);
    auto processor = playingProcessor (layers);
    uint64_t nextId = 5001;
    juce::MemoryBlock destination;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto fresh = layers;   // same audio, new identities: the block must be built again
        for (auto& layer : fresh)
            layer.capture.id = (nextId += 2);
        processor->installSavedLayers (fresh, true);
        state.ResumeTiming();

        processor->getStateInformation (destination);
        benchmark::DoNotOptimize (destination.getData());
    }
    state.counters["bytes"] = (double) destination.getSize();
}
BENCHMARK (SaveStateWithFourNewLayers)->Unit (benchmark::kMillisecond)->Iterations (20);

// A second save of the same playing layers: the compressed block comes from the cache.
static void SaveStateAgainUnchanged (benchmark::State& state)
{
    auto processor = playingProcessor (fourLayers (1001));
    juce::MemoryBlock destination;
    processor->getStateInformation (destination);

    for (auto _ : state)
    {
        processor->getStateInformation (destination);
        benchmark::DoNotOptimize (destination.getData());
    }
    state.counters["bytes"] = (double) destination.getSize();
}
BENCHMARK (SaveStateAgainUnchanged)->Unit (benchmark::kMillisecond);

// Reopening the project in a host running at 44.1 kHz: a new instance reads the state, then the
// preparation converts the four layers and queues them into the freeze engine.
static void LoadStateAndPrepareAtAnotherRate (benchmark::State& state)
{
    juce::MemoryBlock saved;
    playingProcessor (fourLayers (1001))->getStateInformation (saved);

    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<VelmoraFXProcessor>();
        processor->setNonRealtime (true);
        state.ResumeTiming();

        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        processor->prepareToPlay (44100.0, block);

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (LoadStateAndPrepareAtAnotherRate)->Unit (benchmark::kMillisecond)->Iterations (10);
