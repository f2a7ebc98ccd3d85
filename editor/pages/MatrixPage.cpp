/*
 * Lists the engine's modulation assignments as rows and passes edits back to the engine. Nothing
 * is stored here as a second truth: refresh scans the targets, rebuilds the rows when the set of
 * slot and kind pairs has changed, and then hands each row its current text, invert state, live
 * value and source. The edit methods change only the engine's state, so a removed or added
 * assignment shows at the next refresh. An assignment is just a slot and a kind; the kind decides
 * whether the target's main source or one of its range sources is meant.
 */
#include "editor/pages/MatrixPage.h"

#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"

#include <vector>

namespace fxpanels
{
namespace
{
    const char* const emptyListText =
        "Nothing is modulated yet. Right-click a knob and pick a source under Modulator (or Range modulation) - "
        "every assignment shows up here.";

    constexpr int viewportX = 10, viewportY = 52;
    constexpr int scrollBarThickness = 8;
    constexpr float headerY = 34.0f, headerHeight = 14.0f;

    /** The range kind of the engine (start, end, both) for a matrix kind 1..3. */
    int rangeKindOf (int kind) noexcept { return kind - 1; }

    // Guards the array index made by rangeKindOf: a kind outside these bounds would read past the
    // range arrays. It relies on rangeStart being the lowest range kind and range the highest.
    bool isRangeKind (int kind) noexcept { return kind >= MatrixAssignment::rangeStart && kind <= MatrixAssignment::range; }

