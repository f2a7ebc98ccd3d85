#include "modulation/InputPitchFollower.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The difference sums run in SSE2 lanes, written with the GCC and Clang vector extensions.
#if defined (__SSE2__) && (defined (__GNUC__) || defined (__clang__))
 #define VELMORA_PITCH_SSE2 1
#endif

// On x86-64 they also build an AVX copy for CPUs that have it (chosen at run time; the baseline
// build stays SSE2).
#if VELMORA_PITCH_SSE2 && defined (__x86_64__)
 #define VELMORA_PITCH_AVX 1
#endif

namespace
{
constexpr float cmndfThreshold = 0.15f;
// About -55 dBFS RMS: quieter frames say nothing reliable about pitch.
const double levelGate = std::pow (10.0, -2.75);

#if VELMORA_PITCH_SSE2
// The lane types never cross a call: every function that takes or returns one is inlined.
 #if defined (__GNUC__)
  #pragma GCC diagnostic ignored "-Wpsabi"
 #endif

using D2 = double __attribute__ ((vector_size (16)));   // one SSE2 register
using D4 = double __attribute__ ((vector_size (32)));   // one AVX register

/** The difference sums of computeDifferences for eight registers of lags at a time from `lag`,
    each sum in order of k. Lane l of register r holds lag + width r + (width - 1 - l), since
    x[k - lag - width + 1] .. x[k - lag] sit side by side. Only plain multiplies and adds (no
    fused multiply-add), so each lane rounds exactly as the scalar loop does, at either width.
    Returns the first lag it did not do. */
template <typename V>
inline __attribute__ ((always_inline)) int differencesWith (const double* current, double* d, int lag, int maxLag,
                                                            int window) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (double));
    constexpr int registers = 8;
    constexpr int lanes = registers * width;

    for (; lag + lanes - 1 <= maxLag; lag += lanes)
    {
        V sums[registers] {};

        for (int k = 0; k < window; ++k)
        {
            const V x = current[k] - V {};   // every lane current[k], its sign of zero kept
            const double* delayed = current + k - lag - (width - 1);
            for (int r = 0; r < registers; ++r)
            {
                V y;
                std::memcpy (&y, delayed - width * r, sizeof y);
                const V e = x - y;
                sums[r] += e * e;
            }
        }

        for (int r = 0; r < registers; ++r)
            for (int l = 0; l < width; ++l)
                d[lag + width * r + l] = sums[r][width - 1 - l];
    }
    return lag;
}
#endif

#if VELMORA_PITCH_AVX
/** differencesWith four lanes to a register: 32 lags at a time. */
__attribute__ ((target ("avx"))) int differencesAvx (const double* current, double* d, int lag, int maxLag, int window) noexcept
{
    return differencesWith<D4> (current, d, lag, maxLag, window);
}

const bool cpuHasAvx = []
{
    __builtin_cpu_init();   // this may run before the library's own start-up code
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif
} // namespace

InputPitchFollower::InputPitchFollower()
{
    // Filters stay the identity until prepare(); the work vectors get the sizes of 44.1 kHz so that
    // a block before the first prepare() can analyse without touching the heap.
    frame.assign ((size_t) (window + maxLag + 2), 0.0f);
    frameWide.assign ((size_t) (window + maxLag + 2), 0.0);
    cmndf.assign ((size_t) (maxLag + 2), 0.0f);
    diff.assign ((size_t) (maxLag + 2), 0.0f);
    differences.assign ((size_t) (maxLag + 2), 0.0);
}

