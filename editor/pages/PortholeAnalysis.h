#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

class LayerDisplayRing;

namespace fxcloud
{
/** The spectrum analysis behind one FREEZE porthole. Once per rendered frame it reads the newest
    samples of the layer's display ring, finds the strong partials, and keeps three rows of 256
    bands between 0 and 1 (partials, halo, envelope) and a level between 0 and 1, all smoothed
    over time. Band b stands for u = b / 255 and the frequency 40 x 400^u Hz (40 Hz - 16 kHz), the
    axis the porthole shader maps from the glass's centre to its rim.

    Threads: every call runs on the one thread that renders (the OpenGL thread in the editor).
    The ring is written by the audio thread and read here without a lock; a block overwritten
    while it is copied is accepted as it is. Memory is allocated only when the transform is made
    for a new sample rate (prepare, or the first frame at a rate). */
class PortholeAnalysis
{
public:
    static constexpr int numBands = 256;
    static constexpr int numRows = 3;
    enum Row { partialRow = 0, haloRow = 1, envelopeRow = 2 };

    struct Partial
    {
        float logPos = 0.0f;     // 0 at 40 Hz, 1 at 16 kHz
        float strength = 0.0f;   // 0..1
    };

    /** What a frame did with the porthole. */
    enum class Outcome
    {
        hidden,     // nothing to show: no presence, or no analysis has reached the first gate yet
        drawn       // analysed (now or before): the rows hold a picture
    };

    PortholeAnalysis();
    ~PortholeAnalysis();

    /** The transform order for a rate: 12 up to 50 kHz, 13 up to 100 kHz, 14 above. */
    [[nodiscard]] static int fftOrderFor (double sampleRate) noexcept;

    /** Makes the transform and the lists for a rate ahead of the first frame (a plan is costly to
        make); does nothing when they already fit it. Resets the picture when it makes them. */
    void prepare (double sampleRate);

    /** One frame. presence is the layer's presence (0 = holds nothing), dt the frame step in
        seconds. A presence of 0 resets the porthole and hides it; the samples written before that
        moment are never shown again. A ring whose count went back (cleared or prepared again)
        is read afresh from its start. */
    Outcome analyse (const LayerDisplayRing* ring, float presence, float dt);

    /** Back to the state before any analysis: rows and level at 0, no partials. */
    void reset() noexcept;

    [[nodiscard]] const std::array<float, numBands>& getRow (int row) const noexcept { return current[(size_t) juce::jlimit (0, numRows - 1, row)]; }
    [[nodiscard]] float getLevel() const noexcept { return level; }
    [[nodiscard]] bool isAnalysed() const noexcept { return analysed; }
    [[nodiscard]] const std::vector<Partial>& getPartials() const noexcept { return partials; }
    [[nodiscard]] int getFftSize() const noexcept { return fftSize; }
    [[nodiscard]] float getPeakDb() const noexcept { return peak; }

private:
    void rebuild (int order, double sampleRate);
    void findPartials();
    void buildRows();
    void smoothRows (float dt);

    std::unique_ptr<juce::dsp::FFT> fft;
    int fftOrder = 0;
    int fftSize = 0;
    double fftSampleRate = 0.0;
    float binWidth = 1.0f;
    int highestBin = 0;

    std::vector<float> input, fftData, binDb, window;
    std::array<std::array<float, numBands>, numRows> current {}, target {};
    std::array<float, numBands> scratch {};
    std::array<float, numBands> bandLow {}, bandHigh {};   // band edges as fractional bins
    std::vector<Partial> partials;

    int64_t lastWritten = -1;
    int64_t startPosition = 0;
    float peakHold = -200.0f;
    float level = 0.0f;
    float peak = -200.0f;
    float rmsDb = -200.0f;
    bool analysed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortholeAnalysis)
};
} // namespace fxcloud
