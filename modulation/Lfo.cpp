#include "modulation/Lfo.h"

#include "processor/DspGuards.h"

#include <cmath>

namespace
{
// Cycles per 4-beat bar of the LFO divisions "16BAR" .. "1/64". Kept as floats (4/3 etc. rounded)
// so synced rates match what stored sessions were made with.
constexpr float lfoDivisions[Lfo::numDivisions] {
    0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 4.0f / 3.0f, 3.0f, 2.0f, 8.0f / 3.0f, 6.0f, 4.0f,
    16.0f / 3.0f, 12.0f, 8.0f, 32.0f / 3.0f, 24.0f, 16.0f, 48.0f, 32.0f, 96.0f, 64.0f
};

constexpr float minimumRateHz = 0.0001f;
constexpr int maximumChaosSteps = 1000;      // bounds the Euler loop for absurd rates

using DspGuards::finiteOr;

/** The low 32 bits of an integral cycle index, taken as a mathematical modulo so that negative
    and very large indices are well defined (a plain cast of a large double is not). */
[[nodiscard]] uint32_t lowWord (double integralIndex) noexcept
{
    if (! std::isfinite (integralIndex))
        return 0;

    constexpr double wordRange = 4294967296.0;
    auto wrapped = std::fmod (integralIndex, wordRange);
    if (wrapped < 0.0)
        wrapped += wordRange;
    if (wrapped >= wordRange)  // -tiny + 2^32 rounds up to 2^32
        wrapped = 0.0;
    return (uint32_t) wrapped;
}
} // namespace

double syncedPhase (double ppqPosition, double cyclesPerBar) noexcept
{
    if (! (cyclesPerBar > 0.0))
        return 0.0;

    const auto cycles = ppqPosition * cyclesPerBar * 0.25;
    if (! std::isfinite (cycles))
        return 0.0;

    const auto fraction = cycles - std::floor (cycles);
    // A tiny negative position gives 1 - epsilon, which can round to exactly 1.
    return fraction < 1.0 ? fraction : 0.0;
}

float lfoHash (int seed, uint32_t index) noexcept
{
    const uint32_t base = 0x27D4EB2Fu - (uint32_t) seed * 0x7A143589u;
    uint32_t h = (index * 0x9E3779B1u) ^ base;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return (float) (h >> 8) / 16777216.0f;
}

double Lfo::divisionCyclesPerBar (int division) noexcept
{
    return (double) lfoDivisions[juce::jlimit (0, numDivisions - 1, division)];
}

Lfo::Lfo() noexcept
{
    // The rate ramp has no length until prepared, so a change before then jumps.
    rateRamp.reset (0);
    rateRamp.setCurrentAndTargetValue (rate);
}

void Lfo::prepare (double newSampleRate) noexcept
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate, DspGuards::highestPlausibleSampleRate);

    rateRamp.reset ((int) std::floor (0.1 * sampleRate));
    rateRamp.setCurrentAndTargetValue (rate);
    lastSmooth = -1.0f;
    rateRampStarted = false;
    lastDepthValid = false;
    depthRampLength = juce::jmax (1, juce::roundToInt (0.001 * sampleRate));
}

void Lfo::updateParameters (const LfoBlockSettings& settings, const TransportState& transport) noexcept
{
    const auto newTrigMode = juce::jlimit (0, 2, settings.trigMode);
    if (newTrigMode != trigMode)
    {
        // Switching into ONE SHOT arms it: it holds at the cycle start until the next restart.
        oneShotDone = newTrigMode == oneShot;
        if (newTrigMode == oneShot)
            phase = 0.0;
        trigMode = newTrigMode;
    }

    shape = juce::jlimit (0, numShapes - 1, settings.shape);
    bipolar = settings.bipolar;
    skew = juce::jlimit (0.0f, 1.0f, finiteOr (settings.skew, 0.5f));
    fadeSeconds = juce::jmax (finiteOr (settings.fade, 0.0f), 0.0f);
    phaseOffset = juce::jlimit (0.0f, 1.0f, finiteOr (settings.phase, 0.0f));

    const auto smooth = finiteOr (settings.smooth, 0.1f);
    if (smooth != lastSmooth)
    {
        lastSmooth = smooth;
        // A new ramp length keeps the output where it is and glides on from there; snapping to
        // the raw shape here would undo the smoothing every block while SMOOTH is modulated.
        const auto current = outputRamp.getCurrentValue();
        const auto target = outputRamp.getTargetValue();
        outputRamp.reset ((int) (juce::jlimit (0.0f, 1.0f, smooth) * 546.0f + 30.0f));
        outputRamp.setCurrentAndTargetValue (current);
        outputRamp.setTargetValue (target);
    }

    sync = settings.sync;
    cyclesPerBar = divisionCyclesPerBar (settings.division);

    const auto bpm = DspGuards::sanitisedBpm (transport.bpm);
    if (sync)
    {
        rate = (float) (cyclesPerBar * bpm / 240.0);
    }
    else
    {
        const auto requested = juce::jmax (finiteOr (settings.rate, 1.0f), minimumRateHz);
        if (! rateRampStarted)
            rateRamp.setCurrentAndTargetValue (requested);
        else if (requested != rateRamp.getTargetValue())
            rateRamp.setTargetValue (requested);

        if (! rateRampStarted || ! rateRamp.isSmoothing())
            rate = rateRamp.getTargetValue();
        rateRampStarted = true;
    }

    playing = transport.playing;
    ppqPosition = std::isfinite (transport.ppqPosition) ? transport.ppqPosition : 0.0;
    beatsPerSample = bpm / 60.0 / sampleRate;
}

