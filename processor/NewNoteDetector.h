#pragma once

/** Finds new notes sung or played into the input for ORBIT's NEW NOTE mode. */
class NewNoteDetector
{
public:
    void reset() noexcept
    {
        stableCount = 0;
        unstableCount = 0;
        runningMean = 0.0f;
        lastNote = -1;
        samplesSinceLastNote = 1.0e12;
        gate = false;
    }

private:
    int stableCount = 0;
    int unstableCount = 0;
    float runningMean = 0.0f;
    int lastNote = -1;
    double samplesSinceLastNote = 1.0e12;
    bool gate = false;
};
