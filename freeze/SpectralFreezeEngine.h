#pragma once

#include "freeze/FreezeLayer.h"
#include "freeze/LayerCapture.h"
#include "freeze/SpectralFftBank.h"
#include "freeze/SpectralFrameWorker.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

/** Captures the input into four FREEZE layers and plays each back as an endless phase-vocoder
    tail, faded over FADE, with its level, pan, mute and playback filter, mixed with the dry
    signal (LAYER or REPLACE mode, TAIL and DRY gains).

    Threads: process, setFreeze, setSpectralControls and reset run on the audio thread, as do the
    layer control's writes into getLayer(). prepare, stopWorkers, queueRestore, snapshotLayer,
    layerId and appliedRestoreId run on the message or host thread. The audio thread never waits:
    the hand-over lock of the pending restores is tried once per sub-block, and a voice's lock word
    only with the voice's short give-up time. */
class SpectralFreezeEngine
{
public:
    static constexpr int numLayers = 4;
    static constexpr int slotsPerLayer = 2;
    static constexpr int minimumCaptureSamples = 2560;   // 2048 + 512: the smallest FFT and its pair offset
    static constexpr double historySeconds = 4.0;
    static constexpr double captureSeconds = 3.0;

    SpectralFreezeEngine();
    ~SpectralFreezeEngine();

    /** Host thread while no block runs; sizes every buffer and empties every layer. A rate at or
        below 0 is taken as 44100, a block below 1 as 1. Pending restores are dropped. Allocates. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Empties the capture history and sends the unfrozen layers' sound to the spill outputs
        within 10 ms; frozen layers keep playing. Audio thread. */
    void reset() noexcept;

    /** One host block: main holds the staged stereo input and receives the layer signal, dry
        receives the gained dry signal, spill receives released voices. Returns whether spill
        received audio. */
    bool process (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& dry,
                  juce::AudioBuffer<float>& spill, int numSamples) noexcept;

    /** Stops the frame workers; until the next prepare the audio thread computes every frame. */
    void stopWorkers() noexcept;

    /** Whether prepare starts the frame workers (on by default). Off, the audio thread computes
        every frame itself. Takes effect at the next prepare; turning it off also stops them. */
    void setUseWorkers (bool shouldUse) noexcept;

    /** The logical processor count the worker count is made from, clamp(count - 2, 1, 3); 0 (the
        default) asks the system. Takes effect at the next prepare. */
    void setProcessorCount (int count) noexcept { processorCount = std::max (0, count); }

    /** Offline rendering (the host's non-realtime flag): the audio thread then waits for a voice
        that a worker holds as long as the worker needs, so that no block is short of frames.
        In real time it waits at most a quarter of the block, never more than 1 ms. Audio thread. */
    void setNonRealtime (bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }

    /** What the frame supply cost since the last resetFrameStats(): frames the audio thread had
        to compute because a ring ran short, waits for a voice that gave up, frames computed on
        the audio thread without workers, frames the workers computed, and the smallest number of
        samples any playing voice had buffered after its block (-1 when none played). */
    struct FrameStats
    {
        int64_t rescueFrames = 0;
        int64_t lockTimeouts = 0;
        int64_t audioThreadFrames = 0;
        int64_t workerFrames = 0;
        int minimumLeadSamples = -1;
    };
    [[nodiscard]] FrameStats getFrameStats() const noexcept;
    void resetFrameStats() noexcept;

    [[nodiscard]] const SpectralFrameWorker& getFrameWorkers() const noexcept { return frameWorkers; }

    //==============================================================================
    // Layer control, written by the processor once per block on the audio thread.

    /** The freeze switch of one layer (0..3), once per block: drops a restore that waits for a
        layer that stays off, and on a change releases both slots and requests a capture. */
    void setFreeze (int layer, bool on) noexcept;

    void setFreezeMode (int mode) noexcept { freezeMode = mode == 1 ? 1 : 0; }
    void setFadeSeconds (float seconds) noexcept { fadeSeconds = std::isfinite (seconds) ? juce::jmax (0.001f, seconds) : 1.5f; }
    void setTailTarget (float gain) noexcept { tailRamp.setTargetValue (std::isfinite (gain) ? gain : 1.0f); }
    void setDryTarget (float gain) noexcept { dryRamp.setTargetValue (std::isfinite (gain) ? gain : 1.0f); }
    void setDryStream (const float* stream) noexcept { dryStream = stream; }
    void setSpectralControls (float beats, float beatsAmp, float sparkle, float snap, float darken, float stretch) noexcept;

    [[nodiscard]] FreezeLayer& getLayer (int index) noexcept { return layers[(size_t) (index & 3)]; }
    [[nodiscard]] const FreezeLayer& getLayer (int index) const noexcept { return layers[(size_t) (index & 3)]; }
    [[nodiscard]] LayerCutFilter& getCaptureFilter (int layer) noexcept { return getLayer (layer).captureFilter; }
    [[nodiscard]] LayerCutFilter& getPlaybackFilter (int layer) noexcept { return getLayer (layer).playbackFilter; }

    //==============================================================================
    // Restores, snapshots and identities.

    /** Message or host thread: hands a stored layer (already at the engine's rate) to the layer,
        to be applied once its freeze is on and `delaySamples` have passed. Always takes
        ownership; a null or empty record only cancels the layer's pending restore. */
    void queueRestore (int layer, std::unique_ptr<LayerCapture>& record, int delaySamples);
    void queueRestore (int layer, std::unique_ptr<LayerCapture>&& record, int delaySamples);

