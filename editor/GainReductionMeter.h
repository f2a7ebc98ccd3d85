#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxmeters
{
    /** The limiter's gain-reduction meter: one bar of segments growing downwards (12 dB is the
        full bar) over the held value as text. A passive display fed by the editor's timer
        (applyReduction), then repainted. Message thread only. */
    class GainReductionMeter : public juce::Component
    {
    public:
        static constexpr float fullScaleDb = 12.0f;
        static constexpr int holdTicksAfterRise = 30;

        GainReductionMeter();
        ~GainReductionMeter() override = default;

        /** One tick with the gain reduction just taken (dB, positive): instant attack, release by a
            quarter of the distance per tick; the hold stays 30 ticks, then follows by 12 % a tick. */
        void applyReduction (float reductionDb) noexcept;

        /** The text under the bar: "-6.0 dB" for a hold of 6, "0.0 dB" at rest (0.05 or less). */
        [[nodiscard]] static juce::String holdText (float holdDb);

        void paint (juce::Graphics& g) override;

        float value = 0.0f;     // dB of gain reduction shown
        float hold = 0.0f;      // dB, the held maximum
        int holdTicks = 0;      // ticks left before the hold falls

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainReductionMeter)
    };
}
