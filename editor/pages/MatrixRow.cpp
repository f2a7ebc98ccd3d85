/*
 * Paints one line of the modulation list, maps clicks on it to edits and supplies its tooltip.
 * Data comes in through update(), which stores it and asks for a repaint when it differs; paint()
 * draws those stored values and asks the page only for the target's name. Clicks, the cursor and
 * the tooltip are all resolved by zoneAt(), which shares its INV position with paint(). Edits go
 * out through the page with the row's assignment as the key, and the stored values stay as they
 * are until the next update().
 */
#include "editor/pages/MatrixRow.h"

#include "editor/ContextMenus.h"
#include "editor/FXTheme.h"
#include "editor/pages/MatrixPage.h"
#include "modulation/ModulationEngine.h"

namespace fxpanels
{
namespace
{
    const juce::Colour noSourceGrey { 0xff808080 };

    // The name column covers x = 8 to 94, inside the source click zone that ends at 97; the kind
    // column follows at 98.
    constexpr int nameWidth = 86;
    constexpr int kindX = 98, kindWidth = 52;
    // Wide rows place everything right of the target from the right edge, narrow rows use these
    // fixed positions. The two meet at a width of 436: 436 - 218 = 218 for the value, 436 - 44 =
    // 392 for INV, 436 - 10 = 426 for the cross. Changing one of these numbers means changing its
    // partner, or the row jumps at that width.
    constexpr int targetX = 154, narrowTargetWidth = 60;
    constexpr int valueWidth = 170, narrowValueX = 218;
    constexpr int invWidth = 26, narrowInvX = 392;
    constexpr int narrowCrossX = 426, crossSize = 10;
    constexpr int narrowRemoveZone = 422;
    constexpr float liveDeadBand = 0.02f;

    // Indexed by MatrixAssignment::Kind, so the order must follow that enum.
    const char* const kindCaptions[] { "MOD", "RANGE S", "RANGE E", "RANGE" };

    const char* const removeTip = "Remove this modulation.";
    const char* const invTip = "INV: turn the movement upside down.";
    const char* const sourceTip = "Click: choose another source (NONE removes it). The bar: the source as it moves now.";
    const char* const modTip = "MOD: the source moves the knob through its window - from the knob to its lamp.";
    const char* const rangeTip = "RANGE: the source moves the modulation window itself - S its start, E its end, RANGE both.";

    int invX (int rowWidth) noexcept { return MatrixRow::isWide (rowWidth) ? rowWidth - 44 : narrowInvX; }

    juce::Colour colourOfSource (int source) { return source == 0 ? noSourceGrey : fx::sourceColour (source); }

    juce::Colour kindColour (int kind) { return kind == MatrixAssignment::mod ? fx::theme::coral : fx::theme::range; }

    /** The label colour brought a third of the way to white (255 - (255 - c) / 1.3 per channel). */
    juce::Colour brightLabel()
    {
        // A channel of 125 becomes 255 - 130 / 1.3 = 155, while 255 stays 255, so the result fits
        // a byte.
        auto lift = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) c) / 1.3f); };
        const auto c = fx::theme::label;
        return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()));
    }

    constexpr juce::juce_wchar rightArrow = 0x2192;

    /** The value text on one line, left-aligned and vertically centred, squeezed down to 60 %
        when it is too wide and cut at the area's edge. The editor's typeface has no arrow
        glyph, so each U+2192 is drawn as a small arrow of about a digit's width. */
    void drawValueText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
    {
        const auto font = fx::uiFont (11.0f, 1.0f);
        const float arrowWidth = 0.8f * font.getHeight();

        // Splits at each arrow: n arrows give n + 1 parts, some possibly empty, and a text without
        // arrows gives one part. The drawing loop relies on this to put an arrow between two parts
        // and none after the last.
        juce::StringArray parts;
        for (auto rest = text;;)
        {
            const int at = rest.indexOfChar (rightArrow);
            parts.add (at < 0 ? rest : rest.substring (0, at));
            if (at < 0)
                break;
            rest = rest.substring (at + 1);
        }

        float natural = arrowWidth * (float) (parts.size() - 1);
        for (const auto& part : parts)
            natural += font.getStringWidthFloat (part);
        // A text 200 wide in an area of 170 is scaled to 0.85. One 340 wide would need 0.5 but
        // stops at 0.6, so it takes 204 and the clip region cuts the rest.
        const float scale = natural > (float) area.getWidth() && natural > 0.0f
                                ? juce::jmax ((float) area.getWidth() / natural, 0.6f)
                                : 1.0f;

        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        g.setFont (font.withHorizontalScale (scale));
        const float y = (float) area.getY();
        const float h = (float) area.getHeight();
        float x = (float) area.getX();
        for (int i = 0; i < parts.size(); ++i)
        {
            // Widths are measured with the unscaled font and then multiplied, to match the total
            // above. The extra pixel only widens the drawing box; x advances by w alone.
            const float w = font.getStringWidthFloat (parts[i]) * scale;
            g.drawText (parts[i], juce::Rectangle<float> (x, y, w + 1.0f, h), juce::Justification::centredLeft, false);
            x += w;
            if (i == parts.size() - 1)
                break;

            const float aw = arrowWidth * scale;
            const float cy = y + h / 2.0f;
            // The head keeps its unscaled size, so a squeezed text shortens the shaft but leaves
            // the arrow readable.
            const float head = 0.3f * arrowWidth;
            g.drawLine (x + 1.0f, cy, x + aw - 1.0f, cy, 1.1f);
            g.drawLine (x + aw - 1.0f - head, cy - head, x + aw - 1.0f, cy, 1.1f);
            g.drawLine (x + aw - 1.0f - head, cy + head, x + aw - 1.0f, cy, 1.1f);
            x += aw;
        }
    }
}

