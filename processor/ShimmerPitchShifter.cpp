#include "processor/ShimmerPitchShifter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

// A stage coefficient for a normalised frequency, as onePoleCoefficient.
float coefficientForNormalisedFrequency (double normalised) noexcept
{
    if (! (normalised < 0.45)) // also catches NaN: no filtering rather than a poisoned state
        return 1.0f;

    return (float) (1.0 - std::exp (-twoPi * std::max (normalised, 1.0e-6)));
}

template <size_t N>
void setCascade (std::array<OnePole, N>& stages, double cutoffHz, double sampleRate) noexcept
{
    // N equal stages are 3 dB down together where each one alone is down by 3/N dB.
    static const double stageSpread = 1.0 / std::sqrt (std::pow (2.0, 1.0 / (double) N) - 1.0);
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto coefficient = coefficientForNormalisedFrequency (cutoffHz * stageSpread / rate);

    for (auto& stage : stages)
        stage.coefficient = coefficient;
}

int nextPowerOfTwoAtLeast (int minimum) noexcept
{
    int length = 16;

    while (length < minimum)
        length *= 2;

    return length;
}
} // namespace

//==============================================================================
const std::array<float, sineTableSize + 1>& sineTable() noexcept
{
    static const auto table = []
    {
        std::array<float, sineTableSize + 1> values {};

        for (int i = 0; i < sineTableSize; ++i)
            values[(size_t) i] = (float) std::sin (twoPi * i / sineTableSize);

        values[sineTableSize] = values[0];
        return values;
    }();

    return table;
}

float sineFromTable (float cycles) noexcept
{
    return sineFromTable (sineTable().data(), cycles);
}

float onePoleCoefficient (double frequencyHz, double sampleRate) noexcept
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    return coefficientForNormalisedFrequency (frequencyHz / rate);
}

void cascadeCoefficients4 (std::array<OnePole, 4>& stages, double cutoffHz, double sampleRate) noexcept
{
    setCascade (stages, cutoffHz, sampleRate);
}

void cascadeCoefficients2 (std::array<OnePole, 2>& stages, double cutoffHz, double sampleRate) noexcept
{
    setCascade (stages, cutoffHz, sampleRate);
}

//==============================================================================
void CubicDelayLine::prepare (int minimumLength)
{
    buffer.assign ((size_t) nextPowerOfTwoAtLeast (minimumLength), 0.0f);
    mask = (int) buffer.size() - 1;
    writePosition = 0;
}

void CubicDelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePosition = 0;
}

//==============================================================================
void ShimmerPitchShifter::prepare (double sampleRate, double windowMilliseconds)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto windowMs = std::isfinite (windowMilliseconds) ? windowMilliseconds : 0.0;

    window = (float) std::max (windowMs * 0.001 * rate, 64.0);
    crossfadeLength = std::max ((int) std::lround (0.02 * rate), 1);
    crossfadeCounter = 0;
    line.prepare ((int) std::ceil (2.0f * window) + 8);
    phase = 0.5f * window;
    setStep (step);
}

void ShimmerPitchShifter::clear() noexcept
{
    line.clear();
    crossfadeCounter = 0;
    phase = 0.5f * window;
}

void ShimmerPitchShifter::setStep (float newStep) noexcept
{
    const float limit = 0.5f * window;
    step = std::isfinite (newStep) ? std::clamp (newStep, -limit, limit) : 0.0f;
}

void ShimmerPitchShifter::setVoiceCount (int newVoiceCount) noexcept
{
    const int count = std::clamp (newVoiceCount, 2, 4);

    if (count == voiceCount)
        return;

    previousVoiceCount = voiceCount;
    crossfadeCounter = crossfadeLength;
    voiceCount = count;
}

float ShimmerPitchShifter::processVoices (int count) const noexcept
{
    if (count <= 0)
        return 0.0f;

    if (count == 2)
    {
        const float d0 = phase;
        const float d1 = tapDelay (1, 2);
        return windowAt (d0) * line.readCubic (d0 + 2.0f) + windowAt (d1) * line.readCubic (d1 + 2.0f);
    }

    // Squared windows of three or four taps, scaled so uncorrelated taps keep their summed power.
    const float gain = count == 3 ? 0.94280905f : 0.81649655f;
    float sum = 0.0f;

    for (int tap = 0; tap < count; ++tap)
    {
        const float delay = tapDelay (tap, count);
        const float w = windowAt (delay);
        sum += gain * w * w * line.readCubic (delay + 2.0f);
    }

    return sum;
}

float ShimmerPitchShifter::process (float x) noexcept
{
    line.push (x);

    float y = processVoices (voiceCount);

    if (crossfadeCounter > 0)
    {
        y += (processVoices (previousVoiceCount) - y) * (float) crossfadeCounter / (float) crossfadeLength;
        --crossfadeCounter;
    }

    phase -= step;

    if (phase < 0.0f)
        phase += window;
    else if (phase >= window)
        phase -= window;

    return y;
}
