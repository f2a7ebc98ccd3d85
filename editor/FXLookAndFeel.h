#pragma once

#include "editor/FXTheme.h"
#include "editor/KnobModulation.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of every standard control of the editor: the rotary knob with its body image, value
    arc and modulation display, toggle buttons with a glowing tick, text buttons and combo boxes on
    a dark teal gradient, popup menus, and the fonts, all in the embedded typeface.

    Three component properties change what it does for single controls: "fxOwnFont" on a label
    keeps the label's own font, "fxSmall" on a text button or combo box selects the small font,
    "bipolar" (read as a bool) on a rotary slider grows its value arc from the middle.

    Message thread only. The images are decoded and hue-shifted once, here; painting only scales
    them. The one background gradient is reused by every button and combo box, with its end points
    moved over the component being drawn. */
class FXLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FXLookAndFeel();
    ~FXLookAndFeel() override = default;

    /** An ARGB copy of the image with the hue of every saturated (above 0.05), visible pixel
        lowered by 0.16 of a turn: the blue rim of the knob images turns teal. */
    [[nodiscard]] static juce::Image recolourImage (const juce::Image& image);

    [[nodiscard]] const juce::Image& getKnobBody() const noexcept { return knobBody; }
    [[nodiscard]] const juce::Image& getTickBody() const noexcept { return tickBody; }

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float width, float height,
                      bool ticked, bool isEnabled, bool highlighted, bool down) override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    juce::Font getLabelFont (juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    /** What the rotary drawing knows while it draws one knob. */
    struct Rotary
    {
        juce::Point<float> centre;
        float startAngle, endAngle;
        float markerRadius, rangeRadius;

        [[nodiscard]] float angleOf (float proportion) const noexcept
        {
            return startAngle + juce::jlimit (0.0f, 1.0f, proportion) * (endAngle - startAngle);
        }
    };

    /** One range arc (from, to) inside the track with its triangular marker at `to`. */
    static void drawRangeArc (juce::Graphics& g, const Rotary& rotary, float from, float to);
    /** Text colour of toggle and text buttons: mint on, glow off, brighter when highlighted. */
    [[nodiscard]] static juce::Colour buttonTextColour (const juce::Button& button, bool highlighted);

    juce::ColourGradient backgroundGradient;
    juce::Image knobBody;
    juce::Image tickBody;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FXLookAndFeel)
};
