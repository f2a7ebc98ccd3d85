#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

class FXKnob;
class MidiLearnMap;
class ModulationEngine;

namespace fxpanels
{
/** The panel of one LFO on the LFO page: its controls and its live scope. Draws nothing yet and
    holds no knobs; the editor already calls what it will need. Message thread. */
class LfoPanel : public juce::Component
{
public:
    LfoPanel (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap, int lfoIndex);
    ~LfoPanel() override;

    /** The per-tick refresh while the LFO page shows (shows RATE or DIVISION by the sync switch). */
    void updateRateVisibility();

    /** The panel's knobs that take MIDI learn (wired by the panel itself). */
    [[nodiscard]] std::vector<FXKnob*> getLearnableKnobs() const { return {}; }

    [[nodiscard]] int getLfoIndex() const noexcept { return lfoIndex; }

private:
    juce::AudioProcessorValueTreeState& state;
    ModulationEngine& engine;
    MidiLearnMap* learnMap;
    int lfoIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoPanel)
};
} // namespace fxpanels
