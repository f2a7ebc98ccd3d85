#include "processor/FxChain.h"
#include "processor/LayerCutFilter.h"
#include "processor/LookaheadLimiter.h"
#include "processor/OnsetDetector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

//==============================================================================
// The other per-block DSP of the audio thread: one layer's cut filter at the layer defaults
// (the low cut at 20 Hz, on), the output limiter and the onset detector, on noise.
static void LayerCutFilterAtDefaults (benchmark::State& state)
{
    const int block = (int) state.range (0);
    LayerCutFilter filter;
    filter.prepare (48000.0);
    filter.configure (LayerFilterSettings {}, true);
    NoiseLoop input (block);

    for (auto _ : state)
    {
        input.next();
        filter.configure (LayerFilterSettings {}, true);
        filter.process (input.channel (0), input.channel (1), block);
        benchmark::DoNotOptimize (input.channel (0));
    }
    reportLoad (state, 48000.0, block);
}
BENCHMARK (LayerCutFilterAtDefaults)->Arg (512)->Arg (64)->Unit (benchmark::kMicrosecond);

static void LookaheadLimiterOn (benchmark::State& state)
{
    const int block = (int) state.range (0);
    LookaheadLimiter limiter;
    limiter.setSettings (true, -6.0f, -0.3f);
    limiter.prepare (48000.0);
    NoiseLoop input (block);
    juce::AudioBuffer<float> buffer (2, block);

    for (auto _ : state)
    {
        input.next();
        for (int c = 0; c < 2; ++c)
            std::copy_n (input.channel (c), block, buffer.getWritePointer (c));
        limiter.setSettings (true, -6.0f, -0.3f);
        limiter.process (buffer, block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportLoad (state, 48000.0, block);
}
BENCHMARK (LookaheadLimiterOn)->Arg (512)->Unit (benchmark::kMicrosecond);

static void OnsetDetectorBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    OnsetDetector detector;
    detector.prepare (48000.0);
    NoiseLoop input (block);
    std::array<int, OnsetDetector::maxOnsetsPerBlock> positions {};

    for (auto _ : state)
    {
        input.next();
        benchmark::DoNotOptimize (detector.process (input.channel (0), input.channel (1), block, {}, positions.data()));
    }
    reportLoad (state, 48000.0, block);
}
BENCHMARK (OnsetDetectorBlock)->Arg (512)->Unit (benchmark::kMicrosecond);

//==============================================================================
// Output fingerprints: a few seconds of noise and a tone through the chain (at its defaults, at
// its most expensive, and through a run of settings changes at an odd block size), the capture
// cut filter, the limiter and the onset detector. The speed work on these classes keeps every
// output sample the same; the checksum shows at a glance whether it still does.
namespace
{
class OutputHash
{
public:
    void add (float x) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        hash = (hash ^ bits) * 16777619u;
        if (dump != nullptr)
            std::fwrite (&x, sizeof x, 1, dump);
    }

    void add (const float* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            add (x[i]);
    }

    explicit OutputHash (const char* name)
    {
        if (const char* dir = std::getenv ("FX_BENCH_DUMP_DIR"))
            dump = std::fopen ((std::string (dir) + "/" + name + ".f32").c_str(), "wb");
    }
    ~OutputHash()
    {
        if (dump != nullptr)
            std::fclose (dump);
    }

    uint32_t hash = 2166136261u;

private:
    std::FILE* dump = nullptr;
};

constexpr double checksumRate = 48000.0;   // the sample rate of the single-processor fingerprints

/** Noise plus a 440 Hz tone that pauses every few seconds, so the reverb also sleeps and wakes. */
void fillSignal (juce::Random& random, float* out, int n, int64_t start, double rate, float level) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto t = (double) (start + i) / rate;
        const bool pause = std::fmod (t, 4.0) > 3.0;
        const auto tone = (float) std::sin (2.0 * 3.141592653589793 * 440.0 * t);
        out[i] = pause ? 0.0f : level * (0.3f * tone + 0.2f * (random.nextFloat() - 0.5f));
    }
}

FxSettings settingsStep (int step)
{
    FxSettings s;
    switch (step % 6)
    {
        case 0: break;
        case 1: s = mostExpensive(); break;
        case 2: s.shimmerPitchIndex = 4; s.shimmerVoiceCount = 3; s.shimmerStereo = 40.0f; s.reverbSize = 90.0f; break;
        case 3: s.aquaOn = true; s.delayOn = true; s.shimmerPitchIndex = 6; s.shimmerChorus = 80.0f; s.shimmerTimbre = 10.0f; break;
        case 4: s.reverbOn = false; s.shimmerPitchIndex = 0; s.reverbLow = 1.7f; s.reverbDamping = 90.0f; break;
        default: s.shimmerVoiceCount = 4; s.shimmerOut = 100.0f; s.reverbWidth = 20.0f; s.shimmerFilter = 5.0f; break;
    }
    return s;
}

