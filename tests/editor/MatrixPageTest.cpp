#include "editor/PageFixture.h"
#include "editor/ContextMenus.h"
#include "editor/FXTheme.h"
#include "editor/pages/MatrixPage.h"

#include <gtest/gtest.h>

// The MATRIX page in a real editor on a real processor: the rows follow the engine's target
// slots, and INV, remove and the source menu edit them, driven by real mouse events.

namespace
{
using fxpanels::MatrixPage;
using fxpanels::MatrixRow;
using Kind = fxpanels::MatrixAssignment::Kind;

const juce::String arrow = juce::String::charToString ((juce::juce_wchar) 0x2192);

struct MatrixFixture : fxtest::PageFixture
{
    MatrixFixture() : fxtest::PageFixture (VelmoraFXEditor::matrixTab)
    {
        page = harness.find<MatrixPage>();
    }

    int slot (const char* id) { return engine().findTarget (id); }

    /** The rows as "slot#kind" pieces, in screen order. */
    juce::StringArray rowList()
    {
        juce::StringArray list;
        for (int i = 0; i < page->getNumRows(); ++i)
            list.add (juce::String (page->getRow (i)->getAssignment().slot) + "#" + juce::String (page->getRow (i)->getAssignment().kind));
        return list;
    }

    juce::String piece (const char* id, int kind) { return juce::String (slot (id)) + "#" + juce::String (kind); }

    /** A real click at x (the middle of the row's height) of row i. */
    void clickRow (int i, int x) { mouse().click (*page->getRow (i), 0, { x, MatrixRow::rowHeight / 2 }); }

    MatrixPage* page = nullptr;
};

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            n += std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                         && std::abs (p.getBlue() - colour.getBlue()) <= tolerance ? 1 : 0;
        }
    return n;
}
} // namespace

TEST (MatrixPage, NothingAssignedShowsTheHeaderColumnsAndTheEmptyText)
{
    FX_REQUIRE_DISPLAY();
    MatrixFixture t;
    ASSERT_NE (t.page, nullptr);
    ASSERT_TRUE (t.page->isVisible());
    t.tick();

    EXPECT_EQ (t.page->getNumRows(), 0);
    EXPECT_EQ (t.page->getEmptyText(),
               "Nothing is modulated yet. Right-click a knob and pick a source under Modulator (or Range modulation) - "
               "every assignment shows up here.");
    EXPECT_EQ (t.page->getCounterText(), "");
    EXPECT_EQ (t.page->getViewport().getBounds(), juce::Rectangle<int> (10, 52, t.page->getWidth() - 20, t.page->getHeight() - 62));

    const auto image = t.snapshot (*t.page, "matrix-empty");
    const int w = t.page->getWidth();
    EXPECT_GT (countNear (image, { 14, 8, 120, 18 }, fx::theme::title, 40), 20);            // "MOD MATRIX"
    EXPECT_GT (countNear (image, { 18, 34, 60, 14 }, fx::theme::label, 40), 10);            // "SOURCE"
    EXPECT_GT (countNear (image, { 30, 82, w - 60, 40 }, fx::theme::label, 40), 200);       // the empty text
    EXPECT_EQ (countNear (image, { w - 164, 10, 150, 14 }, fx::theme::label, 40), 0);       // no counter
}

