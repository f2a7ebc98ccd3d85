#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>

/** One of the four FREEZE layers: its switch state, its controls' ramps and its pending restore.
    The layer control writes these every block before the engine renders the layer. */
struct FreezeLayer
{
    bool freezeOn = false;
    bool captureRequest = false;
    int currentVoice = -1;
    bool slotHeld[2] { false, false };

    float drift = 0.3f;   // 0..1, where DRIFT places the handover in the history
    juce::SmoothedValue<float> levelRamp { 1.0f };
    juce::SmoothedValue<float> panRamp { 0.0f };
    juce::SmoothedValue<float> muteRamp { 1.0f };

    // Per-sample streams for modulated controls, rewritten every block (null: follow the ramp).
    const float* levelStream = nullptr;
    const float* panStream = nullptr;

    bool hasPendingRestore = false;
    int restoreDelaySamples = 0;
    uint64_t pendingRestoreId = 0;
    uint64_t appliedRestoreId = 0;

    void markRestoreApplied() noexcept
    {
        appliedRestoreId = pendingRestoreId;
        hasPendingRestore = false;
    }
};
