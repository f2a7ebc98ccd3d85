#pragma once

#include "common/TransportState.h"

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

/** One node of a drawn envelope. (cx, cy) is the quadratic handle of the segment from this point to
    the next; the last point's handle sits on the point. All four are 0..1 once cleaned. */
struct EnvelopePoint
{
    float x = 0.0f;
    float y = 0.0f;
    float cx = 0.0f;
    float cy = 0.0f;
};

/** The controls of one envelope for one block, as the modulation engine hands them over. */
struct EnvelopeBlockSettings
{
    float rate = 1.0f;      // cycles of the whole curve per second, when not synced
    bool sync = false;
    int division = 10;      // 0..12, index of the envelope division list ("1/8")
    int trigMode = 0;       // 0 FREE, 1 RETRIG, 2 ONE SHOT
};

/** A drawn envelope: up to 64 points joined by quadratic Bezier segments, played as a repeating or
    one-shot cycle.

    The points are edited on the message thread under `lock`. Every edit renders a 1025-entry curve
    there and publishes it under a small spin lock (`curveLock`) with a version count; the audio
    thread takes a new curve only when a single try of that lock succeeds, so it never waits: while
    the message thread holds the lock, the block plays the previous curve and looks again next block. */
class EnvelopeShape
{
public:
    static constexpr int maxPoints = 64;
    static constexpr int curveSize = 1025;   // y at x = j / 1024
    static constexpr int numDivisions = 13;

    enum TrigMode { freeRunning, retrigger, oneShot };

    /** Cycles per 4-beat bar of envelope division index 0..12 (clamped), stored as floats. */
    [[nodiscard]] static double divisionCyclesPerBar (int division) noexcept;

    /** (0, 0) handle (0.05, 0.85); (0.25, 1) handle (0.4, 0.05); (1, 0): a quick rise, slow fall. */
    [[nodiscard]] static std::vector<EnvelopePoint> defaultPoints();

    /** One point per (x, y) pair, each handle at the middle of its segment (a straight line); the
        last handle on its point. Neither sorts nor clamps: setPoints() does that. */
    [[nodiscard]] static std::vector<EnvelopePoint> pointsWithMidHandles (const std::vector<std::pair<float, float>>& xy);

    /** Message thread. Starts with the default shape. */
    EnvelopeShape();

    /** Message thread only (editor, ready-curve menu, state reader). Cleans the list (fewer than 2
        points: the default shape; more than 64: the first 64; non-finite coordinates read as 0;
        clamped, stable-sorted, ends moved to x 0 and 1, handles kept inside their segments),
        renders the curve, stores the points under `lock` and publishes the curve. Waits, spinning
        then yielding, while the audio thread copies the previous curve (at most one 1025-float copy). */
    void setPoints (std::vector<EnvelopePoint> newPoints);

    /** Message thread: a copy of the cleaned points, taken under `lock`. */
    [[nodiscard]] std::vector<EnvelopePoint> copyPoints() const;

    /** Host thread with the audio callback stopped: sample rate (44100 when not a positive finite
        number), phase 0, ONE SHOT not finished, trigger mode forgotten. */
    void prepare (double newSampleRate) noexcept;

    /** Audio thread, once per block: renders numSamples values in 0..1. restartSample restarts a
        RETRIG / ONE SHOT envelope at that sample (-1: none); blockRetrigger restarts a FREE one at
        the block start. */
    void process (float* output, int numSamples, const EnvelopeBlockSettings& settings,
                  const TransportState& transport, int restartSample, bool blockRetrigger) noexcept;

    /** The envelope's phase at the end of the last block, for the editor's playhead. */
    [[nodiscard]] float getPlayhead() const noexcept { return playhead.load (std::memory_order_relaxed); }
    /** Counts setPoints() calls; the editor reloads its copy of the points when it changes. */
    [[nodiscard]] int getPointsVersion() const noexcept { return pointsVersion.load (std::memory_order_acquire); }

    /** The curve as the audio thread plays it (for tests and displays on the audio thread's side). */
    [[nodiscard]] float audioCurveAt (int index) const noexcept { return audioCurve[(size_t) juce::jlimit (0, curveSize - 1, index)]; }

    /** Renders the curve of an already cleaned point list (pure; message thread). */
    static void renderCurve (const std::vector<EnvelopePoint>& cleaned, std::array<float, curveSize>& destination) noexcept;

    // Shared with the editor and the state code ----------------------------------------------
    juce::CriticalSection lock;            // guards points
    std::vector<EnvelopePoint> points;     // written only by setPoints, under lock; read under lock
    std::atomic<int> pointsVersion { 0 };  // +1 after every setPoints
    std::atomic<int> curveLock { 0 };      // 0 free, 1 held: guards curve
    std::atomic<int> curveVersion { 0 };   // +1 per published curve
    std::atomic<float> playhead { 0.0f };  // written by the audio thread once per block, relaxed

private:
    void takeNewCurve() noexcept;
    void publishCurve (const std::array<float, curveSize>& rendered) noexcept;
    [[nodiscard]] static std::vector<EnvelopePoint> cleanPoints (std::vector<EnvelopePoint> list);

    std::array<float, curveSize> curve {};       // written under curveLock by the message thread
    std::array<float, curveSize> audioCurve {};  // audio thread's copy
    int audioVersion = -1;                       // curveVersion of audioCurve; -1: copy on first block

    // Audio thread (and prepare) only.
    double sampleRate = 44100.0;
    double phase = 0.0;
    bool done = false;    // ONE SHOT finished, or armed and waiting for a restart
    int lastTrig = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvelopeShape)
};
