#include "freeze/SpectralFftBank.h"
#include "freeze/SpectralVoice.h"
#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

// The spectral freeze engine's cost: the full processBlock with four layers frozen on noise and
// every spectral effect at maximum, one frame per FFT size, the FFTs alone that the same load
// needs, and the worst single blocks. Run with
//     fx_bench --benchmark_filter=Freeze
// The FFTs are FFTW's (linked, so juce::dsp::FFT always picks it); the summary at the very end
// gives the headline ratio: the engine's CPU divided by the cost of its FFTs alone.

//==============================================================================
namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Microseconds for one complex FFT of 2^order points: the median of fifteen batches, so that a
    stray interruption of the machine moves it little. */
double complexFftMicroseconds (int order)
{
    juce::dsp::FFT fft (order);
    const auto n = (size_t) 1 << order;
    std::vector<juce::dsp::Complex<float>> in (n), out (n);
    juce::Random random (7);
    for (auto& x : in)
        x = { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f };

    const int rounds = std::max (8, (1 << 20) >> order);
    for (int i = 0; i < 5; ++i)
        fft.perform (in.data(), out.data(), (i & 1) != 0);
    std::vector<double> batches;
    for (int b = 0; b < 15; ++b)
    {
        const double start = threadCpuSeconds();
        for (int i = 0; i < rounds; ++i)
            fft.perform (in.data(), out.data(), (i & 1) != 0);
        batches.push_back (1.0e6 * (threadCpuSeconds() - start) / rounds);
    }
    std::nth_element (batches.begin(), batches.begin() + 7, batches.end());
    return batches[7];
}

/** The CPU share, in per cent of one core, of a thread that computes only the FFTs of a paced
    load: three complex FFTs per frame (two forward, one inverse), one voice after another as
    their frames fall due, sleeping in between as a frame worker does. Each voice has buffers of
    its own. Between sleeps the caches and predictors cool as they do for the workers, so this
    is the cost of the FFTs alone under the conditions the engine computes them in. */
double pacedFftPercent (int order, double framesPerSecond, int voices, double seconds)
{
    juce::dsp::FFT fft (order);
    const auto n = (size_t) 1 << order;
    std::vector<std::vector<juce::dsp::Complex<float>>> in ((size_t) voices), out ((size_t) voices);
    juce::Random random (11);
    for (int v = 0; v < voices; ++v)
    {
        in[(size_t) v].resize (n);
        out[(size_t) v].resize (n);
        for (auto& x : in[(size_t) v])
            x = { random.nextFloat() - 0.5f, random.nextFloat() - 0.5f };
    }

    double cpu = 0.0;
    std::thread worker ([&]
    {
        const auto period = std::chrono::nanoseconds ((int64_t) (1.0e9 / std::max (1.0, framesPerSecond)));
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::nanoseconds ((int64_t) (seconds * 1.0e9));
        const double start = threadCpuSeconds();
        for (int frame = 0; next < end; ++frame)
        {
            std::this_thread::sleep_until (next);
            next += period;
            auto& a = in[(size_t) (frame % voices)];
            auto& b = out[(size_t) (frame % voices)];
            fft.perform (a.data(), b.data(), false);
            fft.perform (a.data(), b.data(), false);
            fft.perform (b.data(), a.data(), true);
        }
        cpu = threadCpuSeconds() - start;
    });
    worker.join();
    return 100.0 * cpu / seconds;
}

juce::AudioBuffer<float> noiseBlock (juce::Random& random, int length)
{
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < length; ++k)
            b.setSample (c, k, 0.5f * random.nextFloat() - 0.25f);
    return b;
}

