#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

class FXKnob;
class MidiLearnMap;
class ModulationEngine;

namespace fxpanels
{
/** The ENV tab: the four drawn envelopes with their editor and the input followers. Draws
    nothing yet and holds no knobs. Message thread. */
class EnvPage : public juce::Component
{
public:
    EnvPage (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap);
    ~EnvPage() override;

    /** The per-tick refresh while the page shows. */
    void refresh();

    /** The envelope and follower knobs that take MIDI learn (wired by the page itself). */
    [[nodiscard]] std::vector<FXKnob*> getLearnableKnobs() const { return {}; }

private:
    juce::AudioProcessorValueTreeState& state;
    ModulationEngine& engine;
    MidiLearnMap* learnMap;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvPage)
};
} // namespace fxpanels
