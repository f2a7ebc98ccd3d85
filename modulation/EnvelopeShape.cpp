#include "modulation/EnvelopeShape.h"

#include "modulation/Lfo.h"
#include "common/DspGuards.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>

namespace
{
// Cycles per 4-beat bar of "16BAR" .. "1/16"; no dotted values for the envelopes.
constexpr float envelopeDivisions[EnvelopeShape::numDivisions] {
    0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 3.0f, 2.0f, 6.0f, 4.0f, 12.0f, 8.0f, 24.0f, 16.0f
};

constexpr int segmentSteps = 96;          // polyline points per Bezier segment
constexpr int immediateLockTries = 20;    // after the first try, before yielding
constexpr float minimumRateHz = 0.0001f;

using DspGuards::finiteOr;
} // namespace

double EnvelopeShape::divisionCyclesPerBar (int division) noexcept
{
    return (double) envelopeDivisions[juce::jlimit (0, numDivisions - 1, division)];
}

std::vector<EnvelopePoint> EnvelopeShape::defaultPoints()
{
    return { { 0.0f, 0.0f, 0.05f, 0.85f }, { 0.25f, 1.0f, 0.4f, 0.05f }, { 1.0f, 0.0f, 1.0f, 0.0f } };
}

std::vector<EnvelopePoint> EnvelopeShape::pointsWithMidHandles (const std::vector<std::pair<float, float>>& xy)
{
    std::vector<EnvelopePoint> result;
    result.reserve (xy.size());

    for (size_t i = 0; i < xy.size(); ++i)
    {
        const auto [x, y] = xy[i];
        if (i + 1 < xy.size())
            result.push_back ({ x, y, 0.5f * (x + xy[i + 1].first), 0.5f * (y + xy[i + 1].second) });
        else
            result.push_back ({ x, y, x, y });
    }
    return result;
}

EnvelopeShape::EnvelopeShape()
{
    setPoints (defaultPoints());
    // Nobody else can see the object yet: give the audio side the curve at once, so that a first
    // block that finds the lock busy plays the default shape rather than a flat zero.
    audioCurve = curve;
    audioVersion = curveVersion.load();
}

std::vector<EnvelopePoint> EnvelopeShape::cleanPoints (std::vector<EnvelopePoint> list)
{
    if (list.size() < 2)
        list = defaultPoints();
    if (list.size() > (size_t) maxPoints)
        list.resize ((size_t) maxPoints);

    for (auto& p : list)
    {
        // A stored NaN would pass straight through a clamp and break the sort below.
        p.x = juce::jlimit (0.0f, 1.0f, finiteOr (p.x, 0.0f));
        p.y = juce::jlimit (0.0f, 1.0f, finiteOr (p.y, 0.0f));
        p.cx = finiteOr (p.cx, 0.0f);
        p.cy = juce::jlimit (0.0f, 1.0f, finiteOr (p.cy, 0.0f));
    }

    std::stable_sort (list.begin(), list.end(),
                      [] (const EnvelopePoint& a, const EnvelopePoint& b) { return a.x < b.x; });

    list.front().x = 0.0f;
    list.back().x = 1.0f;

    for (size_t i = 0; i + 1 < list.size(); ++i)
    {
        auto& p = list[i];
        p.cx = p.cx < p.x ? p.x : juce::jmin (p.cx, list[i + 1].x);
    }
    list.back().cx = list.back().x;
    list.back().cy = list.back().y;
    return list;
}

void EnvelopeShape::renderCurve (const std::vector<EnvelopePoint>& cleaned, std::array<float, curveSize>& destination) noexcept
{
    destination.fill (0.0f);
    if (cleaned.empty())
        return;

    constexpr float lastIndex = (float) (curveSize - 1);
    int j = 0;

    for (size_t i = 0; i + 1 < cleaned.size(); ++i)
    {
        const auto& a = cleaned[i];
        const auto& b = cleaned[i + 1];
        if (! (b.x > a.x))
            continue;  // zero width: the curve jumps between neighbouring entries

        auto px = a.x, py = a.y;
        for (int l = 1; l <= segmentSteps; ++l)
        {
            const auto h = (float) l / (float) segmentSteps;
            const auto m = 1.0f - h;
            const auto bx = 2.0f * m * h * a.cx + m * m * a.x + h * h * b.x;
            const auto by = 2.0f * m * h * a.cy + m * m * a.y + h * h * b.y;

            while (j < curveSize && (float) j / lastIndex <= bx)
            {
                const auto r = bx <= px ? 1.0f : juce::jlimit (0.0f, 1.0f, ((float) j / lastIndex - px) / (bx - px));
                destination[(size_t) j] = py + (by - py) * r;
                ++j;
            }
            px = bx;
            py = by;
        }
    }

    for (; j < curveSize; ++j)
        destination[(size_t) j] = cleaned.back().y;
}

