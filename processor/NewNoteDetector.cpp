#include "processor/NewNoteDetector.h"

#include <algorithm>
#include <cmath>

void NewNoteDetector::reset() noexcept
{
    stableCount = 0;
    unpitchedCount = 0;
    runningMean = 0.0f;
    lastNote = -1.0f;
    samplesSinceLastNote = 1.0e12;
}

int NewNoteDetector::process (const PitchEvent* events, int numEvents, bool orbitOn, double minimumGapSamples,
                              int numSamples, int* positions) noexcept
{
    const double gap = std::isfinite (minimumGapSamples) ? minimumGapSamples : 0.0;
    const int count = events != nullptr ? std::clamp (numEvents, 0, maxEvents) : 0;

    if (orbitOn && ! orbitWasOn)
        lastNote = -1.0f;

    int found = 0;
    for (int e = 0; e < count; ++e)
    {
        const float v = events[e].pitch;
        const int q = events[e].sampleIndex;

        if (! (v >= 0.0f) || ! std::isfinite (v))
        {
            // A short dropout (a consonant, a breath) keeps the pitch; a longer one starts over.
            if (++unpitchedCount > 3)
                stableCount = 0;
            continue;
        }

        unpitchedCount = 0;
        if (stableCount == 0)
        {
            stableCount = 1;
            runningMean = v;
            continue;
        }

        // Pitch trackers jump by octaves; fold the difference into the nearest octave.
        const float delta = v - 12.0f * std::round ((v - runningMean) / 12.0f) - runningMean;
        if (std::abs (delta) > 0.35f)
        {
            stableCount = 1;
            runningMean = v;
            continue;
        }

        ++stableCount;
        runningMean += delta / (float) std::min (stableCount, 8);
        if (stableCount < 4)
            continue;

        if (lastNote >= 0.0f)
        {
            float distance = std::fmod (std::abs (runningMean - lastNote), 12.0f);
            if (distance > 6.0f)
                distance = 12.0f - distance;
            if (distance < 0.6f)
                continue;   // the same pitch class as the last note
        }

        if (samplesSinceLastNote + (double) q < gap)
            continue;

        // Counted from this event once the block's length is added below.
        samplesSinceLastNote = -(double) q;
        lastNote = runningMean;
        if (positions != nullptr && found < maxEvents)
            positions[found++] = q;
    }

    samplesSinceLastNote += (double) std::max (0, numSamples);
    orbitWasOn = orbitOn;
    return found;
}
