#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <memory>

/** One frozen layer's audio as the session state and the saved-freeze files keep it. */
struct LayerCapture
{
    juce::AudioBuffer<float> audio;   // two channels whenever filled (a mono layer holds the same samples in both); a buffer flagged silent reads as zeros
    int length = 0;                   // valid samples per channel; 0 or less means empty
    double handover = 0.0;            // sample position where playback takes over (negative reads as 0)
    uint32_t seed = 0;                // 0: derive a seed from the audio
    uint64_t id = 0;                  // identity of the frozen moment; 0: none
    double sampleRate = 0.0;          // the rate the samples were taken at; 0 when not known
};

/** A slot number (0..3, the FREEZE layer) with the layer it holds. */
struct SavedLayer
{
    int slot = 0;
    LayerCapture capture;
};

/** A new empty capture: every field 0 and an empty buffer. */
[[nodiscard]] std::unique_ptr<LayerCapture> makeLayerCapture();

/** A copy of the capture at another sample rate. Seed and id are kept. When the capture's own
    rate is unknown (0 or below) or already the target, the audio is copied unchanged. Otherwise
    both channels pass through a 200-point windowed-sinc interpolator, so the layer keeps its
    pitch; the length becomes floor (length x target / source) and the handover moves with the
    interpolator's latency of 100 source samples: (handover + 100) x target / source. A capture
    without audio or channels gives an empty capture. Message thread; allocates. */
[[nodiscard]] std::unique_ptr<LayerCapture> resampleCapture (const LayerCapture& capture, double targetRate);