    /** Message thread: copies the layer's current capture into `out` (audio resized to two
        channels of its length). False when the layer plays nothing or the audio thread kept
        rewriting it. */
    bool snapshotLayer (int layer, LayerCapture& out) const;

    /** Identity of the layer's current capture; 0 when it has none. Any thread, no lock. */
    [[nodiscard]] uint64_t layerId (int layer) const noexcept;

    /** Identity of the last queued record the layer applied or dropped; 0 outside 0..3. */
    [[nodiscard]] uint64_t appliedRestoreId (int layer) const noexcept;

    /** FNV-1a of the layer number and up to 64 samples per channel from `position`: the same
        audio in the same layer with the same handover always gets the same seed (never 0). */
    [[nodiscard]] static uint32_t layerSeed (int layer, const juce::AudioBuffer<float>& audio, int length, int position) noexcept;

    /** First onset at or after `start`: the start of the first run of 8 blocks whose energy is at
        least 1e-4 of the loudest 8-block stretch from `start` on. */
    [[nodiscard]] static int findOnsetAfter (const juce::AudioBuffer<float>& audio, int length, int start, int blockHint) noexcept;

    //==============================================================================
    [[nodiscard]] int getFreezeMode() const noexcept { return freezeMode; }
    [[nodiscard]] float getFadeSeconds() const noexcept { return fadeSeconds; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] int getMaximumSubBlock() const noexcept { return maxSubBlock; }
    [[nodiscard]] int getHistoryFill() const noexcept { return historyFill; }
    [[nodiscard]] int getSlotCapacity() const noexcept { return slotCapacity; }
    [[nodiscard]] bool areWorkersRunning() const noexcept { return frameWorkers.isRunning(); }

private:
    struct RingView;

    void processSubBlock (float* mainL, float* mainR, float* dryL, float* dryR,
                          float* spillL, float* spillR, int n, int offset) noexcept;
    void renderLayer (FreezeLayer& layer, float* spillL, float* spillR, int n, int offset, bool& spilled) noexcept;
    void pushInput (const float* left, const float* right, int n) noexcept;
    bool captureLayer (int layer) noexcept;
    void applyPendingRestore (int layer) noexcept;
    bool restoreLayer (int layer, const LayerCapture& record) noexcept;
    void supplyFrames (LayerVoice& voice, int n) noexcept;
    void takeHandoverLock() noexcept;
    bool tryHandoverLock() noexcept;
    void releaseHandoverLock() noexcept { handoverLock.store (0, std::memory_order_release); }
    uint64_t nextLayerId() noexcept { return idBase + (++idCounter); }
    /** The first slot that is not sounding, when no worker still holds it; null otherwise (and
        when both slots sound, the older one is hurried out). */
    LayerVoice* claimIdleSlot (FreezeLayer& layer) noexcept;
    /** Points the voice at its freshly filled capture buffer with the playback controls at rest. */
    static bool installCapturedSource (LayerVoice& voice, int length) noexcept;
    static void releaseOlderSlot (FreezeLayer& layer) noexcept;
    bool slotIsFree (SpectralVoice& voice) const noexcept;
    static int findOnsetInRing (const RingView& ring, int length, int start, int blockHint) noexcept;
    static float streamBlend (float rampValue, const float* stream, int index, float& blend, float& target,
                              float& state, float onePole, float step) noexcept;

    bool spillProduced = false;
    std::array<FreezeLayer, numLayers> layers;
    SpectralFftBank fftBank;

    // Frame worker pool and the eight voices it serves. While it is stopped the audio thread
    // computes every frame itself.
    std::array<SpectralVoice*, numLayers * slotsPerLayer> workerVoices {};
    SpectralFrameWorker frameWorkers;
    std::atomic<bool> useWorkers { true };
    int processorCount = 0;
    bool nonRealtime = false;

    // Frame supply statistics (audio thread writes, anyone reads).
    std::atomic<int64_t> audioThreadFrames { 0 };
    std::atomic<int> minimumLead { std::numeric_limits<int>::max() };
    int64_t rescueBase = 0, timeoutBase = 0, workerFrameBase = 0;

    std::atomic<int> handoverLock { 0 };
    uint64_t idBase = 0;
    uint64_t idCounter = 0;

    double sampleRate = 44100.0;
    int maxSubBlock = 0;

    juce::AudioBuffer<float> history;
    int historyLength = 0, historyWritePos = 0, historyFill = 0;
    int slotCapacity = 0;

    juce::AudioBuffer<float> renderBuffer, wetBuffer, layerMix, spillMix;
    std::vector<float> presenceMax, leftGain, rightGain, displayMono, muteGain;

    int freezeMode = 0;
    float fadeSeconds = 1.5f;
    juce::SmoothedValue<float> tailRamp { 1.0f }, dryRamp { 1.0f }, duckRamp { 0.0f };
    const float* dryStream = nullptr;
    float dryBlend = 0.0f, dryStreamTarget = 1.0f, dryStreamState = 1.0f;

    // Constants of the sub-block being rendered.
    float onePoleCoefficient = 1.0f, fadeStep = 1.0f, fastStep = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralFreezeEngine)
};
