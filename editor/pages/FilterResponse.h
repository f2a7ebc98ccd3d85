#pragma once

#include "processor/LayerCutFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxpanels
{
/** A frequency as the filter displays write it: "120 Hz" below 1 kHz, "1.20 kHz" below 10 kHz,
    "12.0 kHz" above. */
[[nodiscard]] juce::String frequencyText (float hz);

/** The magnitude response of one layer's cut filter from 20 Hz to 20 kHz on a -48..+24 dB scale,
    computed from the filter's settings (not measured), with the cut frequencies marked and a
    caption badge. Grey and flat while the filter does nothing. Message thread. */
class FilterResponse : public juce::Component
{
public:
    FilterResponse();
    ~FilterResponse() override;

    void paint (juce::Graphics& g) override;

    /** The filter draws its curve when it sits on the input or the output and is not FULL. */
    [[nodiscard]] bool isActive() const noexcept { return (in || out) && settings.type != 0; }

    /** The level the curve shows at a frequency: the response when active, else 0 dB. */
    [[nodiscard]] double levelAt (double frequency) const noexcept;

    /** The badge text: "FULL RANGE", "OFF", or the cut frequencies and the Q. */
    [[nodiscard]] juce::String getCaption() const;

    /** The x of a frequency and the y of a level at the display's current size. */
    [[nodiscard]] float xForFrequency (double frequency) const noexcept;
    [[nodiscard]] float yForLevel (double decibels) const noexcept;

    LayerFilterSettings settings;
    bool in = false;
    bool out = false;
    double sampleRate = 48000.0;

private:
    void drawCutMarker (juce::Graphics& g, float frequency);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterResponse)
};
} // namespace fxpanels
