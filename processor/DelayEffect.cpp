/*
 * Runs one ring buffer per channel as a feedback delay with interpolated reads. prepare sizes the
 * rings and derives the rate-dependent coefficients, so it has to come before process does
 * anything. Each block, process turns the percent settings into gains and a target delay, then per
 * sample glides the delay and hands both channels to processChannel, which reads the tap, filters
 * it and writes input plus feedback back. The channels share one write position and one smoothed
 * delay, so left and right echoes stay aligned.
 */
#include "processor/DelayEffect.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>

void DelayEffect::prepare (double newSampleRate)
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);
    bufferLength = std::max ((int) std::ceil (sampleRate * (double) maxDelayMs * 0.001) + 4, 8);

    // One-pole step per sample: at 48 kHz, 1 - exp(-1 / 2880) is about 0.00035.
    smoothingCoeff = (float) (1.0 - std::exp (-1.0 / ((double) timeSmoothingSeconds * sampleRate)));
    const double highPassHz = std::max (std::min (0.45 * sampleRate, (double) feedbackHighPassHz), 1.0);
    const float highPassCoeff = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * highPassHz / sampleRate));

    for (auto& channel : channels)
    {
        channel.buffer.assign ((size_t) bufferLength, 0.0f);
        channel.highPassCoeff = highPassCoeff;
    }
    clear();
}

void DelayEffect::clear() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.buffer.begin(), channel.buffer.end(), 0.0f);
        channel.toneState = 0.0f;
        channel.highPassState = 0.0f;
    }
    writePosition = 0;
    delayInitialised = false;
    // Taking over the current switch state means a delay cleared while off is not cleared a second
    // time by process.
    wasOn = on;
}

float DelayEffect::toneCoefficient (double cutoffHz, double rate) noexcept
{
    if (! (rate > 0.0))
        return 1.0f;
    const double hz = std::max (std::min (cutoffHz, 0.45 * rate), 1.0);
    return (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * hz / rate));
}

void DelayEffect::setBlockTone() noexcept
{
    // The percent scale is exponential, so equal steps are equal pitch ratios: 0 gives 300 Hz, 50
    // about 2324 Hz, 100 gives 18 kHz.
    const double cutoffHz = toneLowestHz * std::pow ((double) toneRangeRatio, (double) juce::jlimit (0.0f, 100.0f, tonePercent) * 0.01);
    const float coeff = toneCoefficient (cutoffHz, sampleRate);
    for (auto& channel : channels)
        channel.toneCoeff = coeff;
}

float DelayEffect::limitDelay (float samples) const noexcept
{
    // Written so that a NaN also lands on the shortest delay: the tap index stays in the ring.
    if (! (samples >= 1.0f))
        return 1.0f;
    return std::min (samples, (float) (bufferLength - 2));
}

float DelayEffect::targetDelaySamples() const noexcept
{
    const float ms = juce::jlimit (minDelayMs, maxDelayMs, timeMs);
    return limitDelay ((float) ((double) ms * 0.001 * sampleRate));
}

void DelayEffect::processChannel (Channel& channel, float* samples, int position, float delay, float feedbackGain,
                                  float mix) const noexcept
{
    float* const buffer = channel.buffer.data();
    const int length = bufferLength;

    // The clean tap, linearly interpolated; q stays within (-(L - 2), L) so one wrap suffices.
    float q = (float) position - delay;
    if (q < 0.0f)
        q += (float) length;
    // A tiny negative q can round up to exactly length after the wrap. The index is then held at
    // length - 1 and the fraction becomes 1, so the tap reads buffer[0], the correct neighbour.
    const int i = std::min ((int) q, length - 1);
    const int next = i + 1 < length ? i + 1 : 0;
    const float tap = buffer[i] + (buffer[next] - buffer[i]) * (q - (float) i);

    channel.toneState += (tap - channel.toneState) * channel.toneCoeff;
    channel.highPassState += (channel.toneState - channel.highPassState) * channel.highPassCoeff;
    const float filtered = channel.toneState - channel.highPassState;

    const float x = *samples;
    const float written = x + feedbackGain * filtered;
    buffer[position] = DspGuards::finiteOrSilence (written);

    *samples = tap * mix + x * (1.0f - mix);
}

void DelayEffect::process (float* left, float* right, int numSamples) noexcept
{
    if (! isPrepared() || numSamples <= 0 || (left == nullptr && right == nullptr))
        return;

    if (! on)
    {
        if (wasOn)
        {
            clear();
            wasOn = false;
        }
        return;
    }
    wasOn = true;

    const float feedbackGain = juce::jlimit (0.0f, 100.0f, feedbackPercent) * 0.01f * maxFeedbackGain;
    const float mix = juce::jlimit (0.0f, 100.0f, mixPercent) * 0.01f;
    setBlockTone();

    const float target = targetDelaySamples();
    // After a clear the glide starts on the target; otherwise the first echoes would bend in from
    // an old delay time.
    if (! delayInitialised)
    {
        smoothedDelay = target;
        delayInitialised = true;
    }

    for (int j = 0; j < numSamples; ++j)
    {
        smoothedDelay += (target - smoothedDelay) * smoothingCoeff;
        const float delay = limitDelay (smoothedDelay);

        if (left != nullptr)
            processChannel (channels[0], left + j, writePosition, delay, feedbackGain, mix);
        if (right != nullptr)
            processChannel (channels[1], right + j, writePosition, delay, feedbackGain, mix);

        // Advances once per sample, after both channels have used the same position.
        if (++writePosition >= bufferLength)
            writePosition = 0;
    }
}
