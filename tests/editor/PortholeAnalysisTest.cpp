#include "editor/pages/PortholeAnalysis.h"
#include "editor/pages/PortholeShaders.h"
#include "freeze/LayerDisplayRing.h"

#include <gtest/gtest.h>
#include <vector>

// The porthole's spectrum analysis as plain code over a display ring filled with known signals.

namespace
{
using fxcloud::PortholeAnalysis;
using Outcome = PortholeAnalysis::Outcome;
constexpr float frame = 1.0f / 60.0f;

void writeSine (LayerDisplayRing& ring, double frequency, float amplitude, int count)
{
    static double phase = 0.0;
    std::vector<float> block ((size_t) count);
    const double step = juce::MathConstants<double>::twoPi * frequency / ring.getSampleRate();
    for (auto& x : block)
    {
        x = amplitude * (float) std::sin (phase);
        phase += step;
    }
    ring.write (block.data(), count);
}

void writeSilence (LayerDisplayRing& ring, int count)
{
    std::vector<float> block ((size_t) count, 0.0f);
    ring.write (block.data(), count);
}

int loudestBand (const std::array<float, PortholeAnalysis::numBands>& row)
{
    return (int) (std::max_element (row.begin(), row.end()) - row.begin());
}

float rowSum (const PortholeAnalysis& a, int row)
{
    float sum = 0.0f;
    for (float v : a.getRow (row))
        sum += v;
    return sum;
}

int strongPartials (const PortholeAnalysis& a)
{
    int n = 0;
    for (const auto& p : a.getPartials())
        n += p.strength > 0.0f ? 1 : 0;
    return n;
}
} // namespace

TEST (PortholeAnalysis, AFrozenSineGivesOneRingWhereTheShaderDrawsIt)
{
    LayerDisplayRing ring;
    ring.prepare (48000.0);
    writeSine (ring, 1000.0, 0.5f, 6000);

    PortholeAnalysis analysis;
    analysis.prepare (48000.0);
    EXPECT_EQ (analysis.getFftSize(), 4096);
    ASSERT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);

    // One partial: its neighbours within two bins and the window's side lobes are not partials.
    ASSERT_EQ (analysis.getPartials().size(), 40u);
    EXPECT_EQ (strongPartials (analysis), 1);
    const auto& partial = analysis.getPartials().front();
    EXPECT_NEAR (partial.logPos, std::log (1000.0 / 40.0) / std::log (400.0), 0.002);
    EXPECT_NEAR (partial.strength, 1.0f, 0.01f);   // a -6 dBFS sine is far above -24 dB

    const int band = loudestBand (analysis.getRow (PortholeAnalysis::partialRow));
    EXPECT_EQ (band, 137);
    EXPECT_EQ (loudestBand (analysis.getRow (PortholeAnalysis::haloRow)), 137);
    const float radius = fxcloud::shaders::ringInner + (band / 255.0f) * (fxcloud::shaders::ringOuter - fxcloud::shaders::ringInner);
    EXPECT_NEAR (radius, 0.52f, 0.01f);
    EXPECT_NEAR (analysis.getRow (PortholeAnalysis::partialRow)[(size_t) band], 1.0f, 0.02f);
    EXPECT_LT (analysis.getRow (PortholeAnalysis::partialRow)[60], 0.01f);   // far below the ring: dark
    EXPECT_GT (analysis.getRow (PortholeAnalysis::envelopeRow)[(size_t) band], 0.5f);
    EXPECT_GT (analysis.getLevel(), 0.0f);
    EXPECT_LT (analysis.getLevel(), 1.0f);   // smoothed towards its target

    // No new samples: the rows stay as they are and the porthole is still drawn.
    const auto before = analysis.getRow (PortholeAnalysis::partialRow);
    const float levelBefore = analysis.getLevel();
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);
    EXPECT_EQ (analysis.getRow (PortholeAnalysis::partialRow), before);
    EXPECT_EQ (analysis.getLevel(), levelBefore);

    // Two tones an octave apart: two rings.
    std::vector<float> mix (4096);
    for (int i = 0; i < 4096; ++i)
        mix[(size_t) i] = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 250.0 * i / 48000.0)
                        + 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 4000.0 * i / 48000.0);
    ring.write (mix.data(), 4096);
    analysis.analyse (&ring, 1.0f, frame);
    EXPECT_EQ (strongPartials (analysis), 2);
}

