#pragma once

/** Finds onsets in the input for ORBIT's ONSET mode. */
class OnsetDetector
{
public:
    /** A rate at or below 0 is taken as 44100. */
    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0; reset(); }
    void reset() noexcept { pendingOnsets = 0; }

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 44100.0;
    int pendingOnsets = 0;
};
