/*
 * Turns each block of input into a control signal by smoothing its rectified peak with separate
 * rise and fall speeds, then rescaling the result in dB. process() derives its coefficients from
 * the rate prepare() stored, so prepare() must run first for the times to hold. Only the linear
 * level carries over between blocks.
 */
#include "modulation/InputVolumeFollower.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silenceDecibels = -140.0f;
// Equals -140 dB, so the conversion meets silenceDecibels without a jump and log10 never sees
// zero.
constexpr float silenceLevel = 0.0000001f;
} // namespace

void InputVolumeFollower::prepare (double newSampleRate) noexcept
{
    rate = DspGuards::sanitisedSampleRate (newSampleRate);
    level = 0.0f;
}

float InputVolumeFollower::coefficientFor (float milliseconds, float fallbackMs) const noexcept
{
    const float ms = std::max (std::isfinite (milliseconds) ? milliseconds : fallbackMs, 0.01f);
    // One-pole step per sample: 10 ms at 44100 Hz is 441 samples, giving about 0.00227, and a step
    // input is 63% reached after that time.
    return 1.0f - std::exp (-1.0f / (ms * 0.001f * (float) rate));
}

void InputVolumeFollower::process (const float* left, const float* right, int numSamples,
                                   float floorDecibels, float attackMs, float releaseMs, float* output) noexcept
{
    if (numSamples <= 0 || output == nullptr)
        return;

    const float attack = coefficientFor (attackMs, 10.0f);
    const float release = coefficientFor (releaseMs, 250.0f);
    // The cap at -1 keeps span at least 1, so the division below cannot hit zero.
    const float floorDb = std::min (std::isfinite (floorDecibels) ? floorDecibels : -60.0f, -1.0f);
    const float span = -floorDb;

    // Two passes per chunk: the level's sample-to-sample chain alone, then the conversions to
    // dB, which do not feed back and so overlap freely.
    constexpr int chunk = 256;
    float decibels = silenceDecibels;
    auto currentLevel = level;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int m = std::min (chunk, numSamples - start);
        float levels[chunk];

        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            const float l = left != nullptr ? std::abs (left[i]) : 0.0f;
            const float r = right != nullptr ? std::abs (right[i]) : l;
            float x = std::max (l, r);
            // A NaN or infinite sample counts as silence: once inside the level it would never leave.
            if (! std::isfinite (x))
                x = 0.0f;

            currentLevel += (x - currentLevel) * (x > currentLevel ? attack : release);
            levels[j] = currentLevel;
        }

        float* out = output + start;
        for (int j = 0; j < m; ++j)
        {
            decibels = levels[j] > silenceLevel ? 20.0f * std::log10 (levels[j]) : silenceDecibels;
            // With a -60 floor, a level of 0.1 is -20 dB and gives 40 / 60 = 0.667.
            out[j] = juce::jlimit (0.0f, 1.0f, (decibels - floorDb) / span);
        }
    }
    level = currentLevel;

    levelDb.store (decibels, std::memory_order_relaxed);
}