uint32_t chainChecksum (int variant)
{
    const double rate = 48000.0;
    const int block = variant == 2 ? 37 : 512;
    const int total = (int) (12.0 * rate);
    OutputHash out (variant == 0 ? "chainDefaults" : variant == 1 ? "chainExpensive" : "chainChanges");

    FxChain chain;
    chain.prepare (rate, variant == 1 ? mostExpensive() : FxSettings {});
    juce::Random random (99);
    std::array<std::vector<float>, 4> io;
    for (auto& b : io)
        b.resize ((size_t) block);
    std::vector<float> stream ((size_t) block);

    for (int done = 0, blockIndex = 0; done + block <= total; done += block, ++blockIndex)
    {
        for (int c = 0; c < 4; ++c)
            fillSignal (random, io[(size_t) c].data(), block, done, rate, c < 2 ? 1.0f : 0.6f);

        auto settings = variant == 1 ? mostExpensive() : variant == 2 ? settingsStep (blockIndex / 700) : FxSettings {};
        chain.applySettings (settings);
        if (variant == 1 || (variant == 2 && blockIndex % 3 == 0))
        {
            for (int i = 0; i < block; ++i)
                stream[(size_t) i] = (float) (50.0 + 50.0 * std::sin ((done + i) * 1.0e-4));
            chain.setShimmerOutStream (stream.data());
        }
        if (variant == 2 && blockIndex % 2500 == 1200)
            chain.restart();
        chain.process (io[0].data(), io[1].data(), io[2].data(), io[3].data(), block);
        out.add (io[0].data(), block);
        out.add (io[1].data(), block);
    }
    return out.hash;
}

/** The fingerprint of one stereo processor: `blocks` blocks of the signal at 48 kHz from one
    seeded generator, at levels (b) = { left, right } for block b, each handed to
    processBlock (b, left, right, out) to run in place and hash. */
template <typename Levels, typename ProcessBlock>
uint32_t stereoChecksum (const char* name, int seed, int block, int blocks, Levels&& levels, ProcessBlock&& processBlock)
{
    OutputHash out (name);
    juce::Random random (seed);
    std::vector<float> left ((size_t) block), right ((size_t) block);

    for (int b = 0; b < blocks; ++b)
    {
        const auto [leftLevel, rightLevel] = levels (b);
        fillSignal (random, left.data(), block, (int64_t) b * block, checksumRate, leftLevel);
        fillSignal (random, right.data(), block, (int64_t) b * block, checksumRate, rightLevel);
        processBlock (b, left.data(), right.data(), out);
    }
    return out.hash;
}

uint32_t cutFilterChecksum()
{
    const int block = 512;
    LayerCutFilter filter;
    filter.prepare (checksumRate);

    return stereoChecksum ("cutFilter", 5, block, 600, [] (int) { return std::pair { 1.0f, 0.8f }; },
                           [&] (int b, float* left, float* right, OutputHash& out)
    {
        LayerFilterSettings s;
        s.type = (b / 100) % 4;
        s.lowCutHz = 20.0f + 400.0f * (float) (b % 37);
        s.highCutHz = 300.0f + 500.0f * (float) (b % 29);
        s.q = 0.5f + 0.3f * (float) (b % 11);
        filter.configure (s, (b / 50) % 5 != 4);
        filter.process (left, right, block);
        out.add (left, block);
        out.add (right, block);
    });
}

uint32_t limiterChecksum()
{
    const int block = 480;
    LookaheadLimiter limiter;
    limiter.setSettings (true, -6.0f, -0.3f);
    limiter.prepare (checksumRate);

    const auto levels = [] (int b)
    {
        const float level = 1.0f + 3.0f * (float) ((b / 20) % 3);
        return std::pair { level, level };
    };
    return stereoChecksum ("limiter", 11, block, 600, levels, [&] (int b, float* left, float* right, OutputHash& out)
    {
        limiter.setSettings ((b / 150) % 4 != 3, -6.0f - (float) (b % 7), -0.3f);
        float* const channels[] { left, right };
        juce::AudioBuffer<float> buffer (channels, 2, block);   // refers to the block, copies nothing
        limiter.process (buffer, block);
        out.add (left, block);
        out.add (right, block);
        out.add (limiter.getGainReductionDb());
    });
}

uint32_t onsetChecksum()
{
    const int block = 512;
    OnsetDetector detector;
    detector.prepare (checksumRate);
    std::array<int, OnsetDetector::maxOnsetsPerBlock> positions {};

    const auto levels = [] (int b)
    {
        const float level = (b % 40) < 3 ? 1.0f : 0.05f;   // bursts
        return std::pair { level, level };
    };
    return stereoChecksum ("onsets", 3, block, 900, levels, [&] (int b, float* left, float* right, OutputHash& out)
    {
        OnsetDetector::Settings settings;
        settings.sensitivity = (float) (b % 101);
        const int found = detector.process (left, right, block, settings, positions.data());
        out.add ((float) found);
        for (int i = 0; i < found; ++i)
            out.add ((float) positions[(size_t) i]);
        out.add (detector.getSlowEnvelope());
    });
}
} // namespace

static void FxOutputChecksum (benchmark::State& state)
{
    uint32_t hash = 0;
    for (auto _ : state)
    {
        switch (state.range (0))
        {
            case 0: case 1: case 2: hash = chainChecksum ((int) state.range (0)); break;
            case 3: hash = cutFilterChecksum(); break;
            case 4: hash = limiterChecksum(); break;
            default: hash = onsetChecksum(); break;
        }
    }
    state.counters["checksum"] = (double) hash;
}
BENCHMARK (FxOutputChecksum)->DenseRange (0, 5)->Iterations (1)->Unit (benchmark::kMillisecond);