MatrixRow::MatrixRow (MatrixPage& owner, MatrixAssignment a)
    : assignment (a),
      page (owner)
{
    // Repaints the row when the mouse enters or leaves, which the hover background in paint()
    // depends on.
    setRepaintsOnMouseActivity (true);
}

MatrixRow::~MatrixRow() = default;

// Each zone is tested by one edge only, so the order matters: remove lies to the right of INV and
// would be taken for it if INV came first. In a row 500 wide, remove starts at 486, INV covers 456
// to 485, source ends at 97 and the stretch between is none.
MatrixRow::Zone MatrixRow::zoneAt (int x, int rowWidth) noexcept
{
    if (x >= (isWide (rowWidth) ? rowWidth - 14 : narrowRemoveZone))
        return Zone::remove;
    if (x >= invX (rowWidth))
        return Zone::inv;
    if (x <= sourceZoneRight)
        return Zone::source;
    return Zone::none;
}

void MatrixRow::mouseMove (const juce::MouseEvent& e)
{
    // Kept for getTooltip(), which is given no mouse position.
    hoverX = e.x;
    const bool clickable = zoneAt (e.x, getWidth()) != Zone::none;
    setMouseCursor (clickable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void MatrixRow::mouseDown (const juce::MouseEvent& e)
{
    switch (zoneAt (e.x, getWidth()))
    {
        case Zone::remove: page.removeAssignment (assignment); break;
        case Zone::inv:    page.toggleInvert (assignment); break;
        case Zone::source: openSourceMenu(); break;
        case Zone::none:   break;
    }
}

juce::String MatrixRow::getTooltip()
{
    // The tooltip window asks while the mouse hovers here, after its last move.
    switch (zoneAt (hoverX, getWidth()))
    {
        case Zone::remove: return removeTip;
        case Zone::inv:    return invTip;
        case Zone::source: return sourceTip;
        case Zone::none:   break;
    }
    // Outside the clickable zones the tip explains the kind; the three range kinds share one text.
    return assignment.kind == MatrixAssignment::mod ? modTip : rangeTip;
}

juce::PopupMenu MatrixRow::buildSourceMenu (int currentSource)
{
    juce::PopupMenu menu;
    for (int s = 0; s < ModulationSource::count; ++s)
    {
        // Only the current source stands out from the grey items; source 0 takes coral because it
        // has no source colour.
        const auto colour = s != currentSource ? fx::menuItemGrey : (s == 0 ? fx::theme::coral : fx::sourceColour (s));
        // IDs start at 1 because JUCE reports 0 when a menu is dismissed without a choice.
        menu.addColouredItem (s + 1, modulationSourceNames[(size_t) s], colour);
    }
    return menu;
}

void MatrixRow::openSourceMenu()
{
    auto menu = buildSourceMenu (page.sourceOf (assignment));
    menu.setLookAndFeel (&page.getLookAndFeel());

    // The callback holds the page weakly and a copy of the assignment, never the row: a refresh
    // may delete the row while the menu is open.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                        [p = juce::Component::SafePointer<MatrixPage> (&page), a = assignment] (int result)
                        {
                            sourceChosen (p, a, result);
                        });
}

void MatrixRow::sourceChosen (juce::Component::SafePointer<MatrixPage> p, MatrixAssignment a, int result)
{
    if (p != nullptr && result > 0)
        p->setSource (a, result - 1);
}

void MatrixRow::update (const juce::String& newText, bool newInverted, float newLive, int newSource)
{
    // A negative live value means no bar, so a change of sign counts however small it is. The
    // comparison is with the value last stored, not last received, so slow drift adds up: from
    // 0.500, values of 0.510 and 0.515 are skipped and 0.521 repaints.
    const bool liveMoved = (newLive < 0.0f) != (liveValue < 0.0f) || std::abs (newLive - liveValue) >= liveDeadBand;
    if (newText == valueText && newInverted == inverted && newSource == source && ! liveMoved)
        return;

    valueText = newText;
    inverted = newInverted;
    liveValue = newLive;
    source = newSource;
    repaint();
}

void MatrixRow::paint (juce::Graphics& g)
{
    const int rw = getWidth();
    const int h = getHeight();
    const bool wide = isWide (rw);

    if (isMouseOver())
    {
        g.setColour (fx::theme::label.withAlpha ((juce::uint8) 0x1F));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) rw, (float) h, 3.0f);
    }

    const auto c = colourOfSource (source);
    g.setColour (c);
    g.fillRoundedRectangle (0.0f, 3.0f, 4.0f, (float) (h - 6), 2.0f);
    g.setFont (fx::uiFont (12.0f, 1.0f));
    // The clamp keeps an out-of-range source from reading past the name table.
    g.drawFittedText (modulationSourceNames[(size_t) juce::jlimit (0, ModulationSource::count - 1, source)],
                      { 8, 0, nameWidth, h - 5 }, juce::Justification::centredLeft, 1, 0.7f);

    if (liveValue >= 0.0f)
    {
        g.setColour (c.withAlpha ((juce::uint8) 0x40));
        // A dim track over the full width, then the bright part on top: a live value of 0.5 fills
        // 43 of the 86 pixels.
        g.fillRect (8, h - 4, nameWidth, 3);
        g.setColour (c);
        g.fillRect (8, h - 4, juce::roundToInt (juce::jlimit (0.0f, 1.0f, liveValue) * (float) nameWidth), 3);
    }

    const int kind = juce::jlimit (0, 3, assignment.kind);
    g.setColour (kindColour (kind));
    g.setFont (fx::uiFont (11.0f, 1.05f));
    g.drawFittedText (kindCaptions[kind], { kindX, 0, kindWidth, h }, juce::Justification::centredLeft, 1, 0.7f);

    g.setColour (fx::theme::text);
    g.setFont (fx::uiFont (12.0f, 1.0f));
    // In a wide row the target takes all the spare width and ends at rw - 222, four pixels before
    // the value text.
    g.drawFittedText (page.targetName (assignment.slot), { targetX, 0, wide ? rw - 376 : narrowTargetWidth, h },
                      juce::Justification::centredLeft, 1, 0.6f);

    const auto bright = brightLabel();
    g.setColour (bright);
    drawValueText (g, valueText, { wide ? rw - 218 : narrowValueX, 0, valueWidth, h });

    const juce::Rectangle<float> box ((float) invX (rw), 4.0f, (float) invWidth, (float) (h - 8));
    // The filled box takes the kind's colour, so the caption turns black to stay legible on it.
    if (inverted)
    {
        g.setColour (kindColour (kind));
        g.fillRoundedRectangle (box, 3.0f);
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
    }
    else
    {
        g.setColour (fx::theme::label.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
    }
    g.setColour (inverted ? fx::theme::black : fx::theme::label);
    g.setFont (fx::uiFont (9.0f, 1.0f));
    g.drawText ("INV", box, juce::Justification::centred, false);

    const float cx = (float) (wide ? rw - 10 : narrowCrossX);
    g.setColour (bright);
    g.drawLine (cx, 4.0f, cx + (float) crossSize, (float) (h - 4), 1.5f);
    g.drawLine (cx, (float) (h - 4), cx + (float) crossSize, 4.0f, 1.5f);
}
} // namespace fxpanels
