/*
 * Turns an editor size into integer rectangles and places the controls of a row of sections. The
 * two functions that take a size keep no state: each holds a running remainder, takes a piece with
 * jmin and subtracts it, so a short window starves whatever is taken last, which in the column is
 * the portholes. The row layout works the same way from left to right, but writes its results into
 * the sections and calls setBounds on their controls, so the sections must be filled in before it
 * runs and painted after it.
 */
#include "editor/EditorLayout.h"
#include "editor/FXKnob.h"
#include "editor/FXToggle.h"
#include "editor/GainReductionMeter.h"

namespace
{
constexpr int headerHeight = 44, presetBarHeight = 62, knobRowHeight = 102, modeStripHeight = 26;
constexpr int headerButtonSize = 20, maxPortholeSize = 150;
constexpr int sectionGap = 8, groupGap = 16, titleHeight = 20;

int roundF (float value) noexcept { return juce::roundToInt (value); }
} // namespace

EditorLayout::Column EditorLayout::column (int height, bool hasPresetBar)
{
    Column c;
    const int hh = juce::jmin (height, headerHeight);
    // r is the height still free and top is where it begins. Header and preset bar come off the
    // top, knob row and mode strip off the bottom: a height of 600 with a preset bar leaves 600 -
    // 44 - 62 - 102 - 26 = 366 for the portholes.
    int r = height - hh;

    // A full header gives (44 - 40) / 2 + 10 = 12; a header of 20 or less gives 0.
    const int buttonY = (hh > headerButtonSize ? hh - 2 * headerButtonSize : -headerButtonSize) / 2 + 10;
    c.compactButton = { 286, buttonY, headerButtonSize, headerButtonSize };
    c.libraryButton = { 238, buttonY, headerButtonSize, headerButtonSize };
    c.titleArea = { 14, 10, 224, juce::jmax (hh - 20, 0) };

    int top = hh;
    if (hasPresetBar)
    {
        const int p = juce::jmin (r, presetBarHeight);
        c.presetBar = { 10, hh, 300, juce::jmax (juce::jmax (p, 0) - 5, 0) };
        r -= p;
        top = hh + p;
    }

    const int k = juce::jmin (r, knobRowHeight);
    const int knobRowTop = top + r - k;
    r -= k;
    // The 84 pixel knob is centred in the row less 10 pixels, so a full row puts it (102 - 94) / 2
    // = 4 below the row's top.
    const int knobY = knobRowTop + (k > 10 ? k - 94 : -84) / 2;
    int slotX = 8, remaining = 304;
    for (auto& knob : c.knobs)
    {
        // The 304 pixels are four slots of 76, each with a 64 pixel knob and 6 pixels on either
        // side.
        const int s = juce::jmin (remaining, 76);
        knob = { slotX + 6, knobY, juce::jmax (s - 12, 0), 84 };
        slotX += s;
        remaining -= s;
    }

    const int strip = juce::jmin (r, modeStripHeight);
    const int stripTop = top + r - strip;
    r -= strip;
    c.orbitModeBox = { 104, stripTop + (strip - 22) / 2, 112, 22 };
    const auto boxCentre = c.orbitModeBox.getCentre();
    c.toast = { boxCentre.x - 140, boxCentre.y - 12, 280, 24 };

    // Two portholes stack vertically, so each gets at most half of r. With r = 366 and top = 106,
    // s is 150, x0 is 10 and y0 is 33 + 106 = 139.
    const int s = juce::jmin (r / 2, maxPortholeSize);
    const int x0 = (columnWidth - 2 * s) / 2;
    const int y0 = (r - 2 * s) / 2 + top;
    for (int j = 0; j < 4; ++j)
        c.portholes[(size_t) j] = { x0 + (j % 2) * s, y0 + (j / 2) * s, s, s };

    // The ORBIT disc covers the corner where the four portholes meet (single precision, as drawn).
    const int d = roundF (2.0f * (0.20710677f * (float) s + 10.0f - 3.0f + 5.0f));
    // For s = 150 the diameter is 2 * (31.07 + 12), rounded to 86; taking off d / 2 centres the
    // disc on the shared corner.
    c.orbitButton = { x0 + s - d / 2, y0 + s - d / 2, d, d };
    return c;
}

EditorLayout::Pages EditorLayout::pages (int width, int height)
{
    Pages p;
    const int a = juce::jmax (juce::jmax (width - tabStripLeft, 0) - 12, 0);
    int h1 = juce::jmax (height - 24, 0);
    const int th = juce::jmin (h1, 24);
    h1 -= th;

    int x = tabStripLeft, remaining = a;
    for (auto& tab : p.tabs)
    {
        const int w = juce::jmin (remaining, 84);
        tab = { x, 12, w, th };
        x += w;
        remaining -= w;
    }

    const int g = juce::jmin (h1, 8);
    h1 -= g;
    // A height of 600 keeps 576 inside the margins, less 24 for the tabs and 8 for the gap: the
    // page area starts at 44, is 544 high, and a row gets (544 - 24) / 4 = 130.
    p.pageArea = { tabStripLeft, th + g + 12, a, h1 };
    p.rowHeight = (h1 - 24) / 4;
    return p;
}