    // Made from the code point, so the text does not depend on the source file's encoding.
    const juce::String arrow = " " + juce::String::charToString ((juce::juce_wchar) 0x2192) + " ";
}

MatrixPage::MatrixPage (ModulationEngine& e)
    : engine (e),
      emptyText (emptyListText)
{
    setName ("MATRIX page");
    // The false leaves ownership with the page: rowsComponent is a member and must not be deleted
    // by the viewport.
    viewport.setViewedComponent (&rowsComponent, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (scrollBarThickness);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, fx::theme::outline);
    addAndMakeVisible (viewport);
}

MatrixPage::~MatrixPage()
{
    // The rows go while their parent component still exists, then the viewport lets go of that
    // component. This way the teardown does not depend on the order of the members.
    rows.clear();
    viewport.setViewedComponent (nullptr, false);
}

//==============================================================================
int MatrixPage::sourceOf (const Assignment& a) const noexcept
{
    // A source of 0 means none, and that is also the answer for a slot without a target or an
    // unknown kind.
    const auto* t = engine.getTarget (a.slot);
    if (t == nullptr)
        return 0;
    if (a.kind == Assignment::mod)
        return t->source.load();
    return isRangeKind (a.kind) ? t->rangeSources[rangeKindOf (a.kind)].load() : 0;
}

bool MatrixPage::isInverted (const Assignment& a) const noexcept
{
    const auto* t = engine.getTarget (a.slot);
    if (t == nullptr)
        return false;
    if (a.kind == Assignment::mod)
        return t->invert.load();
    return isRangeKind (a.kind) && t->rangeInverts[rangeKindOf (a.kind)].load();
}

void MatrixPage::setSource (const Assignment& a, int source)
{
    if (a.kind == Assignment::mod)
        engine.setSource (a.slot, source);
    else if (isRangeKind (a.kind))
        engine.setRangeSource (a.slot, rangeKindOf (a.kind), source);
}

void MatrixPage::removeAssignment (const Assignment& a)
{
    auto* t = engine.getTarget (a.slot);
    if (t == nullptr || ! (a.kind == Assignment::mod || isRangeKind (a.kind)))
        return;

    if (a.kind == Assignment::mod)
    {
        // The invert flag is cleared along with the source, so a source assigned here later does
        // not start out inverted. The row itself stays until the next refresh finds the source at
        // 0.
        t->invert.exchange (false);
        t->source.exchange (0);
    }
    else
    {
        t->rangeInverts[rangeKindOf (a.kind)].exchange (false);
        t->rangeSources[rangeKindOf (a.kind)].exchange (0);
    }
    // The fields above are written directly instead of through the engine's setters, so the change
    // is counted here.
    ++engine.changeCount;
}

void MatrixPage::toggleInvert (const Assignment& a)
{
    if (a.kind == Assignment::mod)
        engine.toggleInvert (a.slot);
    else if (isRangeKind (a.kind))
        engine.toggleRangeInvert (a.slot, rangeKindOf (a.kind));
}

juce::String MatrixPage::targetValueText (int slot, float x) const
{
    // The value is normalised and the parameter turns it into its own text, of at most 32
    // characters. Without a parameter the bare number is shown with two decimals.
    if (const auto* t = engine.getTarget (slot); t != nullptr && t->parameter != nullptr)
        return t->parameter->getText (x, 32);
    return juce::String (x, 2);
}

juce::String MatrixPage::targetName (int slot) const
{
    if (const auto* t = engine.getTarget (slot))
        return t->parameter != nullptr ? t->parameter->getName (40) : t->paramId;
    return {};
}

juce::String MatrixPage::getCounterText() const
{
    const int n = rows.size();
    if (n == 0)
        return {};
    return juce::String (n) + (n == 1 ? " assignment" : " assignments");
}

juce::String MatrixPage::valueTextOf (const Assignment& a) const
{
    const auto* t = engine.getTarget (a.slot);
    auto load = [] (const std::atomic<float>* raw, float fallback) { return raw != nullptr ? raw->load (std::memory_order_relaxed) : fallback; };

    // v is the knob's normalised setting and e the end of its window; rs and re are the points
    // that the range modulation moves them to. A missing target or value falls back to a window of
    // 0 to 1 and range points of 0, so MOD then reads 0.00 to 1.00.
    const float v = t != nullptr && t->parameter != nullptr ? t->parameter->getValue() : 0.0f;
    const float e = t != nullptr ? load (t->endRawValue, 1.0f) : 1.0f;
    const float rs = t != nullptr ? load (t->rangeStartRawValue, 0.0f) : 0.0f;
    const float re = t != nullptr ? load (t->rangeEndRawValue, 0.0f) : 0.0f;

    auto text = [t] (float x)
    {
        if (t != nullptr && t->parameter != nullptr)
            return t->parameter->getText (juce::jlimit (0.0f, 1.0f, x), 32);
        return juce::String (x, 2);
    };

    // MOD runs from the setting to the window's end, RANGE S from the setting to rs, and RANGE E
    // from the end to re. RANGE moves both ends and so shows two pairs, marked S and E.
    switch (a.kind)
    {
        case Assignment::mod:        return targetValueText (a.slot, v) + arrow + text (e);
        case Assignment::rangeStart: return targetValueText (a.slot, v) + arrow + text (rs);
        case Assignment::rangeEnd:   return targetValueText (a.slot, e) + arrow + text (re);
        case Assignment::range:      return "S " + text (v) + arrow + text (rs) + "  E " + text (e) + arrow + text (re);
        default:                     break;
    }
    return {};
}

float MatrixPage::liveValueOf (const Assignment& a) const noexcept
{
    // The answer -1 marks a row without a source and cannot be mixed up with a live 0. Inverting
    // mirrors the value: 0.3 becomes 0.7.
    const int s = sourceOf (a);
    if (s == 0)
        return -1.0f;
    const float value = engine.lastValue (s);   // 0 outside 1..11
    return isInverted (a) ? 1.0f - value : value;
}

//==============================================================================
void MatrixPage::refresh()
{
    std::vector<Assignment> list;
    juce::StringArray pieces;
    auto addAssignment = [&list, &pieces] (int slot, int kind)
    {
        list.push_back ({ slot, kind });
        pieces.add (juce::String (slot) + "#" + juce::String (kind));
    };

    // Within a slot: MOD, then RANGE, then RANGE S and RANGE E (a state from a file may hold
    // RANGE together with one of the others, so all four are looked at).
    const int both = (int) RangeKind::range;
    for (int slot = 0; slot < engine.getTargetCount(); ++slot)
    {
        const auto* t = engine.getTarget (slot);
        if (t->source.load() != 0)
            addAssignment (slot, Assignment::mod);
        if (t->rangeSources[both].load() != 0)
            addAssignment (slot, Assignment::range);
        if (t->rangeSources[(int) RangeKind::rangeStart].load() != 0)
            addAssignment (slot, Assignment::rangeStart);
        if (t->rangeSources[(int) RangeKind::rangeEnd].load() != 0)
            addAssignment (slot, Assignment::rangeEnd);
    }

    // The signature holds slot and kind only, such as 5#3 for RANGE on slot 5. A new source or
    // invert state therefore keeps the rows and reaches them through update below.
    if (pieces != signature)
    {
        signature = pieces;
        // This deletes the old row components, so no pointer to a row may be kept across a
        // refresh. The page is repainted as well, because it draws the counter and the text for an
        // empty list itself.
        rows.clear();
        for (const auto& a : list)
        {
            auto* row = rows.add (std::make_unique<Row> (*this, a));
            rowsComponent.addAndMakeVisible (row);
        }
        layoutRows();
        repaint();
    }

    for (auto* row : rows)
    {
        const auto& a = row->getAssignment();
        row->update (valueTextOf (a), isInverted (a), liveValueOf (a), sourceOf (a));
    }
}

void MatrixPage::layoutRows()
{
    // Room for the scroll bar is left free even when it is hidden, so the columns do not shift
    // when it appears.
    const int width = juce::jmax (viewport.getWidth() - scrollBarThickness, 0);
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowPitch * i, width, Row::rowHeight);
    rowsComponent.setSize (width, juce::jmax (rowPitch * rows.size(), 1));
}

