#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

/** Which end of a target's modulation range a range source moves. */
enum class RangeKind : int
{
    rangeStart = 0,   // the range start glides toward modRangeStart_<id>
    rangeEnd = 1,     // the range end glides toward modRangeEnd_<id>
    range = 2         // both ends at once
};

inline constexpr int numRangeKinds = 3;

/** "rangeStart", "rangeEnd", "range": the texts of the range kinds in the state XML. */
inline constexpr std::array<const char*, numRangeKinds> rangeKindNames { "rangeStart", "rangeEnd", "range" };

/** One modulation target slot: a modulatable parameter, the source that drives it and the sources
    that move the two ends of its modulation range.

    The knob's own value is the start of the range and `modEnd_<id>` its end; a modulated value
    sweeps between the two as the source goes from 0 to 1.

    Threads: the message-side fields (source, invert, rangeSources, rangeInverts) are written only
    by the message thread (setters, state XML) and copied by the audio thread at the start of each
    block into the audio-side fields, which nobody else touches. The live values are written by the
    audio thread once per block and read by the editor, relaxed. The references are set once at
    registration and never change. */
struct ModulationTarget
{
    juce::String paramId;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float>* rawValue = nullptr;           // the parameter's plain value
    std::atomic<float>* endRawValue = nullptr;        // modEnd_<id>, 0..1

    std::atomic<int> source { 0 };                    // message side: main source 0..11
    std::atomic<bool> invert { false };

    std::atomic<float> liveValue { -1.0f };           // normalised value at the last sample, -1 = not modulated

    juce::RangedAudioParameter* endParameter = nullptr;
    std::atomic<float>* rangeStartRawValue = nullptr; // modRangeStart_<id>, 0..1
    std::atomic<float>* rangeEndRawValue = nullptr;   // modRangeEnd_<id>, 0..1

    std::atomic<int> rangeSources[numRangeKinds] { { 0 }, { 0 }, { 0 } };             // by RangeKind
    std::atomic<bool> rangeInverts[numRangeKinds] { { false }, { false }, { false } };

    std::atomic<float> liveRangeStart { -1.0f };      // range ends at the last sample, -1 = not modulated
    std::atomic<float> liveRangeEnd { -1.0f };

    // Audio side: the block's copy of the settings and range values.
    int audioSource = 0;
    bool audioInvert = false;
    float low = 0.0f;           // the knob's normalised value: the range start before range modulation
    float high = 1.0f;          // modEnd_<id>: the range end before range modulation
    int lowSource = 0, highSource = 0;
    bool lowInvert = false, highInvert = false;
    float lowTarget = 0.0f;     // modRangeStart_<id>
    float highTarget = 1.0f;    // modRangeEnd_<id>

    // Audio side, MIDI learn: what a controller set last, to keep its exact values.
    float amountStart = 0.0f, amountEnd = 1.0f;
    float amountStartReadBack = -1.0f, amountEndReadBack = -1.0f;
    bool amountDescending = false;

    // Set at registration: the parameter's range and its plain default, which stands in for a
    // non-finite stored value.
    const juce::NormalisableRange<float>* range = nullptr;
    float defaultValue = 0.0f;
};
