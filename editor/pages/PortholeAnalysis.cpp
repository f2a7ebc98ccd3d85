/*
 * Turns the newest samples of a display ring into three smoothed rows of brightness over a
 * logarithmic axis from 40 Hz to 16 kHz, plus an overall level. analyse() runs the whole chain: it
 * copies a window of samples, transforms it into decibels per bin, then calls findPartials(),
 * buildRows() and smoothRows(), each using what the step before left in the members. prepare() is
 * called on the way and rebuilds the buffers only when the sample rate calls for it. The analysed
 * flag links successive calls: while it is false, the sound must pass a gate and the first rows
 * appear unsmoothed.
 */
#include "editor/pages/PortholeAnalysis.h"

#include "freeze/LayerDisplayRing.h"

#include <algorithm>
#include <cmath>

namespace fxcloud
{
namespace
{
    constexpr float floorDb = -200.0f;
    constexpr float bandLowHz = 40.0f, bandHighHz = 16000.0f;
    constexpr float gateDb = -84.0f;
    constexpr float holdFallDbPerSecond = 3.0f;
    constexpr float medianMarginDb = 12.0f;
    constexpr int medianReach = 14, medianGap = 2, maxMedianValues = 24;
    constexpr size_t partialsKept = 40;
    constexpr float riseSeconds = 0.04f, fallSeconds = 0.25f, envelopeSeconds = 0.6f, levelSeconds = 0.08f;
    constexpr int blurReach = 8;

    [[nodiscard]] float unitFromDb (float db, float span) noexcept
    {
        // With a span of 60, -84 dB gives 0, -54 dB gives 0.5 and -24 dB or more gives 1.
        return juce::jlimit (0.0f, 1.0f, (db + 84.0f) / span);
    }

    /** Adds one gaussian bump of light to a row: 1 - (1 - a g)(1 - row), so nothing passes 1. */
    void addLight (std::array<float, PortholeAnalysis::numBands>& row, float centre, float sigma, float height) noexcept
    {
        const int c = (int) std::nearbyint (255.0f * centre);
        // Three sigmas each way; beyond that the bump is below about 1 % of its height. A sigma of
        // 0.02 reaches 16 columns.
        const int reach = (int) std::ceil (255.0f * 3.0f * sigma);
        const float inverseTwoSigmaSquared = 1.0f / (2.0f * sigma * sigma);
        for (int j = juce::jmax (c - reach, 0); j <= juce::jmin (c + reach, PortholeAnalysis::numBands - 1); ++j)
        {
            const float x = (float) j / 255.0f - centre;
            // Two bumps of 0.5 on the same column give 0.75, not 1.
            row[(size_t) j] = 1.0f - (1.0f - height * std::exp (-x * x * inverseTwoSigmaSquared)) * (1.0f - row[(size_t) j]);
        }
    }