void setParameter (VelmoraFXProcessor& p, const juce::String& id, float plain)
{
    auto* parameter = p.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

const char* const freezeIds[] { "freeze", "freeze2", "freeze3", "freeze4" };

/** A stereo voice of 2^order points playing six seconds of noise (the most peaks), with every
    spectral effect at maximum when asked; whoever computes its frames points it at `bank`. */
struct NoiseVoice
{
    NoiseVoice (int order, bool effects, int noiseSeed, uint32_t voiceSeed)
    {
        voice.setWindowSeconds ((float) ((1 << order) / rate));
        voice.prepare (rate, 512, &bank);
        if (effects)
            for (auto* control : { &voice.beats, &voice.beatsAmp, &voice.sparkle, &voice.snap, &voice.darken, &voice.stretch })
                control->store (1.0f);

        juce::Random random (noiseSeed);
        source = noiseBlock (random, 6 * 48000);
        voice.setSource (&source, source.getNumSamples());
        voice.start (0.0, voiceSeed);
    }

    static constexpr double rate = 48000.0;
    SpectralFftBank bank;
    SpectralVoice voice;
    juce::AudioBuffer<float> source;
};

/** A processor with four layers frozen on noise and every spectral effect at maximum, run long
    enough that the effects have faded in and DARKEN has grown to its depth. */
struct LoadRig
{
    LoadRig (double rateIn, int blockIn) : rate (rateIn), block (blockIn), buffer (2, blockIn)
    {
        processor.prepareToPlay (rate, block);
        for (const auto* id : { "loopBeats", "loopBeatsAmp", "loopSparkle", "loopSnap", "loopDarken", "loopStretch" })
            setParameter (processor, id, 1.0f);
    }

    void process()
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k)
                buffer.setSample (c, k, 0.5f * random.nextFloat() - 0.25f);
        processor.processBlock (buffer, midi);
    }

    void run (double seconds)
    {
        for (int i = 0; i < (int) (seconds * rate / block); ++i)
            process();
    }

    void freezeAllAfter (double historySeconds, int layers = 4)
    {
        run (historySeconds);
        for (int i = 0; i < layers; ++i)
        {
            setParameter (processor, freezeIds[i], 1.0f);
            process();
        }
    }

    double rate;
    int block;
    VelmoraFXProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random { 42 };
};

std::string loadCase (int rate, int block, bool paced, int layers)
{
    return std::to_string (rate) + "/" + std::to_string (block) + (paced ? " paced" : " unpaced") + (layers == 0 ? " idle" : "");
}

struct LoadResult
{
    double audioPercent = 0.0, workerPercent = 0.0, fftOnlyPercent = 0.0, pacedFftOnlyPercent = 0.0;
};
std::map<std::string, LoadResult>& loadResults()
{
    // Never destroyed: the summary reads it while the program's statics are torn down.
    static auto* results = new std::map<std::string, LoadResult>();
    return *results;
}
} // namespace

//==============================================================================
// Arguments: rate, block, paced (1: one block per block duration, as a host would), layers
// frozen (0 to 4).
static void FreezeLoad (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const bool paced = state.range (2) != 0;
    const int layers = state.range (3) > 0 ? (int) state.range (3) : 0;

    LoadRig rig (rate, block);
    rig.freezeAllAfter (3.5, layers);
    rig.run (4.5);   // effects faded in (1 s), DARKEN grown (3 s)

    auto& freeze = rig.processor.getFreezeEngine();
    const int order = freeze.getLayer (0).voices[0].getFftOrder();
    freeze.resetFrameStats();

    const double blockSeconds = block / rate;
    const double workerStart = freeze.getFrameWorkers().getWorkerCpuSeconds();
    const double audioStart = threadCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    int64_t blocks = 0;

    for (auto _ : state)
    {
        rig.process();
        ++blocks;
        if (paced)
        {
            next += std::chrono::nanoseconds ((int64_t) (blockSeconds * 1.0e9));
            std::this_thread::sleep_until (next);
        }
    }

    const double audioSeconds = blocks * blockSeconds;
    const double audioCpu = threadCpuSeconds() - audioStart;
    const double workerCpu = freeze.getFrameWorkers().getWorkerCpuSeconds() - workerStart;
    const auto stats = freeze.getFrameStats();

    // The FFTs the same load cannot avoid: three complex FFTs of N points per frame, N/2 new
    // samples per frame, one voice per frozen layer.
    const double framesPerSecond = layers * rate / ((1 << order) / 2);
    const double fftOnly = layers > 0 ? framesPerSecond * 3.0 * complexFftMicroseconds (order) * 1.0e-6 : 0.0;

    state.counters["audio_cpu_%"] = 100.0 * audioCpu / audioSeconds;
    state.counters["worker_cpu_%"] = workerCpu >= 0.0 ? 100.0 * workerCpu / audioSeconds : -1.0;
    state.counters["total_cpu_%"] = 100.0 * (audioCpu + std::max (0.0, workerCpu)) / audioSeconds;
    const double pacedFftOnly = layers > 0 ? pacedFftPercent (order, framesPerSecond, layers, 3.0) : 0.0;
    state.counters["fft_only_%"] = 100.0 * fftOnly;
    state.counters["paced_fft_only_%"] = pacedFftOnly;
    state.counters["min_lead"] = stats.minimumLeadSamples;
    state.counters["rescue_frames"] = (double) stats.rescueFrames;
    state.counters["lock_timeouts"] = (double) stats.lockTimeouts;
    state.counters["workers"] = freeze.getFrameWorkers().getNumWorkers();
    state.counters["worker_frames"] = (double) stats.workerFrames;
    state.counters["audio_frames"] = (double) (stats.audioThreadFrames + stats.rescueFrames);
    state.counters["frames_needed"] = framesPerSecond * audioSeconds;
    state.SetLabel (std::string (paced ? "paced" : "as fast as possible") + ", N=" + std::to_string (1 << order));

    auto& result = loadResults()[loadCase ((int) rate, block, paced, layers)];
    result.audioPercent = 100.0 * audioCpu / audioSeconds;
    result.workerPercent = workerCpu >= 0.0 ? 100.0 * workerCpu / audioSeconds : -1.0;
    result.fftOnlyPercent = 100.0 * fftOnly;
    result.pacedFftOnlyPercent = pacedFftOnly;
}
// Paced runs: 5 s of audio each. The fifth argument is the number of layers frozen; a run with
// none gives the processor's own cost at the same settings (FX chain, modulation, meters, the
// workers polling), which the summary subtracts to find the engine's share.
BENCHMARK (FreezeLoad)->Args ({ 48000, 512, 1, 4 })->Iterations (469)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FreezeLoad)->Args ({ 48000, 512, 1, 0 })->Iterations (469)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FreezeLoad)->Args ({ 48000, 64, 1, 4 })->Iterations (3750)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FreezeLoad)->Args ({ 48000, 64, 1, 0 })->Iterations (3750)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FreezeLoad)->Args ({ 96000, 512, 1, 4 })->Iterations (938)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (FreezeLoad)->Args ({ 96000, 512, 1, 0 })->Iterations (938)->Unit (benchmark::kMicrosecond)->UseRealTime();