void InputPitchFollower::prepare (double newSampleRate)
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);
    decimation = std::max (1, (int) std::floor (sampleRate / 11000.0));
    decimatedRate = sampleRate / decimation;

    const double cutoffHz = std::min (0.45 * sampleRate, 0.35 * decimatedRate);
    const double w = 2.0 * juce::MathConstants<double>::pi * cutoffHz / sampleRate;
    const double alpha = std::sin (w) / 1.4142;
    const double a0 = 1.0 + alpha;
    const double cosW = std::cos (w);

    Biquad lowpass;
    lowpass.b0 = (float) ((1.0 - cosW) / 2.0 / a0);
    lowpass.b1 = (float) ((1.0 - cosW) / a0);
    lowpass.b2 = lowpass.b0;
    lowpass.a1 = (float) (-2.0 * cosW / a0);
    lowpass.a2 = (float) ((1.0 - alpha) / a0);
    lowpass1 = lowpass2 = lowpass;

    maxLag = std::min (682, (int) std::ceil (decimatedRate / 40.0));
    minLag = std::max (2, (int) std::floor (decimatedRate / 2000.0));
    window = std::min (2 * maxLag, 2046 - maxLag);
    hop = std::max (32, (int) (decimatedRate / 100.0));

    frame.assign ((size_t) (window + maxLag + 2), 0.0f);
    frameWide.assign ((size_t) (window + maxLag + 2), 0.0);
    cmndf.assign ((size_t) (maxLag + 2), 0.0f);
    diff.assign ((size_t) (maxLag + 2), 0.0f);
    differences.assign ((size_t) (maxLag + 2), 0.0);

    reset();
}

void InputPitchFollower::reset() noexcept
{
    lowpass1.s1 = lowpass1.s2 = lowpass2.s1 = lowpass2.s2 = 0.0f;
    ring.fill (0.0f);
    decimationCounter = hopCounter = ringWrite = ringFill = 0;
    smoothed = 0.0f;
    heldPitch = -1.0f;
    eventCount = 0;
    displayNote.exchange (-1.0f);
}

void InputPitchFollower::process (const float* left, const float* right, int numSamples,
                                  const PitchFollowerSettings& settings, float* output) noexcept
{
    eventCount = 0;
    if (numSamples <= 0 || output == nullptr)
        return;

    const float smoothSamples = std::max (std::isfinite (settings.smooth) ? settings.smooth : 0.0f, 0.0f)
                                * 0.001f * (float) sampleRate;
    const float coefficient = smoothSamples > 1.0f ? 1.0f - std::exp (-1.0f / smoothSamples) : 1.0f;

    // The mapped pitch changes only when an analysis holds a new pitch: computed again only then.
    float mapped = mappedValue (settings);

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left != nullptr ? left[i] : 0.0f;
        const float r = right != nullptr ? right[i] : l;
        // A non-finite sample counts as silence, so it cannot lodge in the filter state.
        float y = lowpass2.process (lowpass1.process (DspGuards::finiteOrSilence ((l + r) * 0.5f)));
        if (! std::isfinite (y))
        {
            // Finite but enormous input can still overflow the filters: start them afresh.
            lowpass1.s1 = lowpass1.s2 = lowpass2.s1 = lowpass2.s2 = 0.0f;
            y = 0.0f;
        }

        if (++decimationCounter >= decimation)
        {
            decimationCounter = 0;
            pushFiltered (y, i);
            mapped = mappedValue (settings);
        }

        smoothed += (mapped - smoothed) * coefficient;
        output[i] = smoothed;
    }
}

void InputPitchFollower::pushFiltered (float y, int sampleIndex) noexcept
{
    ring[(size_t) ringWrite] = y;
    ringWrite = (ringWrite + 1) & (ringSize - 1);
    ringFill = std::min (ringFill + 1, ringSize);

    if (++hopCounter < hop)
        return;
    hopCounter = 0;

    if (! enabled)
        return;

    const int countBefore = analysisCount;
    analyse();
    if (eventCount < maxEvents)
        events[(size_t) eventCount++] = { analysisCount != countBefore ? heldPitch : -1.0f, sampleIndex };
}

float InputPitchFollower::mappedValue (const PitchFollowerSettings& settings) const noexcept
{
    if (heldPitch < 0.0f)
        return 0.0f;

    const float low = std::isfinite (settings.low) ? settings.low : 36.0f;
    const float high = std::isfinite (settings.high) ? settings.high : 84.0f;
    const float span = high - low;
    if (std::abs (span) > 0.001f)
        return juce::jlimit (0.0f, 1.0f, (heldPitch - low) / span);
    return heldPitch >= low ? 1.0f : 0.0f;
}

