#pragma once

namespace fx
{
    /** What a knob tells the rotary drawing about its modulation. A slider class inherits it beside
        juce::Slider; the look and feel finds it with a dynamic cast. Positions are 0..1 along the
        rotary range. Written by the knob on the message thread, read by its painting. */
    struct KnobModulation
    {
        virtual ~KnobModulation() = default;

        bool active = false;            // the knob's parameter has a modulation source
        float windowLow = 0.0f;         // the modulation window
        float windowHigh = 1.0f;
        float liveValue = 0.0f;         // the current modulated value
        bool startRangeShown = false;
        bool endRangeShown = false;
        float startRangeFrom = 0.0f;    // the start range arc; its marker sits at startRangeTo
        float startRangeTo = 0.0f;
        float endRangeFrom = 1.0f;      // the end range arc; its marker sits at endRangeTo
        float endRangeTo = 1.0f;
    };
}
