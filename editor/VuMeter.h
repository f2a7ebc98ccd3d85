#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxmeters
{
    /** The stereo output level meter: two columns of LED-like segments, aqua to coral, with a held
        peak and a red clip indicator on top. A passive display: the editor's timer feeds it the
        peaks it takes from the processor (applyPeaks), then repaints it. Message thread only. */
    class VuMeter : public juce::Component
    {
    public:
        struct Channel
        {
            float level = 0.0f;      // displayed bar height 0..1
            float peak = 0.0f;       // held peak 0..1
            double peakAge = 0.0;    // seconds since the peak was last raised
        };

        static constexpr int clipHoldTicks = 80;      // about 2.6 s of 33 ms ticks
        static constexpr float clipThreshold = 0.999f;

        VuMeter();
        ~VuMeter() override = default;

        /** The meter position 0..1 of a linear peak magnitude: 0 -> 0, -20 dBFS -> about 0.31,
            -6 dBFS -> about 0.84, full from about -2.9 dBFS. */
        [[nodiscard]] static float mapPeak (float peak) noexcept;

        /** One tick of the ballistics with the two peaks just taken, at nowSeconds on the
            high-resolution clock: instant rise, fall 1.5 per second, peak held 1.2 s then falling
            0.6 per second; a peak of 0.999 lights the clip indicator for 80 ticks. */
        void applyPeaks (float leftPeak, float rightPeak, double nowSeconds) noexcept;

        void paint (juce::Graphics& g) override;

        Channel channels[2];         // left, right
        int clipTicks = 0;           // ticks the clip indicator stays lit
        double lastUpdate = 0.0;     // seconds of the last ballistic update, 0 = never

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
    };
}
