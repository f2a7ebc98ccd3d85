/*
 * Thickens a signal with two detuned voices, one sharp and one flat, which are averaged,
 * low-passed and mixed with the dry input. The setters turn percentages into gains, pitch steps
 * and a cutoff; both process functions read these and share the mix ramp and filter state. prepare
 * has to come first, since it sets the sample rate that the filter coefficients depend on.
 */
#include "processor/ShimmerChorus.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double halfPi = 1.5707963267948966;
constexpr double maximumDetuneCents = 18.0;
constexpr double lowestCutoffHz = 500.0;
constexpr double cutoffSpan = 18.0; // 500 Hz * 18 = 9 kHz
constexpr double chorusWindowMs = 80.0;

// 0..1 from a percentage; a non-finite value gives the fallback.
double unitFromPercent (float percent, double fallback) noexcept
{
    return std::isfinite (percent) ? std::clamp ((double) percent * 0.01, 0.0, 1.0) : fallback;
}
} // namespace

void ShimmerChorus::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    sharp.prepare (sampleRate, chorusWindowMs);
    flat.prepare (sampleRate, chorusWindowMs);
    cascadeCoefficients2 (lowPass, cutoffHz, sampleRate);
    clear();
}

void ShimmerChorus::clear() noexcept
{
    sharp.clear();
    flat.clear();

    for (auto& stage : lowPass)
        stage.state = 0.0f;

    rampCounter = 0;
    // Makes the next setMix jump straight to its gains instead of ramping.
    initialised = false;
}

void ShimmerChorus::setMix (float percent) noexcept
{
    // Equal-power mix: 50 percent gives cos and sin of 45 degrees, 0.707 each, so the squares
    // always add up to 1.
    const double angle = unitFromPercent (percent, 0.0) * halfPi;
    const double c = std::cos (angle);
    const double s = std::sin (angle);

    // Repeating the same setting must not restart the ramp, or frequent calls would keep it from
    // finishing.
    if (initialised && c == dryTarget && s == wetTarget)
        return;

    dryTarget = c;
    wetTarget = s;

    if (initialised && rampLength > 0)
    {
        rampCounter = rampLength;
        dryStep = (c - dryGain) / rampLength;
        wetStep = (s - wetGain) / rampLength;
        return;
    }

    dryGain = c;
    wetGain = s;
    rampCounter = 0;
    initialised = true;
}

void ShimmerChorus::setDetune (float percent) noexcept
{
    // The square root spreads out small settings: 25 percent already gives 9 cents, a step of
    // about +0.0052 for sharp and -0.0052 for flat.
    detuneCents = std::sqrt (unitFromPercent (percent, 0.5)) * maximumDetuneCents;
    sharp.setStep ((float) (std::pow (2.0, detuneCents / 1200.0) - 1.0));
    flat.setStep ((float) (std::pow (2.0, -detuneCents / 1200.0) - 1.0));
}

void ShimmerChorus::setFilter (float percent) noexcept
{
    // Exponential sweep: 60 percent gives 500 * 18^0.6, about 2.8 kHz.
    cutoffHz = lowestCutoffHz * std::pow (cutoffSpan, unitFromPercent (percent, 0.6));
    cascadeCoefficients2 (lowPass, cutoffHz, sampleRate);
}

float ShimmerChorus::process (float x) noexcept
{
    advanceRamp();
    float w = 0.5f * (sharp.process (x) + flat.process (x));

    for (auto& stage : lowPass)
        w = stage.lowPass (w);

    return (float) (x * dryGain + w * wetGain);
}

void ShimmerChorus::process (const float* input, float* output, int n) noexcept
{
    constexpr int chunkLength = 64;
    float sharpOut[chunkLength], flatOut[chunkLength];

    for (int done = 0; done < n; done += chunkLength)
    {
        const int chunk = std::min (chunkLength, n - done);
        // Both voices read the whole chunk before any output is stored, so input and output may be
        // the same buffer.
        sharp.process (input + done, sharpOut, chunk);
        flat.process (input + done, flatOut, chunk);
        auto stages = lowPass;   // in locals: the output stores could alias them

        for (int k = 0; k < chunk; ++k)
        {
            advanceRamp();
            float w = 0.5f * (sharpOut[k] + flatOut[k]);

            for (auto& stage : stages)
                w = stage.lowPass (w);

            output[done + k] = (float) (input[done + k] * dryGain + w * wetGain);
        }

        // Carries the filter state into the next chunk.
        lowPass = stages;
    }
}

void ShimmerChorus::advanceRamp() noexcept
{
    if (rampCounter > 0)
    {
        --rampCounter;
        dryGain += dryStep;
        wetGain += wetStep;

        // Landing exactly on the targets removes the rounding error of the summed steps.
        if (rampCounter == 0)
        {
            dryGain = dryTarget;
            wetGain = wetTarget;
        }
    }
}
