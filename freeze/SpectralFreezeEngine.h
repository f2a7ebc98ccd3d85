#pragma once

#include "freeze/FreezeLayer.h"
#include "freeze/LayerCapture.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <memory>

/** Captures the input into four FREEZE layers and plays them back as endless tails, mixed with the
    dry signal. Until the phase-vocoder voices are in, no layer sounds: the engine passes the dry
    signal (after DRY) and leaves the layer bus silent. */
class SpectralFreezeEngine
{
public:
    static constexpr int numLayers = 4;

    SpectralFreezeEngine() = default;

    /** Host thread while no block runs; sizes every buffer. A rate at or below 0 is taken as 44100. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Empties the capture history and releases unfrozen layers (session reset). Audio thread. */
    void reset() noexcept;

    /** One host block: main holds the staged input and receives the layer signal, dry receives the
        gained dry signal, spill receives released voices. Returns whether spill received audio. */
    bool process (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& dry,
                  juce::AudioBuffer<float>& spill, int numSamples) noexcept;

    void stopWorkers() noexcept {}

    // Layer control, written by the processor once per block.
    [[nodiscard]] FreezeLayer& getLayer (int index) noexcept { return layers[(size_t) index]; }
    void setFreezeMode (int mode) noexcept { freezeMode = mode; }
    void setFadeSeconds (float seconds) noexcept { fadeSeconds = seconds; }
    void setTailTarget (float gain) noexcept { tailRamp.setTargetValue (gain); }
    void setDryTarget (float gain) noexcept { dryRamp.setTargetValue (gain); }
    void setDryStream (const float* stream) noexcept { dryStream = stream; }
    void setSpectralControls (float beats, float beatsAmp, float sparkle, float snap, float darken, float stretch) noexcept;

    /** Identity of the layer's current voice, 0 when it holds none. */
    [[nodiscard]] uint64_t layerId (int slot) const noexcept;

    /** Hands a stored layer to the engine for the slot (null only clears the slot's pending restore). */
    void queueRestore (int slot, std::unique_ptr<LayerCapture> capture, int delaySamples);

    [[nodiscard]] int getFreezeMode() const noexcept { return freezeMode; }
    [[nodiscard]] float getFadeSeconds() const noexcept { return fadeSeconds; }

private:
    std::array<FreezeLayer, numLayers> layers;
    int freezeMode = 0;
    float fadeSeconds = 1.5f;
    juce::SmoothedValue<float> tailRamp { 1.0f }, dryRamp { 1.0f };
    const float* dryStream = nullptr;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralFreezeEngine)
};
