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

    spectrum0.assign (2 * n, 0.0f);
    pairSpectrum.assign (2 * n, 0.0f);
    flat0.assign (n, 0.0f);
    blockRms.assign (n / 256 + 2, 0.0f);
    magnitudes.assign (half, 0.0f);
    peakBins.assign (peaks, 0);
    regionEnds.assign (peaks, 0);
    peakPhase.assign (peaks, 0.0f);
    peakFreq.assign (peaks, 0.0f);
    peakAmp.assign (peaks, 0.0f);
    peakCos.assign (peaks, 0.0f);
    peakSin.assign (peaks, 0.0f);
    covered.assign (half, 0);
    peakCapacity = (int) peaks;
    fftIn.assign (n, {});
    fftOut.assign (n, {});
    spectrum1.assign (n + 2, 0.0f);
    flat1.assign (n, 0.0f);
    peakShift.assign (peaks, 0.0f);
    twinDetune.assign (peaks, 0.0f);
    twinPhase.assign (peaks, 0.0f);
    kernelSum.assign (n + 2, 0.0f);
    shifted.assign (n + 2, 0.0f);
    partialAmp.assign (peaks, 0.0f);
    cutAmp.assign (peaks, 0.0f);
}
