// One tick of the editor's 33 ms poll with the LFO, ENV or MATRIX page showing while every LFO,
// envelope and follower runs, with 33 ms of audio between two ticks; and the same tick followed
// by painting what it asked to repaint. Counters: how much of the four LFO scopes a tick asks to
// repaint. Needs no display (the editor is not put on the desktop).

#include "bench/EditorBenchSupport.h"
#include "editor/UISettings.h"
#include "editor/VelmoraFXEditor.h"
#include "editor/pages/LfoPage.h"
#include "processor/VelmoraFXProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int samplesPerTick = 1584;   // 33 ms


/** Stands in for a component's cached image, which every repaint() reaches first: adds up the
    area asked for and remembers it, and paints the component as usual. */
class RepaintCounter : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter (juce::Component& c) : component (c) {}

    void paint (juce::Graphics& g) override { component.paint (g); }
    bool invalidateAll() override { return invalidate (component.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        pixels += (double) area.getWidth() * (double) area.getHeight();
        dirty = dirty.isEmpty() ? area : dirty.getUnion (area);
        ++calls;
        return true;
    }
    void releaseResources() override {}

    void reset()
    {
        pixels = 0.0;
        calls = 0;
        dirty = {};
    }

    juce::Component& component;
    double pixels = 0.0;
    int calls = 0;
    juce::Rectangle<int> dirty;
};

/** A processor with a 220 Hz tone coming in, every source running and a matrix full of rows. */
struct RunningProcessor
{
    RunningProcessor()
    {
        processor.setNonRealtime (true);
        processor.prepareToPlay (sampleRate, blockSize);
        auto& engine = processor.getModulationEngine();
        // Each source drives a few targets; INPUT PITCH among them keeps its follower running on
        // every page.
        for (int slot = 0; slot < 24; ++slot)
        {
            engine.setSource (slot, 1 + slot % 11);
            if (slot % 3 == 0)
                engine.setRangeSource (slot, slot % 2, 1 + (slot + 5) % 11);
        }
        for (int n = 1; n <= 4; ++n)
            processor.getParameterState().getParameter ("lfo" + juce::String (n) + "Rate")->setValueNotifyingHost (0.6f);
        audio (sampleRate);
    }

    void audio (double samples)
    {
        for (int done = 0; done < (int) samples; done += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < blockSize; ++k)
                    block.setSample (c, k, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (position + k) / sampleRate));
            position += blockSize;
            processor.processBlock (block, midi);
        }
    }

    VelmoraFXProcessor processor;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer midi;
    long long position = 0;
};

void pageTick (benchmark::State& state, bool paint)
{
    fxbench::writeEditorSettings (false, false);
    RunningProcessor running;
    VelmoraFXEditor editor (running.processor);
    const int tab = (int) state.range (0);
    editor.selectTab (tab);

    std::vector<RepaintCounter*> scopes;
    if (auto* lfoPage = dynamic_cast<fxpanels::LfoPage*> ([&]() -> juce::Component*
                                                          {
                                                              for (auto* c : editor.getChildren())
                                                                  if (c->getName() == "LFO page")
                                                                      return c;
                                                              return nullptr;
                                                          }()))
        for (int i = 0; i < fxpanels::LfoPage::numPanels; ++i)
        {
            auto& scope = lfoPage->getPanel (i).getScope();
            auto* counter = new RepaintCounter (scope);   // the scope owns it
            scope.setCachedComponentImage (counter);
            scopes.push_back (counter);
        }

    juce::Image canvas (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (int i = 0; i < 5; ++i)
        editor.timerCallback();   // first-tick refreshes and rebuilt rows out of the way
    for (auto* s : scopes)
        s->reset();

    int ticks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        running.audio (samplesPerTick);
        for (auto* s : scopes)
            s->dirty = {};
        state.ResumeTiming();

        editor.timerCallback();
        if (paint)
        {
            // What the tick invalidated in the scopes and the pages, painted as the window would.
            juce::Graphics g (canvas);
            for (auto* s : scopes)
                if (! s->dirty.isEmpty())
                {
                    juce::Graphics::ScopedSaveState saved (g);
                    const auto area = editor.getLocalArea (&s->component, s->dirty);
                    g.reduceClipRegion (area);
                    editor.paintEntireComponent (g, false);
                }
        }
        ++ticks;
    }

    double scopePixels = 0.0, scopeArea = 0.0;
    int scopeCalls = 0;
    for (auto* s : scopes)
    {
        scopePixels += s->pixels;
        scopeCalls += s->calls;
        scopeArea += (double) s->component.getWidth() * (double) s->component.getHeight();
    }
    if (! scopes.empty() && ticks > 0)
    {
        state.counters["scope_repaints_per_tick"] = (double) scopeCalls / ticks;
        state.counters["scope_area_repainted_%"] = 100.0 * scopePixels / ((double) ticks * scopeArea);
    }
}

void editorTickWithPageShowing (benchmark::State& state) { pageTick (state, false); }
void editorTickAndScopePaintWithPageShowing (benchmark::State& state) { pageTick (state, true); }
} // namespace

// Argument: the tab (1 LFO, 2 ENV, 3 MATRIX).
BENCHMARK (editorTickWithPageShowing)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorTickAndScopePaintWithPageShowing)->Arg (1)->Unit (benchmark::kMicrosecond);
