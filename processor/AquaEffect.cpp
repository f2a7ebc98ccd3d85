/*
 * Sends a stereo signal through a swaying delay and a low-pass, in place, and crossfades the
 * result with the input. One random walk steers the delay times of both channels and the shared
 * filter cutoff, so pitch and tone drift together. Nothing is processed until prepare has sized
 * the delay lines. Phases, filter states and the fade level carry over from block to block, while
 * the switch and depth are read at the start of each block.
 */
#include "processor/AquaEffect.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
/** 700 Hz / 12 kHz: the base cutoff is 12 kHz x this ratio to the power of the depth. */
constexpr float depthCutoffRatio = 0.058333334f;
constexpr float baseCutoffAtZeroHz = 12000.0f;
constexpr float lowestCutoffHz = 40.0f;
/** How the swing is shared between the LFO and the random walk (together the full excursion). */
constexpr float lfoShare = 0.8f;
constexpr float walkShare = 0.2f;

using DspGuards::finiteOrSilence;
} // namespace

float AquaEffect::baseCutoffHz (float depthAmount) noexcept
{
    // Equal depth steps lower the cutoff by equal musical intervals: depth 0.5 gives about 2.9
    // kHz, the geometric middle of 12 kHz and 700 Hz.
    return baseCutoffAtZeroHz * std::pow (depthCutoffRatio, depthAmount);
}

void AquaEffect::prepare (double newSampleRate)
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);

    // Room for the longest swing (8.5 ms) with margin for the interpolation's four taps.
    const int needed = (int) std::ceil (0.02 * sampleRate) + 3;
    lineL.prepare (needed + 1);   // the smallest power of two above `needed`
    lineR.prepare (needed + 1);
    bufferLength = lineL.getLength();

    // Change in fade level per sample: at 48 kHz the fade takes 1440 samples.
    rampStep = (float) (1.0 / ((double) fadeSeconds * sampleRate));
    // Has to follow the sample rate assignment, because clearing also recomputes the filter
    // coefficients from it.
    clear();
    rampLevel = on ? 1.0f : 0.0f;
}

void AquaEffect::clear() noexcept
{
    lineL.clear();
    lineR.clear();
    filterL = {};
    filterR = {};
    // Zero makes the next processed sample refresh the cutoff, including the current walk value.
    controlCounter = 0;
    setFilterCutoff (baseCutoffHz (depth));
}

void AquaEffect::reset() noexcept
{
    clear();
    rampLevel = on ? 1.0f : 0.0f;
}

void AquaEffect::rewindModulation() noexcept
{
    // With both walk ends at 0 the walk stays at 0 for its first 5 s; the first random target is
    // drawn when the phase wraps.
    lfoPhase = 0.0f;
    walkPhase = 0.0f;
    walkFrom = 0.0f;
    walkTo = 0.0f;
    randomState = randomSeed;
}

void AquaEffect::setFilterCutoff (float hz) noexcept
{
    // The upper limit stays below half the sample rate, where the tangent below would blow up. It
    // takes effect for a 12 kHz cutoff at rates under about 26.7 kHz.
    cutoffHz = hz < lowestCutoffHz ? lowestCutoffHz : std::min (hz, (float) (0.45 * sampleRate));
    g = (float) std::tan (juce::MathConstants<double>::pi * (double) cutoffHz / sampleRate);
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

float AquaEffect::nextRandom() noexcept
{
    // Zero would map to itself forever, so the seed must not be zero.
    randomState ^= randomState << 13;
    randomState ^= randomState >> 17;
    randomState ^= randomState << 5;
    // The top 24 bits fit a float exactly, giving 0 up to just below 1.
    return (float) (randomState >> 8) * (1.0f / 16777216.0f);
}

float AquaEffect::advanceRandomWalk (float increment) noexcept
{
    walkPhase += increment;
    if (walkPhase >= 1.0f)
    {
        walkPhase -= 1.0f;
        // Starting from the old target keeps the walk continuous across the wrap.
        walkFrom = walkTo;
        walkTo = 2.0f * nextRandom() - 1.0f;
    }
    const float p = walkPhase;
    // Smoothstep easing: the slope is zero at both ends, so the walk changes direction without a
    // kink.
    return walkFrom + (walkTo - walkFrom) * (3.0f - 2.0f * p) * p * p;
}

float AquaEffect::lowPass (FilterState& state, float x) const noexcept
{
    const float t = x - state.ic2;
    const float band = a1 * state.ic1 + a2 * t;
    const float low = state.ic2 + a2 * state.ic1 + a3 * t;
    // Both outputs are computed from the old states before either state is updated.
    state.ic1 = 2.0f * band - state.ic1;
    state.ic2 = 2.0f * low - state.ic2;
    return low;
}

void AquaEffect::process (float* left, float* right, int numSamples) noexcept
{
    if (bufferLength == 0 || numSamples <= 0 || left == nullptr || right == nullptr)
        return;
    // Returning here freezes the LFO and the walk as well as the audio state.
    if (! on && rampLevel <= 0.0f)
        return;
    if (rampLevel <= 0.0f)
        clear();   // just switched on: never replay what the buffers held when it faded out

    const float rampTarget = on ? 1.0f : 0.0f;
    const float baseCutoff = baseCutoffHz (depth);
    const float rate = (float) sampleRate;
    const float excursionMs = maxExcursionMs * depth;
    const float msToSamples = 0.001f * rate;
    const float lfoIncrement = juce::MathConstants<float>::twoPi * lfoHz / rate;
    const float walkIncrement = randomWalkHz / rate;

    for (int j = 0; j < numSamples; ++j)
    {
        const float xL = finiteOrSilence (left[j]);
        const float xR = finiteOrSilence (right[j]);

        const float walk = advanceRandomWalk (walkIncrement);
        lfoPhase += lfoIncrement;
        if (lfoPhase > juce::MathConstants<float>::twoPi)
            lfoPhase -= juce::MathConstants<float>::twoPi;

        lineL.push (xL);
        lineR.push (xR);

        // The shares add up to 1, so the sway stays within -1 to 1 and the delay within 3.5 to 8.5
        // ms at full depth.
        const float swayL = lfoShare * std::sin (lfoPhase) + walkShare * walk;
        const float swayR = lfoShare * std::sin (lfoPhase + rightLfoLeadRadians) + walkShare * walk;
        const float delayL = (swayL * excursionMs + centreDelayMs) * msToSamples;
        const float delayR = (swayR * excursionMs + centreDelayMs) * msToSamples;
        const float delayedL = lineL.readCubic (delayL);
        const float delayedR = lineR.readCubic (delayR);

        const bool updateFilter = controlCounter == 0;
        // The counter persists between calls, so updates come every 32 samples whatever the block
        // size.
        controlCounter = (controlCounter + 1) % filterUpdateInterval;   // wraps, so it never overflows
        if (updateFilter)
            setFilterCutoff (baseCutoff * std::exp2 (cutoffWanderOctaves * depth * walk));

        const float lowL = lowPass (filterL, delayedL);
        const float lowR = lowPass (filterR, delayedR);

        // Clamping to the target lets the fade land on exactly 0, which the early return above
        // relies on.
        rampLevel = rampLevel < rampTarget ? std::min (rampLevel + rampStep, rampTarget)
                                           : std::max (rampLevel - rampStep, rampTarget);

        left[j] = xL + (lowL - xL) * rampLevel;
        right[j] = xR + (lowR - xR) * rampLevel;
    }
}