void Lfo::process (float* destination, int numSamples, const LfoBlockSettings& settings,
                   const TransportState& transport, int restartSample, bool blockRetrigger) noexcept
{
    updateParameters (settings, transport);

    if (blockRetrigger && trigMode == freeRunning)
    {
        phase = 0.0;
        cycleCount += 1.0;
        if (! sync)
        {
            rateRamp.setCurrentAndTargetValue (rateRamp.getTargetValue());
            rate = rateRamp.getTargetValue();
        }
    }

    const auto depth = juce::jlimit (0.0f, 1.0f, finiteOr (settings.depth, 1.0f));
    const auto previousDepth = lastDepthValid ? lastDepth : depth;
    lastDepth = depth;
    lastDepthValid = true;

    if (numSamples <= 0 || destination == nullptr)
        return;

    const auto depthStep = (depth - previousDepth) / (float) depthRampLength;

    for (int i = 0; i < numSamples; ++i)
    {
        if (i == restartSample)
        {
            if (trigMode != freeRunning)
            {
                phase = 0.0;
                oneShotDone = false;
                cycleCount += 1.0;
            }
            if (fadeSeconds > 0.0f)
                startFade();
        }

        stepFade();

        const auto d = (previousDepth != depth && i < depthRampLength) ? previousDepth + (float) (i + 1) * depthStep
                                                                       : depth;
        const auto gain = d * fadeGain;
        // The written value is the one left by the previous advance(): one sample of lag.
        destination[i] = bipolar ? (output - 0.5f) * gain + 0.5f : output * gain;

        advance();
        ppqPosition += beatsPerSample;
    }
}

void Lfo::startFade() noexcept
{
    // Dip from the current gain to 0 first, so a restart mid-fade does not click.
    if (depthRampLength > 0 && fadeGain > 0.0f)
    {
        fadeState = 1;
        fadeStep = fadeGain / (float) depthRampLength;
    }
    else
    {
        fadeState = 2;
        fadeGain = 0.0f;
    }
}

void Lfo::stepFade() noexcept
{
    if (fadeState == 1)
    {
        fadeGain -= fadeStep;
        if (fadeGain <= 0.0f)
        {
            fadeState = 2;
            fadeGain = 0.0f;
        }
    }
    else if (fadeState == 2)
    {
        const auto length = fadeSeconds > 0.0f ? sampleRate * (double) fadeSeconds
                                               : (double) juce::jmax (1, depthRampLength);
        fadeGain += (float) (1.0 / juce::jmax (length, 1.0));
        if (fadeGain >= 1.0f)
        {
            fadeGain = 1.0f;
            fadeState = 0;
        }
    }
}

void Lfo::advancePhase() noexcept
{
    if (trigMode == freeRunning && sync && playing)
    {
        // Follows the host position sample by sample.
        phase = syncedPhase (ppqPosition, cyclesPerBar);
        const auto cycles = cyclesPerBar * ppqPosition * 0.25;
        cycleCount = (cyclesPerBar > 0.0 && std::isfinite (cycles)) ? std::floor (cycles) : 0.0;
        return;
    }

    if (oneShotDone)
        return;

    const auto next = phase + (double) rate / sampleRate;
    if (trigMode == oneShot && next >= 1.0)
    {
        oneShotDone = true;
        phase = 0.999999;
        return;
    }

    const auto wholeCycles = std::floor (next);
    phase = next - wholeCycles;
    cycleCount += wholeCycles;
}

void Lfo::advance() noexcept
{
    advancePhase();

    const auto position = phase + cycleCount + (double) phaseOffset;
    const auto value = shape == chaos ? chaosValue (oneShotDone ? 0 : 1) : shapeValueAt (position);

    outputRamp.setTargetValue (value);
    output = juce::jlimit (0.0f, 1.0f, outputRamp.getNextValue());

    if (! sync && rateRamp.isSmoothing())
        rate = rateRamp.getNextValue();
}

