#include "modulation/InputPitchFollower.h"

#include "processor/DspGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float cmndfThreshold = 0.15f;
// About -55 dBFS RMS: quieter frames say nothing reliable about pitch.
const double levelGate = std::pow (10.0, -2.75);
} // namespace

InputPitchFollower::InputPitchFollower()
{
    // Filters stay the identity until prepare(); the work vectors get the sizes of 44.1 kHz so that
    // a block before the first prepare() can analyse without touching the heap.
    frame.assign ((size_t) (window + maxLag + 2), 0.0f);
    cmndf.assign ((size_t) (maxLag + 2), 0.0f);
    diff.assign ((size_t) (maxLag + 2), 0.0f);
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
    cmndf.assign ((size_t) (maxLag + 2), 0.0f);
    diff.assign ((size_t) (maxLag + 2), 0.0f);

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
    if (ringFill < n || (int) frame.size() < n || (int) cmndf.size() < maxLag + 1)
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

    cmndf[0] = 1.0f;
    diff[0] = 0.0f;
    double running = 0.0;
    const float* current = frame.data() + maxLag;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        const float* delayed = current - lag;
        double d = 0.0;
        for (int k = 0; k < window; ++k)
        {
            const double e = (double) current[k] - (double) delayed[k];
            d += e * e;
        }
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
