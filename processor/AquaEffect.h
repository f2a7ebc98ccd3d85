#pragma once

#include "processor/ShimmerPitchShifter.h"   // CubicDelayLine

#include <juce_core/juce_core.h>
#include <cstdint>

/** AQUA: an under-water sway for the layer signal.

    Each channel is read from a short delay (6 ms) whose time is swung by a slow 0.45 Hz LFO and a
    smoothed random walk, which gives a chorus-like pitch wobble, and then passes a resonant
    state-variable low-pass whose cutoff falls from 12 kHz towards 700 Hz as the depth rises and
    wanders with the same random walk. Switching it on or off fades over 30 ms; once it has faded
    out the stage is skipped and its state left as it was, and switching it on again starts from
    empty delay buffers so no stale audio reappears.

    The random walk comes from a fixed-seed xorshift32 generator, so a rewound stage plays the
    same sway again. */
class AquaEffect
{
public:
    AquaEffect() = default;

    /** Message/host thread while no block runs; allocates. A rate that is not a positive finite
        number is taken as 44100. Clears and sets the fade to the on switch. */
    void prepare (double newSampleRate);

    /** Audio thread: empties the delay buffers and filter states and sets the filter to the
        depth's base cutoff. The LFO, the random walk and the generator run on. */
    void clear() noexcept;

    /** Audio thread: clear, then the fade jumps to the on switch (1 when on, else 0). */
    void reset() noexcept;

    /** Audio thread: LFO and random walk back to their start, generator reseeded, so the sway
        starts exactly as after construction. */
    void rewindModulation() noexcept;

    /** Audio thread, in place, allocates nothing. Does nothing at all while off and faded out.
        Non-finite input samples are taken as silence so they cannot poison the delay or filter. */
    void process (float* left, float* right, int numSamples) noexcept;

    void setOn (bool shouldBeOn) noexcept { on = shouldBeOn; }
    /** 0..1; a non-finite depth keeps the previous one. */
    void setDepth (float newDepth) noexcept
    {
        if (std::isfinite (newDepth))
            depth = juce::jlimit (0.0f, 1.0f, newDepth);
    }

    [[nodiscard]] bool isOn() const noexcept { return on; }
    [[nodiscard]] float getDepth() const noexcept { return depth; }
    /** True while the stage changes the signal: on, or still fading out. */
    [[nodiscard]] bool isActive() const noexcept { return on || rampLevel > 0.0f; }
    [[nodiscard]] float getRampLevel() const noexcept { return rampLevel; }
    [[nodiscard]] int getBufferLength() const noexcept { return bufferLength; }
    /** The low-pass cutoff last set, in Hz (after the limits of setFilterCutoff). */
    [[nodiscard]] float getFilterCutoffHz() const noexcept { return cutoffHz; }

    /** The low-pass cutoff at a depth before the random walk: 12 kHz at 0, 700 Hz at 1. */
    [[nodiscard]] static float baseCutoffHz (float depth) noexcept;

    static constexpr float centreDelayMs = 6.0f;
    /** The swing around the centre delay at full depth. */
    static constexpr float maxExcursionMs = 2.5f;
    static constexpr float lfoHz = 0.45f;
    /** The random walk takes a new target every 1 / this many seconds (5 s). */
    static constexpr float randomWalkHz = 0.2f;
    /** The right channel's LFO leads the left by this phase, in radians. */
    static constexpr float rightLfoLeadRadians = 0.1627f;
    static constexpr float fadeSeconds = 0.03f;
    static constexpr uint32_t randomSeed = 0x2545F491u;
    /** The random walk moves the cutoff by up to this many octaves at full depth. */
    static constexpr float cutoffWanderOctaves = 0.7f;
    static constexpr int filterUpdateInterval = 32;

private:
    struct FilterState
    {
        float ic1 = 0.0f, ic2 = 0.0f;
    };

    void setFilterCutoff (float hz) noexcept;
    [[nodiscard]] float nextRandom() noexcept;
    [[nodiscard]] float advanceRandomWalk (float increment) noexcept;
    [[nodiscard]] float lowPass (FilterState& state, float x) const noexcept;

    double sampleRate = 44100.0;
    bool on = false;
    float depth = 0.5f;
    float rampLevel = 0.0f;
    float rampStep = 0.001f;

    CubicDelayLine lineL, lineR;   // one power-of-two length, Catmull-Rom reads
    int bufferLength = 0;          // 0 until prepared

    float lfoPhase = 0.0f;          // radians, 0..2 pi
    float walkPhase = 0.0f;         // 0..1 from one target to the next
    float walkFrom = 0.0f, walkTo = 0.0f;
    uint32_t randomState = randomSeed;

    // Topology-preserving state-variable low-pass (resonance k fixed).
    float g = 0.0f, k = 1.1111112f, a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float cutoffHz = 12000.0f;
    FilterState filterL, filterR;
    int controlCounter = 0;         // samples since the last filter update, 0..31

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AquaEffect)
};