TEST (MatrixPage, RowsFollowTheSlotsInOrderWithMainSourceFirst)
{
    FX_REQUIRE_DISPLAY();
    MatrixFixture t;
    auto& engine = t.engine();

    // A main and a range source on one slot: two rows, MOD first.
    engine.setRangeSource (t.slot ("delayMix"), (int) RangeKind::rangeStart, ModulationSource::env1 + 1);
    engine.setSource (t.slot ("delayMix"), ModulationSource::lfo1);
    t.tick();
    EXPECT_EQ (t.rowList(), juce::StringArray ( t.piece ("delayMix", Kind::mod), t.piece ("delayMix", Kind::rangeStart)));
    EXPECT_EQ (t.page->getCounterText(), "2 assignments");
    EXPECT_EQ (t.page->getRow (1)->getBounds(), juce::Rectangle<int> (0, 24, t.page->getViewport().getWidth() - 8, 22));

    // An unchanged set keeps its rows; an earlier slot comes first; a state holding RANGE beside
    // RANGE E (as a file may) shows both, RANGE first.
    auto* first = t.page->getRow (0);
    t.tick();
    EXPECT_EQ (t.page->getRow (0), first);
    auto* space = engine.getTarget (t.slot ("space"));
    space->rangeSources[(int) RangeKind::rangeEnd] = ModulationSource::macro;
    space->rangeSources[(int) RangeKind::range] = ModulationSource::inputVolume;
    t.tick();
    EXPECT_EQ (t.rowList(), juce::StringArray ( t.piece ("space", Kind::range), t.piece ("space", Kind::rangeEnd),
                                                 t.piece ("delayMix", Kind::mod), t.piece ("delayMix", Kind::rangeStart)));
    EXPECT_EQ (t.page->getCounterText(), "4 assignments");
    EXPECT_EQ (t.page->getRow (2)->getSource(), ModulationSource::lfo1);
    EXPECT_EQ (t.page->getRow (0)->getSource(), ModulationSource::inputVolume);

    const auto image = t.snapshot (*t.page, "matrix-rows");
    EXPECT_GT (countNear (image, { t.page->getWidth() - 164, 10, 150, 14 }, fx::theme::label, 40), 10);   // the counter
    // Row 3's source stripe in ENV2's colour (rows start 10 px in, 52 px down).
    EXPECT_GT (countNear (image, { 10, 52 + 3 * 24 + 4, 4, 12 }, fx::sourceColour (ModulationSource::env1 + 1), 8), 20);
}

TEST (MatrixPage, ValueTextsBetweenTheirEndsWithTheArrowAndLiveBars)
{
    FX_REQUIRE_DISPLAY();
    MatrixFixture t;
    auto& engine = t.engine();
    t.set ("delayMix", 40.0f);
    t.set ("modEnd_delayMix", 0.9f);
    t.set ("modRangeStart_delayMix", 0.1f);
    t.set ("modRangeEnd_delayMix", 0.7f);
    const int mix = t.slot ("delayMix");

    struct Row { int kind; const char* text; };
    const Row rows[] {
        { Kind::mod, "40 % \xe2\x86\x92 90 %" },
        { Kind::rangeStart, "40 % \xe2\x86\x92 10 %" },
        { Kind::rangeEnd, "90 % \xe2\x86\x92 70 %" },
        { Kind::range, "S 40 % \xe2\x86\x92 10 %  E 90 % \xe2\x86\x92 70 %" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.kind);
        for (int k = 0; k < numRangeKinds; ++k)
            engine.setRangeSource (mix, k, 0);
        engine.setSource (mix, row.kind == Kind::mod ? ModulationSource::lfo1 : 0);
        if (row.kind != Kind::mod)
            engine.setRangeSource (mix, row.kind - 1, ModulationSource::lfo1);
        t.tick();
        ASSERT_EQ (t.page->getNumRows(), 1);
        EXPECT_EQ (t.page->getRow (0)->getValueText(), juce::String::fromUTF8 (row.text));
    }
    EXPECT_TRUE (t.page->getRow (0)->getValueText().contains (arrow));

    // The live bar: the source's last value, turned over when inverted.
    engine.setRangeSource (mix, (int) RangeKind::range, 0);
    engine.setSource (mix, ModulationSource::lfo1);
    t.runSilence (0.3);
    t.tick();
    auto* row = t.page->getRow (0);
    EXPECT_NEAR (row->getLiveValue(), engine.lastValue (ModulationSource::lfo1), 0.02f);
    engine.toggleInvert (mix);
    t.tick();
    EXPECT_NEAR (row->getLiveValue(), 1.0f - engine.lastValue (ModulationSource::lfo1), 1e-6f);
    t.snapshot (*t.page, "matrix-value-texts");

    // A live value that moves less than 0.02 does not repaint the row; a text change always does.
    auto& recorder = fxtest::RepaintRecorder::attachTo (*row);
    const auto text = row->getValueText();
    const float live = row->getLiveValue();
    row->update (text, true, live + 0.015f, ModulationSource::lfo1);
    EXPECT_TRUE (recorder.areas.empty());
    row->update (text, true, live + 0.03f, ModulationSource::lfo1);
    EXPECT_EQ (recorder.areas.size(), 1u);
    row->update (text + "!", true, live + 0.03f, ModulationSource::lfo1);
    EXPECT_EQ (recorder.areas.size(), 2u);
}

