#include "processor/LookaheadLimiter.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
// Aim a hair under the ceiling so that the rounding of the two averages can never carry a peak
// past it.
constexpr float ceilingMargin = 0.999999f;
constexpr float smallestGain = 0.000001f;

constexpr double fastReleaseSeconds = 0.04;
constexpr double slowReleaseSeconds = 0.4;

constexpr float defaultThresholdDb = 0.0f;
constexpr float defaultCeilingDb = -0.3f;

using DspGuards::finiteOrSilence;

[[nodiscard]] float onePoleCoefficient (double seconds, double rate) noexcept
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

//==============================================================================
void LookaheadLimiter::prepare (double newSampleRate)
{
    sampleRate = std::min (DspGuards::sanitisedSampleRate (newSampleRate), maxSampleRate);
    channels = 2;

    // L is half of 5 ms, written this way so that exact halves (88200 Hz: 220.5) round away from
    // zero.
    const int L = std::max (1, (int) std::lround (sampleRate * 5.0 * 0.001 * 0.5));
    averageLength = L;
    delayLength = 2 * L - 1;
    window = std::max (2 * L, 1);

    minValues.assign ((size_t) window + 1, 0.0f);
    minTimes.assign ((size_t) window + 1, 0);

    averageA.prepare (L);
    averageB.prepare (L);

    delayLine.assign ((size_t) std::max (delayLength, 1) * (size_t) channels, 0.0f);
    delayPosition = 0;

    fastCoefficient = onePoleCoefficient (fastReleaseSeconds, sampleRate);
    slowCoefficient = onePoleCoefficient (slowReleaseSeconds, sampleRate);

    restartGain();
}

void LookaheadLimiter::restartGain() noexcept
{
    head = count = 0;
    sampleCounter = 0;

    // Resting at unity when off: restarting at the drive would push whatever is still in the
    // delay line out boosted by up to the full drive while the averages settle.
    const auto resting = restingGain();
    averageA.fill (resting);
    averageB.fill (resting);
    fastGain = slowGain = resting;
    gainReductionDb = 0.0f;
}

void LookaheadLimiter::reset() noexcept
{
    restartGain();

    if (! on)
        return;

    // The gain restarts at the drive, with no memory of the peaks already in the line: clamp them
    // to what the drive can carry under the ceiling.
    const float limit = ceilingGain * ceilingMargin / std::max (drive, smallestGain);
    for (auto& sample : delayLine)
        sample = juce::jlimit (-limit, limit, sample);
}

void LookaheadLimiter::setSettings (bool shouldBeOn, float thresholdDb, float ceilingDb) noexcept
{
    on = shouldBeOn;

    if (! std::isfinite (thresholdDb))
        thresholdDb = defaultThresholdDb;
    if (! std::isfinite (ceilingDb))
        ceilingDb = defaultCeilingDb;

    thresholdGain = std::pow (10.0f, 0.05f * juce::jlimit (-maxLevelDb, maxLevelDb, thresholdDb));
    ceilingGain = std::pow (10.0f, 0.05f * juce::jlimit (-maxLevelDb, maxLevelDb, ceilingDb));
    drive = thresholdGain > 0.0f ? 1.0f / thresholdGain : 1.0f;
}

//==============================================================================
float LookaheadLimiter::targetGainFor (float peak) const noexcept
{
    if (! on)
        return 1.0f;

    float g = drive;
    if (peak > 0.0f)
        g = std::min (g, ceilingGain * ceilingMargin / peak);
    return g;
}

float LookaheadLimiter::slidingMinimum (float target) noexcept
{
    const int capacity = window + 1;
    // head < capacity and count <= capacity, so one subtraction wraps any index used here (an
    // integer modulo per step would cost a division every sample).
    const auto wrap = [capacity] (int index) noexcept { return index >= capacity ? index - capacity : index; };

    // Older entries that are not below the new target can never be the minimum again.
    while (count > 0 && minValues[(size_t) wrap (head + count - 1)] >= target)
        --count;

    const int newest = wrap (head + count);
    minValues[(size_t) newest] = target;
    minTimes[(size_t) newest] = sampleCounter;
    ++count;

    while (count > 0 && minTimes[(size_t) head] <= sampleCounter - window)
    {
        head = wrap (head + 1);
        --count;
    }

    ++sampleCounter;
    return minValues[(size_t) head];
}

float LookaheadLimiter::releasedGain (float smoothed) noexcept
{
    // Both envelopes follow a falling gain at once; only the recovery is slowed.
    fastGain = fastGain > smoothed ? smoothed : fastGain + (smoothed - fastGain) * fastCoefficient;
    slowGain = slowGain > smoothed ? smoothed : slowGain + (smoothed - slowGain) * slowCoefficient;

    // A short, light reduction recovers quickly; from 6 dB down the slow release alone avoids
    // pumping.
    const float ref = restingGain();
    const float t = juce::jlimit (0.0f, 1.0f, 2.0f * (ref - slowGain) / ref);
    return fastGain + (slowGain - fastGain) * t;
}

void LookaheadLimiter::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = std::min (numSamples, buffer.getNumSamples());
    const int numChannels = std::min ({ channels, 2, buffer.getNumChannels() });
    float minGain = drive;

    if (n > 0 && numChannels > 0 && ! delayLine.empty())
    {
        float* data[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

        for (int k = 0; k < n; ++k)
        {
            float input[2] = { 0.0f, 0.0f };
            float peak = 0.0f;
            for (int c = 0; c < numChannels; ++c)
            {
                input[c] = finiteOrSilence (data[c][k]);
                peak = std::max (peak, std::abs (input[c]));
            }

            const float m = slidingMinimum (targetGainFor (peak));
            const float a = averageA.push (m);
            const float b = averageB.push (a);
            const float gain = releasedGain (b);
            minGain = std::min (minGain, gain);

            for (int c = 0; c < numChannels; ++c)
            {
                auto& cell = delayLine[(size_t) (c * delayLength + delayPosition)];
                data[c][k] = cell * gain;
                cell = input[c];
            }

            if (++delayPosition >= delayLength)
                delayPosition = 0;
        }
    }

    const float r = minGain / drive;
    gainReductionDb = (! on || r >= 1.0f) ? 0.0f : -20.0f * std::log10 (std::max (r, smallestGain));
}
