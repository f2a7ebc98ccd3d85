#pragma once

#include "common/TransportState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>

/** The controls of one LFO for one block, as the modulation engine hands them over (after any
    modulation of the LFO's own controls). Field order is the engine's build order. */
struct LfoBlockSettings
{
    int shape = 0;          // 0..10, see Lfo::Shape
    float rate = 1.0f;      // Hz, used when not synced
    bool sync = false;      // rate from the division list and the host tempo
    int division = 13;      // 0..20, index of the LFO division list ("1/8")
    float depth = 1.0f;     // 0..1
    float phase = 0.0f;     // 0..1 cycles of offset
    float smooth = 0.1f;    // 0..1, output ramp of 30 + 546 x smooth samples
    float skew = 0.5f;      // 0..1, exactly 0.5 = no skew
    float fade = 0.0f;      // seconds of fade-in after a restart
    int trigMode = 0;       // 0 FREE, 1 RETRIG, 2 ONE SHOT
    bool bipolar = false;   // swing about 0.5 instead of scaling towards 0
};

/** The phase of a tempo-synced cycle at a host position: frac (ppqPosition x cyclesPerBar / 4),
    always in [0, 1), also for negative positions. 0 when cyclesPerBar <= 0 or the position is
    not a finite number. */
[[nodiscard]] double syncedPhase (double ppqPosition, double cyclesPerBar) noexcept;

/** One of the four LFOs: eleven shapes, free in Hz or locked to the host tempo, with phase offset,
    skew, output smoothing, fade-in, three trigger modes and depth.

    A plain value record owned by the modulation engine. It lives on the audio thread; the message
    thread touches it only while the audio callback is stopped (construction, prepare). Nothing here
    allocates, locks or does I/O. The fields are public because the engine owns and initialises the
    record; the audio path goes through process(). */
struct Lfo
{
    enum Shape { sine, saw, square, triangle, drift, chaos, bounce, stairs, exponential, logarithmic, sampleAndHold };
    enum TrigMode { freeRunning, retrigger, oneShot };

    static constexpr int numShapes = 11;
    static constexpr int numDivisions = 21;

    /** Cycles per 4-beat bar of LFO division index 0..20 (clamped), stored as floats. */
    [[nodiscard]] static double divisionCyclesPerBar (int division) noexcept;

    /** The construction state: 44100 Hz, SINE, FREE, 1 Hz, output 0, seed 0. */
    Lfo() noexcept;

    /** Host thread with the audio callback stopped. Sizes the rate ramp (0.1 s) and the depth ramp
        (1 ms) for the rate (44100 when not a positive finite number), snaps the rate ramp to the
        current rate and forgets the per-block caches; phase, cycle count, chaos and fade state stay. */
    void prepare (double newSampleRate) noexcept;

    /** The random sequences of S&H and DRIFT depend on this (the LFO index 0..3). */
    void setSeed (int newSeed) noexcept { seed = newSeed; }

    /** Renders numSamples values in 0..1 into output. restartSample is the sample at which a
        RETRIG / ONE SHOT LFO restarts (and every LFO starts its fade-in), or -1 for none;
        blockRetrigger restarts a FREE LFO at the block start (transport start, preset load). */
    void process (float* output, int numSamples, const LfoBlockSettings& settings,
                  const TransportState& transport, int restartSample, bool blockRetrigger) noexcept;

    // process() in stages, for a caller that runs several LFOs side by side (the modulation
    // engine interleaves the output smoothing of its four, whose sample-to-sample chains would
    // otherwise each wait on a division). process() is exactly these stages in order.
    static constexpr int chunkLength = 128;   // samples per renderChunk

    /** The block start: updateParameters, the FREE restart, the depth ramp. */
    void beginBlock (const LfoBlockSettings& settings, const TransportState& transport, bool blockRetrigger) noexcept;
    /** Samples start .. start + m - 1 (m <= chunkLength) of the block: the gains, and either the
        shape values still to be smoothed (returns true; smoothChunk next) or, for CHAOS, the
        finished outputs in previousOutputs (returns false). */
    bool renderChunk (int start, int m, int restartSample, float* gains, float* previousOutputs, float* values) noexcept;
    /** The output smoothing of a chunk: each sample's previous output, then the ramp's step. */
    struct OutputRamp;
    static void smoothChunk (OutputRamp& ramp, float& output, const float* values, float* previousOutputs, int m) noexcept;
    /** The chunk's written values: the outputs scaled by depth and fade. */
    void writeChunk (float* destination, int m, const float* gains, const float* previousOutputs) const noexcept;

