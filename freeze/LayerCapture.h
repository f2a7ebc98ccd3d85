#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>

/** One frozen layer's audio as the session state and the saved-freeze files keep it. */
struct LayerCapture
{
    juce::AudioBuffer<float> audio;   // one or two channels; a buffer flagged silent reads as zeros
    int length = 0;                   // valid samples; 0 or less means empty
    double handover = 0.0;            // sample position where playback starts (negative reads as 0)
    uint32_t seed = 0;                // 0: derive a seed from the audio
    uint64_t id = 0;                  // 0: give a new identity
    double sampleRate = 0.0;          // the engine's rate when the layer was snapshotted
};

/** A slot number (0..3) with the layer it holds. */
struct SavedLayer
{
    int slot = 0;
    LayerCapture capture;
};
