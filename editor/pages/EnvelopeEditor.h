#pragma once

#include "modulation/EnvelopeShape.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

class ModulationEngine;

namespace fxpanels
{
/** The drawing surface of one drawn envelope: the curve over a grid, its points and round
    handles, and the engine's playhead. Points and handles are dragged; a double-click adds a point
    (empty space), removes one (an inner point) or straightens a segment (its handle); with BPM the
    points snap to sixteenths unless Alt is held, and Ctrl (or the right button) on an end moves
    both ends' levels.

    Every edit goes at once to the envelope's EnvelopeShape, which cleans the points and renders
    what the audio thread plays; the editor then takes the cleaned points back, so what it draws
    is what plays. While the plot has no width or height the mouse is ignored. Message thread. */
class EnvelopeEditor : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    static constexpr int insetX = 12;
    static constexpr int insetY = 10;
    static constexpr int snapSixteenths = 16;

    enum DragMode { noDrag = 0, pointDrag = 1, handleDrag = 2 };

    explicit EnvelopeEditor (ModulationEngine& engine);
    ~EnvelopeEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    /** The per-tick refresh: takes the shape's points when they changed elsewhere (never during
        a drag) and repaints when the points or the playhead moved. */
    void refresh();
    /** Copies the selected shape's points and version; clears the hover marks; repaints. */
    void loadFromShape();
    /** Sends the points to the shape, then takes its cleaned points and version back. */
    void commit();

    /** The envelope edited, 0..3 (clamped); the points are not reloaded here. */
    void setSelectedEnvelope (int index) noexcept;
    [[nodiscard]] int getSelectedEnvelope() const noexcept { return selected; }
    /** 16 while the selected envelope runs in BPM (points snap, the grid shows sixteenths), else 0. */
    void setSnapDivisions (int divisions) noexcept { snapDivisions = divisions; }
    [[nodiscard]] int getSnapDivisions() const noexcept { return snapDivisions; }

    [[nodiscard]] const std::vector<EnvelopePoint>& getPoints() const noexcept { return points; }
    [[nodiscard]] int getDragMode() const noexcept { return dragMode; }
    [[nodiscard]] int getDragIndex() const noexcept { return dragIndex; }
    [[nodiscard]] int getHoverPoint() const noexcept { return hoverPoint; }
    [[nodiscard]] int getHoverHandle() const noexcept { return hoverHandle; }

    /** Where a point of the envelope (0..1 each way, y up) is drawn. */
    [[nodiscard]] juce::Point<float> toScreen (float x, float y) const noexcept;
    /** A mouse position as a point of the envelope, clamped to 0..1; only while the plot has size. */
    [[nodiscard]] juce::Point<float> toNormalised (juce::Point<float> position) const noexcept;

private:
    [[nodiscard]] float plotWidth() const noexcept { return (float) juce::jmax (getWidth() - 2 * insetX, 0); }
    [[nodiscard]] float plotHeight() const noexcept { return (float) juce::jmax (getHeight() - 2 * insetY, 0); }
    [[nodiscard]] bool hasPlot() const noexcept { return plotWidth() > 0.0f && plotHeight() > 0.0f; }
    [[nodiscard]] EnvelopeShape& shape() const noexcept;

    [[nodiscard]] int pointAt (juce::Point<float> position) const;
    [[nodiscard]] int handleAt (juce::Point<float> position) const;
    void straightenSegment (int segment);
    [[nodiscard]] float snapped (float x, const juce::ModifierKeys& mods) const noexcept;
    void resetDrag() noexcept;
    void rememberHandlePlaces (int point);
    void dragPoint (int i, juce::Point<float> to, const juce::ModifierKeys& mods);

    ModulationEngine* engine;
    int selected = 0;
    int snapDivisions = 0;
    std::vector<EnvelopePoint> points;
    int versionSeen = -1;
    int dragMode = noDrag;
    int dragIndex = -1;
    float tPrev = 0.5f, dyPrev = 0.0f, tNext = 0.5f, dyNext = 0.0f;
    int hoverPoint = -1, hoverHandle = -1;
    float drawnPlayhead = -1.0f, drawnLevel = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvelopeEditor)
};
} // namespace fxpanels
