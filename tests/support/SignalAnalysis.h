#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

// Signals to feed the effects and the measurements their tests make on what comes out. Header-only
// and inline, so every test file shares one definition rather than keeping a copy of its own.

namespace fx::test
{

/** A stereo pair of equal length, silent until written. */
struct StereoSignal
{
    std::vector<float> left, right;

    explicit StereoSignal (int length = 0) : left ((size_t) length, 0.0f), right ((size_t) length, 0.0f) {}
    [[nodiscard]] int size() const { return (int) left.size(); }
};

//==============================================================================
/** A single sample of height at the start of both channels. */
[[nodiscard]] inline StereoSignal impulse (int length, float height = 1.0f)
{
    StereoSignal s (length);
    s.left[0] = s.right[0] = height;
    return s;
}

/** Uniform noise in [-amplitude, amplitude], drawn left then right for each sample, so the two
    channels differ and a seed always gives the same pair. */
[[nodiscard]] inline StereoSignal noise (int length, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    StereoSignal s (length);

    for (int k = 0; k < length; ++k)
    {
        s.left[(size_t) k] = amplitude * (2.0f * random.nextFloat() - 1.0f);
        s.right[(size_t) k] = amplitude * (2.0f * random.nextFloat() - 1.0f);
    }

    return s;
}

/** A mono sine starting at phase 0, its phase worked out in double precision. */
[[nodiscard]] inline std::vector<float> sine (double hz, int length, double sampleRate, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) length);

    for (int k = 0; k < length; ++k)
        x[(size_t) k] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * k / sampleRate);

    return x;
}

//==============================================================================
/** Runs a mono per-sample processor (float process (float)) over the whole signal. */
template <typename Processor>
[[nodiscard]] std::vector<float> processEachSample (Processor& processor, const std::vector<float>& x)
{
    std::vector<float> y (x.size());
    std::transform (x.begin(), x.end(), y.begin(), [&] (float v) { return processor.process (v); });
    return y;
}

/** Runs an in-place stereo effect (process (left, right, numSamples)) over the signal in blocks
    of blockSize (the last one shorter); beforeBlock, when given, runs at each block's start and
    may change settings there. */
template <typename Effect>
void processInBlocks (Effect& effect, StereoSignal& signal, int blockSize,
                      const std::function<void (int start)>& beforeBlock = {})
{
    for (int start = 0; start < signal.size(); start += blockSize)
    {
        const int n = std::min (blockSize, signal.size() - start);

        if (beforeBlock)
            beforeBlock (start);

        effect.process (signal.left.data() + start, signal.right.data() + start, n);
    }
}

/** Runs an effect that takes the wet pair in place and reads the dry pair beside it
    (process (wetLeft, wetRight, dryLeft, dryRight, numSamples)) in blocks of blockSize. DrySignal
    is const where the effect only reads the dry pair. */
template <typename Effect, typename DrySignal>
void processWetAndDryInBlocks (Effect& effect, StereoSignal& wet, DrySignal& dry, int blockSize)
{
    for (int start = 0; start < wet.size(); start += blockSize)
    {
        const int n = std::min (blockSize, wet.size() - start);
        effect.process (wet.left.data() + start, wet.right.data() + start, dry.left.data() + start,
                        dry.right.data() + start, n);
    }
}

//==============================================================================
/** The amplitude of the sine at hz in one channel of b over [start, start + length): the signal
    correlated with that frequency (one unwindowed DFT bin). */
[[nodiscard]] inline double toneAmplitude (const juce::AudioBuffer<float>& b, int channel, int start, int length,
                                           double hz, double sampleRate)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    double re = 0.0, im = 0.0;
    const float* x = b.getReadPointer (channel, start);
    for (int k = 0; k < length; ++k)
    {
        re += x[k] * std::cos (twoPi * hz * k / sampleRate);
        im += x[k] * std::sin (twoPi * hz * k / sampleRate);
    }
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

//==============================================================================
/** The root mean square of x over [from, to); 0 for an empty range. */
[[nodiscard]] inline double rms (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;

    for (int k = from; k < to; ++k)
        sum += (double) x[(size_t) k] * x[(size_t) k];

    return std::sqrt (sum / (double) std::max (1, to - from));
}

/** The root mean square of x from sample `from` to its end. */
[[nodiscard]] inline double rms (const std::vector<float>& x, int from)
{
    return rms (x, from, (int) x.size());
}