    struct BlurWeights
    {
        BlurWeights()
        {
            for (int j = -blurReach; j <= blurReach; ++j)
                w[(size_t) (j + blurReach)] = std::exp (-(float) (j * j) / 32.0f);
        }
        std::array<float, 2 * blurReach + 1> w {};
    };
}

PortholeAnalysis::PortholeAnalysis() = default;
PortholeAnalysis::~PortholeAnalysis() = default;

// The size grows with the rate to keep the bins equally fine: 48 kHz with 4096 points, 96 kHz with
// 8192 and 192 kHz with 16384 all give about 11.7 Hz per bin.
int PortholeAnalysis::fftOrderFor (double sampleRate) noexcept
{
    return sampleRate > 100000.0 ? 14 : (sampleRate > 50000.0 ? 13 : 12);
}

void PortholeAnalysis::prepare (double sampleRate)
{
    if (sampleRate <= 0.0)
        return;
    const int order = fftOrderFor (sampleRate);
    if (fft == nullptr || order != fftOrder || sampleRate != fftSampleRate)
        rebuild (order, sampleRate);
}

void PortholeAnalysis::rebuild (int order, double sampleRate)
{
    fft = std::make_unique<juce::dsp::FFT> (order);
    fftOrder = order;
    fftSize = 1 << order;
    fftSampleRate = sampleRate;
    binWidth = (float) (sampleRate / fftSize);

    const int n = fftSize;
    input.assign ((size_t) n, 0.0f);
    // JUCE's real-only transform works in place and needs twice the transform size.
    fftData.assign ((size_t) (2 * n), 0.0f);
    binDb.assign ((size_t) (n / 2 + 1), floorDb);
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)   // periodic Hann: N, not N - 1, in the denominator
        window[(size_t) i] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) n);
    partials.clear();
    // Room for every peak the search can find, so findPartials() does not allocate while it
    // collects them.
    partials.reserve ((size_t) (n / 2));

    // The highest bin anything reads: the envelope's top band edge, the partial search's
    // neighbours and median window above 16 kHz.
    highestBin = juce::jmin (n / 2, (int) std::ceil (bandHighHz * std::pow (400.0, 0.5 / 255.0) / binWidth) + medianReach + 2);

    for (int b = 0; b < numBands; ++b)
    {
        // Each column reaches halfway to its neighbours, and the outer two stop at the band's
        // ends. The edges are stored as fractional bin numbers.
        const double lowU = juce::jmax ((b - 0.5) / 255.0, 0.0), highU = juce::jmin ((b + 0.5) / 255.0, 1.0);
        bandLow[(size_t) b] = (float) (bandLowHz * std::pow (400.0, lowU) / binWidth);
        bandHigh[(size_t) b] = (float) (bandLowHz * std::pow (400.0, highU) / binWidth);
    }

    for (auto* rows : { &current, &target })
        for (auto& row : *rows)
            row.fill (0.0f);
    analysed = false;
}

// Leaves startPosition to the caller. Setting lastWritten to -1 makes the next call with samples
// run a full analysis.
void PortholeAnalysis::reset() noexcept
{
    analysed = false;
    lastWritten = -1;
    for (auto& row : current)
        row.fill (0.0f);
    level = 0.0f;
    partials.clear();
}

PortholeAnalysis::Outcome PortholeAnalysis::analyse (const LayerDisplayRing* ring, float presence, float dt)
{
    if (ring == nullptr)
        return Outcome::hidden;

    // Written as a negation so that NaN counts as absent too. The first such call after a picture
    // moves the start position to now, so a later return reads the older samples as silence.
    if (! (presence > 0.0f))
    {
        if (analysed)
        {
            startPosition = (int64_t) ring->getWritten();
            reset();
        }
        return Outcome::hidden;
    }

    const double fs = ring->getSampleRate();
    const auto written = (int64_t) ring->getWritten();

    // A ring cleared or prepared again counts from 0: start over, or the porthole would wait
    // until the count passed the old values again.
    if (written < lastWritten || written < startPosition)
    {
        startPosition = 0;
        reset();
    }

    // Without new samples the last picture stands, and no smoothing step is taken.
    if (fs <= 0.0 || written < 1 || written == lastWritten)
        return analysed ? Outcome::drawn : Outcome::hidden;
    lastWritten = written;

    prepare (fs);
    const int n = fftSize;

    // The newest n samples; before the start position (a reset) or the ring's start, silence.
    const auto end = (int64_t) ring->getWritten();
    const int64_t first = juce::jmax (startPosition, (int64_t) 0);
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // With n = 4096 and end = 1000, s runs from -3096 to 999, so the window begins with
        // silence and the newest sample comes last.
        const int64_t s = end - n + i;
        const float x = s >= first ? ring->sampleAt ((uint64_t) s) : 0.0f;
        input[(size_t) i] = x;
        sumSquares += (double) x * x;
    }
    const double rms = std::sqrt (sumSquares / n);
    rmsDb = rms > 0.0 ? juce::jmax ((float) (20.0 * std::log10 (rms)), floorDb) : floorDb;

    // The real transform's non-negative half, then each bin's level from its power. Bins above
    // the analysis band (and the reach of the partial search and the envelope beyond it) are
    // never read, so they stay at the floor.
    for (int i = 0; i < n; ++i)
        fftData[(size_t) i] = window[(size_t) i] * input[(size_t) i];
    fft->performRealOnlyForwardTransform (fftData.data(), true);

    // A Hann window halves the average gain, so a sine of amplitude 1 centred on a bin has a
    // magnitude of n / 4; this factor brings it to 0 dB.
    const float scaleSquared = juce::square (4.0f / (float) n);
    peak = floorDb;
    for (int k = 0; k <= highestBin; ++k)
    {
        const float re = fftData[(size_t) (2 * k)], im = fftData[(size_t) (2 * k + 1)];
        const float power = (re * re + im * im) * scaleSquared;
        binDb[(size_t) k] = power > 0.0f ? juce::jmax (10.0f * std::log10 (power), floorDb) : floorDb;
        const float f = (float) k * binWidth;
        if (f >= bandLowHz && f <= bandHighHz)
            peak = juce::jmax (peak, binDb[(size_t) k]);
    }

    if (! analysed)
    {
        // The gate applies only before the first picture. Once analysed, a quiet sound stays drawn
        // and fades through the smoothing.
        if (peak < gateDb)
            return Outcome::hidden;
        peakHold = peak;
    }
    // Rises at once and falls by 3 dB per second. It must be current before findPartials(), which
    // sets its threshold from it.
    peakHold = juce::jmax (peakHold - holdFallDbPerSecond * dt, peak);

    findPartials();
    buildRows();
    smoothRows (dt);

    // An RMS of -84 dB gives 0, -48 dB gives 0.5 and -12 dB or more gives 1.
    const float levelTarget = juce::jlimit (0.0f, 1.0f, (rmsDb + 84.0f) / 72.0f);
    level += (1.0f - std::exp (-dt / levelSeconds)) * (levelTarget - level);
    // Set only after smoothRows(), which takes a false flag as the sign to show the target rows
    // directly.
    analysed = true;
    return Outcome::drawn;
}

