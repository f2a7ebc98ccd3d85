/*
 * Models how one test note climbs through a feedback loop that shifts its pitch on every round,
 * and draws the result as a ladder of dots and lines. refresh compares the current settings with
 * the stored copy and, on a difference, stores them, runs simulate and asks for a repaint.
 * simulate rebuilds the list of partials from those stored fields, and paint only reads them.
 * Partials name their parents by index, so entries must keep their positions until the next
 * rebuild.
 */
#include "editor/pages/ShimmerClimb.h"

#include "editor/FXTheme.h"
#include "editor/pages/FilterResponse.h"
#include "modulation/ModulationEngine.h"
#include "processor/ShimmerPitchTable.h"
#include "processor/VelmoraFXProcessor.h"

namespace fxpanels
{
namespace
{
    const juce::Colour gridColour { 0xcd3fc9a8 };
    // A 240th of an octave is 5 cents; partials of one pass closer than this count as one.
    constexpr float mergeOctaves = 1.0f / 240.0f;
    constexpr float dropBelowDb = -48.0f;
}

// A slot that is negative makes liveValue read the plain parameter instead. The closing refresh
// always simulates, since pitchIndex starts at -1 and a clamped choice index cannot equal it.
ShimmerClimb::ShimmerClimb (juce::AudioProcessorValueTreeState& s, ModulationEngine& e)
    : state (s), modulationEngine (e)
{
    setName ("CLIMB");
    pitchSlot = modulationEngine.findTarget ("shimmerPitch");
    amountSlot = modulationEngine.findTarget ("reverbShimmer");
    lowCutSlot = modulationEngine.findTarget ("shimmerLowCut");
    highCutSlot = modulationEngine.findTarget ("shimmerHighCut");
    setInterceptsMouseClicks (false, false);
    // The limit is tested only after a whole pass, so the list can run past maxPartials; the spare
    // room takes a small overshoot without reallocating.
    partials.reserve (maxPartials + 64);
    refresh();
}

ShimmerClimb::~ShimmerClimb() = default;

float ShimmerClimb::liveValue (int slot, const juce::String& parameterID) const
{
    if (slot < 0)
    {
        const auto* raw = state.getRawParameterValue (parameterID);
        return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
    }
    const auto* target = modulationEngine.getTarget (slot);
    if (target == nullptr)
        return 0.0f;
    const float live = target->liveValue.load (std::memory_order_relaxed);
    // The live value is normalised, so the parameter's range turns it into real units. Without a
    // source, or with a negative live value, the raw parameter value is used.
    if (target->source.load (std::memory_order_relaxed) != 0 && live >= 0.0f && target->parameter != nullptr)
        return target->parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, live));
    return target->rawValue != nullptr ? target->rawValue->load (std::memory_order_relaxed) : 0.0f;
}

void ShimmerClimb::refresh()
{
    // The interval is rounded as the audio path rounds it, so the picture shows what is heard.
    const int p = juce::jlimit (0, shimmerPitchCount - 1, VelmoraFXProcessor::choiceIndexOf (liveValue (pitchSlot, "shimmerPitch")));
    const float a = liveValue (amountSlot, "reverbShimmer") * 0.01f;
    const float lo = liveValue (lowCutSlot, "shimmerLowCut");
    const float hi = liveValue (highCutSlot, "shimmerHighCut");
    const auto* rawOn = state.getRawParameterValue ("reverbOn");
    const bool on = rawOn != nullptr && rawOn->load (std::memory_order_relaxed) > 0.5f;

    if (p == pitchIndex && a == amount && lo == lowCut && hi == highCut && on == reverbEnabled)
        return;
    pitchIndex = p;
    amount = a;
    lowCut = lo;
    highCut = hi;
    reverbEnabled = on;
    simulate();
    repaint();
}

