// The editor's computed displays: one frame of the porthole analysis for the four layers (at
// 48 kHz, N = 4096, and at 192 kHz, N = 16384), and the shimmer climb's simulation in its worst
// case ("+12 +19" at 100 % with a 12 kHz cut); these need no display. Then the CPU of an open
// editor over 10 s with four frozen layers sounding (audio running in real time on its own
// thread), SPECTRAL CLOUD on and off, in the full and the compact view, beside the framework's own
// cost of an OpenGL window of either size: run under xvfb-run -a -s "-screen 0 1280x1024x24"
// (LP_NUM_THREADS=0 keeps Mesa's software rasteriser on the render thread).

#include "bench/EditorBenchSupport.h"
#include "editor/UISettings.h"
#include "editor/VelmoraFXEditor.h"
#include "editor/pages/PortholeAnalysis.h"
#include "editor/pages/ShimmerClimb.h"
#include "freeze/LayerDisplayRing.h"
#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <thread>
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

//==============================================================================
using fxbench::prepareDisplay;
using fxbench::runMessageLoopFor;

/** Feeds the processor 512-sample blocks of noise at the pace of a 48 kHz host. */
struct RealTimeAudio
{
    explicit RealTimeAudio (VelmoraFXProcessor& p) : processor (p)
    {
        thread = std::thread ([this]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            juce::Random random (7);
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < 512; ++k)
                        block.setSample (c, k, random.nextFloat() * 0.4f - 0.2f);
                processor.processBlock (block, midi);
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~RealTimeAudio()
    {
        running.store (false);
        thread.join();
    }

    VelmoraFXProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

using fxbench::cpuSeconds;

void BM_EditorCpuFourFrozenLayers (benchmark::State& state)
{
    if (! prepareDisplay())
    {
        state.SkipWithError ("no X display: run under xvfb-run");
        return;
    }
    const bool cloud = state.range (0) != 0;
    const bool compact = state.range (1) != 0;
    fxbench::writeEditorSettings (compact, cloud);

    VelmoraFXProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    constexpr int measureMs = 10000;
    for (auto _ : state)
    {
        RealTimeAudio audio (processor);
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
        for (auto* id : { "freeze", "freeze2", "freeze3", "freeze4" })
            processor.getParameterState().getParameter (id)->setValueNotifyingHost (1.0f);

        VelmoraFXEditor editor (processor);
        editor.setOpaque (true);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
        runMessageLoopFor (3000);   // first paint; the layers fade in

        const double before = cpuSeconds (RUSAGE_SELF), threadBefore = cpuSeconds (RUSAGE_THREAD);
        const double renderBefore = fxbench::renderCpuSeconds();
        const int framesBefore = editor.getPortholeLights()->getFramesRendered();
        runMessageLoopFor (measureMs);
        const double after = cpuSeconds (RUSAGE_SELF), threadAfter = cpuSeconds (RUSAGE_THREAD);
        const double renderSeconds = fxbench::renderCpuSeconds() - renderBefore;
        const int frames = editor.getPortholeLights()->getFramesRendered() - framesBefore;

        state.counters["process_percent_of_core"] = 100.0 * (after - before) / (measureMs * 0.001);
        state.counters["message_thread_percent"] = 100.0 * (threadAfter - threadBefore) / (measureMs * 0.001);
        state.counters["gl_frames_per_s"] = frames / (measureMs * 0.001);
        // The render thread and Mesa's rasteriser threads together, per frame.
        state.counters["gl_cpu_ms_per_frame"] = frames > 0 ? 1000.0 * renderSeconds / frames : 0.0;
        state.counters["pictures_ready"] = editor.getPortholeLights()->isPictureReady (0) ? 1.0 : 0.0;
        editor.removeFromDesktop();
    }
}
BENCHMARK (BM_EditorCpuFourFrozenLayers)->ArgNames ({ "cloud", "compact" })->Args ({ 1, 0 })->Args ({ 0, 0 })->Args ({ 1, 1 })->Args ({ 0, 1 })
    ->Unit (benchmark::kMillisecond)->Iterations (1);

/** The framework's own cost of a window, for comparison: a window of the editor's size with
    nothing in it and a small repaint at the editor's rates. With OpenGL, its components are painted
    by an attached context as the editor's are and the repaint comes 50 times a second, as the
    sounding portholes ask: what the context does per frame (clear, copy its component image over
    the whole window, swap) is paid at this rate whatever the editor draws. Without, the software
    renderer repaints 30 times a second, as the meters do. */
void BM_BareWindow (benchmark::State& state)
{
    if (! prepareDisplay())
    {
        state.SkipWithError ("no X display: run under xvfb-run");
        return;
    }
    struct Clearer : juce::OpenGLRenderer
    {
        void newOpenGLContextCreated() override {}
        void renderOpenGL() override { juce::OpenGLHelpers::clear (juce::Colours::black); ++frames; }
        void openGLContextClosing() override {}
        std::atomic<int> frames { 0 };
    };
    struct Window : juce::Component, juce::Timer
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
        void timerCallback() override { repaint (0, 0, 100, 100); }
    };

    const bool openGL = state.range (1) != 0;
    for (auto _ : state)
    {
        Window window;
        Clearer renderer;
        juce::OpenGLContext context;
        window.setSize ((int) state.range (0), 512);
        window.setOpaque (true);
        if (openGL)
        {
            context.setRenderer (&renderer);
            context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
            context.setComponentPaintingEnabled (true);
            context.attachTo (window);
        }
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        window.startTimer (openGL ? 20 : 33);
        runMessageLoopFor (2000);

        const double before = cpuSeconds (RUSAGE_SELF), threadBefore = cpuSeconds (RUSAGE_THREAD);
        const double renderBefore = fxbench::renderCpuSeconds();
        const int framesBefore = renderer.frames.load();
        constexpr int measureMs = 10000;
        runMessageLoopFor (measureMs);
        const double seconds = cpuSeconds (RUSAGE_SELF) - before;
        const double threadSeconds = cpuSeconds (RUSAGE_THREAD) - threadBefore;
        const double renderSeconds = fxbench::renderCpuSeconds() - renderBefore;
        const int frames = renderer.frames.load() - framesBefore;

        state.counters["process_percent_of_core"] = 100.0 * seconds / (measureMs * 0.001);
        state.counters["message_thread_percent"] = 100.0 * threadSeconds / (measureMs * 0.001);
        state.counters["gl_frames_per_s"] = frames / (measureMs * 0.001);
        state.counters["gl_cpu_ms_per_frame"] = frames > 0 ? 1000.0 * renderSeconds / frames : 0.0;
        window.stopTimer();
        if (openGL)
            context.detach();
        window.removeFromDesktop();
    }
}
BENCHMARK (BM_BareWindow)->ArgNames ({ "width", "opengl" })->Args ({ 1160, 1 })->Args ({ 320, 1 })->Args ({ 1160, 0 })->Args ({ 320, 0 })
    ->Unit (benchmark::kMillisecond)->Iterations (1);

/** The same audio with no editor open: the share of the processor itself. */
void BM_AudioAloneFourFrozenLayers (benchmark::State& state)
{
    VelmoraFXProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (auto _ : state)
    {
        RealTimeAudio audio (processor);
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
        for (auto* id : { "freeze", "freeze2", "freeze3", "freeze4" })
            processor.getParameterState().getParameter (id)->setValueNotifyingHost (1.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (3000));
        const double before = cpuSeconds (RUSAGE_SELF);
        std::this_thread::sleep_for (std::chrono::milliseconds (10000));
        state.counters["process_percent_of_core"] = 100.0 * (cpuSeconds (RUSAGE_SELF) - before) / 10.0;
    }
}
BENCHMARK (BM_AudioAloneFourFrozenLayers)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