TEST (PortholeAnalysis, SilenceAndQuietTonesShowNothing)
{
    LayerDisplayRing ring;
    ring.prepare (48000.0);
    PortholeAnalysis analysis;

    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::hidden);   // nothing written yet
    writeSilence (ring, 8192);
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::hidden);
    EXPECT_FALSE (analysis.isAnalysed());
    EXPECT_EQ (rowSum (analysis, PortholeAnalysis::envelopeRow), 0.0f);

    // A tone whose peak stays below -84 dB does not open the porthole; one above does.
    writeSine (ring, 1000.0, 2.0e-5f, 4096);   // about -100 dB in its bin
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::hidden);
    writeSine (ring, 1000.0, 0.01f, 4096);
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);

    // A layer that holds nothing is not analysed at all, whatever its ring holds.
    PortholeAnalysis other;
    EXPECT_EQ (other.analyse (&ring, 0.0f, frame), Outcome::hidden);
    EXPECT_EQ (other.analyse (nullptr, 1.0f, frame), Outcome::hidden);
}

TEST (PortholeAnalysis, APresenceResetForgetsTheOldSamplesAndARingResetIsFollowed)
{
    LayerDisplayRing ring;
    ring.prepare (48000.0);
    writeSine (ring, 1000.0, 0.5f, 480000);   // ten seconds of a frozen layer
    PortholeAnalysis analysis;
    ASSERT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);

    // The layer stops: rows, level and partials go at once.
    EXPECT_EQ (analysis.analyse (&ring, 0.0f, frame), Outcome::hidden);
    EXPECT_FALSE (analysis.isAnalysed());
    EXPECT_EQ (rowSum (analysis, PortholeAnalysis::partialRow), 0.0f);
    EXPECT_EQ (analysis.getLevel(), 0.0f);
    EXPECT_TRUE (analysis.getPartials().empty());

    // Present again while the ring still holds the old tone: it is never shown again.
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::hidden);
    // New samples count, padded with silence where they are fewer than the transform.
    writeSine (ring, 1000.0, 0.5f, 1024);
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);

    // The layer stops once more, then the ring is prepared again (count back to 0) at 96 kHz:
    // the first new samples show at once instead of after ten seconds of waiting.
    analysis.analyse (&ring, 0.0f, frame);
    ring.prepare (96000.0);
    writeSine (ring, 1000.0, 0.5f, 9000);
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);
    EXPECT_EQ (analysis.getFftSize(), 8192);
    EXPECT_EQ (loudestBand (analysis.getRow (PortholeAnalysis::partialRow)), 137);

    // A ring cleared under a porthole that keeps sounding is followed too.
    ring.prepare (96000.0);
    writeSilence (ring, 10);
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::hidden);
    writeSine (ring, 1000.0, 0.5f, 9000);
    EXPECT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);
}

TEST (PortholeAnalysis, OnlyTheFortyStrongestPartialsReachTheRows)
{
    LayerDisplayRing ring;
    ring.prepare (48000.0);
    // Sixty tones 250 Hz apart (21 bins), getting quieter upwards.
    std::vector<float> block (8192, 0.0f);
    for (int t = 0; t < 60; ++t)
    {
        const double f = 200.0 + 250.0 * t;
        const double amplitude = 0.02 * std::pow (0.93, t);
        for (int i = 0; i < 8192; ++i)
            block[(size_t) i] += (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * f * i / 48000.0 + t));
    }
    ring.write (block.data(), 8192);
    PortholeAnalysis analysis;
    ASSERT_EQ (analysis.analyse (&ring, 1.0f, frame), Outcome::drawn);
    EXPECT_EQ (analysis.getPartials().size(), 40u);
    EXPECT_EQ (strongPartials (analysis), 40);
    const auto& kept = analysis.getPartials();
    EXPECT_TRUE (std::is_sorted (kept.begin(), kept.end(), [] (auto& a, auto& b) { return a.strength > b.strength; }));
    for (float v : analysis.getRow (PortholeAnalysis::partialRow))
        EXPECT_LE (v, 1.0f);
}
