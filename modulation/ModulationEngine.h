#pragma once

#include "processor/TransportState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>

/** One modulatable control: its parameter and where its value lives. */
struct ModulationTarget
{
    juce::String parameterId;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float>* rawValue = nullptr;
};

/** Renders the modulation sources once per block and evaluates the modulated controls per sample.
    Until the sources are in, no target has a source, so every modulated read gives the control's
    own value. */
class ModulationEngine
{
public:
    static constexpr int maxTargets = 128;

    ModulationEngine() = default;

    void prepare (double sampleRate, int maximumBlockSize);
    void processBlock (const float* inputLeft, const float* inputRight, int numSamples,
                       bool freezePressed, const TransportState& transport) noexcept;

    void bindParameters (juce::AudioProcessorValueTreeState& state);
    int addTarget (juce::AudioProcessorValueTreeState& state, const juce::String& id);

    [[nodiscard]] int getTargetCount() const noexcept { return targetCount; }
    [[nodiscard]] const juce::String& getTargetId (int slot) const noexcept { return targets[(size_t) slot].parameterId; }
    [[nodiscard]] int getLastBlockLength() const noexcept { return lastBlockLength; }

    /** The slot has an audio-side source this block. */
    [[nodiscard]] bool isModulated (int slot) const noexcept;
    [[nodiscard]] float normalisedValueAt (int slot, int sample) const noexcept;
    [[nodiscard]] float valueAt (int slot, int sample) const noexcept;
    /** The slot's value at the last sample of the last block, or its raw value when unmodulated. */
    [[nodiscard]] float currentValue (int slot) const noexcept;

    /** Clears the input followers (the session reset on a transport start). */
    void resetInputFollowers() noexcept {}

    [[nodiscard]] std::unique_ptr<juce::XmlElement> writeState() const { return nullptr; }
    void readState (const juce::XmlElement* element) { juce::ignoreUnused (element); }

    std::atomic<bool> keepPitchForEditor { false };  // written by the editor
    std::atomic<bool> keepPitchForOrbit { false };   // written by the audio block
    std::atomic<bool> retriggerRequest { false };    // written by preset loads, taken by the next block

private:
    [[nodiscard]] bool isValidSlot (int slot) const noexcept { return slot >= 0 && slot < targetCount; }

    std::array<ModulationTarget, maxTargets> targets;
    int targetCount = 0;
    int lastBlockLength = 0;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationEngine)
};
