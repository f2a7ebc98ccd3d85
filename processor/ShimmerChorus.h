#pragma once

#include "processor/ShimmerPitchShifter.h"

#include <algorithm>

/** The shimmer's detune chorus: two pitch shifters a few cents sharp and flat, averaged,
    low-passed by two one-pole stages and mixed with the input at equal-power gains. A new mix
    glides over the owner's ramp length so that automation does not click. */
class ShimmerChorus
{
public:
    ShimmerChorus() = default;

    /** Allocates (never call it on the audio thread). A rate at or below 0 is taken as 44100. */
    void prepare (double sampleRate);
    /** Silences the shifters and filters; the next mix applies at once. No allocation. */
    void clear() noexcept;

    /** Samples over which a new mix glides (0 applies it at once). */
    void setRampLength (int samples) noexcept { rampLength = std::max (samples, 0); }
    /** 0..100: 0 passes the input, 100 is the chorus alone. */
    void setMix (float percent) noexcept;
    /** 0..100: up to +-18 cents, with the finer settings at the low end (square-root law). */
    void setDetune (float percent) noexcept;
    /** 0..100: the low-pass cutoff from 500 Hz to 9 kHz, exponentially. */
    void setFilter (float percent) noexcept;

    float process (float x) noexcept;
    /** process() for n samples (input and output may be the same array). */
    void process (const float* input, float* output, int n) noexcept;

    [[nodiscard]] double getDryGain() const noexcept { return dryGain; }
    [[nodiscard]] double getWetGain() const noexcept { return wetGain; }
    [[nodiscard]] double getCutoffHz() const noexcept { return cutoffHz; }
    /** The detune of the sharp shifter in cents (the flat one is its mirror). */
    [[nodiscard]] double getDetuneCents() const noexcept { return detuneCents; }

private:
    void advanceRamp() noexcept;

    ShimmerPitchShifter sharp, flat;
    std::array<OnePole, 2> lowPass;
    double sampleRate = 44100.0;
    double cutoffHz = 9000.0;
    double detuneCents = 0.0;
    double dryGain = 1.0, wetGain = 0.0;
    double dryTarget = 1.0, wetTarget = 0.0;
    double dryStep = 0.0, wetStep = 0.0;
    int rampLength = 0;
    int rampCounter = 0;
    bool initialised = false; // false until the first mix after a clear: that one applies at once

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShimmerChorus)
};
