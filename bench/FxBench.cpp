#include "processor/FxChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

// The FX chain alone, per block: at its defaults (only the reverb on), with every effect at its
// most expensive setting, and two chains at once as during a MORPH. The input is noise copied in
// from a prepared loop each block (the copy is part of the figure, as the processor's staging is),
// so the reverb never sleeps.

namespace
{
FxSettings mostExpensive()
{
    FxSettings s;
    s.aquaOn = true;
    s.aquaDepth = 1.0f;
    s.delayOn = true;
    s.delayTime = 800.0f;
    s.delayFeedback = 80.0f;
    s.reverbOn = true;
    s.reverbShimmer = 80.0f;
    s.shimmerPitchIndex = 5;      // two ratios: four shifters per path
    s.shimmerVoiceCount = 4;
    s.shimmerStereo = 100.0f;     // the second shimmer path
    s.shimmerChorus = 50.0f;
    s.shimmerOut = 50.0f;
    s.reverbLow = 0.5f;           // the low band
    return s;
}

/** Stereo layer and dry noise, looped through block by block. */
class NoiseLoop
{
public:
    explicit NoiseLoop (int blockSize) : block (blockSize)
    {
        juce::Random random (1234);
        for (auto& channel : channels)
        {
            channel.resize ((size_t) (loopBlocks * blockSize));
            for (auto& x : channel)
                x = 0.5f * random.nextFloat() - 0.25f;
        }
        for (auto& b : working)
            b.resize ((size_t) blockSize);
    }

    /** Copies the next block of input into the working wet and dry pairs. */
    void next() noexcept
    {
        const size_t offset = (size_t) (position * block);
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy_n (channels[c].data() + offset, block, working[c].data());
        position = (position + 1) % loopBlocks;
    }

    float* channel (int c) noexcept { return working[(size_t) c].data(); }

private:
    static constexpr int loopBlocks = 64;
    int block;
    int position = 0;
    std::array<std::vector<float>, 4> channels;   // wet L, wet R, dry L, dry R
    std::array<std::vector<float>, 4> working;
};

void reportLoad (benchmark::State& state, double rate, int block)
{
    const double blockSeconds = block / rate;
    state.counters["realtime_load_%"] = benchmark::Counter ((double) state.iterations() * blockSeconds / 100.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runOneChain (benchmark::State& state, const FxSettings& settings, bool withShimmerOutStream)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);

    FxChain chain;
    chain.prepare (rate, settings);
    NoiseLoop input (block);
    const std::vector<float> shimmerOut ((size_t) block, 60.0f);

    for (auto _ : state)
    {
        input.next();
        chain.applySettings (settings);
        if (withShimmerOutStream)
            chain.setShimmerOutStream (shimmerOut.data());
        chain.process (input.channel (0), input.channel (1), input.channel (2), input.channel (3), block);
        benchmark::DoNotOptimize (input.channel (0));
    }
    reportLoad (state, rate, block);
}
} // namespace

static void FxChainAtDefaults (benchmark::State& state)
{
    runOneChain (state, FxSettings {}, false);
}
BENCHMARK (FxChainAtDefaults)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Args ({ 96000, 512 })
    ->Unit (benchmark::kMicrosecond);

static void FxChainMostExpensive (benchmark::State& state)
{
    runOneChain (state, mostExpensive(), true);
}
BENCHMARK (FxChainMostExpensive)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Args ({ 96000, 512 })
    ->Unit (benchmark::kMicrosecond);

// Two chains fed the same input, the outgoing one through copies, and the outputs crossfaded: the
// work of a MORPH block. Argument 2 picks the settings: 0 defaults on both, 1 the most expensive
// on both.
static void FxChainsDuringMorph (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const auto settings = state.range (2) == 0 ? FxSettings {} : mostExpensive();

    FxChain incoming, outgoing;
    incoming.prepare (rate, settings);
    outgoing.prepare (rate, settings);
    NoiseLoop input (block);
    std::array<std::vector<float>, 4> outgoingInput;
    for (auto& b : outgoingInput)
        b.resize ((size_t) block);

    const float step = 1.0f / (float) (2.0 * rate);   // a 2 s morph
    float position = 0.0f;

    for (auto _ : state)
    {
        input.next();
        for (int c = 0; c < 4; ++c)
            std::copy_n (input.channel (c), block, outgoingInput[(size_t) c].data());

        incoming.applySettings (settings);
        incoming.process (input.channel (0), input.channel (1), input.channel (2), input.channel (3), block);
        outgoing.process (outgoingInput[0].data(), outgoingInput[1].data(), outgoingInput[2].data(),
                          outgoingInput[3].data(), block);

        for (int j = 0; j < block; ++j)
        {
            position = position < 1.0f ? position + step : 0.0f;
            const float g = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * position);
            for (int c = 0; c < 2; ++c)
            {
                const float old = outgoingInput[(size_t) c][(size_t) j];
                input.channel (c)[j] = old + (input.channel (c)[j] - old) * g;
            }
        }
        benchmark::DoNotOptimize (input.channel (0));
    }
    reportLoad (state, rate, block);
}
BENCHMARK (FxChainsDuringMorph)->Args ({ 48000, 512, 0 })->Args ({ 48000, 512, 1 })
    ->Unit (benchmark::kMicrosecond);
