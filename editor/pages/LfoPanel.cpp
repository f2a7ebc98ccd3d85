/*
 * Builds the controls of one LFO and lays them out beside its scope. The constructor makes one
 * knob per row of a table, binds the controls to the LFO's parameters, wires MIDI learn, and
 * finishes with updateRateVisibility, which relies on the scope's engine, the raw sync value and
 * the modulation links being set by then. After that the same method runs on each tick: it swaps
 * the two RATE knobs by the sync parameter and refreshes the lamps and the scope. The layout is
 * computed by running positions that stop at the panel's edge, so a small panel shrinks its
 * controls.
 */
#include "editor/pages/LfoPanel.h"

#include "editor/FXTheme.h"
#include "editor/pages/ChoiceCombo.h"
#include "modulation/ModulationEngine.h"
#include "modulation/ModulationParameters.h"
#include "processor/MidiLearnMap.h"

namespace fxpanels
{
namespace
{
    // One row makes one knob: suffix and the LFO's index give the parameter id. The constructor
    // uses the row number as the index into knobs, so a new row needs its KnobIndex entry at the
    // same place.
    struct KnobSpec
    {
        const char* suffix;
        const char* caption;
        bool bipolar;
        const char* tooltip;
    };

    // In KnobIndex order.
    const KnobSpec knobSpecs[LfoPanel::numKnobs] {
        { "Rate", "RATE", false, "RATE: the LFO's speed, 0.01-50 Hz." },
        { "Division", "RATE", false, "RATE: a division of the host's tempo (BPM on), from 16 bars down." },
        { "Depth", "DEPTH", false, "DEPTH: how much of the knob's modulation window the LFO sweeps." },
        { "Phase", "PHASE", false, "PHASE: shifts the wave in its cycle - two LFOs at the same RATE can move against each other." },
        { "Skew", "SKEW", true, "SKEW: leans the wave - the rise and the fall take different times (the middle = even)." },
        { "Smooth", "SMOOTH", false, "SMOOTH: rounds off the wave's corners and jumps (square, stairs, sample & hold)." },
        { "Fade", "FADE", false, "FADE: after a FREEZE press the LFO fades in over this time" },
    };

    const char* const shapeTooltip =
        "SHAPE: the LFO's wave - sine, saw, square, triangle, drift, chaos, bounce, stairs, exp, log, sample & hold.";
    const char* const trigTooltip =
        "TRIG - FREE: runs on its own (with BPM locked to the bar while the host plays). RETRIG: every FREEZE press "
        "restarts the cycle. ONE SHOT: one cycle per FREEZE press, then holds.";
    const char* const bpmTooltip = "BPM: the rate is a division of the host's tempo";
    const char* const biTooltip = "BI: DEPTH narrows the swing around the middle of the range instead of from its start";

    constexpr int margin = 8;
    constexpr int topInset = 6;
    constexpr int leftColumnWidth = 104;
    constexpr int headerHeight = 20;
    constexpr int comboHeight = 24;
    constexpr int toggleColumnWidth = 62;
    constexpr int toggleTop = 22;
    constexpr int toggleHeight = 24;
    constexpr int knobAreaWidth = 396;   // six knob cells before the scope grows
    constexpr int minScopeWidth = 80;
    constexpr int knobWidth = 58;
    constexpr int knobHeight = 72;

    /** A run of `size` pixels from `position`, clipped to what is left before `end`; position moves past it. */
    struct Run
    {
        int start, size;
    };

