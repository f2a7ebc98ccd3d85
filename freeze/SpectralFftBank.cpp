#include "freeze/SpectralFftBank.h"

#include <algorithm>
#include <cmath>

void SpectralFftBank::prepare (int newOrder)
{
    newOrder = std::clamp (newOrder, minimumOrder, maximumOrder);

    if (newOrder == order && supportsOrder (newOrder))
        return;

    order = newOrder;
    size = 1 << order;

    ffts.clear();
    windows.clear();
    ffts.resize ((size_t) order + 1);
    windows.resize ((size_t) order + 1);

    for (int n = minimumOrder; n <= order; ++n)
    {
        ffts[(size_t) n] = std::make_unique<juce::dsp::FFT> (n);

        // Periodic square-root Hann: applied at analysis and again at synthesis, its square
        // overlaps to exactly 1 at a hop of half the window.
        const int points = 1 << n;
        auto& w = windows[(size_t) n];
        w.resize ((size_t) points);
        for (int j = 0; j < points; ++j)
            w[(size_t) j] = std::sqrt (0.5f - 0.5f * std::cos (2.0f * 3.14159265358979f * (float) j / (float) points));
    }

    const auto n = (size_t) size;
    const auto half = n / 2 + 1;
    const auto peaks = n / 4 + 1;
    // Per-peak arrays are worked on eight peaks at a time: room for a last, partial group.
    const auto slots = peaks + 8;

    spectrum0.assign (2 * n, 0.0f);
    pairSpectrum.assign (2 * n, 0.0f);
    flat0.assign (n, 0.0f);
    blockRms.assign (n / 256 + 2, 0.0f);
    magnitudes.assign (half + 16, 0.0f);   // read eight bins at a time past the last
    peakBins.assign (slots, 0);
    regionEnds.assign (slots, 0);
    peakMatch.assign (slots, 0);
    prevPeakAt.assign (half + 16, -1);
    peakAdvance.assign (slots, 0.0f);
    peakAnalysisPhase.assign (slots, 0.0f);
    peakPhase.assign (slots, 0.0f);
    peakFreq.assign (slots, 0.0f);
    peakAmp.assign (slots, 0.0f);
    peakCos.assign (slots, 0.0f);
    peakSin.assign (slots, 0.0f);
    covered.assign (half + 16, 0);   // marked eight bytes at a time
    peakCapacity = (int) peaks;
    fftIn.assign (n, {});
    // The inverse transform's output is read one channel at a time, eight floats per load: for
    // channel 1 (every odd float) the last load ends one float past the last sample.
    fftOut.assign (n + 1, {});
    spectrum1.assign (2 * n, 0.0f);   // trades places with shifted
    flat1.assign (n, 0.0f);
    peakShift.assign (slots, 0.0f);
    twinDetune.assign (slots, 0.0f);
    twinPhase.assign (slots, 0.0f);
    kernelSum.assign (n + 2 + 16, 0.0f);   // partials are added eight bins at a time
    shifted.assign (2 * n, 0.0f);   // trades places with spectrum0 and spectrum1: as large as the largest
    rotationCos.assign (n + 2 + 8, 0.0f);
    rotationSin.assign (n + 2 + 8, 0.0f);
    partialAmp.assign (slots, 0.0f);
    cutAmp.assign (slots, 0.0f);
}
