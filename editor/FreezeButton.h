#pragma once

#include "editor/ContextMenus.h"
#include "editor/ImageSource.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

class MidiLearnMap;

/** The round porthole button of one FREEZE layer: a riveted bezel, a glass that glows with the
    layer's presence and shows the layer's spectrum picture, the layer number and "FREEZE", an M or
    S badge and the MIDI-learn marks.

    A click toggles the layer's freeze; Shift-click and Alt-click go to onModifierClick (SOLO and
    MUTE), Ctrl-click to onCtrlClick (save the layer); the right button opens the learn menu with
    the owner's extra items. Such handled presses never toggle the button.

    The public state below is pushed in by the editor (its timer repaints after a change). Message
    thread; painted on the OpenGL thread while the editor's context is attached. */
class FreezeButton : public juce::Button
{
public:
    static constexpr double labelGlideMs = 200.0;

    FreezeButton();
    ~FreezeButton() override;

    /** Layer 0..3: the component name "FREEZE n" and the layer's tooltip. */
    void setLayer (int layerIndex);
    [[nodiscard]] int getLayer() const noexcept { return layer; }

    /** The porthole renderer's pictures; null while the spectral display is off. */
    void setPortholeSource (fxcloud::ImageSource* source);

    /** Re-reads the armed flag and the learned mapping from the learn map; repaints on a change. */
    virtual void refreshLearnText();

    /** Repaints only the glass of an un-pressed button. */
    void repaintPorthole();

    /** The clock of the label glide, in milliseconds (the high-resolution counter by default).
        Tests drive it. */
    void setClock (std::function<double()> millisecondsNow);

    [[nodiscard]] const juce::String& getMidiText() const noexcept { return midiText; }
    [[nodiscard]] bool isLearnArmed() const noexcept { return learnArmed; }
    [[nodiscard]] bool isLabelAnimationDone() const noexcept { return animationDone; }
    /** The label glide's value 0 (centred) .. 1 (aside) at time t (ms). */
    [[nodiscard]] float labelGlideAt (double t) const noexcept;

    /** The glass square (the inner disc's bounds) for the given pressed state. */
    [[nodiscard]] juce::Rectangle<float> getGlassBounds (bool down) const noexcept;
    /** The bezel circle's bounds for the given pressed state. */
    [[nodiscard]] juce::Rectangle<float> getBezelBounds (bool down) const noexcept;

    std::function<void (bool shift)> onModifierClick;        // Shift- or Alt-click; true for Shift
    std::function<void()> onCtrlClick;                       // Ctrl-click
    std::function<std::vector<fx::MenuAction>()> menuActions; // extra right-click items

    // Pushed by the editor.
    float level = 0.0f;          // the layer's presence 0..1
    bool silent = false;
    bool muted = false;
    bool soloed = false;
    bool labelsAside = false;
    MidiLearnMap* learnMap = nullptr;
    int learnIndex = -1;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    [[nodiscard]] double nowMs() const;
    /** Reads the learn state of one index: armed flag and mapping text. */
    void readLearnState (int index, bool& armed, juce::String& mappingText) const;

    float inset = 10.0f;         // margin between the component's square and the bezel
    int layer = 0;               // 0..3
    bool learnArmed = false;
    bool clickHandled = false;   // the press went to a modifier click or the menu
    juce::String midiText;

private:
    struct Geometry
    {
        float cx, cy, x0, y0, diameter, radius, rim, ix, iy, glass;
    };
    /** What one cached layer of the drawing depends on; the layer is redrawn when it changes. */
    struct LayerState
    {
        int width = -1, height = -1;
        float scale = 0.0f, level = 0.0f, pictureOpacity = 0.0f, glide = 0.0f;
        bool down = false, highlighted = false, on = false, silent = false, muted = false, soloed = false, armed = false;
        int layer = -1;
        juce::String midiText, buttonText;

        [[nodiscard]] bool operator== (const LayerState& o) const noexcept
        {
            return width == o.width && height == o.height && scale == o.scale && level == o.level
                   && pictureOpacity == o.pictureOpacity && glide == o.glide && down == o.down && highlighted == o.highlighted
                   && on == o.on && silent == o.silent && muted == o.muted && soloed == o.soloed && armed == o.armed
                   && layer == o.layer && midiText == o.midiText && buttonText == o.buttonText;
        }
    };

    /** A layer of the drawing kept as an image of the whole button at the physical pixel scale. */
    struct CachedLayer
    {
        juce::Image image;
        LayerState state;
        bool valid = false;
    };

    [[nodiscard]] Geometry geometry (bool down, float rimFraction) const noexcept;
    void updateShadows (float glass, float scale);
    /** Moves the label glide on to now; returns its value 0 (centred) .. 1 (aside). */
    float updateLabelGlide (float pictureOpacity);
    /** Glow, bezel, rivets and the glass: everything under the spectrum picture. */
    void paintUnderPicture (juce::Graphics& g, const Geometry& q, bool highlighted);
    /** Veil, ring, glint, labels, badges and learn marks: everything over the picture. */
    void paintOverPicture (juce::Graphics& g, const Geometry& q, float pictureOpacity, bool highlighted, float glide, float scale);
    void paintLabels (juce::Graphics& g, const Geometry& q, float pictureOpacity, bool highlighted, float glide, float scale);
    /** Draws a layer from its image, redrawing the image first when its state changed. */
    void drawCached (juce::Graphics& g, CachedLayer& cache, const LayerState& state, const std::function<void (juce::Graphics&)>& painter);

    fxcloud::ImageSource* imageSource = nullptr;
    juce::Image numberShadow, labelShadow;
    CachedLayer underLayer, overLayer;
    float shadowGlass = -1.0f, shadowGlassCheck = -1.0f, shadowScale = -1.0f, shadowLayer = -1.0f;

    float startValue = 0.0f;
    float targetValue = 0.0f;
    double startTime = -labelGlideMs;
    bool animationDone = true;

    std::function<double()> clock;
    std::unique_ptr<juce::VBlankAttachment> vblank;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreezeButton)
};
