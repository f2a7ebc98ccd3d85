#pragma once

#include "freeze/SpectralVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>

/** One voice slot of a FREEZE layer: the phase-vocoder voice, the audio it plays and the slot's
    fade state. Two per layer, so a new capture can fade in while the previous one fades out.

    The slot flags belong to the audio thread. The capture fields (`slotLength`, `slotHandover`,
    `slotSeed`, `slotId`) are rewritten by the audio thread between two increments of
    `changeCounter` and copied out by the message thread, which retries while the counter is odd
    or has moved (a sequence lock), hence atomics. */
class LayerVoice : public SpectralVoice
{
public:
    LayerVoice() noexcept
    {
        windowSeconds.store (0.3f);
        travel.store (1.0f);
        travelSeconds.store (30.0f);
        phaseJitter.store (0.08f);
        maxGainDb.store (18.0f);
        fadeSamples.store (0);
        cleanPartials.store (true);
        sizeFactor.store (1.0f);
        beatsAmp.store (1.0f);
        seed = 0x12345678u;
    }

    /** Marks the start or end of a rewrite of the captured audio and capture fields. */
    void beginChange() noexcept { changeCounter.fetch_add (1, std::memory_order_acq_rel); }
    void endChange() noexcept { changeCounter.fetch_add (1, std::memory_order_release); }

    juce::AudioBuffer<float> captured;   // stereo, 3 s at the engine's rate after prepare

    // Audio thread only.
    bool active = false;
    bool held = false;
    bool fastFade = false;
    float fadePosition = 0.0f;           // 0..1, raised-cosine gain
    bool releaseToSpill = false;

    std::atomic<int> changeCounter { 0 };     // odd while the audio thread rewrites the slot
    std::atomic<int> slotLength { 0 };        // captured samples in use
    std::atomic<double> slotHandover { 0.0 }; // where playback started in the captured audio
    std::atomic<uint32_t> slotSeed { 0 };     // the voice's random seed
    std::atomic<uint64_t> slotId { 0 };       // identity of this capture

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayerVoice)
};