void EditorLayout::layoutSectionRow (juce::Rectangle<int> row, const std::vector<EditorSection*>& sections)
{
    const int n = (int) sections.size();
    float weightSum = 0.0f;
    for (auto* s : sections)
        weightSum += s->weight;

    // The 12 pixels are 6 above the title strip and 6 below the controls. ct leaves out the upper
    // 6, so placements that need it add it back.
    int ch = juce::jmax (row.getHeight() - 12, 0);
    const int th = juce::jmin (ch, titleHeight);
    ch -= th;
    const int ct = row.getY() + th;
    const int distributable = row.getWidth() - sectionGap * n + sectionGap;

    int rx = row.getX(), rw = row.getWidth();
    for (int i = 0; i < n; ++i)
    {
        auto& section = *sections[(size_t) i];
        const int sx = rx;
        // The last section takes all that is left, so rounding never leaves a stray pixel. Weights
        // 1 and 2 in a width of 658 share 650: the first gets 217, the last 658 - 217 - 8 = 433.
        int w = i == n - 1 ? rw : roundF ((float) distributable * section.weight / weightSum);
        w = juce::jmin (w, rw);
        section.bounds = { sx, row.getY(), w, row.getHeight() };

        rw -= w;
        const int gap = juce::jmin (rw, sectionGap);
        rw -= gap;
        rx = sx + w + gap;

        int iw = juce::jmax (w - 16, 0);
        if (section.headerToggle != nullptr)
            section.headerToggle->setBounds (sx + 8, row.getY() + 6, juce::jmax (juce::jmin (iw, 100), 0), th);

        if (section.reservedWidth > 0)
        {
            const int reserved = juce::jmin (iw, section.reservedWidth);
            iw -= reserved;
            section.reservedArea = { sx + 8 + iw, ct + 6, reserved, ch };
        }
        else
        {
            section.reservedArea = {};
        }

        const int c = (int) section.controls.size();
        // The group count rounds up, so 7 controls in threes make 3 groups, the last holding one
        // control.
        const int p = section.perGroup;
        const int groups = p > 0 ? (c + p - 1) / p : 1;
        iw -= p > 0 ? groupGap * juce::jmax (groups - 1, 0) : 0;
        // The gaps between groups are already taken off iw. The lower bound of 1 avoids a division
        // by zero in a section without controls.
        const float slot = (float) iw / (float) juce::jmax (c, 1);

        section.groupBoxes.clear();
        if (p > 0)
            for (int j = 0; j < groups; ++j)
                section.groupBoxes.push_back ({ sx + 4 + groupGap * j + roundF ((float) (j * p) * slot), ct + 4,
                                                juce::jmax (roundF ((float) juce::jmin (c - j * p, p) * slot) + 8, 0),
                                                juce::jmax (ch + 4, 0) });

        const int sw = roundF (slot);
        for (int j = 0; j < c; ++j)
        {
            auto* control = section.controls[(size_t) j];
            // Each start is rounded from j * slot instead of adding up rounded widths, so the
            // error does not grow along the row. The group offset must match the one used for the
            // boxes.
            const int slotStart = sx + 8 + roundF ((float) j * slot) + (p > 0 ? groupGap * (j / p) : 0);
            int width, height, y;
            if (dynamic_cast<FXKnob*> (control) != nullptr)
            {
                height = juce::jmin (ch, 72);
                width = juce::jmin (sw, 58);
                y = ct + 6 + (ch - height) / 2;
            }
            else if (dynamic_cast<juce::ComboBox*> (control) != nullptr)
            {
                // Without the extra 6 that knobs get, a combo box sits 6 pixels higher, nearer the
                // centre of the dial above the caption.
                height = 24;
                width = juce::jmin (sw - 6, 86);
                y = ct + (ch - 24) / 2;
            }
            else if (dynamic_cast<fxmeters::GainReductionMeter*> (control) != nullptr)
            {
                height = juce::jmin (ch, 72);
                width = juce::jmin (sw - 8, 92);
                y = ct + 6 + (ch - height) / 2;
            }
            else
            {
                height = 22;
                width = juce::jmin (sw - 4, 72);
                y = ct + (ch - 22) / 2;
            }
            // A narrow section can make the slot smaller than the margins subtracted above, hence
            // the clamp.
            width = juce::jmax (width, 0);
            control->setBounds (slotStart + (sw - width) / 2, y, width, juce::jmax (height, 0));
        }
    }
}