/** The largest magnitude in x over [from, to), the range clipped to the signal. */
[[nodiscard]] inline float peakMagnitude (const std::vector<float>& x, int from = 0,
                                          int to = std::numeric_limits<int>::max())
{
    float peak = 0.0f;

    for (int k = std::max (from, 0); k < std::min (to, (int) x.size()); ++k)
        peak = std::max (peak, std::abs (x[(size_t) k]));

    return peak;
}

/** The largest sample-by-sample difference between a and b from sample `from` on. */
[[nodiscard]] inline float largestDifference (const std::vector<float>& a, const std::vector<float>& b, int from = 0)
{
    float largest = 0.0f;

    for (size_t k = (size_t) from; k < a.size(); ++k)
        largest = std::max (largest, std::abs (a[k] - b[k]));

    return largest;
}

/** The largest sample-by-sample difference between a and b in either channel. */
[[nodiscard]] inline float largestDifference (const StereoSignal& a, const StereoSignal& b)
{
    return std::max (largestDifference (a.left, b.left), largestDifference (a.right, b.right));
}

/** True when no sample of either channel is NaN or infinite. */
[[nodiscard]] inline bool allFinite (const StereoSignal& s)
{
    const auto finite = [] (float v) { return std::isfinite (v); };
    return std::all_of (s.left.begin(), s.left.end(), finite) && std::all_of (s.right.begin(), s.right.end(), finite);
}

//==============================================================================
/** The spectra below are taken over 65536 points: fine enough (0.73 Hz at 48 kHz) to read a
    detune of a few cents. */
inline constexpr int spectrumOrder = 16;
inline constexpr int spectrumSize = 1 << spectrumOrder;

/** The magnitude spectrum of a Hann-windowed spectrumSize-point segment of x starting at `start`
    (zero-padded past the signal's end); bin k is k * sampleRate / spectrumSize. */
[[nodiscard]] inline std::vector<float> hannMagnitudeSpectrum (const std::vector<float>& x, int start)
{
    juce::dsp::FFT fft (spectrumOrder);
    std::vector<float> data (2 * spectrumSize, 0.0f);

    for (int k = 0; k < spectrumSize && start + k < (int) x.size(); ++k)
        data[(size_t) k] = x[(size_t) (start + k)]
                           * (0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * k / spectrumSize));

    fft.performFrequencyOnlyForwardTransform (data.data());
    return data;
}

struct SpectralPeak
{
    double hz = 0.0;
    double magnitude = 0.0;
};

/** The strongest spectral peak between loHz and hiHz of the Hann-windowed segment at `start`,
    its frequency refined by parabolic interpolation of the log magnitude around the peak bin. */
[[nodiscard]] inline SpectralPeak spectralPeak (const std::vector<float>& x, int start, double loHz, double hiHz,
                                                double sampleRate)
{
    const auto data = hannMagnitudeSpectrum (x, start);
    const double binHz = sampleRate / spectrumSize;
    const int lo = (int) std::ceil (loHz / binHz), hi = (int) std::floor (hiHz / binHz);
    const int best = (int) std::distance (data.begin(), std::max_element (data.begin() + lo, data.begin() + hi + 1));

    const double a = std::log (data[(size_t) best - 1] + 1e-30), b = std::log (data[(size_t) best] + 1e-30),
                 c = std::log (data[(size_t) best + 1] + 1e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return { (best + offset) * binHz, data[(size_t) best] };
}

/** The frequency of spectralPeak() alone. */
[[nodiscard]] inline double peakHz (const std::vector<float>& x, int start, double loHz, double hiHz, double sampleRate)
{
    return spectralPeak (x, start, loHz, hiHz, sampleRate).hz;
}

/** The power-weighted mean frequency between loHz and hiHz of the Hann-windowed segment at
    `start`: steadier than the peak bin where dense modes colour the band. */
[[nodiscard]] inline double spectralCentroidHz (const std::vector<float>& x, int start, double loHz, double hiHz,
                                                double sampleRate)
{
    const auto data = hannMagnitudeSpectrum (x, start);
    const double binHz = sampleRate / spectrumSize;
    double weighted = 0.0, total = 0.0;

    for (int bin = (int) std::ceil (loHz / binHz); bin <= (int) std::floor (hiHz / binHz); ++bin)
    {
        const double power = (double) data[(size_t) bin] * data[(size_t) bin];
        weighted += power * bin * binHz;
        total += power;
    }

    return weighted / total;
}

} // namespace fx::test
