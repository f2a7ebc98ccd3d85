#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>

// The whole audio block at its defaults: input staging, the layer control, the FX chains, volume,
// limiter and meters. Reported per block; divide by the block's duration for the real-time load.
static void ProcessBlockAtDefaults (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);

    VelmoraFXProcessor processor;
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (42);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k)
                buffer.setSample (c, k, 0.5f * random.nextFloat() - 0.25f);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double blockSeconds = block / rate;
    state.counters["realtime_load_%"] = benchmark::Counter ((double) state.iterations() * blockSeconds / 100.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (ProcessBlockAtDefaults)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Args ({ 96000, 512 })
    ->Unit (benchmark::kMicrosecond);
