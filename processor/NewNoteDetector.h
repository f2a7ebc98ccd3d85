#pragma once

#include "modulation/InputPitchFollower.h"

/** Finds new notes sung or played into the input, for ORBIT's NEW NOTE mode, from the pitch
    analyses that the input-pitch follower made in the block.

    A new note needs four consecutive pitched analyses within 0.35 semitone of each other (octave
    errors folded away), a pitch class at least 0.6 semitone away from the last new note's, and the
    minimum gap since the last new note. More than three unpitched analyses in a row start the
    pitch over. Audio thread only; no allocation. */
class NewNoteDetector
{
public:
    static constexpr int maxEvents = 64;

    NewNoteDetector() noexcept { reset(); }

    /** Forgets the pitch and the last note. The remembered ORBIT switch stays. */
    void reset() noexcept;

    /** Every block that is not in NEW NOTE mode: reset, and remember the ORBIT switch. */
    void resetOutsideNewNote (bool orbitOn) noexcept
    {
        reset();
        orbitWasOn = orbitOn;
    }

    /** One block in NEW NOTE mode: reads up to 64 pitch events in order, writes the block
        positions of the new notes found into `positions` (room for 64) and returns how many.
        Switching ORBIT on forgets the last note, so the first stable note after it counts. */
    int process (const PitchEvent* events, int numEvents, bool orbitOn, double minimumGapSamples,
                 int numSamples, int* positions) noexcept;

    [[nodiscard]] float getLastNote() const noexcept { return lastNote; }
    [[nodiscard]] int getStableCount() const noexcept { return stableCount; }

private:
    int stableCount = 0;
    int unpitchedCount = 0;
    float runningMean = 0.0f;                // MIDI note number
    float lastNote = -1.0f;                  // the mean at the last new note; -1 none
    double samplesSinceLastNote = 1.0e12;
    bool orbitWasOn = false;
};
