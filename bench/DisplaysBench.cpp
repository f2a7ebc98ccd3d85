// The editor's computed displays: one frame of the porthole analysis for the four layers (at
// 48 kHz, N = 4096, and at 192 kHz, N = 16384), and the shimmer climb's simulation in its worst
// case ("+12 +19" at 100 % with a 12 kHz cut). No display needed.

#include "editor/pages/PortholeAnalysis.h"
#include "editor/pages/ShimmerClimb.h"
#include "freeze/LayerDisplayRing.h"
#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
/** A frozen-layer-like signal: a chord of partials over a little noise, one ring long. */
std::vector<float> chord (double rate, int layer)
{
    juce::Random random (1234 + layer);
    std::vector<float> block (LayerDisplayRing::size);
    for (size_t i = 0; i < block.size(); ++i)
    {
        double x = 0.01 * (random.nextFloat() - 0.5f);
        for (int h = 1; h <= 24; ++h)
            x += 0.3 / h * std::sin (juce::MathConstants<double>::twoPi * (110.0 * (layer + 1)) * h * (double) i / rate);
        block[i] = (float) x;
    }
    return block;
}

void BM_PortholeAnalysisFourLayers (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    std::array<std::unique_ptr<LayerDisplayRing>, 4> rings;
    std::array<std::unique_ptr<fxcloud::PortholeAnalysis>, 4> analyses;
    std::array<std::vector<float>, 4> signals;
    int position = 0;
    const int frameLength = (int) std::ceil (rate / 60.0);
    for (int i = 0; i < 4; ++i)
    {
        rings[(size_t) i] = std::make_unique<LayerDisplayRing>();
        rings[(size_t) i]->prepare (rate);
        signals[(size_t) i] = chord (rate, i);
        rings[(size_t) i]->write (signals[(size_t) i].data(), LayerDisplayRing::size);
        analyses[(size_t) i] = std::make_unique<fxcloud::PortholeAnalysis>();
        analyses[(size_t) i]->prepare (rate);
    }

    for (auto _ : state)
    {
        // A frame's worth of new samples, the signal going on where it left off.
        position = (position + frameLength) % (LayerDisplayRing::size - frameLength);
        for (int i = 0; i < 4; ++i)
        {
            rings[(size_t) i]->write (signals[(size_t) i].data() + position, frameLength);
            benchmark::DoNotOptimize (analyses[(size_t) i]->analyse (rings[(size_t) i].get(), 1.0f, 1.0f / 60.0f));
        }
    }
    state.counters["N"] = analyses[0]->getFftSize();
    state.counters["partials"] = (double) std::count_if (analyses[0]->getPartials().begin(), analyses[0]->getPartials().end(),
                                                        [] (auto& p) { return p.strength > 0.0f; });
}
BENCHMARK (BM_PortholeAnalysisFourLayers)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);

void BM_ShimmerClimbWorstCase (benchmark::State& state)
{
    VelmoraFXProcessor processor;
    auto& parameters = processor.getParameterState();
    const auto set = [&] (const char* id, float plain)
    {
        auto* p = parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    set ("shimmerPitch", 5.0f);   // "+12 +19"
    set ("reverbShimmer", 100.0f);
    set ("shimmerLowCut", 50.0f);
    set ("shimmerHighCut", 12000.0f);
    fxpanels::ShimmerClimb climb (parameters, processor.getModulationEngine());

    bool flip = false;
    for (auto _ : state)
    {
        // Every refresh sees a changed cut, so every one simulates.
        flip = ! flip;
        set ("shimmerHighCut", flip ? 11990.0f : 12000.0f);
        climb.refresh();
        benchmark::DoNotOptimize (climb.getPartials().data());
    }
    state.counters["partials"] = (double) climb.getPartials().size();
    state.counters["passesWithin30"] = climb.getPassesWithin30();
}
BENCHMARK (BM_ShimmerClimbWorstCase)->Unit (benchmark::kMicrosecond);
} // namespace
