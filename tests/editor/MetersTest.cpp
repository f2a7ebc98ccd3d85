#include "editor/FXTheme.h"
#include "editor/GainReductionMeter.h"
#include "editor/VuMeter.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
    /** Whether a segment's pixel is lit: lit segments are opaque and bright, unlit ones barely show. */
    bool lit (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getBrightness() > 0.5f;
    }
}

TEST (VuMeter, MapsPeaksOntoTheMeterScale)
{
    struct Row { float peak, position, tolerance; const char* what; };
    const Row rows[] {
        { 0.0f, 0.0f, 1.0e-6f, "silence" },
        { 0.1f, 0.31f, 0.01f, "-20 dBFS" },
        { 0.5f, 0.8425f, 0.001f, "-6 dBFS" },
        { (std::exp (0.5f) - 0.25f) / 1.95f, 1.0f, 1.0e-5f, "the top, about -2.9 dBFS" },
        { 1.0f, 1.0f, 0.0f, "full scale is clamped" },
        { -1.0f, 0.0f, 0.0f, "a negative peak is silence" },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (fxmeters::VuMeter::mapPeak (row.peak), row.position, row.tolerance) << row.what;
}

TEST (VuMeter, BallisticsRiseAtOnceFallSlowlyAndHoldThePeak)
{
    fxmeters::VuMeter meter;
    meter.applyPeaks (0.5f, 0.0f, 10.0);                  // first update: no time has passed
    EXPECT_NEAR (meter.channels[0].level, 0.8425f, 0.001f);
    EXPECT_FLOAT_EQ (meter.channels[1].level, 0.0f);
    EXPECT_FLOAT_EQ (meter.channels[0].peak, meter.channels[0].level);

    meter.applyPeaks (0.0f, 0.0f, 10.1);                  // falls 1.5 per second
    EXPECT_NEAR (meter.channels[0].level, 0.8425f - 0.15f, 0.001f);
    EXPECT_NEAR (meter.channels[0].peak, 0.8425f, 0.001f); // the peak is held ...

    meter.applyPeaks (0.0f, 0.0f, 9.0);                   // time ran backwards: no step
    EXPECT_NEAR (meter.channels[0].level, 0.8425f - 0.15f, 0.001f);
    meter.applyPeaks (0.0f, 0.0f, 10.0);                  // a long gap counts as 0.25 s
    EXPECT_NEAR (meter.channels[0].level, 0.8425f - 0.15f - 0.375f, 0.001f);

    meter.applyPeaks (0.0f, 0.0f, 10.25);                 // ... 1.2 s in all ...
    meter.applyPeaks (0.0f, 0.0f, 10.5);
    meter.applyPeaks (0.0f, 0.0f, 10.75);
    EXPECT_NEAR (meter.channels[0].peak, 0.8425f, 0.001f);
    meter.applyPeaks (0.0f, 0.0f, 11.0);                  // ... then falls 0.6 per second
    EXPECT_NEAR (meter.channels[0].peak, 0.8425f - 0.15f, 0.001f);
    EXPECT_FLOAT_EQ (meter.channels[0].level, 0.0f);
}

TEST (VuMeter, AClippedPeakLightsTheClipLampsForEightyTicks)
{
    fxmeters::VuMeter meter;
    meter.applyPeaks (0.5f, 0.998f, 1.0);
    EXPECT_EQ (meter.clipTicks, 0);
    meter.applyPeaks (0.0f, 0.999f, 1.033);
    int litTicks = 1;
    while (meter.clipTicks >= 1)
    {
        meter.applyPeaks (0.0f, 0.0f, 1.033 + 0.033 * litTicks);
        ++litTicks;
    }
    EXPECT_EQ (litTicks, 80);
}

TEST (VuMeter, PaintsLevelPeakAndClipSegments)
{
    // 69 px high: 22 segments, the top two for the clip indicator, 20 for the level.
    fxmeters::VuMeter meter;
    meter.setBounds (0, 0, 12, 69);
    meter.channels[0].level = 0.5f;
    meter.channels[0].peak = 0.8f;
    meter.channels[1].level = 1.0f;
    const auto image = fxtest::paintToImage (meter);
    fxtest::saveSnapshot (image, "VuMeter");

    const auto segmentY = [] (int i) { return 65 - 3 * i; };
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (lit (image, 3, segmentY (i)), i < 10 || i == 15);     // left: 10 lowest and the 16th
        EXPECT_TRUE (lit (image, 9, segmentY (i)));                      // right: all of them
    }
    EXPECT_FALSE (lit (image, 3, segmentY (20)));                        // clip lamps off
    EXPECT_FALSE (lit (image, 9, segmentY (21)));
    EXPECT_FALSE (lit (image, 3, segmentY (0) + 2));                     // the gap between segments

    // The lowest segments are aqua, the highest level segments coral.
    const auto low = image.getPixelAt (9, segmentY (0)), high = image.getPixelAt (9, segmentY (19));
    EXPECT_GT (low.getGreen(), low.getRed());
    EXPECT_GT (high.getRed(), high.getGreen());

    meter.clipTicks = 1;
    const auto clipped = fxtest::paintToImage (meter);
    const auto clip = clipped.getPixelAt (3, segmentY (21));
    EXPECT_GT (clip.getRed(), 0xe0);
    EXPECT_LT (clip.getGreen(), 0x80);
}

