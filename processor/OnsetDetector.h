#pragma once

#include <juce_core/juce_core.h>
#include <array>

/** Finds note attacks and other sudden events in the input, for ORBIT's ONSET mode.

    Two detectors share one sensitivity and one minimum gap: a time-domain one (a fast peak
    follower rising above a slow envelope) and a spectral one (a local maximum of spectral flux on
    a 1024-point FFT every 256 samples, which also catches attacks inside a sustained sound that
    keep the level up). Every buffer is a fixed array, so nothing allocates after construction. */
class OnsetDetector
{
public:
    static constexpr int maxOnsetsPerBlock = 16;
    static constexpr int frameSize = 1024;
    static constexpr int hopSize = 256;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int fluxHistorySize = 26;

    struct Settings
    {
        float sensitivity = 70.0f;        // 0..100; higher finds quieter and smaller events
        double minimumGapSamples = 0.0;   // no onset closer than this to the previous one
    };

    OnsetDetector() noexcept;

    /** A rate at or below 0 (or not finite) is taken as 44100. Also resets. */
    void prepare (double newSampleRate) noexcept;
    /** Forgets the signal: followers, ring, spectra and flux history. */
    void reset() noexcept;

    /** Scans one block (left and right channels of n samples). Writes the block positions of the
        onsets found, ascending, into `positions` (room for maxOnsetsPerBlock) and returns how many;
        onsets beyond 16 are not reported but still restart the gap. Audio thread. */
    int process (const float* left, const float* right, int numSamples, const Settings& settings, int* positions) noexcept;

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] int getLowBin() const noexcept { return lowBin; }
    [[nodiscard]] int getHighBin() const noexcept { return highBin; }
    [[nodiscard]] float getSlowEnvelope() const noexcept { return slowEnvelope; }

private:
    /** Flux of the frame in the ring against the spectrum two frames back. */
    float analyseFrame (float energyFloorDb, bool& aboveFloor) noexcept;
    void transform() noexcept;

    double sampleRate = 44100.0;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, slowCoefficient = 0.0f;
    float peakFollower = 0.0f;
    float slowEnvelope = 0.0f;
    bool armed = true;
    double samplesSinceOnset = 1.0e12;

    std::array<float, frameSize> ring {};   // mono input; the oldest sample is at ringWrite
    int ringWrite = 0;
    std::array<float, frameSize> window {};
    std::array<float, frameSize> real {}, imag {};
    std::array<float, frameSize / 2> cosTable {}, sinTable {};
    // The twiddles of each butterfly stage laid out one after another (the stage of half-size h
    // starts at h - 1), so the inner loop reads them contiguously and vectorises.
    std::array<float, frameSize> stageCos {}, stageMinusSin {};
    std::array<int, frameSize> bitReversed {};
    std::array<float, numBins> spectrumDb {}, previousDb {}, twoBackDb {};

    std::array<float, fluxHistorySize> fluxHistory {};
    double fluxSum = 0.0;
    int fluxIndex = 0;
    int hopCounter = 0;
    int lowBin = 1, highBin = 348;
    float lastFlux = 0.0f, fluxBefore = 0.0f, fluxThreshold = 0.0f;
    bool lastAboveFloor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnsetDetector)
};