void EnvelopeShape::setPoints (std::vector<EnvelopePoint> newPoints)
{
    auto cleaned = cleanPoints (std::move (newPoints));

    std::array<float, curveSize> rendered;
    renderCurve (cleaned, rendered);

    {
        const juce::ScopedLock sl (lock);
        points = std::move (cleaned);
    }

    publishCurve (rendered);
    pointsVersion.fetch_add (1, std::memory_order_acq_rel);
}

void EnvelopeShape::publishCurve (const std::array<float, curveSize>& rendered) noexcept
{
    // The audio thread holds this lock only for one 1025-float copy, so a short spin usually does;
    // after that, yield rather than burn the core the audio thread may need.
    const auto tryTake = [this]
    {
        int expected = 0;
        return curveLock.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    };

    bool taken = tryTake();
    for (int attempt = 0; ! taken && attempt < immediateLockTries; ++attempt)
        taken = tryTake();
    while (! taken)
    {
        juce::Thread::yield();
        taken = tryTake();
    }

    curve = rendered;
    curveVersion.fetch_add (1, std::memory_order_relaxed);
    curveLock.exchange (0, std::memory_order_release);
}

std::vector<EnvelopePoint> EnvelopeShape::copyPoints() const
{
    const juce::ScopedLock sl (lock);
    return points;
}

void EnvelopeShape::prepare (double newSampleRate) noexcept
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate, DspGuards::highestPlausibleSampleRate);
    phase = 0.0;
    done = false;
    lastTrig = -1;
}

void EnvelopeShape::takeNewCurve() noexcept
{
    if (curveVersion.load (std::memory_order_relaxed) == audioVersion)
        return;

    // One try only: the audio thread never waits for the message thread.
    int expected = 0;
    if (! curveLock.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;

    audioCurve = curve;
    audioVersion = curveVersion.load (std::memory_order_relaxed);
    curveLock.exchange (0, std::memory_order_release);
}

void EnvelopeShape::process (float* output, int numSamples, const EnvelopeBlockSettings& settings,
                             const TransportState& transport, int restartSample, bool blockRetrigger) noexcept
{
    takeNewCurve();

    const auto trig = juce::jlimit (0, 2, settings.trigMode);
    if (trig != lastTrig)
    {
        // Switching into ONE SHOT arms it at the start, holding until the next restart.
        done = trig == oneShot;
        if (trig == oneShot)
            phase = 0.0;
        lastTrig = trig;
    }

    if (blockRetrigger && trig == freeRunning)
        phase = 0.0;

    const auto cyclesPerBar = divisionCyclesPerBar (settings.division);
    const auto bpm = DspGuards::sanitisedBpm (transport.bpm);
    const auto rate = settings.sync ? bpm * cyclesPerBar / 240.0
                                    : (double) juce::jmax (finiteOr (settings.rate, 1.0f), minimumRateHz);
    const auto increment = rate / sampleRate;

    if (trig == freeRunning && settings.sync && transport.playing)
    {
        // Re-lock to the host at the block start, but leave small drifts alone so that the
        // curve does not stutter by a sample or two at every block boundary.
        const auto ppq = std::isfinite (transport.ppqPosition) ? transport.ppqPosition : 0.0;
        const auto target = syncedPhase (ppq, cyclesPerBar);
        auto difference = target - phase;
        if (difference > 0.5)
            difference -= 1.0;
        else if (difference < -0.5)
            difference += 1.0;
        if (std::abs (difference) >= juce::jmax (0.000001, 8.0 * increment))
            phase = target;
    }

    if (output != nullptr)
    {
        // Two passes per chunk: the phase walk (a short chain of adds) and then the curve reads,
        // which depend only on the phases. The state is on locals while the loops run.
        constexpr int chunk = 256;
        const bool restartable = lastTrig != freeRunning;
        const bool isOneShot = lastTrig == oneShot;
        auto ph = phase;
        auto finished = done;

        for (int start = 0; start < numSamples; start += chunk)
        {
            const int m = juce::jmin (chunk, numSamples - start);
            double phases[chunk];

            for (int j = 0; j < m; ++j)
            {
                if (start + j == restartSample && restartable)
                {
                    ph = 0.0;
                    finished = false;
                }

                phases[j] = ph;

                if (! finished)
                {
                    ph += increment;
                    if (ph >= 1.0)
                    {
                        if (isOneShot)
                        {
                            ph = 1.0;
                            finished = true;
                        }
                        else
                        {
                            ph -= std::floor (ph);
                        }
                    }
                }
            }

            const float* curveValues = audioCurve.data();
            float* out = output + start;
            for (int j = 0; j < m; ++j)
            {
                const auto p = juce::jlimit (0.0, 1.0, phases[j]);
                const auto a = p * (double) (curveSize - 1);
                const auto k = juce::jmin ((int) a, curveSize - 2);
                out[j] = curveValues[k] + (curveValues[k + 1] - curveValues[k]) * (float) (a - k);
            }
        }

        phase = ph;
        done = finished;
    }

    playhead.store ((float) phase, std::memory_order_relaxed);
}