TEST (MatrixPage, InvFlipsOnlyItsOwnFlagAndRemoveClearsTheSource)
{
    FX_REQUIRE_DISPLAY();
    MatrixFixture t;
    auto& engine = t.engine();
    const int mix = t.slot ("delayMix");
    engine.setSource (mix, ModulationSource::lfo1 + 2);
    engine.setRangeSource (mix, (int) RangeKind::rangeStart, ModulationSource::inputPitch);
    engine.setRangeSource (mix, (int) RangeKind::rangeEnd, ModulationSource::macro);
    t.tick();
    ASSERT_EQ (t.page->getNumRows(), 3);
    const int rowWidth = t.page->getRow (1)->getWidth();
    ASSERT_TRUE (MatrixRow::isWide (rowWidth));

    // INV of the RANGE S row.
    const int before = engine.changeCount.load();
    t.clickRow (1, rowWidth - 30);
    EXPECT_TRUE (engine.rangeInvert (mix, (int) RangeKind::rangeStart));
    EXPECT_FALSE (engine.rangeInvert (mix, (int) RangeKind::rangeEnd));
    EXPECT_FALSE (engine.rangeInvert (mix, (int) RangeKind::range));
    EXPECT_FALSE (engine.invert (mix));
    EXPECT_EQ (engine.changeCount.load(), before + 1);
    t.tick();
    EXPECT_TRUE (t.page->getRow (1)->isInverted());
    t.snapshot (*t.page, "matrix-inverted");

    // Remove on the MOD row, inverted first: source and invert go, the row goes at the next tick.
    t.clickRow (0, rowWidth - 30);
    fxtest::pumpMessages (500);   // no double-click with the next press
    EXPECT_TRUE (engine.invert (mix));
    t.clickRow (0, rowWidth - 5);
    EXPECT_EQ (engine.source (mix), 0);
    EXPECT_FALSE (engine.invert (mix));
    EXPECT_EQ (engine.rangeSource (mix, (int) RangeKind::rangeStart), ModulationSource::inputPitch);
    t.tick();
    EXPECT_EQ (t.rowList(), juce::StringArray ( t.piece ("delayMix", Kind::rangeStart), t.piece ("delayMix", Kind::rangeEnd)));
    EXPECT_EQ (t.page->getCounterText(), "2 assignments");

    // Between the source and INV nothing happens.
    const int count = engine.changeCount.load();
    fxtest::pumpMessages (500);
    t.clickRow (0, 200);
    EXPECT_EQ (engine.changeCount.load(), count);
}

TEST (MatrixPage, ZonesCursorsAndTooltipsOfWideAndNarrowRows)
{
    using Zone = MatrixRow::Zone;
    struct Row { int width, x; Zone zone; };
    const Row rows[] {
        { 792, 0, Zone::source }, { 792, 97, Zone::source }, { 792, 98, Zone::none }, { 792, 747, Zone::none },
        { 792, 748, Zone::inv }, { 792, 777, Zone::inv }, { 792, 778, Zone::remove },
        // 436 wide and less: the fixed columns.
        { 436, 391, Zone::none }, { 436, 392, Zone::inv }, { 436, 421, Zone::inv }, { 436, 422, Zone::remove },
        { 300, 422, Zone::remove }, { 437, 392, Zone::none }, { 437, 393, Zone::inv },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + " " + juce::String (row.x));
        EXPECT_EQ (MatrixRow::zoneAt (row.x, row.width), row.zone);
    }
}

TEST (MatrixPage, TooltipsByZoneUnderTheMouse)
{
    FX_REQUIRE_DISPLAY();
    MatrixFixture t;
    t.engine().setSource (t.slot ("delayMix"), ModulationSource::lfo1);
    t.engine().setRangeSource (t.slot ("delayMix"), (int) RangeKind::range, ModulationSource::lfo1);
    t.tick();
    ASSERT_EQ (t.page->getNumRows(), 2);
    const int w = t.page->getRow (0)->getWidth();

    struct Row { int row, x; const char* tip; };
    const Row rows[] {
        { 0, w - 4, "Remove this modulation." },
        { 0, w - 30, "INV: turn the movement upside down." },
        { 0, 20, "Click: choose another source (NONE removes it). The bar: the source as it moves now." },
        { 0, 200, "MOD: the source moves the knob through its window - from the knob to its lamp." },
        { 1, 200, "RANGE: the source moves the modulation window itself - S its start, E its end, RANGE both." },
    };
    auto mouse = t.mouse();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.tip);
        auto& r = *t.page->getRow (row.row);
        mouse.moveTo (r, { row.x, 11 });
        EXPECT_EQ (r.getTooltip(), row.tip);
        const bool hand = row.x <= MatrixRow::sourceZoneRight || row.x >= w - 44;
        EXPECT_EQ (r.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor), hand);
    }
}