void PortholeAnalysis::findPartials()
{
    const int half = fftSize / 2;
    // These limits keep k - 2 and k + 2 inside the spectrum for the comparisons below.
    const int kLo = juce::jmax ((int) std::ceil (bandLowHz / binWidth), 2);
    const int kHi = juce::jmin ((int) std::floor (bandHighHz / binWidth), half - 3);
    // A held peak of -20 dB puts the threshold at -70; one of -60 would give -110, so -84 applies.
    const float floorLevel = juce::jmax (peakHold - 50.0f, gateDb);
    const float* db = binDb.data();

    partials.clear();
    std::array<float, maxMedianValues> around {};
    for (int k = kLo; k <= kHi; ++k)
    {
        const float g = db[k];
        // Strict on the left but not on the right, so of two equal neighbouring bins only the left
        // one counts as the peak.
        if (g < floorLevel || ! (g > db[k - 1]) || g < db[k + 1] || g < db[k - 2] || g < db[k + 2])
            continue;

        int count = 0;
        // Bins 3 to 14 away on both sides, at most 24, which is the size of the array. The peak's
        // own slopes are left out so that they do not raise the median.
        for (int j = k - medianReach; j <= k + medianReach && count < maxMedianValues; ++j)
            if (std::abs (j - k) > medianGap && j >= 0 && j <= half)
                around[(size_t) count++] = db[j];
        if (count == 0)
            continue;
        std::nth_element (around.begin(), around.begin() + count / 2, around.begin() + count);
        if (g - around[(size_t) (count / 2)] < medianMarginDb)
            continue;

        // Fits a parabola through the three bins to place the peak between them. With l = -30, g =
        // -20 and r = -24, d is -14 and delta about 0.21, towards the louder right side, and the
        // peak level becomes about -19.7 dB.
        const float l = db[k - 1], r = db[k + 1];
        const float d = l - 2.0f * g + r;
        const float delta = std::abs (d) > 1.0e-6f ? juce::jlimit (-0.5f, 0.5f, 0.5f * (l - r) / d) : 0.0f;
        const float f = ((float) k + delta) * binWidth;
        // Position on the log axis: 40 Hz is 0, 800 Hz is 0.5 and 16 kHz is 1.
        const float logPos = std::log (juce::jmax (f, 1.0f) / bandLowHz) / std::log (400.0f);
        const float strength = juce::jlimit (0.0f, 1.0f, (g - 0.25f * (l - r) * delta + 84.0f) / 60.0f);
        partials.push_back ({ logPos, strength });
    }

    const auto stronger = [] (const Partial& a, const Partial& b) { return a.strength > b.strength; };
    // Moves the 40 strongest to the front without sorting the whole list; the resize then drops
    // the rest.
    if (partials.size() > partialsKept)
        std::nth_element (partials.begin(), partials.begin() + (std::ptrdiff_t) partialsKept, partials.end(), stronger);
    partials.resize (partialsKept);   // fillers {0, 0} add no light
    std::sort (partials.begin(), partials.end(), stronger);
}

