/*
 * Smooths gain reduction readings into a bar level and a slower held maximum, and draws both.
 * applyReduction advances the two by one step per call, so the fall speeds depend on how often it
 * is called. paint only reads them, and repainting is left to the caller.
 */
#include "editor/GainReductionMeter.h"

#include "editor/FXTheme.h"

namespace fxmeters
{
    namespace
    {
        constexpr float releaseShare = 0.25f;
        constexpr float holdFollowShare = 0.12f;
    }

    GainReductionMeter::GainReductionMeter()
    {
        setInterceptsMouseClicks (false, false);
    }

    void GainReductionMeter::applyReduction (float reductionDb) noexcept
    {
        // A rise is taken over at once; a fall covers a quarter of the gap. From 8 with a reading
        // of 4 the bar goes to 7.
        value = reductionDb > value ? reductionDb : value + releaseShare * (reductionDb - value);
        if (reductionDb >= hold)
        {
            holdTicks = holdTicksAfterRise;
            hold = reductionDb;
        }
        else
        {
            --holdTicks;
            // An equal or higher reading restarts the wait. Once it has run out, a hold of 6 with
            // a reading of 0 drops to 5.28.
            if (holdTicks < 1)
                hold += holdFollowShare * (reductionDb - hold);
        }
    }

    juce::String GainReductionMeter::holdText (float holdDb)
    {
        return (holdDb > 0.05f ? "-" : "") + juce::String (holdDb, 1) + " dB";
    }

    void GainReductionMeter::paint (juce::Graphics& g)
    {
        const float w = (float) getWidth();
        const int h = getHeight();
        const int textHeight = juce::jmin (h, 16);
        const int barArea = h - textHeight;

        {
            juce::Path bar;
            bar.addRoundedRectangle (w / 2.0f - 6.0f, 4.0f, 12.0f, (float) juce::jmax (barArea - 8, 0), 3.0f);
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (bar);
            g.setColour (fx::theme::background.darker (0.6f));
            g.fillPath (bar);

            // Segments run downwards: more reduction, a longer bar.
            const int count = (juce::jmax (barArea - 8 - 4, 0) + 1) / 3;
            // Each segment takes 3 units, 2 lit and 1 gap. A height of 100 leaves 84 for the bar
            // and gives 24 segments, so 6 dB lights 12.
            const int segments = count < 2 ? 1 : count;
            const auto scaled = [segments] (float db)
            { return juce::roundToInt (juce::jlimit (0.0f, 1.0f, db / fullScaleDb) * (float) segments); };
            const int lit = scaled (value);
            const int held = scaled (hold);

            const float x = w / 2.0f - 5.0f;
            for (int i = 0; i < segments; ++i)
            {
                const float y = 6.0f + 3.0f * (float) i;
                // A single segment would divide by zero, so it takes the first colour.
                const float mix = segments == 1 ? 0.0f : (float) i / (float) (segments - 1);
                const auto colour = fx::theme::aqua.interpolatedWith (fx::theme::coral, mix);
                // held is a count, so its segment has index held - 1; a count of 0 marks none.
                if (i < lit || i + 1 == held)
                {
                    g.setColour (colour.withAlpha ((juce::uint8) 0x38));
                    g.fillRect (x - 0.5f, y - 0.5f, 11.0f, 3.0f);
                    g.setColour (colour);
                    g.fillRect (x, y, 10.0f, 2.0f);
                    g.setColour (colour.brighter (0.7f).withAlpha ((juce::uint8) 0xd9));
                    g.fillRect (x + 1.0f, y + 0.5f, 8.0f, 1.0f);
                }
                else
                {
                    g.setColour (colour.withAlpha ((juce::uint8) 0x17));
                    g.fillRect (x, y, 10.0f, 2.0f);
                }
            }
        }

        g.setColour (fx::theme::text);
        g.setFont (fx::uiFont (11.0f, 1.0f));
        g.drawText (holdText (hold), juce::Rectangle<int> (0, barArea, juce::roundToInt (w), textHeight),
                    juce::Justification::centredTop, false);
    }
}