void MatrixPage::resized()
{
    // The page keeps 10 pixels free at the left, right and bottom, and 52 at the top for the title
    // and headers. A page of 600 x 400 gives a viewport of 580 x 338.
    viewport.setBounds (viewportX, viewportY, juce::jmax (getWidth() - 20, 0), juce::jmax (getHeight() - 62, 0));
    layoutRows();
}

void MatrixPage::paint (juce::Graphics& g)
{
    const int w = getWidth();
    fx::drawPanel (g, getLocalBounds().toFloat());

    g.setColour (fx::theme::title);
    g.setFont (fx::uiFont (13.0f, 1.2f));
    g.drawText ("MOD MATRIX", juce::Rectangle<int> (14, 8, 200, 18), juce::Justification::centredLeft, false);

    if (rows.size() > 0)
    {
        g.setColour (fx::theme::label);
        g.setFont (fx::uiFont (11.0f, 1.0f));
        g.drawText (getCounterText(), juce::Rectangle<int> (w - 164, 10, 150, 14), juce::Justification::centredRight, false);
    }

    // The column headers line up with the rows' columns (the rows start 10 px in).
    const int vw = viewport.getWidth();
    // TARGET takes the width that the other columns leave. With vw at 580 it is 196 wide, RANGE
    // starts at 364 and INV at 538. From 444 down the fixed places apply: TARGET stays at 60,
    // RANGE at 228 and INV at 402. Both formulas agree at 444, so nothing jumps there.
    const bool wide = vw - 384 > 60;
    g.setColour (fx::theme::label);
    g.setFont (fx::uiFont (10.0f, 1.1f));
    auto header = [&g] (const char* text, int x, int width, juce::Justification j)
    {
        g.drawText (text, juce::Rectangle<float> ((float) x, headerY, (float) width, headerHeight), j, false);
    };
    header ("SOURCE", 18, 86, juce::Justification::centredLeft);
    header ("KIND", 108, 52, juce::Justification::centredLeft);
    header ("TARGET", 164, juce::jmax (vw - 384, 60), juce::Justification::centredLeft);
    header ("RANGE", wide ? vw - 216 : 228, 170, juce::Justification::centredLeft);
    header ("INV", wide ? vw - 42 : 402, 26, juce::Justification::centred);

    g.setColour (fx::theme::outline.withAlpha ((juce::uint8) 0x66));
    g.fillRect (10, 48, juce::jmax (w - 20, 0), 1);

    if (rows.isEmpty())
    {
        g.setColour (fx::theme::label);
        g.setFont (fx::uiFont (12.0f, 1.0f));
        g.drawFittedText (emptyText, { 30, 82, juce::jmax (w - 60, 0), 40 }, juce::Justification::centredTop, 2, 0.8f);
    }
}
} // namespace fxpanels
