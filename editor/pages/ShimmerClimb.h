#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

class ModulationEngine;

namespace fxpanels
{
/** One partial of the shimmer ladder: its frequency, its level against the start note, the pass
    that made it (0 for the start note) and the index of the partial it came from (-1 for none). */
struct ClimbPartial
{
    float frequency = 0.0f;
    float levelDb = 0.0f;
    int pass = 0;
    int parent = -1;
};

/** The CLIMB display of the SHIMMER tab: from the shimmer's interval, amount and cuts (their
    live, modulated values) it simulates the partials that one test note makes pass after pass
    round the shimmer loop, and draws them against a log frequency axis (40 Hz - 16 kHz) with the
    cut band and a caption counting the passes within 30 dB. It listens to no audio. Message
    thread only; takes no mouse clicks. */
class ShimmerClimb : public juce::Component
{
public:
    static constexpr int maxPasses = 10;
    static constexpr size_t maxPartials = 600;

    ShimmerClimb (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine);
    ~ShimmerClimb() override;

    void paint (juce::Graphics& g) override;

    /** The per-tick refresh while the display shows: re-reads the inputs, and simulates and
        repaints only when one of them changed. */
    void refresh();

    [[nodiscard]] const std::vector<ClimbPartial>& getPartials() const noexcept { return partials; }
    [[nodiscard]] int getPassesWithin30() const noexcept { return passesWithin30; }
    [[nodiscard]] int getPitchIndex() const noexcept { return pitchIndex; }
    /** The caption's text as painted. */
    [[nodiscard]] juce::String getCaption() const;

private:
    [[nodiscard]] float liveValue (int slot, const juce::String& parameterID) const;
    [[nodiscard]] float xForFrequency (float frequency) const noexcept;
    [[nodiscard]] float yForPass (int pass) const noexcept;
    void simulate();

    juce::AudioProcessorValueTreeState& state;
    ModulationEngine& modulationEngine;
    int pitchSlot = -1, amountSlot = -1, lowCutSlot = -1, highCutSlot = -1;

    int pitchIndex = -1;
    float amount = 0.35f;
    float lowCut = 200.0f;
    float highCut = 7000.0f;
    bool reverbEnabled = true;

    std::vector<ClimbPartial> partials;
    int passesWithin30 = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShimmerClimb)
};
} // namespace fxpanels
