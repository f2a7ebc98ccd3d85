#pragma once

#include "freeze/LayerCapture.h"
#include "freeze/LayerDisplayRing.h"
#include "freeze/LayerVoice.h"
#include "processor/LayerCutFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>
#include <memory>

/** One of the four FREEZE layers: two voice slots, the layer's controls and ramps, its two cut
    filters, a filtered copy of the input history, the display ring and one stored layer waiting
    to be restored.

    The layer control writes the switches, ramp targets, streams and filters each block on the
    audio thread. The pending-restore fields are shared with the message thread under the engine's
    hand-over lock; `restoreDelaySamples` is also lowered outside it by compare-and-swap. */
struct FreezeLayer
{
    FreezeLayer() = default;

    /** The pending restore counts as applied (or dropped): callers hold the hand-over lock. */
    void markRestoreApplied() noexcept
    {
        appliedRestoreId.store (pendingRestoreId.load (std::memory_order_relaxed), std::memory_order_release);
        hasPendingRestore.store (false, std::memory_order_release);
    }

    [[nodiscard]] bool isSounding() const noexcept { return voices[0].active || voices[1].active; }

    LayerVoice voices[2];

    bool freezeOn = false;          // written by SpectralFreezeEngine::setFreeze
    bool captureRequest = false;    // a capture (or a restore's release) is due
    float drift = 0.3f;             // 0..1: 0 hands over at the newest material, 1 at the oldest

    juce::SmoothedValue<float> levelRamp { 1.0f };   // gain
    std::atomic<float> presence { 0.0f };            // largest fade level of the sounding slots; read by the editor

    const float* levelStream = nullptr;              // per-sample gains of a modulated level, or null
    float levelBlend = 0.0f, levelStreamTarget = 1.0f, levelStreamState = 1.0f;

    juce::SmoothedValue<float> panRamp { 0.0f };     // -1..1
    const float* panStream = nullptr;
    float panBlend = 0.0f, panStreamTarget = 1.0f, panStreamState = 1.0f;

    LayerDisplayRing displayRing;

    juce::SmoothedValue<float> muteRamp { 1.0f };    // the layer's mute and solo gain

    LayerCutFilter captureFilter;    // IN: filters the input on its way into filteredHistory
    LayerCutFilter playbackFilter;   // OUT: filters the layer's voices

    juce::AudioBuffer<float> filteredHistory;
    int filteredFill = 0;

    std::atomic<int> currentVoice { -1 };   // slot playing the present capture, -1 when none

    std::unique_ptr<LayerCapture> pendingRestore;     // owned; freed only off the audio thread
    std::atomic<bool> hasPendingRestore { false };
    std::atomic<uint64_t> pendingRestoreId { 0 };
    std::atomic<uint64_t> appliedRestoreId { 0 };
    std::atomic<int> restoreDelaySamples { 0 };

    /** Older spelling of the slots' held flags (`slotHeld[i]` is `voices[i].held`), kept for the
        layer control until it switches to SpectralFreezeEngine::setFreeze. */
    struct HeldFlags
    {
        LayerVoice* slots;
        bool& operator[] (int i) noexcept { return slots[i & 1].held; }
        bool operator[] (int i) const noexcept { return slots[i & 1].held; }
    };
    HeldFlags slotHeld { voices };

    FreezeLayer (const FreezeLayer&) = delete;
    FreezeLayer& operator= (const FreezeLayer&) = delete;
};