    /** The once-per-block settings step; called first by process(). */
    void updateParameters (const LfoBlockSettings& settings, const TransportState& transport) noexcept;

    /** One sample of phase, shape and smoothing. */
    void advance() noexcept;

    /** DRIFT: one random value per cycle, joined by raised-cosine glides. */
    [[nodiscard]] float smoothRandom (double position) const noexcept;

    /** CHAOS: the Lorenz system's x, scaled to about 0..1; run 1 integrates one sample's time,
        0 holds. */
    [[nodiscard]] float chaosValue (int run) noexcept;

    /** The shape value at position P (in cycles, phase offset included); CHAOS is not a pure
        function of the position and is left to advance(). */
    [[nodiscard]] float shapeValueAt (double position) const noexcept;

    // Audio thread state (see the class comment); initial values are the construction state.
    double sampleRate = 44100.0;
    int shape = sine;
    int trigMode = freeRunning;
    bool oneShotDone = false;         // ONE SHOT ended its cycle, or is armed and waiting
    bool bipolar = false;
    float skew = 0.5f;
    float fadeSeconds = 0.0f;
    float phaseOffset = 0.0f;
    float lastSmooth = -1.0f;         // SMOOTH last applied to the output ramp; -1 = none yet
    bool sync = false;
    double cyclesPerBar = 8.0;
    bool playing = false;
    double ppqPosition = 0.0;         // advanced by beatsPerSample after every sample
    double beatsPerSample = 0.0;
    float rate = 1.0f;                // Hz
    bool rateRampStarted = false;
    juce::SmoothedValue<float> rateRamp { 1.0f };
    /** The output smoother: the arithmetic of a linear juce::SmoothedValue<float>, with its
        state open so that the block loop can keep it in registers. */
    struct OutputRamp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int countdown = 0, stepsToTarget = 0;

        void reset (int numSteps) noexcept { stepsToTarget = numSteps; setCurrentAndTargetValue (target); }
        void setCurrentAndTargetValue (float v) noexcept { target = current = v; countdown = 0; }
        void setTargetValue (float v) noexcept
        {
            if (v == target)
                return;
            if (stepsToTarget <= 0)
            {
                setCurrentAndTargetValue (v);
                return;
            }
            target = v;
            countdown = stepsToTarget;
            step = (target - current) / (float) countdown;
        }
        float getNextValue() noexcept
        {
            if (countdown <= 0)
                return target;
            --countdown;
            current = countdown > 0 ? current + step : target;
            return current;
        }
        [[nodiscard]] bool isSmoothing() const noexcept { return countdown > 0; }
        [[nodiscard]] float getCurrentValue() const noexcept { return current; }
        [[nodiscard]] float getTargetValue() const noexcept { return target; }
    };
    OutputRamp outputRamp;
    float output = 0.0f;              // smoothed shape value, 0..1, written one sample late
    double phase = 0.0;               // 0..1 within the current cycle
    double cycleCount = 0.0;          // whole cycles so far (may be negative when synced)
    int seed = 0;
    double chaosX = -8.0, chaosY = 8.0, chaosZ = 27.0;
    int depthRampLength = 48;
    float lastDepth = 1.0f;
    bool lastDepthValid = false;
    int fadeState = 0;                // 0 idle, 1 dipping, 2 fading in
    float fadeGain = 1.0f;
    float fadeStep = 0.0f;
    float blockDepth = 1.0f, blockPreviousDepth = 1.0f, blockDepthStep = 0.0f;   // set by beginBlock

private:

    void restartPhase() noexcept;
    void renderGains (float* gains, int m, int start, int restart, float previousDepth, float depth,
                      float depthStep) noexcept;
    void renderPositions (double* positions, int m, int restart) noexcept;
    void renderShape (const double* positions, float* values, int m) const noexcept;
    template <bool skewed>
    void renderShapeSkewed (const double* positions, float* values, int m, double s) const noexcept;
    void startFade() noexcept;
    void stepFade() noexcept;
    void advancePhase() noexcept;
    [[nodiscard]] float bounceValue (float fraction) const noexcept;

    JUCE_LEAK_DETECTOR (Lfo)
};

/** The deterministic random value in [0, 1) of cycle `index` (its low 32 bits) for an LFO seed. */
[[nodiscard]] float lfoHash (int seed, uint32_t index) noexcept;