TEST (MatrixPage, SourceMenuListsEverySourceAndItsChoiceReachesTheSlot)
{
    FX_REQUIRE_DISPLAY();
    // The menu: ids source + 1, the current source in its colour, the others grey.
    const auto menu = MatrixRow::buildSourceMenu (ModulationSource::lfo1 + 2);
    int index = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
    {
        const auto& item = it.getItem();
        SCOPED_TRACE (index);
        EXPECT_EQ (item.itemID, index + 1);
        EXPECT_EQ (item.text, modulationSourceNames[(size_t) index]);
        EXPECT_EQ (item.colour, index == 3 ? fx::sourceColour (3) : fx::menuItemGrey);
    }
    EXPECT_EQ (index, 12);
    int noneItems = 0;
    const auto noneMenu = MatrixRow::buildSourceMenu (0);   // the iterator keeps a reference to it
    for (juce::PopupMenu::MenuItemIterator it (noneMenu); it.next();)
        noneItems += it.getItem().colour == fx::theme::coral ? 1 : 0;
    EXPECT_EQ (noneItems, 1);

    // A real click on the source opens it; choosing ENV3 moves the slot's range end to ENV3.
    MatrixFixture t;
    auto& engine = t.engine();
    const int mix = t.slot ("delayMix");
    engine.setRangeSource (mix, (int) RangeKind::rangeEnd, ModulationSource::lfo1);
    t.tick();
    t.clickRow (0, 30);
    fxtest::pumpMessages (50);
    ASSERT_TRUE (t.chooseMenuItem (ModulationSource::env1 + 2));
    EXPECT_EQ (engine.rangeSource (mix, (int) RangeKind::rangeEnd), ModulationSource::env1 + 2);
    t.tick();
    EXPECT_EQ (t.page->getRow (0)->getSource(), ModulationSource::env1 + 2);

    // NONE removes the assignment at the next tick.
    fxtest::pumpMessages (500);
    t.clickRow (0, 30);
    fxtest::pumpMessages (50);
    ASSERT_TRUE (t.chooseMenuItem (0));
    EXPECT_EQ (engine.rangeSource (mix, (int) RangeKind::rangeEnd), 0);
    t.tick();
    EXPECT_EQ (t.page->getNumRows(), 0);
}

TEST (MatrixPage, AMenuResultAfterItsRowWasRebuiltActsOnItsSlotOrNothing)
{
    FX_REQUIRE_DISPLAY();
    MatrixFixture t;
    auto& engine = t.engine();
    const int mix = t.slot ("delayMix");
    engine.setSource (mix, ModulationSource::lfo1);
    t.tick();
    const auto assignment = t.page->getRow (0)->getAssignment();

    // The menu is open when another assignment rebuilds the rows: the menu loses its row and
    // closes with no choice; nothing changes.
    t.clickRow (0, 30);
    fxtest::pumpMessages (50);
    engine.setSource (t.slot ("space"), ModulationSource::macro);
    t.tick();
    ASSERT_EQ (t.page->getNumRows(), 2);
    fxtest::pumpMessages (200);
    juce::PopupMenu::dismissAllActiveMenus();
    fxtest::pumpMessages (50);
    EXPECT_EQ (engine.source (mix), ModulationSource::lfo1);
    EXPECT_EQ (engine.source (t.slot ("space")), ModulationSource::macro);

    // A result that still arrives goes to the slot the menu was opened for, not to whatever row
    // now sits in the old row's place; with the page gone it does nothing.
    juce::Component::SafePointer<MatrixPage> page (t.page);
    MatrixRow::sourceChosen (page, assignment, ModulationSource::env1 + 1);
    EXPECT_EQ (engine.source (mix), ModulationSource::env1);
    EXPECT_EQ (engine.source (t.slot ("space")), ModulationSource::macro);
    MatrixRow::sourceChosen (page, assignment, 0);   // dismissed
    EXPECT_EQ (engine.source (mix), ModulationSource::env1);

    t.harness.close();
    EXPECT_EQ (page.getComponent(), nullptr);
    MatrixRow::sourceChosen (page, assignment, ModulationSource::lfo1 + 1);
    EXPECT_EQ (engine.source (mix), ModulationSource::env1);
}
