#pragma once

#include "processor/FxSettings.h"

#include <juce_core/juce_core.h>

/** The effects between the freeze engine and the output: AQUA and a delay on the layer signal, a
    delay on the dry signal, then the shimmer reverb, which sums everything into the output. Until
    the effects are in, the chain passes layer + dry through unchanged. */
class FxChain
{
public:
    FxChain() = default;

    /** Message/host thread; sizes every buffer. A rate at or below 0 is taken as 44100. */
    void prepare (double newSampleRate, const FxSettings& settings);
    /** Copies the snapshot into the chain's components; touches no audio state. */
    void applySettings (const FxSettings& newSettings) noexcept { settings = newSettings; }
    /** Clears every tail. */
    void reset() noexcept {}
    /** In place: on return the wet pair holds the chain's output. */
    void process (float* wetLeft, float* wetRight, float* dryLeft, float* dryRight, int numSamples) noexcept;

    [[nodiscard]] const FxSettings& getSettings() const noexcept { return settings; }

private:
    double sampleRate = 44100.0;
    FxSettings settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxChain)
};
