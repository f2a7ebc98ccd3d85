#include "processor/LayerCutFilter.h"

#include "processor/DspGuards.h"

#include <algorithm>

namespace
{
constexpr int controlInterval = 32;               // samples between coefficient updates
constexpr float firstStageQ = 0.5411961f;         // the two pole pairs of a 4th-order Butterworth
constexpr float secondStageQ = 1.3065629f;
constexpr float edgeFadeSeconds = 0.02f;
constexpr float minimumEdgeHz = 10.0f;
constexpr float maximumEdgeFraction = 0.45f;      // of the sample rate, for the control
constexpr float maximumTuningFraction = 0.49f;    // of the sample rate, inside the stage maths

using DspGuards::finiteOr;

[[nodiscard]] float processStage (LayerCutFilter::Stage& s, int channel, float x) noexcept
{
    const float t = x - s.ic2[channel];
    const float band = s.a1 * s.ic1[channel] + s.a2 * t;
    const float low = s.ic2[channel] + s.a2 * s.ic1[channel] + s.a3 * t;
    s.ic1[channel] = 2.0f * band - s.ic1[channel];
    s.ic2[channel] = 2.0f * low - s.ic2[channel];
    return s.mode == LayerCutFilter::lowPass ? low : x - s.k * band - low;
}

void clearStates (LayerCutFilter::Section& section) noexcept
{
    for (auto& stage : section.stages)
        for (int c = 0; c < 2; ++c)
            stage.ic1[c] = stage.ic2[c] = 0.0f;
}
} // namespace

LayerCutFilter::LayerCutFilter() noexcept
{
    for (auto& stage : lowCut.stages)
        initStage (stage, highPass);
    for (auto& stage : highCut.stages)
        initStage (stage, lowPass);
}

void LayerCutFilter::initStage (Stage& stage, int mode) noexcept
{
    stage = Stage {};
    stage.mode = mode;
}

void LayerCutFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);

    for (auto* section : { &lowCut, &highCut })
        for (auto& stage : section->stages)
        {
            stage.sampleRate = sampleRate;
            stage.mode = section == &lowCut ? highPass : lowPass;
        }

    gainStep = (float) (1.0 / (edgeFadeSeconds * sampleRate));
    smoothing = (float) (1.0 - std::exp (-controlInterval / (edgeFadeSeconds * sampleRate)));
    reset();
}

void LayerCutFilter::reset() noexcept
{
    for (auto* section : { &lowCut, &highCut })
    {
        clearStates (*section);
        section->gainCurrent = section->gainTarget;
        section->logFrequencyCurrent = section->logFrequencyTarget;
        section->qCurrent = section->qTarget;
        section->controlCounter = 0;
    }
}

void LayerCutFilter::configure (const LayerFilterSettings& s, bool enabled) noexcept
{
    const int type = std::clamp (s.type, 0, 3);
    lowCut.gainTarget = (enabled && (type == 1 || type == 3)) ? 1.0f : 0.0f;
    highCut.gainTarget = (enabled && (type == 2 || type == 3)) ? 1.0f : 0.0f;

    const float highestEdge = (float) (maximumEdgeFraction * sampleRate);
    lowCut.logFrequencyTarget = std::log (std::clamp (finiteOr (s.lowCutHz, 20.0f), minimumEdgeHz, highestEdge));
    highCut.logFrequencyTarget = std::log (std::clamp (finiteOr (s.highCutHz, 20000.0f), minimumEdgeHz, highestEdge));

    const float q = std::clamp (finiteOr (s.q, butterworthQ), 0.5f, 10.0f);
    lowCut.qTarget = highCut.qTarget = q;
}

void LayerCutFilter::updateCoefficients (Section& section) noexcept
{
    section.logFrequencyCurrent += (section.logFrequencyTarget - section.logFrequencyCurrent) * smoothing;
    section.qCurrent += (section.qTarget - section.qCurrent) * smoothing;

    const float hz = std::clamp (std::exp (section.logFrequencyCurrent), 1.0f, (float) (maximumTuningFraction * sampleRate));
    const float g = (float) std::tan (3.14159265358979323846 * hz / sampleRate);

    for (int i = 0; i < 2; ++i)
    {
        auto& stage = section.stages[i];
        const float stageQ = i == 0 ? firstStageQ : section.qCurrent * secondStageQ / butterworthQ;
        stage.g = g;
        stage.k = 1.0f / std::max (stageQ, 0.01f);
        stage.a1 = 1.0f / (1.0f + g * (g + stage.k));
        stage.a2 = g * stage.a1;
        stage.a3 = g * stage.a2;
    }
}

void LayerCutFilter::process (Section& section, float* left, float* right, int numSamples) noexcept
{
    if (section.gainCurrent <= 0.0f)
    {
        if (section.gainTarget <= 0.0f)
            return;

        // Starting: begin at the final frequency rather than gliding in from a stale one.
        section.logFrequencyCurrent = section.logFrequencyTarget;
        section.qCurrent = section.qTarget;
        section.controlCounter = 0;
    }

    float* channels[2] { left, right };

    for (int j = 0; j < numSamples; ++j)
    {
        if (--section.controlCounter <= 0)
        {
            section.controlCounter = controlInterval;
            updateCoefficients (section);
        }

        if (section.gainCurrent < section.gainTarget)
            section.gainCurrent = std::min (section.gainTarget, section.gainCurrent + gainStep);
        else if (section.gainCurrent > section.gainTarget)
            section.gainCurrent = std::max (section.gainTarget, section.gainCurrent - gainStep);

        for (int c = 0; c < 2; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            const float x = channels[c][j];
            const float filtered = processStage (section.stages[1], c, processStage (section.stages[0], c, x));
            channels[c][j] = section.gainCurrent >= 1.0f ? filtered : x + (filtered - x) * section.gainCurrent;
        }
    }

    if (section.gainCurrent <= 0.0f && section.gainTarget <= 0.0f)
        clearStates (section);
}

void LayerCutFilter::process (float* left, float* right, int numSamples) noexcept
{
    process (lowCut, left, right, numSamples);
    process (highCut, left, right, numSamples);
}
