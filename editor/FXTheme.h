#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LayerDisplayRing;
class VelmoraFXProcessor;

/** The palette, the typeface and the small drawing helpers that every part of the editor shares.
    The palette is read-only after static initialisation and may be read from any thread (the
    porthole renderer reads it on the OpenGL thread); the helpers run on the message thread and
    leave the colour and font of the graphics context they are given changed. */
namespace fx
{
    namespace theme
    {
        inline const juce::Colour paleMint        { 0xffbff7ea };
        inline const juce::Colour learn           { 0xffedd047 };
        inline const juce::Colour range           { 0xff9fb0ff };
        inline const juce::Colour coral           { 0xffff8f6b };
        inline const juce::Colour mint            { 0xff4fe3a8 };
        inline const juce::Colour teal            { 0xff14a38a };
        inline const juce::Colour deep            { 0xff04160f };
        inline const juce::Colour deepTeal        { 0xff0f3d36 };
        inline const juce::Colour aqua            { 0xff4fe3c1 };
        inline const juce::Colour text            { 0xffbff7ea };
        inline const juce::Colour outline         { 0x6614a38a };
        inline const juce::Colour background      { 0xff041815 };
        inline const juce::Colour backgroundLight { 0xff0b3530 };
        inline const juce::Colour white           { 0xffffffff };
        inline const juce::Colour black           { 0xff000000 };
        inline const juce::Colour pointer         { 0xcd3fc9a8 };

        inline const juce::Colour label           { 0xff279f84 };
        inline const juce::Colour title           { 0xff4fbaa0 };
        /** 0xff28cca7: hue 118/255, saturation 0.8018868, brightness 0.8. */
        inline const juce::Colour glow            { 118.0f / 255.0f, 0.8018868f, 0.8f, 1.0f };
        /** 0x5914a38a: teal at alpha 0.35. */
        inline const juce::Colour highlight       = juce::Colour (0xff14a38a).withAlpha ((juce::uint8) 0x59);
    }

    /** The embedded Varela Round typeface, made once on first use (any thread) and kept for the
        life of the program. */
    [[nodiscard]] juce::Typeface::Ptr uiTypeface();

    /** The editor font: the embedded typeface at this pixel height and horizontal scale. */
    [[nodiscard]] juce::Font uiFont (float height, float horizontalScale = 1.0f);

    /** The colour of a modulation source 0 NONE .. 11 MACRO; other ids are clamped to that range. */
    [[nodiscard]] juce::Colour sourceColour (int sourceId);

    /** The yellow corner brackets of a control whose MIDI learn is armed. */
    void drawLearnBrackets (juce::Graphics& g, juce::Rectangle<float> area);

    /** A yellow pill with short text (a learned CC number or note) centred on a point. */
    void drawBadge (juce::Graphics& g, juce::Point<float> centre, const juce::String& text, float height);

    /** The badge's width for a text at a height: at least 1.5 x height. */
    [[nodiscard]] float badgeWidth (const juce::String& text, float height);

    /** The rounded frame behind a group of controls on the pages. */
    void drawPanel (juce::Graphics& g, juce::Rectangle<float> area);

    /** A small rounded square in the marker colour followed by the title text. */
    void drawSectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text,
                            juce::Colour markerColour);

    /** The look of a name-entry field (preset bar, saved-freeze browser): the UI font at a height,
        a dark field, coral focus, caret and selection. */
    void styleNameEditor (juce::TextEditor& editor, float fontHeight);

    /** The display ring of the processor's layer clamp (layer, 0, 3), for that layer's porthole. */
    [[nodiscard]] LayerDisplayRing* layerForPorthole (VelmoraFXProcessor& processor, int layer);
}

/** "env" + (envIndex + 1) + suffix, e.g. envParamId (0, "Rate") is "env1Rate". */
[[nodiscard]] juce::String envParamId (int envIndex, const char* suffix);
