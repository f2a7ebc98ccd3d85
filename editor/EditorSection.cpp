/*
 * Paints a section from the rectangles the row layout stored in it, back to front: frame, group
 * boxes with titles, section title, then combo box names. Nothing is measured here, so the layout
 * must have run first, and the Graphics origin must be that of the controls' parent because their
 * positions are used directly.
 */
#include "editor/EditorSection.h"
#include "editor/FXKnob.h"
#include "editor/FXTheme.h"

namespace
{
void drawFrame (juce::Graphics& g, juce::Rectangle<int> area, float corner, juce::uint8 fillAlpha, juce::uint8 outlineAlpha)
{
    const auto box = area.toFloat();
    // The uint8 type selects the 0 to 255 alpha overload; a float would be read as 0 to 1.
    g.setColour (fx::theme::black.withAlpha (fillAlpha));
    g.fillRoundedRectangle (box, corner);
    g.setColour (fx::theme::outline.withAlpha (outlineAlpha));
    // The half pixel inset keeps the one pixel stroke inside the area and on whole pixels.
    g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, juce::jmax (box.getWidth() - 1.0f, 0.0f),
                            juce::jmax (box.getHeight() - 1.0f, 0.0f), corner, 1.0f);
}
} // namespace

void EditorSection::paint (juce::Graphics& g) const
{
    drawFrame (g, bounds, 8.0f, 0x33, 0x73);

    for (size_t i = 0; i < groupBoxes.size(); ++i)
    {
        const auto& box = groupBoxes[i];
        drawFrame (g, box, 6.0f, 0x29, 0x4c);
        // Boxes are rebuilt by the layout while titles are set separately, so a box may have no
        // title. The text goes in the section's title strip, above the box.
        if (i < groupTitles.size())
        {
            g.setColour (fx::theme::title);
            g.setFont (fx::uiFont (13.0f, 1.2f));
            g.drawText (groupTitles[i], juce::Rectangle<int> (box.getX() + 8, bounds.getY() + 6, box.getWidth() - 60, 18),
                        juce::Justification::centredLeft, true);
        }
    }

    if (title.isNotEmpty())
    {
        g.setColour (fx::theme::title);
        g.setFont (fx::uiFont (13.0f, 1.2f));
        g.drawText (title, juce::Rectangle<int> (bounds.getX() + 12, bounds.getY() + 6, juce::jmax (bounds.getWidth() - 24, 0),
                                                 juce::jmin (juce::jmax (bounds.getHeight() - 12, 0), 18)),
                    juce::Justification::centredLeft, true);
    }

    // Combo names stand on the caption line of the section's first knob; a section without a
    // knob has no such line and draws none.
    const FXKnob* firstKnob = nullptr;
    for (auto* c : controls)
        if ((firstKnob = dynamic_cast<const FXKnob*> (c)) != nullptr)
            break;
    if (firstKnob == nullptr)
        return;

    // The 16 must stay equal to captionHeight in FXKnob.cpp, or the names leave the knobs' caption
    // line.
    const int captionY = firstKnob->getBottom() - 16;
    g.setColour (fx::theme::label);
    g.setFont (fx::uiFont (11.0f, 1.1f));
    for (auto* c : controls)
        if (auto* combo = dynamic_cast<const juce::ComboBox*> (c); combo != nullptr && combo->getName().isNotEmpty())
            g.drawText (combo->getName(), juce::Rectangle<int> (combo->getX(), captionY, combo->getWidth(), 16),
                        juce::Justification::centredTop, true);
}