//==============================================================================
// One frame of a stereo voice on noise (the most peaks), every effect at maximum and faded in;
// the FFT time is the three complex FFTs a frame makes.
static void FreezeFrameCost (benchmark::State& state)
{
    const int order = (int) state.range (0);

    NoiseVoice rig (order, true, 99, 1234);
    auto& voice = rig.voice;
    auto& bank = rig.bank;

    juce::AudioBuffer<float> out (2, 1 << 15);
    const auto frame = [&]
    {
        if (voice.getWritePos() - voice.getReadPos() > voice.getRingCapacity() / 2)
            voice.render (out, 1 << 15, 1 << 15);
        if (voice.tryLock())
        {
            voice.activeBank = &bank;
            voice.renderFrame (true);
            voice.unlock();
        }
    };
    for (int i = 0; i < 16; ++i)   // past the fade-in of the effects
        frame();

    // A second argument rests the thread that many milliseconds between frames, as a frame
    // worker does between the frames of a paced load (the rest is not in the thread's CPU time).
    const auto rest = std::chrono::milliseconds (state.range (1));
    const double startCpu = threadCpuSeconds();
    int64_t frames = 0;
    for (auto _ : state)
    {
        if (rest.count() > 0)
            std::this_thread::sleep_for (rest);
        frame();
        ++frames;
    }
    const double frameUs = 1.0e6 * (threadCpuSeconds() - startCpu) / (double) std::max<int64_t> (1, frames);
    const double fftUs = 3.0 * complexFftMicroseconds (order);
    state.counters["frame_us"] = frameUs;
    state.counters["fft_us"] = fftUs;
    state.counters["rest_us"] = frameUs - fftUs;
    state.SetLabel ("N=" + std::to_string (1 << order));
}
BENCHMARK (FreezeFrameCost)->ArgsProduct ({ { 11, 12, 13, 14, 15 }, { 0 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (FreezeFrameCost)->Args ({ 14, 40 })->Iterations (50)->Unit (benchmark::kMicrosecond);

//==============================================================================
// A fingerprint of a voice's output (FNV-1a of the sample bits of 48 frames), for checking that
// an optimisation of the frame code leaves the sound bit for bit as it was. Arguments: FFT order,
// effects (1: every spectral effect at maximum). Not a timing.
static void FreezeOutputChecksum (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const bool effects = state.range (1) != 0;
    uint32_t hash = 2166136261u;

    for (auto _ : state)
    {
        NoiseVoice rig (order, effects, 7, 4321);
        auto& voice = rig.voice;

        juce::AudioBuffer<float> out (2, 1 << order);
        hash = 2166136261u;
        for (int f = 0; f < 48; ++f)
        {
            out.clear();
            voice.render (out, voice.getHopSize(), voice.getHopSize());
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < voice.getHopSize(); ++k)
                {
                    uint32_t bits;
                    const float x = out.getSample (c, k);
                    std::memcpy (&bits, &x, sizeof bits);
                    hash = (hash ^ bits) * 16777619u;
                }
        }
    }
    state.counters["checksum"] = (double) hash;
    state.SetLabel ("checksum " + std::to_string (hash));
}
BENCHMARK (FreezeOutputChecksum)->ArgsProduct ({ { 11, 14 }, { 0, 1 } })->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// The worst single blocks: one more FREEZE press while three layers play, and four stored
// layers restored in one block. Each iteration times that one block.
static void FreezeWorstBlock (benchmark::State& state)
{
    const bool restore = state.range (0) != 0;
    const int block = 512;
    const double rate = 48000.0;

    std::array<std::unique_ptr<LayerCapture>, 4> stored;
    if (restore)
    {
        LoadRig source (rate, block);
        source.freezeAllAfter (3.5);
        source.run (0.5);
        for (int i = 0; i < 4; ++i)
        {
            stored[(size_t) i] = std::make_unique<LayerCapture>();
            source.processor.getFreezeEngine().snapshotLayer (i, *stored[(size_t) i]);
        }
    }

    double worstUs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto rig = std::make_unique<LoadRig> (rate, block);
        if (restore)
        {
            rig->run (0.2);
            for (int i = 0; i < 4; ++i)
            {
                auto copy = std::make_unique<LayerCapture> (*stored[(size_t) i]);
                rig->processor.getFreezeEngine().queueRestore (i, std::move (copy), 0);
                setParameter (rig->processor, freezeIds[i], 1.0f);
            }
        }
        else
        {
            rig->run (3.5);
            for (int i = 0; i < 3; ++i)
            {
                setParameter (rig->processor, freezeIds[i], 1.0f);
                rig->process();
            }
            rig->run (1.0);
            setParameter (rig->processor, freezeIds[3], 1.0f);
        }
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        rig->process();
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
        worstUs = std::max (worstUs, us);

        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.counters["worst_block_us"] = worstUs;
    state.counters["block_budget_us"] = 1.0e6 * block / rate;
    state.SetLabel (restore ? "four-layer restore" : "FREEZE press with three layers playing");
}
BENCHMARK (FreezeWorstBlock)->Arg (0)->Arg (1)->Iterations (5)->Unit (benchmark::kMicrosecond);

//==============================================================================
namespace
{
/** Printed when the program ends, after every benchmark: the headline ratio last. */
struct FreezeSummary
{
    ~FreezeSummary()
    {
        auto& results = loadResults();
        if (results.empty())
            return;

        // The engine's share: everything the frozen layers add to the same processor with none.
        const auto engineShare = [&results] (const std::string& name, const LoadResult& r)
        {
            const double total = r.audioPercent + std::max (0.0, r.workerPercent);
            const auto idle = results.find (name + " idle");
            if (idle == results.end())
                return -1.0;
            return total - idle->second.audioPercent;
        };

        std::printf ("\nSpectral freeze engine, four layers frozen on noise, every spectral effect at maximum, FX chain at its defaults\n"
                     "(idle: the same processor with nothing frozen; engine: total less the idle audio thread; FFT only: the\n"
                     "load's FFTs in a tight loop, and paced as the workers compute them, sleeping between frames):\n");
        std::printf ("%-34s %8s %9s %8s %8s %10s %10s %9s %9s\n", "case", "audio %", "workers %", "total %", "engine %",
                     "FFT loop %", "FFT paced %", "/ loop", "/ paced");
        for (const auto& [name, r] : results)
        {
            const double total = r.audioPercent + std::max (0.0, r.workerPercent);
            const double engine = engineShare (name, r);
            if (r.fftOnlyPercent > 0.0 && engine >= 0.0)
                std::printf ("%-34s %8.2f %9.2f %8.2f %8.2f %10.2f %10.2f %9.2f %9.2f\n", name.c_str(), r.audioPercent,
                             r.workerPercent, total, engine, r.fftOnlyPercent, r.pacedFftOnlyPercent, engine / r.fftOnlyPercent,
                             engine / r.pacedFftOnlyPercent);
            else
                std::printf ("%-34s %8.2f %9.2f %8.2f\n", name.c_str(), r.audioPercent, r.workerPercent, total);
        }

        const std::string headline = loadCase (48000, 512, true, 4);
        const auto found = results.find (headline);
        if (found != results.end())
        {
            const auto& r = found->second;
            const double total = r.audioPercent + std::max (0.0, r.workerPercent);
            const double engine = engineShare (headline, r);
            std::printf ("\nHeadline (%s): all threads %.2f %% of one core; engine CPU / FFT-only CPU = %.2f paced"
                         " (%.2f against the FFTs in a tight loop)\n",
                         headline.c_str(), total, engine / r.pacedFftOnlyPercent, engine / r.fftOnlyPercent);
        }
        std::fflush (stdout);
    }
};
FreezeSummary freezeSummary;
} // namespace