TEST (VuMeter, UnderSevenPixelsItIsOnlyAClipLamp)
{
    fxmeters::VuMeter meter;
    meter.setBounds (0, 0, 12, 6);
    meter.channels[0].level = meter.channels[1].level = 1.0f;
    EXPECT_FALSE (lit (fxtest::paintToImage (meter), 3, 2));
    meter.clipTicks = 5;
    EXPECT_TRUE (fxtest::paintToImage (meter).getPixelAt (3, 2).getRed() > 0xe0);
}

TEST (GainReductionMeter, BallisticsAttackAtOnceAndHoldBeforeFollowing)
{
    fxmeters::GainReductionMeter meter;
    meter.applyReduction (6.0f);
    EXPECT_FLOAT_EQ (meter.value, 6.0f);
    EXPECT_FLOAT_EQ (meter.hold, 6.0f);
    meter.applyReduction (2.0f);
    EXPECT_FLOAT_EQ (meter.value, 5.0f);                   // a quarter of the way down per tick
    for (int tick = 1; tick < 29; ++tick)
        meter.applyReduction (2.0f);
    EXPECT_FLOAT_EQ (meter.hold, 6.0f);                    // held for 30 ticks ...
    meter.applyReduction (2.0f);
    EXPECT_FLOAT_EQ (meter.hold, 6.0f - 0.12f * 4.0f);     // ... then 12 % of the way a tick
    EXPECT_EQ (fxmeters::GainReductionMeter::holdText (6.0f), "-6.0 dB");
    EXPECT_EQ (fxmeters::GainReductionMeter::holdText (0.0f), "0.0 dB");
    EXPECT_FALSE (fxmeters::GainReductionMeter::holdText (0.05f).startsWith ("-"));
    EXPECT_EQ (fxmeters::GainReductionMeter::holdText (0.06f), "-0.1 dB");
}

TEST (GainReductionMeter, SixDecibelsLightHalfTheBarAndPrintTheHold)
{
    // 99 px: a 16 px text row and a bar of 24 segments.
    fxmeters::GainReductionMeter meter;
    meter.setBounds (0, 0, 44, 99);
    meter.value = 6.0f;
    meter.hold = 9.0f;
    const auto image = fxtest::paintToImage (meter);
    fxtest::saveSnapshot (image, "GainReductionMeter");
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (lit (image, 22, 6 + 3 * i), i < 12 || i == 17) << i;   // hold 9 dB marks the 18th

    bool text = false;
    for (int x = 0; x < 30; ++x)
        for (int y = 83; y < 99; ++y)
            text = text || image.getPixelAt (x, y).getAlpha() > 200;
    EXPECT_TRUE (text);
}