// Works breadth first: the partials added in one pass are the only sources of the next.
void ShimmerClimb::simulate()
{
    partials.clear();
    passesWithin30 = 0;

    const auto& entry = shimmerPitchEntry (pitchIndex);
    const float ratioA = entry.ratioA, ratioB = entry.ratioB;
    const float top = juce::jmax (ratioA, ratioB);
    // Wide intervals start an octave lower and get more steps below the 32 kHz limit: with a ratio
    // of 3, 440 Hz exceeds it on the fourth step (35640 Hz), 220 Hz on the fifth (53460 Hz).
    partials.push_back ({ top >= 2.9f ? 220.0f : 440.0f, 0.0f, 0, -1 });

    if (! reverbEnabled || amount <= 0.0f)
        return;

    const float ratios[2] { ratioA, ratioB };
    // A zero second ratio means a single voice. Two voices get 0.7071 each, so that their powers
    // add up to that of one.
    const int numRatios = ratioB == 0.0f ? 1 : 2;
    const float split = numRatios == 2 ? 0.70710677f : 1.0f;
    // With amount 0.35 and one voice this is 0.2975, or -10.5 dB a pass before the filters: the
    // second pass lies near -21 dB, the third near -32 dB.
    const float gain = amount * 0.85f * split;
    // This filter acts on the source before the shift, so its corner is divided by the larger
    // ratio: 7000 Hz and a ratio of 2 give 3500 Hz. Downward intervals leave it at the high cut.
    const float corner = highCut / juce::jmax (top, 1.0f);
    // These factors put each combined response at -3 dB at its nominal corner: t for the four
    // equal one-pole stages of pre, v for the two of lp.
    const float t = std::sqrt (std::pow (2.0f, 0.25f) - 1.0f);
    const float v = std::sqrt (std::sqrt (2.0f) - 1.0f);
    const float lowCutSquared = lowCut * lowCut;

    size_t sourcesBegin = 0, sourcesEnd = 1;
    for (int k = 1; k <= maxPasses; ++k)
    {
        bool changed = false;
        bool appended = false;
        float loudest = -1.0e9f;
        const size_t passBegin = partials.size();

        for (size_t si = sourcesBegin; si < sourcesEnd; ++si)
            for (int r = 0; r < numRatios; ++r)
            {
                // This must be a copy: the push_back below can move the vector's storage and leave
                // a reference dangling.
                const auto source = partials[si];
                const float f = source.frequency * ratios[r];
                const float pre = 1.0f / juce::square (1.0f + juce::square (source.frequency * t / corner));
                const float hp = f / std::sqrt (lowCutSquared + f * f);
                const float lp = 1.0f / (1.0f + juce::square (f * v / highCut));
                const float level = source.levelDb + 20.0f * std::log10 (juce::jmax (1.0e-6f, pre * gain * hp * lp));
                // Written as a negated test so that a NaN level is dropped too.
                if (! (level >= dropBelowDb) || f < 20.0f || f > 32000.0f)
                    continue;

                auto merged = false;
                // Different routes can meet at one frequency: ratios 1.5 and 2 taken in either
                // order turn 440 Hz into 1320 Hz. Merging them stops the count from doubling with
                // every pass.
                for (size_t j = passBegin; j < partials.size(); ++j)
                    if (std::abs (std::log2 (partials[j].frequency / f)) < mergeOctaves)
                    {
                        auto& other = partials[j];
                        // Adds powers, so two partials at -20 dB become one at about -17 dB. The
                        // first arrival keeps its frequency and parent.
                        other.levelDb = 10.0f * std::log10 (std::pow (10.0f, other.levelDb / 10.0f) + std::pow (10.0f, level / 10.0f));
                        merged = true;
                        break;
                    }
                if (! merged)
                {
                    partials.push_back ({ f, level, k, (int) si });
                    appended = true;
                }
                changed = true;
            }

        if (! changed)
            break;
        for (size_t j = passBegin; j < partials.size(); ++j)
            loudest = juce::jmax (loudest, partials[j].levelDb);
        if (appended && loudest >= -30.0f)
            passesWithin30 = k;
        if (partials.size() > maxPartials)
            break;
        sourcesBegin = passBegin;
        sourcesEnd = partials.size();
    }
}

float ShimmerClimb::xForFrequency (float frequency) const noexcept
{
    // 400 is 16000 / 40, the span of the axis. At a width of 416, 40 Hz lands at 8, 800 Hz at 208
    // and 16 kHz at 408; frequencies beyond the axis stick to its ends.
    return (float) (getWidth() - 16) * std::log (juce::jlimit (40.0f, 16000.0f, frequency) / 40.0f) / std::log (400.0f) + 8.0f;
}

float ShimmerClimb::yForPass (int pass) const noexcept
{
    const auto h = (float) getHeight();
    // At a height of 160 the start note sits at 126 and pass 10 at 26, 10 px a pass.
    return (h - 34.0f) - (h - 34.0f - 26.0f) * (float) pass / (float) maxPasses;
}

juce::String ShimmerClimb::getCaption() const
{
    juce::String status;
    if (! reverbEnabled)
        status = "REVERB OFF";
    else if (amount <= 0.0f)
        status = "SHIMMER 0 - NO CLIMB";
    else
        status = juce::String (passesWithin30) + (passesWithin30 == 1 ? " PASS" : " PASSES") + " WITHIN 30 dB";
    return "PITCH " + juce::String (shimmerPitchEntry (pitchIndex).name) + "   " + frequencyText (lowCut) + " - "
         + frequencyText (highCut) + "   " + status;
}

