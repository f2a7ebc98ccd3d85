#pragma once

#include <algorithm>
#include <cmath>

/** 0.5 - 0.5 cos (pi x), x clamped to 0..1: the shape of every fade and morph in the processor. */
[[nodiscard]] inline float raisedCosine (float x) noexcept
{
    const float t = std::clamp (x, 0.0f, 1.0f);
    return 0.5f - 0.5f * std::cos (3.14159265358979f * t);
}

[[nodiscard]] inline float interpolateLinear (float t, float a, float b) noexcept { return a + (b - a) * t; }

/** Geometric glide for controls heard on a log scale (filter edges, Q); b when either end is not
    positive, so a zero edge never produces NaN. */
[[nodiscard]] inline float interpolateLog (float t, float a, float b) noexcept
{
    return (a > 0.0f && b > 0.0f) ? a * std::pow (b / a, t) : b;
}

/** The per-block snapshot of the layer controls (35 floats), morphed during a preset MORPH. */
struct LayerSettings
{
    float level[4] {};          // dB, raw
    float pan[4] {};            // -100..100, raw
    float drift[4] {};          // 0..100
    float filterLow[4] {};      // Hz
    float filterHigh[4] {};     // Hz
    float filterQ[4] {};
    float tail = 0.0f;          // dB
    float dry = 0.0f;           // dB, raw
    float beats = 0.0f;
    float beatsAmp = 1.0f;
    float sparkle = 0.0f;
    float snap = 0.0f;
    float darken = 0.0f;
    float stretch = 0.0f;
    float volume = 0.0f;        // dB
    float limiterThreshold = 0.0f;   // dB
    float limiterCeiling = -0.3f;    // dB

    [[nodiscard]] static LayerSettings morph (const LayerSettings& start, const LayerSettings& target, float t) noexcept
    {
        LayerSettings m;
        for (int i = 0; i < 4; ++i)
        {
            m.level[i] = interpolateLinear (t, start.level[i], target.level[i]);
            m.pan[i] = interpolateLinear (t, start.pan[i], target.pan[i]);
            m.drift[i] = interpolateLinear (t, start.drift[i], target.drift[i]);
            m.filterLow[i] = interpolateLog (t, start.filterLow[i], target.filterLow[i]);
            m.filterHigh[i] = interpolateLog (t, start.filterHigh[i], target.filterHigh[i]);
            m.filterQ[i] = interpolateLog (t, start.filterQ[i], target.filterQ[i]);
        }
        m.tail = interpolateLinear (t, start.tail, target.tail);
        m.dry = interpolateLinear (t, start.dry, target.dry);
        m.beats = interpolateLinear (t, start.beats, target.beats);
        m.beatsAmp = interpolateLinear (t, start.beatsAmp, target.beatsAmp);
        m.sparkle = interpolateLinear (t, start.sparkle, target.sparkle);
        m.snap = interpolateLinear (t, start.snap, target.snap);
        m.darken = interpolateLinear (t, start.darken, target.darken);
        m.stretch = interpolateLinear (t, start.stretch, target.stretch);
        m.volume = interpolateLinear (t, start.volume, target.volume);
        m.limiterThreshold = interpolateLinear (t, start.limiterThreshold, target.limiterThreshold);
        m.limiterCeiling = interpolateLinear (t, start.limiterCeiling, target.limiterCeiling);
        return m;
    }
};
