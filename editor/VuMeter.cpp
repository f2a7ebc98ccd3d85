/*
 * Turns pairs of linear peaks into falling bars, held peak marks and a clip countdown, then draws
 * them as two segment columns. applyPeaks is the sole writer of the channel state and paint only
 * reads it, so the bars move no faster than the ticks arrive. Neither method calls repaint; the
 * caller does that after feeding the peaks.
 */
#include "editor/VuMeter.h"

#include "editor/FXTheme.h"

#include <cmath>

namespace fxmeters
{
    namespace
    {
        constexpr float fallPerSecond = 1.5f;
        constexpr float peakFallPerSecond = 0.6f;
        constexpr double peakHoldSeconds = 1.2;
        // Caps the time one update may account for: after a 2 s stall a bar drops by 0.25 * 1.5 =
        // 0.375 at most instead of collapsing.
        constexpr double longestStepSeconds = 0.25;
        const juce::Colour clipRed { 0xffff3b30 };

        /** One lit or unlit segment, with its glow and highlight line when lit. */
        void drawSegment (juce::Graphics& g, float x, float y, float width, juce::Colour colour, bool lit,
                          float glowMargin, float glowAlpha)
        {
            if (! lit)
            {
                g.setColour (colour.withAlpha ((juce::uint8) 0x17));
                g.fillRect (x, y, width, 2.0f);
                return;
            }
            g.setColour (colour.withAlpha (glowAlpha));
            g.fillRect (x - glowMargin, y - glowMargin, width + 2.0f * glowMargin, 2.0f + 2.0f * glowMargin);
            g.setColour (colour);
            g.fillRect (x, y, width, 2.0f);
            g.setColour (colour.brighter (0.7f).withAlpha ((juce::uint8) 0xd9));
            g.fillRect (x + 1.0f, y + 0.5f, width - 2.0f, 1.0f);
        }
    }

    VuMeter::VuMeter()
    {
        setInterceptsMouseClicks (false, false);
    }

    float VuMeter::mapPeak (float peak) noexcept
    {
        // The raw curve gives about 0.245 for silence, so it is shifted and rescaled to start at
        // 0. A peak of 0.5 gives (ln 1.225 + 2) / 2.5 = 0.881, which becomes (0.881 - 0.245) /
        // 0.755 = 0.84. A peak of 1.0 would exceed 1 and is clamped.
        const float zero = (std::log (0.25f) + 2.0f) / 2.5f;
        const float x = ((std::log (1.95f * juce::jmax (peak, 0.0f) + 0.25f) + 2.0f) / 2.5f - zero) / (1.0f - zero);
        return juce::jlimit (0.0f, 1.0f, x);
    }

    void VuMeter::applyPeaks (float leftPeak, float rightPeak, double nowSeconds) noexcept
    {
        const double elapsed = nowSeconds - lastUpdate;
        // The first update and a clock that steps backwards count as zero time: levels can still
        // rise, but nothing falls.
        const float t = (lastUpdate <= 0.0 || elapsed < 0.0) ? 0.0f : (float) juce::jmin (elapsed, longestStepSeconds);
        lastUpdate = nowSeconds;

        const float peaks[2] { leftPeak, rightPeak };
        bool clipped = false;
        for (int c = 0; c < 2; ++c)
        {
            auto& channel = channels[c];
            channel.level = juce::jmax (channel.level - fallPerSecond * t, mapPeak (peaks[c]));
            // The mark rides on the bar while the bar is level with it or above. Once the bar
            // drops below, the age grows, and after 1.2 s the mark sinks too, stopping at the bar.
            if (channel.peak <= channel.level)
            {
                channel.peak = channel.level;
                channel.peakAge = 0.0;
            }
            else
            {
                channel.peakAge += t;
                if (channel.peakAge > peakHoldSeconds)
                    channel.peak = juce::jmax (channel.peak - peakFallPerSecond * t, channel.level);
            }
            clipped = clipped || peaks[c] >= clipThreshold;
        }
        if (clipped)
            clipTicks = clipHoldTicks;
        // The countdown also runs in the tick that sets it, so a clipping tick leaves 79 and
        // further clipping starts it again.
        if (clipTicks > 0)
            --clipTicks;
    }

    void VuMeter::paint (juce::Graphics& g)
    {
        const float w = (float) getWidth();
        const int h = getHeight();

        juce::Path shape;
        shape.addRoundedRectangle (0.0f, 0.0f, w, (float) h, 3.0f);
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (shape);
        g.setColour (fx::theme::background.darker (0.6f));
        g.fillPath (shape);

        // Segments 2 px high on a 3 px pitch from the bottom; the top two are the clip indicator.
        const int usable = juce::jmax (h - 4, 0);
        // At a height of 100, usable is 96, which gives 32 segments: 30 for the level and 2 for
        // clipping.
        const int segments = juce::jmax ((usable + 1) / 3, 1);
        const int levelSegments = segments - 2;
        const float column = (juce::jmax (w - 2.0f, 0.0f) - 1.0f) / 2.0f;
        const int scale = levelSegments >= 2 ? levelSegments : 1;
        const int topLevel = levelSegments >= 2 ? levelSegments - 1 : 0;

        for (int c = 0; c < 2; ++c)
        {
            const float x = c == 0 ? 1.0f : column + 2.0f;
            const int lit = juce::roundToInt ((float) scale * channels[c].level);
            // The mark is an index, so a peak of 0.5 on 30 segments lights number 14, the topmost
            // of 15 lit ones, and a peak of 0 gives -1, which lights none.
            const int peakSegment = juce::jmin (juce::roundToInt ((float) scale * channels[c].peak) - 1, topLevel);

            for (int i = 0; i < segments; ++i)
            {
                const float y = (float) (usable + 3 - 3 * (i + 1));
                if (i < levelSegments)
                {
                    // The colour depends on the position, not the level: aqua up to 0.62 of the
                    // column, coral from 0.74. The test for fewer than 4 segments avoids dividing
                    // by zero at 3.
                    const float f = segments < 4 ? 0.0f : (float) i / (float) (segments - 3);
                    const auto colour = fx::theme::aqua.interpolatedWith (fx::theme::coral,
                                                                          juce::jlimit (0.0f, 1.0f, (f - 0.62f) / 0.12f));
                    drawSegment (g, x, y, column, colour, i < lit || i == peakSegment, 0.5f, 0.22f);
                }
                else
                {
                    drawSegment (g, x, y, column, clipRed, clipTicks >= 1, 1.0f, 0.45f);
                }
            }
        }
    }
}