void InputPitchFollower::analyse() noexcept
{
    const int n = maxLag + window;
    if (ringFill < n || (int) frame.size() < n || (int) frameWide.size() < n || (int) cmndf.size() < maxLag + 1
        || (int) differences.size() < maxLag + 1)
        return;

    // Oldest first; the ring size is a power of two, so the mask is the non-negative modulo.
    const int start = (ringWrite - n) & (ringSize - 1);
    for (int k = 0; k < n; ++k)
        frame[(size_t) k] = ring[(size_t) ((start + k) & (ringSize - 1))];

    double energy = 0.0;
    for (int k = maxLag; k < n; ++k)
        energy += (double) frame[(size_t) k] * frame[(size_t) k];
    if (std::sqrt (energy / window) < levelGate)
        return;

    // A transient or a fading note changes the energy across the frame; only steady tones count.
    const int quarter = n / 4;
    double smallest = 0.0, largest = 0.0;
    for (int q = 0; q < 4; ++q)
    {
        double e = 0.0;
        for (int k = q * quarter; k < (q + 1) * quarter; ++k)
            e += (double) frame[(size_t) k] * frame[(size_t) k];
        smallest = q == 0 ? e : std::min (smallest, e);
        largest = q == 0 ? e : std::max (largest, e);
    }
    if (largest > 2.0 * smallest)
        return;

    // The frame once as doubles: every lag reads every sample, so converting once saves work.
    double* samples = frameWide.data();
    for (int k = 0; k < n; ++k)
        samples[k] = (double) frame[(size_t) k];

    computeDifferences (samples + maxLag);

    cmndf[0] = 1.0f;
    diff[0] = 0.0f;
    double running = 0.0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const double d = differences[(size_t) lag];
        diff[(size_t) lag] = (float) d;
        running += d;
        cmndf[(size_t) lag] = running > 0.0 ? (float) (lag * d / running) : 1.0f;
    }

    int lag = -1;
    for (int t = minLag; t <= maxLag; ++t)
        if (cmndf[(size_t) t] < cmndfThreshold)
        {
            lag = t;
            break;
        }
    if (lag < 0)
        return;

    while (lag + 1 <= maxLag && cmndf[(size_t) lag + 1] < cmndf[(size_t) lag])
        ++lag;

    double period = lag;
    if (lag > 1 && lag < maxLag)
    {
        const double a = diff[(size_t) lag - 1], b = diff[(size_t) lag], c = diff[(size_t) lag + 1];
        const double den = a - 2.0 * b + c;
        if (std::abs (den) > 1e-12)
            period += juce::jlimit (-0.5, 0.5, 0.5 * (a - c) / den);
    }

    const float note = (float) (12.0 * std::log2 (decimatedRate / period / 440.0) + 69.0);
    if (! std::isfinite (note))
        return;

    heldPitch = note;
    displayNote.store (note, std::memory_order_relaxed);
    ++analysisCount;
}

void InputPitchFollower::computeDifferences (const double* current) noexcept
{
    // d(lag) = sum over k of (x[k] - x[k - lag])^2, each sum taken in order of k exactly as a plain
    // loop would. A single running sum is bound by the latency of one add per sample, so several
    // lags are summed side by side: independent sums, the same result bit for bit.
    double* d = differences.data();
    d[0] = 0.0;
    int lag = 1;

   #if VELMORA_PITCH_AVX
    if (cpuHasAvx)
        lag = differencesAvx (current, d, lag, maxLag, window);
   #endif

   #if VELMORA_PITCH_SSE2
    // Sixteen lags at a time, two to a register.
    lag = differencesWith<D2> (current, d, lag, maxLag, window);
   #endif

    constexpr int group = 4;
    for (; lag + group - 1 <= maxLag; lag += group)
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int k = 0; k < window; ++k)
        {
            const double x = current[k];
            const double* delayed = current + k - lag;
            const double e0 = x - delayed[0], e1 = x - delayed[-1], e2 = x - delayed[-2], e3 = x - delayed[-3];
            s0 += e0 * e0;
            s1 += e1 * e1;
            s2 += e2 * e2;
            s3 += e3 * e3;
        }
        d[lag] = s0;
        d[lag + 1] = s1;
        d[lag + 2] = s2;
        d[lag + 3] = s3;
    }

    for (; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int k = 0; k < window; ++k)
        {
            const double e = current[k] - current[k - lag];
            sum += e * e;
        }
        d[lag] = sum;
    }
}