void ShimmerClimb::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto fw = (float) w, fh = (float) h;
    if (w <= 0 || h <= 0)
        return;

    juce::Path frame;
    frame.addRoundedRectangle (0.0f, 0.0f, fw, fh, 6.0f);
    g.setColour (fx::theme::black.withAlpha (0.3f));
    g.fillPath (frame);

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (frame);

        // The band between the cuts.
        const float bandLeft = xForFrequency (lowCut), bandRight = xForFrequency (highCut);
        g.setGradientFill (juce::ColourGradient (fx::theme::teal.withAlpha (0.05f), 0.0f, fh,
                                                 fx::theme::aqua.withAlpha (0.16f), 0.0f, 0.0f, false));
        g.fillRect (juce::Rectangle<float> (bandLeft, 0.0f, juce::jmax (bandRight - bandLeft, 0.0f), fh));

        g.setFont (fx::uiFont (9.0f, 1.0f));
        const std::pair<float, const char*> lines[] { { 100.0f, "100" }, { 1000.0f, "1k" }, { 10000.0f, "10k" } };
        for (const auto& [frequency, label] : lines)
        {
            const int x = (int) xForFrequency (frequency);
            if (h - 1 > 0)
            {
                g.setColour (gridColour.withAlpha ((juce::uint8) 0x1a));
                g.fillRect (x, 0, 1, h - 1);
            }
            g.setColour (fx::theme::label.withAlpha ((juce::uint8) 0xb2));
            g.drawText (label, x - 18, h - 13, 36, 10, juce::Justification::centred, true);
        }

        for (int k = 0; k <= maxPasses; ++k)
        {
            g.setColour (gridColour.withAlpha ((juce::uint8) juce::roundToInt (255.0f * (k == 0 ? 0.18f : 0.06f))));
            g.fillRect (0, (int) yForPass (k), w, 1);
        }

        g.setColour (fx::theme::label.withAlpha ((juce::uint8) 0x8c));
        g.drawText ("NOTE", 4, (int) yForPass (0) - 11, 40, 10, juce::Justification::centredLeft, true);
        g.drawText ("PASS " + juce::String (maxPasses), 4, (int) yForPass (maxPasses) - 11, 60, 10, juce::Justification::centredLeft, true);

        for (const float cut : { lowCut, highCut })
        {
            const float x = xForFrequency (cut);
            g.setColour (gridColour.withAlpha ((juce::uint8) 0x4c));
            g.fillRect ((int) x, 0, 1, h);
            g.setColour (fx::theme::coral.withAlpha ((juce::uint8) 0x40));
            g.fillEllipse (x - 6.0f, fh - 26.0f, 12.0f, 12.0f);
            g.setColour (fx::theme::coral);
            g.fillEllipse (x - 3.0f, fh - 23.0f, 6.0f, 6.0f);
        }

        const float enabled = reverbEnabled ? 1.0f : 0.35f;
        // 0 dB gives 1, -24 dB gives 0.5 and -48 dB, the level below which simulate drops
        // partials, gives 0.
        const auto heat = [] (float levelDb) { return juce::jlimit (0.0f, 1.0f, 1.0f - levelDb / -48.0f); };
        for (const auto& partial : partials)
            if (partial.parent >= 0)
            {
                const auto& parent = partials[(size_t) partial.parent];
                g.setColour (fx::theme::aqua.withAlpha (heat (partial.levelDb) * 0.45f * enabled));
                g.drawLine (xForFrequency (parent.frequency), yForPass (parent.pass),
                            xForFrequency (partial.frequency), yForPass (partial.pass), 1.2f);
            }

        for (const auto& partial : partials)
        {
            const float hv = heat (partial.levelDb);
            // The radius runs from 2 px at -48 dB to 5 px at 0 dB.
            const float r = 3.0f * hv + 2.0f;
            const float x = xForFrequency (partial.frequency), y = yForPass (partial.pass);
            const auto c = partial.parent < 0 ? fx::theme::coral : fx::theme::aqua.interpolatedWith (fx::theme::text, 0.35f * hv);
            g.setColour (c.withAlpha ((0.25f * hv + 0.25f) * enabled));
            g.fillEllipse (x - r - 2.0f, y - r - 2.0f, 2.0f * r + 4.0f, 2.0f * r + 4.0f);
            g.setColour (c.withAlpha ((0.65f * hv + 0.35f) * enabled));
            g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
        }

        const auto caption = getCaption();
        const auto font = fx::uiFont (10.0f, 1.0f);
        // Right-aligned with a 4 px margin; a caption wider than the display is cut to fit with an
        // ellipsis.
        const int bw = juce::jmin ((int) std::ceil (font.getStringWidthFloat (caption)) + 8, w - 8);
        const juce::Rectangle<float> box ((float) (w - bw - 4), 4.0f, (float) bw, 13.0f);
        g.setColour (fx::theme::black.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (box, 3.0f);
        g.setFont (font);
        g.setColour (reverbEnabled ? fx::theme::text : fx::theme::label);
        g.drawText (caption, box, juce::Justification::centred, true);
    }

    g.setColour (fx::theme::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, fw - 1.0f, fh - 1.0f, 6.0f, 1.0f);
}
} // namespace fxpanels