float Lfo::shapeValueAt (double position) const noexcept
{
    if (! std::isfinite (position))
        position = 0.0;

    const auto cycle = std::floor (position);
    const auto fraction = position - cycle;

    const bool skewed = skew != 0.5f && shape != chaos && shape != sampleAndHold;
    auto skewedFraction = fraction;
    if (skewed)
    {
        // The first half of the shape takes the fraction s of the cycle.
        const auto s = (double) juce::jlimit (0.02f, 0.98f, skew);
        skewedFraction = fraction < s ? 0.5 * fraction / s : 0.5 + 0.5 * (fraction - s) / (1.0 - s);
    }

    const auto fp = (float) skewedFraction;
    const auto pi = juce::MathConstants<float>::pi;
    const auto angle = juce::MathConstants<float>::twoPi * fp;

    switch (shape)
    {
        case sine:        return (std::sin (angle - 0.5f * pi) + 1.0f) * 0.5f;
        case saw:         return std::fmod (angle / pi, 2.0f) * 0.5f;
        case square:      return angle < pi ? 0.0f : 1.0f;
        case triangle:    return angle < pi ? angle / pi : 2.0f - angle / pi;
        case drift:       return smoothRandom (skewed ? cycle + skewedFraction : position);
        case bounce:      return bounceValue (fp);
        case stairs:
        {
            const auto x = fp < 0.5f ? 2.0f * fp : 2.0f - 2.0f * fp;
            return (float) juce::jmin ((int) (8.0f * x), 7) / 7.0f;
        }
        case exponential: return (std::exp (4.0f * fp) - 1.0f) / (std::exp (4.0f) - 1.0f);
        case logarithmic: return (1.0f - std::exp (-4.0f * fp)) / (1.0f - std::exp (-4.0f));
        case sampleAndHold: return lfoHash (seed, lowWord (cycle));
        case chaos:
        default:          return 0.5f;
    }
}

float Lfo::bounceValue (float fraction) const noexcept
{
    // A ball dropped from height 1 with restitution 0.7: the fall takes 3/17 of the cycle and
    // the bounces, each 0.7 times the length of the one before, fill the remaining 14/17.
    constexpr float fallLength = 3.0f / 17.0f;
    constexpr float restitution = 0.7f;
    constexpr float bounceScale = 4.2f / 17.0f;

    if (fraction < fallLength)
    {
        const auto t = fraction / fallLength;
        return 1.0f - t * t;
    }

    const auto r = fraction - fallLength;
    const auto u = 1.0f - r * 0.3f / bounceScale;
    if (u <= 0.000001f)
        return 0.0f;

    const auto bounceIndex = juce::jmin ((int) std::floor (std::log (u) / std::log (restitution)), 40);
    const auto c = std::pow (restitution, (float) bounceIndex);
    const auto d = restitution * c;
    const auto e = juce::jlimit (0.0f, 1.0f, (r - (1.0f - c) * bounceScale / 0.3f) / (d * 6.0f / 17.0f));
    return 4.0f * d * d * e * (1.0f - e);
}

float Lfo::smoothRandom (double position) const noexcept
{
    if (! std::isfinite (position))
        position = 0.0;

    const auto cycle = std::floor (position);
    const auto t = position - cycle;
    const auto a = lfoHash (seed, lowWord (cycle));
    const auto b = lfoHash (seed, lowWord (cycle + 1.0));
    const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t));
    return a + (b - a) * w;
}

float Lfo::chaosValue (int run) noexcept
{
    // 0.75 time units of the Lorenz system per LFO cycle.
    const auto timeUnits = (double) rate * (double) run / sampleRate * 0.75;

    if (timeUnits > 0.0)
    {
        const auto steps = (int) juce::jlimit (1.0, (double) maximumChaosSteps, std::ceil (timeUnits / 0.005));
        const auto dt = timeUnits / steps;

        for (int step = 0; step < steps; ++step)
        {
            const auto x = chaosX, y = chaosY, z = chaosZ;
            chaosX = x + 10.0 * (y - x) * dt;
            chaosY = y + (x * (28.0 - z) - y) * dt;
            chaosZ = z + (x * y - (8.0 / 3.0) * z) * dt;
        }
    }

    if (! std::isfinite (chaosX) || ! std::isfinite (chaosY) || ! std::isfinite (chaosZ))
    {
        chaosX = -8.0;
        chaosY = 8.0;
        chaosZ = 27.0;
    }

    return (float) (chaosX / 40.0 + 0.5);
}