    // The inner jmax keeps the upper limit from going below 0, which jlimit does not allow. With
    // position 90 and end 100, a request for 24 gives 10 pixels from 90; the next one gives 0
    // pixels at 100.
    Run take (int& position, int end, int size)
    {
        const Run run { position, juce::jlimit (0, juce::jmax (end - position, 0), size) };
        position += run.size;
        return run;
    }
}

LfoPanel::LfoPanel (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap, int index)
    : lfoIndex (juce::jlimit (0, ModulationEngine::numLfos - 1, index))
{
    setName ("LFO " + juce::String (lfoIndex + 1));

    bpmToggle = std::make_unique<FXToggle> (state, lfoParamId (lfoIndex, "Sync"), "BPM");
    biToggle = std::make_unique<FXToggle> (state, lfoParamId (lfoIndex, "Bipolar"), "BI");
    for (int k = 0; k < numKnobs; ++k)
    {
        const auto& spec = knobSpecs[k];
        knobs[(size_t) k] = std::make_unique<FXKnob> (state, lfoParamId (lfoIndex, spec.suffix), spec.caption, spec.bipolar);
    }
    // Set before updateRateVisibility below, which already refreshes the scope. The LFO sources
    // are numbered in a row, so index 2 listens to lfo1 + 2, and paint picks the header's colour
    // by the same sum.
    scope.engine = &engine;
    scope.sourceId = ModulationSource::lfo1 + lfoIndex;
    rawSync = state.getRawParameterValue (lfoParamId (lfoIndex, "Sync"));

    attachChoiceCombo (shapeBox, state, lfoParamId (lfoIndex, "Shape"), shapeAttachment);
    attachChoiceCombo (trigBox, state, lfoParamId (lfoIndex, "Trig"), trigAttachment);

    shapeBox.setTooltip (shapeTooltip);
    trigBox.setTooltip (trigTooltip);
    bpmToggle->setTooltip (bpmTooltip);
    biToggle->setTooltip (biTooltip);
    for (int k = 0; k < numKnobs; ++k)
        knobs[(size_t) k]->setTooltip (knobSpecs[k].tooltip);

    for (auto* c : std::initializer_list<juce::Component*> { &shapeBox, &trigBox, bpmToggle.get(), biToggle.get() })
        addAndMakeVisible (c);
    for (int k : { rateKnob, depthKnob, phaseKnob, skewKnob, smoothKnob, fadeKnob })
        addAndMakeVisible (*knobs[(size_t) k]);
    addAndMakeVisible (scope);
    // Added hidden, while the Hz knob above starts visible. updateRateVisibility takes the
    // division knob's visibility as the state now shown, so the two must start as opposites; if
    // both were visible with BPM on, it would see no change and leave them on top of each other.
    addChildComponent (*knobs[(size_t) divisionKnob]);

    for (auto& knob : knobs)
        wireKnob (*knob, learnMap);
    knobs[(size_t) rateKnob]->attachModulation (engine, state);
    knobs[(size_t) depthKnob]->attachModulation (engine, state);

    updateRateVisibility();
}

// Members are destroyed in reverse order of declaration, so the combo attachments go before the
// boxes they listen to. Keep that order in the class.
LfoPanel::~LfoPanel() = default;

void LfoPanel::wireKnob (FXKnob& knob, MidiLearnMap* learnMap)
{
    knob.learnMap = learnMap;
    // Without a learn map the index is -1. The lambda's reference to the knob stays valid because
    // the knob owns the slider that stores it.
    knob.learnIndex = learnMap != nullptr ? learnMap->indexOf (knob.getParameterID()) : -1;
    knob.slider.onRightClick = [&knob] { knob.showContextMenu(); };
    knob.refreshLearnState();
}

std::vector<FXKnob*> LfoPanel::getLearnableKnobs() const
{
    std::vector<FXKnob*> all;
    for (const auto& knob : knobs)
        all.push_back (knob.get());
    return all;
}

void LfoPanel::updateRateVisibility()
{
    // The parameter rather than the switch: a change from the audio thread (automation) reaches
    // the switch only through an asynchronous update, possibly after this tick.
    const bool bpm = rawSync != nullptr ? rawSync->load (std::memory_order_relaxed) >= 0.5f : bpmToggle->getToggleState();
    auto& division = *knobs[(size_t) divisionKnob];
    // Only a change touches the visibility; the lamps and the scope below are refreshed on each
    // call.
    if (bpm != division.isVisible())
    {
        division.setVisible (bpm);
        knobs[(size_t) rateKnob]->setVisible (! bpm);
    }

    knobs[(size_t) rateKnob]->refreshModulationLamps();
    knobs[(size_t) depthKnob]->refreshModulationLamps();
    scope.refresh();
}

void LfoPanel::paint (juce::Graphics& g)
{
    fx::drawPanel (g, getLocalBounds().toFloat());
    fx::drawSectionHeader (g, headerArea, "LFO " + juce::String (lfoIndex + 1), fx::sourceColour (ModulationSource::lfo1 + lfoIndex));
}

void LfoPanel::resized()
{
    const int innerWidth = juce::jmax (getWidth() - 2 * margin, 0);
    const int innerHeight = juce::jmax (getHeight() - 2 * topInset, 0);
    const int right = margin + innerWidth;
    const int bottom = topInset + innerHeight;

    // Left column: the header, SHAPE and TRIG.
    const int c = juce::jmin (innerWidth, leftColumnWidth);
    const int boxWidth = juce::jmax (c - 6, 0);
    int y = topInset;
    // Header, SHAPE and TRIG lie at 6-26, 28-52 and 58-82 when the panel is high enough. The gaps
    // are taken with the same function, so they too end at the bottom edge.
    const auto header = take (y, bottom, headerHeight);
    headerArea = { margin, header.start, c, header.size };
    take (y, bottom, 2);
    const auto shapeRun = take (y, bottom, comboHeight);
    shapeBox.setBounds (margin, shapeRun.start, boxWidth, shapeRun.size);
    take (y, bottom, 6);
    const auto trigRun = take (y, bottom, comboHeight);
    trigBox.setBounds (margin, trigRun.start, boxWidth, trigRun.size);

    int x = margin + c;
    take (x, right, 4);

    // The switch column.
    const auto column = take (x, right, toggleColumnWidth);
    // toggleTop equals the header's 20 pixels plus the gap of 2, which puts BPM level with SHAPE
    // (28-52) and BI level with TRIG (58-82). A change to one column has to be made in the other.
    int ty = topInset;
    take (ty, bottom, toggleTop);
    const auto bpmRun = take (ty, bottom, toggleHeight);
    bpmToggle->setBounds (column.start, bpmRun.start, column.size, bpmRun.size);
    take (ty, bottom, 6);
    const auto biRun = take (ty, bottom, toggleHeight);
    biToggle->setBounds (column.start, biRun.start, column.size, biRun.size);

    take (x, right, 6);

    // The scope at the right end, six knob cells before it.
    const int t = right - x;
    // t is the width left for knobs and scope, u the scope's share. At a panel width of 700, t is
    // 508, so the knobs get 396 and the scope 112. At 600, t is 408, the scope holds its minimum
    // of 80 and the knobs get 328. If t is below 80, the scope takes all of it and the cells
    // become 0 wide.
    const int u = juce::jmin (t, juce::jmax (t - knobAreaWidth, minScopeWidth));
    scope.setBounds (x + t - u + 4, 10, juce::jmax (u - 8, 0), juce::jmax (getHeight() - 20, 0));

    // A share of 396 gives cells of 66 with a 58 pixel knob centred in each, 4 pixels in; a share
    // of 328 gives cells and knobs of 54. The remainder of the division stays free before the
    // scope.
    const int cell = (t - u) / 6;
    const int kw = juce::jmin (cell, knobWidth);
    const int kh = juce::jmin (innerHeight, knobHeight);
    const int ky = topInset + (innerHeight - kh) / 2;
    const int order[] { rateKnob, depthKnob, phaseKnob, skewKnob, smoothKnob, fadeKnob };
    for (int i = 0; i < 6; ++i)
        knobs[(size_t) order[i]]->setBounds (x + i * cell + (cell - kw) / 2, ky, kw, kh);
    // Both RATE knobs fill the same cell, as only one of them shows at a time.
    knobs[(size_t) divisionKnob]->setBounds (knobs[(size_t) rateKnob]->getBounds());
}
} // namespace fxpanels
