// The editor's costs: opening it with its first full-view picture, one tick of its 33 ms poll at
// rest with every layer frozen, and the CPU an open full-view window takes while nothing moves.
// Needs a display: run under xvfb-run -a -s "-screen 0 1280x1024x24".

#include "bench/EditorBenchSupport.h"
#include "editor/UISettings.h"
#include "editor/VelmoraFXEditor.h"
#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace
{
using fxbench::prepareDisplay;
using fxbench::runMessageLoopFor;
using fxbench::cpuSeconds;

void writeSettings (bool compact) { fxbench::writeEditorSettings (compact, false); }

/** A prepared processor whose four layers are frozen and sounding. */
std::unique_ptr<VelmoraFXProcessor> frozenProcessor()
{
    auto processor = std::make_unique<VelmoraFXProcessor>();
    processor->setNonRealtime (true);
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 512; ++k)
                    block.setSample (c, k, random.nextFloat() * 0.4f - 0.2f);
            processor->processBlock (block, midi);
        }
    };
    run (100);
    for (auto* id : { "freeze", "freeze2", "freeze3", "freeze4" })
        processor->getParameterState().getParameter (id)->setValueNotifyingHost (1.0f);
    run (100);
    return processor;
}

/** The editor with every paint's clip recorded, to see what a tick makes the window redraw. */
struct ProbedEditor : VelmoraFXEditor
{
    using VelmoraFXEditor::VelmoraFXEditor;
    void paint (juce::Graphics& g) override
    {
        painted = painted.isEmpty() ? g.getClipBounds() : painted.getUnion (g.getClipBounds());
        VelmoraFXEditor::paint (g);
    }
    juce::Rectangle<int> painted;
};

void editorOpenAndFirstFullPaint (benchmark::State& state)
{
    writeSettings (false);
    VelmoraFXProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (auto _ : state)
    {
        auto editor = std::make_unique<VelmoraFXEditor> (processor);
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (image);
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

void editorTimerAtRestAllFrozen (benchmark::State& state)
{
    writeSettings (false);
    auto processor = frozenProcessor();
    VelmoraFXEditor editor (*processor);
    for (int i = 0; i < 5; ++i)
        editor.timerCallback();   // settle: first-tick refreshes, presence and flags pushed
    for (auto _ : state)
        editor.timerCallback();
}

void editorIdleCpuFullView (benchmark::State& state)
{
    if (! prepareDisplay())
    {
        state.SkipWithError ("no X display: run under xvfb-run");
        return;
    }
    writeSettings (false);
    auto processor = frozenProcessor();
    constexpr int idleMs = 10000;
    for (auto _ : state)
    {
        ProbedEditor editor (*processor);
        editor.setOpaque (true);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (4000);   // first paint; meters fall to rest

        editor.painted = {};
        const double before = cpuSeconds (RUSAGE_SELF), threadBefore = cpuSeconds (RUSAGE_THREAD);
        runMessageLoopFor (idleMs);
        const double threadAfter = cpuSeconds (RUSAGE_THREAD), after = cpuSeconds (RUSAGE_SELF);

        // The whole process (with the processor's idle worker threads), and the message thread
        // alone, where the editor's timer, vertical blanks and painting run.
        state.counters["cpu_percent_of_core"] = 100.0 * (after - before) / (idleMs * 0.001);
        state.counters["message_thread_percent"] = 100.0 * (threadAfter - threadBefore) / (idleMs * 0.001);
        const auto meters = editor.getVuMeter().getBounds().getUnion (editor.getGainReductionMeter().getBounds());
        state.counters["repaint_outside_meters"] = editor.painted.isEmpty() || meters.contains (editor.painted) ? 0.0 : 1.0;
        state.counters["repainted_w"] = editor.painted.getWidth();
        state.counters["repainted_h"] = editor.painted.getHeight();
        editor.removeFromDesktop();
    }
}
/** The same loop with no editor at all: what the prepared processor with frozen layers costs by
    itself while no audio runs, to tell the editor's share. */
void processorIdleCpuNoEditor (benchmark::State& state)
{
    writeSettings (false);
    auto processor = frozenProcessor();
    constexpr int idleMs = 10000;
    for (auto _ : state)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const double before = cpuSeconds (RUSAGE_SELF), threadBefore = cpuSeconds (RUSAGE_THREAD);
        runMessageLoopFor (idleMs);
        const double threadAfter = cpuSeconds (RUSAGE_THREAD), after = cpuSeconds (RUSAGE_SELF);
        state.counters["cpu_percent_of_core"] = 100.0 * (after - before) / (idleMs * 0.001);
        state.counters["message_thread_percent"] = 100.0 * (threadAfter - threadBefore) / (idleMs * 0.001);
    }
}
/** The floor of any window of this size on this display: the framework's own repaint and
    vertical-blank timer of a desktop window (100 Hz where the display reports no refresh rate). */
void emptyWindowIdleCpu (benchmark::State& state)
{
    if (! prepareDisplay())
    {
        state.SkipWithError ("no X display: run under xvfb-run");
        return;
    }
    constexpr int idleMs = 10000;
    for (auto _ : state)
    {
        juce::Component window;
        window.setSize (VelmoraFXEditor::fullWidth, VelmoraFXEditor::editorHeight);
        window.setOpaque (true);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        const double before = cpuSeconds (RUSAGE_SELF);
        runMessageLoopFor (idleMs);
        state.counters["cpu_percent_of_core"] = 100.0 * (cpuSeconds (RUSAGE_SELF) - before) / (idleMs * 0.001);
        window.removeFromDesktop();
    }
}
} // namespace

BENCHMARK (editorOpenAndFirstFullPaint)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (editorTimerAtRestAllFrozen)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorIdleCpuFullView)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (processorIdleCpuNoEditor)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (emptyWindowIdleCpu)->Unit (benchmark::kMillisecond)->Iterations (1);
