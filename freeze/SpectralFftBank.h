#pragma once

#include <juce_dsp/juce_dsp.h>
#include <cstdint>
#include <memory>
#include <vector>

/** The FFTs, windows and scratch that one thread needs to compute phase-vocoder frames. A voice
    keeps none of this itself: whoever computes a frame points the voice at its own bank, so the
    audio thread and every frame worker each own exactly one bank and never share scratch.

    Not thread-safe; prepare allocates, nothing else does. */
class SpectralFftBank
{
public:
    static constexpr int minimumOrder = 11;   // 2048 points
    static constexpr int maximumOrder = 15;   // 32768 points

    SpectralFftBank() = default;

    /** Makes the bank ready for every order from 11 up to `order` (raised to 11, capped at 15).
        Preparing the order already held keeps the existing FFT objects. Allocates. */
    void prepare (int order);

    /** True when the bank holds an FFT and window of this order. */
    [[nodiscard]] bool supportsOrder (int fftOrder) const noexcept
    {
        return fftOrder >= minimumOrder && fftOrder <= order && (size_t) fftOrder < ffts.size()
               && ffts[(size_t) fftOrder] != nullptr;
    }

    int order = 0;    // highest prepared order, 0 while empty
    int size = 0;     // 2^order

    std::vector<std::unique_ptr<juce::dsp::FFT>> ffts;   // entry n holds an FFT of order n (n >= 11)
    std::vector<std::vector<float>> windows;             // entry n: the 2^n-point sqrt-Hann window

    std::vector<float> spectrum0;      // channel 0's half spectrum, interleaved re/im
    std::vector<float> pairSpectrum;   // half spectrum of the second analysis window
    std::vector<float> flat0;          // level-flattened source segment, channel 0
    std::vector<float> blockRms;       // block levels of the flattening
    std::vector<float> magnitudes;     // bin magnitudes of the channel being processed
    std::vector<int> peakBins;         // ascending
    std::vector<int> regionEnds;       // first bin after each peak's region
    std::vector<int> peakMatch;        // partner in the previous frame, -1 for a new peak
    std::vector<int> prevPeakAt;       // from entry 2, per bin: the previous frame's peak there, or -1
    std::vector<float> peakAdvance;    // phase advance over one hop, radians
    std::vector<float> peakAnalysisPhase;
    std::vector<float> peakPhase;      // synthesis phase, -pi..pi
    std::vector<float> peakFreq;       // true frequency in bins
    std::vector<float> peakAmp;        // ideal-partial amplitude; 0: not resynthesised as a partial
    std::vector<float> peakCos, peakSin;
    std::vector<uint8_t> covered;      // bins a resynthesised partial covers
    int peakCapacity = 0;              // N/4 + 1 (the per-peak arrays have 8 more slots)
    std::vector<juce::dsp::Complex<float>> fftIn, fftOut;   // fftOut has one value of room past the N a transform writes
    std::vector<float> spectrum1;      // channel 1's half spectrum, interleaved
    std::vector<float> flat1;          // level-flattened source segment, channel 1
    std::vector<float> peakShift;      // SNAP / STRETCH shift per peak, bins
    std::vector<float> twinDetune;     // BEATS detune per peak, bins
    std::vector<float> twinPhase;      // BEATS twin phase per peak
    std::vector<float> kernelSum;      // half spectrum of resynthesised partials
    std::vector<float> shifted;        // half spectrum built from moved regions and partials
    std::vector<float> rotationCos;    // per bin (each value twice, as re/im): its region's phase rotation
    std::vector<float> rotationSin;
    std::vector<float> partialAmp;     // per peak: amplitude after SPARKLE, before the SNAP cut
    std::vector<float> cutAmp;         // per peak: partialAmp after the SNAP cut

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralFftBank)
};