void PortholeAnalysis::buildRows()
{
    target[partialRow].fill (0.0f);
    target[haloRow].fill (0.0f);
    for (const auto& partial : partials)
    {
        if (partial.strength <= 0.0f)
            continue;   // adds nothing
        // Stronger partials are wider and higher ones narrower: at full strength sigma is about
        // 0.030 at the bottom of the axis and 0.014 at the top.
        const float sigma = (0.5f * partial.strength + 0.7f) * (0.022f - 0.012f * partial.logPos) * 1.15f;
        const float height = std::pow (partial.strength, 1.3f);
        addLight (target[partialRow], partial.logPos, sigma, height);
        addLight (target[haloRow], partial.logPos, 2.6f * sigma, height);
    }

    const int half = fftSize / 2;
    for (int b = 0; b < numBands; ++b)
    {
        const float lo = bandLow[(size_t) b], hi = bandHigh[(size_t) b];
        const float centre = 0.5f * (lo + hi);
        const int i0 = juce::jlimit (0, half, (int) std::floor (centre));
        const int i1 = juce::jmin (i0 + 1, half);
        const float t = juce::jlimit (0.0f, 1.0f, centre - (float) i0);
        // Near 40 Hz a column is about 1 Hz wide, less than a bin, so the value is interpolated at
        // its centre. Higher up a column spans several bins, and the loop takes the loudest so
        // that a narrow peak is not missed; with no bin inside, it does not run.
        float v = binDb[(size_t) i0] + t * (binDb[(size_t) i1] - binDb[(size_t) i0]);
        const int from = juce::jlimit (0, half, (int) std::ceil (lo)), to = juce::jlimit (0, half, (int) std::floor (hi));
        for (int i = from; i <= to; ++i)
            v = juce::jmax (v, binDb[(size_t) i]);
        scratch[(size_t) b] = unitFromDb (v, 60.0f);
    }

    static const BlurWeights blur;
    for (int b = 0; b < numBands; ++b)
    {
        float sum = 0.0f, weights = 0.0f;
        for (int j = juce::jmax (-blurReach, -b); j <= juce::jmin (blurReach, numBands - 1 - b); ++j)
        {
            const float w = blur.w[(size_t) (j + blurReach)];
            sum += scratch[(size_t) (b + j)] * w;
            weights += w;
        }
        // Divides by the weights actually used, so columns near the ends, with fewer neighbours,
        // are not darkened.
        target[envelopeRow][(size_t) b] = sum / weights;
    }
}

void PortholeAnalysis::smoothRows (float dt)
{
    if (! analysed)
    {
        current = target;   // the first picture after a reset shows at once
        return;
    }
    // Exponential steps make the speed independent of the call rate. A dt of 0.04 s covers about
    // 63 % of the distance when rising, 15 % when falling and 6 % for the envelope, which moves
    // equally slowly both ways.
    const float rise = 1.0f - std::exp (-dt / riseSeconds);
    const float fall = 1.0f - std::exp (-dt / fallSeconds);
    const float envelope = 1.0f - std::exp (-dt / envelopeSeconds);
    for (int row : { partialRow, haloRow })
        for (int b = 0; b < numBands; ++b)
        {
            auto& c = current[(size_t) row][(size_t) b];
            const float t = target[(size_t) row][(size_t) b];
            c += (t > c ? rise : fall) * (t - c);
        }
    for (int b = 0; b < numBands; ++b)
        current[envelopeRow][(size_t) b] += envelope * (target[envelopeRow][(size_t) b] - current[envelopeRow][(size_t) b]);
}
} // namespace fxcloud
