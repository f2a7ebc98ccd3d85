/*
 * Times one modulation engine block under three loads: nothing assigned, one slot driven by the
 * input pitch, and a source on every slot. The three benchmarks differ only in the load they pass
 * to a shared routine. It prepares a processor, makes the assignments and renders a sine before
 * timing starts, then feeds the engine successive stretches of that sine.
 */
#include "modulation/ModulationEngine.h"
#include "processor/ParameterLayout.h"
#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// The modulation engine's block alone (the sources rendered, the slots copied, scopes and live
// values), at 48 kHz, as the processor calls it once per audio block.

namespace
{
enum class Assignments { none, inputPitch, everyTarget };

void runEngineBlock (benchmark::State& state, Assignments assignments)
{
    const double rate = 48000.0;
    const int block = (int) state.range (0);

    VelmoraFXProcessor processor;
    processor.prepareToPlay (rate, block);
    auto& engine = processor.getModulationEngine();

    if (assignments == Assignments::inputPitch)
        engine.setSource (engine.findTarget ("delayMix"), ModulationSource::inputPitch);

    if (assignments == Assignments::everyTarget)
        for (int slot = 0; slot < engine.getTargetCount(); ++slot)
        {
            // Sources run through 1 to 11 and never 0: slot 10 gets 11 and slot 11 starts again at
            // 1. The range source is four further on, so it always differs from the slot's own:
            // slot 7 gets source 8 and range source 1.
            engine.setSource (slot, 1 + slot % 11);
            engine.setRangeSource (slot, slot % 3, 1 + (slot + 4) % 11);
        }

    // A steady tone: the pitch analysis runs its full search every hop.
    const int period = 48000 * 4;
    // The extra block lets a read that starts just below period stay inside the vector. Four
    // seconds hold 1760 whole cycles of 440 Hz, so going back to the start makes no jump in the
    // tone.
    std::vector<float> tone ((size_t) (period + block));
    for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) k / rate);

    TransportState transport;
    int position = 0;
    for (auto _ : state)
    {
        const float* input = tone.data() + position;
        engine.processBlock (input, input, block, false, transport);
        benchmark::DoNotOptimize (engine.lastValue (ModulationSource::inputPitch));
        position = (position + block) % period;
    }

    const double blockSeconds = block / rate;
    // Rate and invert together give 100 * time / audio duration: a 512 sample block lasts 10.67
    // ms, so spending 0.107 ms on it reads as 1 %.
    state.counters["realtime_load_%"] = benchmark::Counter ((double) state.iterations() * blockSeconds / 100.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ModulationBlockNothingAssigned (benchmark::State& state) { runEngineBlock (state, Assignments::none); }
void ModulationBlockInputPitchOnTone (benchmark::State& state) { runEngineBlock (state, Assignments::inputPitch); }
void ModulationBlockEveryTarget (benchmark::State& state) { runEngineBlock (state, Assignments::everyTarget); }
} // namespace

BENCHMARK (ModulationBlockNothingAssigned)->Arg (512)->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK (ModulationBlockInputPitchOnTone)->Arg (512)->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK (ModulationBlockEveryTarget)->Arg (512)->Arg (64)->Unit (benchmark::kMicrosecond);
