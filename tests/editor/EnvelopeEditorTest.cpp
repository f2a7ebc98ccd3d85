/*
 * Plays clicks and drags on the plotted curve and compares the resulting points with lists worked
 * out by hand. The fixture turns curve coordinates into pixels, performs the gesture, and waits so
 * that the next press counts as a new click. The outcome is then read from the envelope's shape,
 * which holds the curve, and from the editor's own copy. Points written straight to the shape
 * reach the editor at the next tick, which is why start() calls it. A point's handle belongs to
 * the segment on its right.
 */
#include "editor/PageFixture.h"
#include "editor/pages/EnvPage.h"
#include "editor/pages/EnvelopeEditor.h"

#include <gtest/gtest.h>
#include <cmath>

// The envelope editor on the ENV page of a real editor, edited with real mouse events: every
// edit reaches the envelope's shape and comes back as the shape cleaned it.

namespace
{
using fxpanels::EnvelopeEditor;
using Points = std::vector<EnvelopePoint>;

struct EditorFixture : fxtest::PageFixture
{
    EditorFixture() : fxtest::PageFixture (VelmoraFXEditor::envTab),
                      page (*editor().getEnvPage()),
                      env (page.getEnvelopeEditor()),
                      shape (engine().envelopes[0])
    {
    }

    /** Gives ENV 1 these points and lets the editor take them. */
    void start (const Points& points)
    {
        shape.setPoints (points);
        tick();
        // Compared with the shape's count, not with points.size(), since the shape may clean what
        // it is given. A failure here leaves this helper but not the calling test.
        ASSERT_EQ (env.getPoints().size(), shape.copyPoints().size());
    }

    // Rounding to whole pixels moves a target by up to half a pixel on each axis, which the
    // tolerance of expectPoints() allows for.
    juce::Point<int> at (float x, float y) const { return env.toScreen (x, y).roundToInt(); }

    void doubleClick (juce::Point<int> where, int mods = 0)
    {
        auto m = mouse();
        // The two clicks follow each other with no wait, which is what makes them a double-click.
        m.click (env, mods, where);
        m.click (env, mods, where);
        settle();
    }

    void drag (juce::Point<int> from, juce::Point<int> to, int mods = 0)
    {
        auto m = mouse();
        m.press (env, mods, from);
        // The stop halfway gives at least two drag events per gesture; the drag test counts on
        // that when it asks for two commits.
        m.moveTo (env, { (from.x + to.x) / 2, (from.y + to.y) / 2 });
        m.moveTo (env, to);
        m.release();
        settle();
    }

    /** Long enough that the next press starts a new click, not a double-click. */
    static void settle() { fxtest::pumpMessages (450); }

    /** The editor shows exactly what the shape holds. */
    void expectShowsTheShape()
    {
        const auto held = shape.copyPoints();
        const auto& shown = env.getPoints();
        ASSERT_EQ (shown.size(), held.size());
        for (size_t i = 0; i < held.size(); ++i)
        {
            EXPECT_EQ (shown[i].x, held[i].x);
            EXPECT_EQ (shown[i].y, held[i].y);
            EXPECT_EQ (shown[i].cx, held[i].cx);
            EXPECT_EQ (shown[i].cy, held[i].cy);
        }
    }

    // Declared before env because members are initialised in declaration order and env is taken
    // from page.
    fxpanels::EnvPage& page;
    EnvelopeEditor& env;
    EnvelopeShape& shape;
};

// Straight segments: each handle lies midway to the next point, and the last one on its own point.
// From (0, 0) to (0.3, 0.5) the handle is (0.15, 0.25).
Points midHandles (std::vector<std::pair<float, float>> xy) { return EnvelopeShape::pointsWithMidHandles (xy); }

/** Points compared within about a pixel (mouse positions are whole pixels). */
void expectPoints (const Points& actual, const Points& expected, float tolerance = 0.006f)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (actual[i].x, expected[i].x, tolerance);
        EXPECT_NEAR (actual[i].y, expected[i].y, tolerance);
        EXPECT_NEAR (actual[i].cx, expected[i].cx, tolerance);
        EXPECT_NEAR (actual[i].cy, expected[i].cy, tolerance);
    }
}

// Builds a left-button event for calling the handlers directly. Event time and press time are the
// same instant, and clicks = 2 marks a double-click.
juce::MouseEvent eventAt (juce::Component& c, juce::Point<int> p, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p.toFloat(), now, clicks, false);
}
} // namespace

TEST (EnvelopeEditor, DoubleClicksRemoveAddAndStraighten)
{
    FX_REQUIRE_DISPLAY();
    EditorFixture t;
    const auto defaults = EnvelopeShape::defaultPoints();
    std::vector<std::pair<float, float>> evenly;
    // 64 points from x = 0 to 63 / 63 = 1, the count at which the editor stops adding.
    for (int i = 0; i < 64; ++i)
        evenly.emplace_back ((float) i / 63.0f, 0.5f);
    const auto sixtyFour = midHandles (evenly);

    struct Row
    {
        const char* what;
        Points start;
        float x, y;
        bool bpm;
        int mods;
        Points expected;   // empty: the points stay as they were
    };
    // A new or joined segment gets its handle in the middle: a point added at (0.6, 0.5) after
    // (0.25, 1) puts the handle between them at (0.425, 0.75). With BPM, 0.3 * 16 = 4.8 rounds to
    // 5, so x becomes 5 / 16 = 0.3125. 0.97 * 16 = 15.52 rounds to 16, the end point's own place,
    // so x is held at 0.999.
    const Row rows[] {
        { "first point stays", defaults, 0.0f, 0.0f, false, 0, {} },
        { "last point stays", defaults, 1.0f, 0.0f, false, 0, {} },
        { "inner point goes, the joined segment is straight", defaults, 0.25f, 1.0f, false, 0,
          { { 0, 0, 0.5f, 0 }, { 1, 0, 1, 0 } } },
        { "a handle straightens", defaults, 0.05f, 0.85f, false, 0,
          { { 0, 0, 0.125f, 0.5f }, defaults[1], defaults[2] } },
        { "empty space adds a point in order with straight segments", defaults, 0.6f, 0.5f, false, 0,
          { defaults[0], { 0.25f, 1, 0.425f, 0.75f }, { 0.6f, 0.5f, 0.8f, 0.25f }, { 1, 0, 1, 0 } } },
        { "with BPM a new point snaps to sixteenths", defaults, 0.3f, 0.5f, true, 0,
          { defaults[0], { 0.25f, 1, 0.28125f, 0.75f }, { 0.3125f, 0.5f, 0.65625f, 0.25f }, { 1, 0, 1, 0 } } },
        { "snapped to the end, a new point stays just inside it", defaults, 0.97f, 0.5f, true, 0,
          { defaults[0], { 0.25f, 1, 0.6245f, 0.75f }, { 0.999f, 0.5f, 0.9995f, 0.25f }, { 1, 0, 1, 0 } } },
        { "Alt places it freely", defaults, 0.3f, 0.5f, true, juce::ModifierKeys::altModifier,
          { defaults[0], { 0.25f, 1, 0.275f, 0.75f }, { 0.3f, 0.5f, 0.65f, 0.25f }, { 1, 0, 1, 0 } } },
        { "64 points: empty space adds nothing", sixtyFour, 0.5f, 0.9f, false, 0, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Set before start(), whose tick then brings in the grid together with the points.
        t.set ("env1Sync", row.bpm ? 1.0f : 0.0f);
        t.start (row.start);
        ASSERT_EQ (t.env.getSnapDivisions(), row.bpm ? 16 : 0);
        const auto before = t.shape.copyPoints();
        const int version = t.shape.getPointsVersion();

        t.doubleClick (t.at (row.x, row.y), row.mods);
        t.expectShowsTheShape();
        // For these rows even rewriting identical points would fail, because the version must not
        // move.
        if (row.expected.empty())
        {
            expectPoints (t.shape.copyPoints(), before, 0.0f);
            EXPECT_EQ (t.shape.getPointsVersion(), version);
        }
        else
        {
            expectPoints (t.shape.copyPoints(), row.expected);
        }
        // A press on a point starts a drag, so the double-click must leave none behind.
        EXPECT_EQ (t.env.getDragMode(), EnvelopeEditor::noDrag);
    }

    // With 64 points a point still goes away.
    t.start (sixtyFour);
    t.doubleClick (t.at (10.0f / 63.0f, 0.5f));
    EXPECT_EQ (t.shape.copyPoints().size(), 63u);
    t.snapshot (t.env, "envelope-editor-63-points");
}

TEST (EnvelopeEditor, DragsReachTheShapeAndComeBackCleaned)
{
    FX_REQUIRE_DISPLAY();
    EditorFixture t;
    const auto four = midHandles ({ { 0.0f, 0.0f }, { 0.3f, 0.5f }, { 0.6f, 0.8f }, { 1.0f, 0.0f } });

    struct Row
    {
        const char* what;
        juce::Point<float> from, to;
        bool bpm;
        int mods;
        Points expected;
    };
    // Handles keep their relative place in a segment that changes length. Moving (0.3, 0.5)
    // towards (0.8, 0.2) stops at the neighbour's x of 0.6, and the handle before it, halfway
    // until then, is halfway again at (0.3, 0.1). With BPM, 0.33 * 16 = 5.28 rounds to 5, so x =
    // 0.3125. In the Ctrl row the far end takes level 0.7 while the handle before it stays at 0.4;
    // only the handle beside the dragged end follows.
    const Row rows[] {
        { "an inner point stops at its neighbour; its handles keep their places", { 0.3f, 0.5f }, { 0.8f, 0.2f }, false, 0,
          { { 0, 0, 0.3f, 0.1f }, { 0.6f, 0.2f, 0.6f, 0.5f }, { 0.6f, 0.8f, 0.8f, 0.4f }, { 1, 0, 1, 0 } } },
        { "the handles around a moved point follow it", { 0.3f, 0.5f }, { 0.4f, 0.9f }, false, 0,
          { { 0, 0, 0.2f, 0.45f }, { 0.4f, 0.9f, 0.5f, 0.85f }, { 0.6f, 0.8f, 0.8f, 0.4f }, { 1, 0, 1, 0 } } },
        { "with BPM an inner point snaps", { 0.3f, 0.5f }, { 0.33f, 0.5f }, true, 0,
          { { 0, 0, 0.15625f, 0.25f }, { 0.3125f, 0.5f, 0.45625f, 0.65f }, { 0.6f, 0.8f, 0.8f, 0.4f }, { 1, 0, 1, 0 } } },
        { "Alt drags freely", { 0.3f, 0.5f }, { 0.33f, 0.5f }, true, juce::ModifierKeys::altModifier,
          { { 0, 0, 0.165f, 0.25f }, { 0.33f, 0.5f, 0.465f, 0.65f }, { 0.6f, 0.8f, 0.8f, 0.4f }, { 1, 0, 1, 0 } } },
        { "an end keeps its x; the other end stays", { 0.0f, 0.0f }, { 0.2f, 0.7f }, false, 0,
          { { 0, 0.7f, 0.15f, 0.6f }, four[1], four[2], { 1, 0, 1, 0 } } },
        { "Ctrl on an end moves both ends' levels", { 0.0f, 0.0f }, { 0.2f, 0.7f }, false, juce::ModifierKeys::ctrlModifier,
          { { 0, 0.7f, 0.15f, 0.6f }, four[1], four[2], { 1, 0.7f, 1, 0.7f } } },
        { "the last point's handle comes back on the point", { 1.0f, 0.0f }, { 1.0f, 0.6f }, false, 0,
          { four[0], four[1], { 0.6f, 0.8f, 0.8f, 0.7f }, { 1, 0.6f, 1, 0.6f } } },
        { "a handle stays inside its segment", { 0.15f, 0.25f }, { 0.5f, 0.9f }, false, 0,
          { { 0, 0, 0.3f, 0.9f }, four[1], four[2], four[3] } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        t.set ("env1Sync", row.bpm ? 1.0f : 0.0f);
        t.start (four);
        const int version = t.shape.getPointsVersion();
        t.drag (t.at (row.from.x, row.from.y), t.at (row.to.x, row.to.y), row.mods);
        EXPECT_GE (t.shape.getPointsVersion(), version + 2);   // every drag event commits
        t.expectShowsTheShape();
        expectPoints (t.shape.copyPoints(), row.expected);
        EXPECT_EQ (t.env.getDragMode(), EnvelopeEditor::noDrag);

        // What the audio thread plays follows: its curve passes through the points.
        t.runSilence (0.01);
        const auto held = t.shape.copyPoints();
        for (size_t i = 0; i < held.size(); ++i)
        {
            // Points at nearly the same x, as in the first row with two at 0.6, make a jump with
            // no single level to compare, so they are skipped. The first and last index are tested
            // before the neighbours are read, which keeps those lookups in range. The played curve
            // is indexed in steps of 1 / 1024: x = 0.3 gives 307.
            const bool apart = (i == 0 || held[i].x - held[i - 1].x > 0.01f) && (i + 1 == held.size() || held[i + 1].x - held[i].x > 0.01f);
            if (apart)
                EXPECT_NEAR (t.shape.audioCurveAt (juce::roundToInt (held[i].x * 1024.0f)), held[i].y, 0.02f) << "point " << i;
        }
    }
}

TEST (EnvelopeEditor, ChangesFromElsewhereShowAtTheNextTickUnlessADragIsOn)
{
    FX_REQUIRE_DISPLAY();
    EditorFixture t;
    t.start (EnvelopeShape::defaultPoints());

    auto m = t.mouse();
    // The press alone starts a drag; the mouse doesn't move before the release, so there is no
    // edit to commit.
    m.press (t.env, 0, t.at (0.25f, 1.0f));
    EXPECT_EQ (t.env.getDragMode(), EnvelopeEditor::pointDrag);
    t.shape.setPoints (fxpanels::EnvPage::readyCurve (3));   // a ready curve, a preset load, undo ...
    t.tick();
    // Still the default's three points: taking in the new curve now would pull the dragged point
    // out from under the mouse.
    EXPECT_EQ (t.env.getPoints().size(), 3u);
    m.release();
    t.tick();
    // The drag is over, so the two points of curve 3 come in; the release must not have written
    // the old curve back.
    EXPECT_EQ (t.env.getPoints().size(), 2u);
    t.expectShowsTheShape();
}

TEST (EnvelopeEditor, APlotWithNoWidthOrHeightIgnoresTheMouse)
{
    FX_REQUIRE_DISPLAY();
    EditorFixture t;
    t.start (EnvelopeShape::defaultPoints());
    const auto before = t.shape.copyPoints();
    const int version = t.shape.getPointsVersion();
    const auto full = t.env.getBounds();

    struct Row { int width, height; };
    // The plot keeps 12 pixels free at the left and right, so a width of 24 leaves 0 and 10 leaves
    // less than nothing. Heights of 20 and 12 leave no room either. Dividing by a size of 0 gives
    // infinity or NaN, which the finite check below looks for.
    for (const auto row : { Row { 24, 200 }, Row { 10, 200 }, Row { 400, 20 }, Row { 400, 12 } })
    {
        SCOPED_TRACE (juce::String (row.width) + " x " + juce::String (row.height));
        t.env.setBounds (full.withSize (row.width, row.height));
        const juce::Point<int> inside { row.width / 2, row.height / 2 };
        t.doubleClick (inside);
        t.drag (inside, { row.width - 1, row.height - 1 });
        t.drag ({ 0, 0 }, inside, juce::ModifierKeys::ctrlModifier);
        EXPECT_EQ (t.shape.getPointsVersion(), version);
        for (const auto& p : t.env.getPoints())
            EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.cx) && std::isfinite (p.cy));
        t.snapshot (t.env, "envelope-editor-tiny");   // paints without trouble
    }
    t.env.setBounds (full);
    expectPoints (t.shape.copyPoints(), before, 0.0f);
}

TEST (EnvelopeEditor, ADoubleClickThatRemovesAPointEndsTheDrag)
{
    FX_REQUIRE_DISPLAY();
    EditorFixture t;
    const auto four = midHandles ({ { 0.0f, 0.0f }, { 0.3f, 0.5f }, { 0.6f, 0.8f }, { 1.0f, 0.0f } });
    t.start (four);

    // A host that reports the double-click with the second press, before any drag or release:
    // the jitter that follows must not move the point that took the removed one's index.
    const auto p = t.at (0.3f, 0.5f);
    // Calling the handlers directly fixes the order press, double-click, drag, release, with no
    // release before the double-click.
    t.env.mouseDown (eventAt (t.env, p));
    ASSERT_EQ (t.env.getDragMode(), EnvelopeEditor::pointDrag);
    t.env.mouseDoubleClick (eventAt (t.env, p, 2));
    EXPECT_EQ (t.env.getDragMode(), EnvelopeEditor::noDrag);
    // -1 goes with noDrag: after the removal, index 1 names the former third point.
    EXPECT_EQ (t.env.getDragIndex(), -1);
    t.env.mouseDrag (eventAt (t.env, p + juce::Point<int> (2, 3)));
    t.env.mouseUp (eventAt (t.env, p + juce::Point<int> (2, 3)));

    const auto points = t.shape.copyPoints();
    ASSERT_EQ (points.size(), 3u);
    EXPECT_FLOAT_EQ (points[1].x, 0.6f);
    EXPECT_FLOAT_EQ (points[1].y, 0.8f);
}

TEST (EnvelopeEditor, PaintsCurvePointsHandlesGridAndPlayhead)
{
    FX_REQUIRE_DISPLAY();
    EditorFixture t;
    t.set ("env1Rate", 0.7f);
    t.start (EnvelopeShape::defaultPoints());
    // Running audio moves the playhead on from the start, so its dot can't be mistaken for the
    // first point's.
    t.runSilence (0.5);
    t.tick();

    auto image = t.snapshot (t.env, "envelope-editor");
    auto distance = [&image] (juce::Point<float> p, juce::Colour c)
    {
        const auto px = image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
        return juce::jmax (std::abs (px.getRed() - c.getRed()), std::abs (px.getGreen() - c.getGreen()), std::abs (px.getBlue() - c.getBlue()));
    };
    // The points in coral, the playhead's dot on the running envelope's level.
    EXPECT_LE (distance (t.env.toScreen (0.25f, 1.0f), fx::theme::coral), 8);
    // The playhead gives the x and the engine's last output the y, so the painted dot is checked
    // against what is played.
    const auto head = t.env.toScreen (t.shape.getPlayhead(), t.engine().lastValue (ModulationSource::env1));
    EXPECT_GT (t.shape.getPlayhead(), 0.1f);
    EXPECT_LE (distance (head, fx::theme::coral), 8);
    // The curve in ENV 1's colour between the points (the top of the first rise's segment).
    const auto curve = fx::sourceColour (ModulationSource::env1);
    int curvePixels = 0;
    // The curve's exact height at x = 0.6 isn't computed; the whole pixel column is searched for
    // one near match.
    for (int y = 0; y < image.getHeight(); ++y)
        curvePixels += distance ({ t.env.toScreen (0.6f, 0.0f).x, (float) y }, curve) < 60 ? 1 : 0;
    EXPECT_GE (curvePixels, 1);

    // The sixteenth lines only with BPM: a pixel on the fifth line.
    const int line5 = juce::roundToInt (12.0f + 5.0f * (float) (t.env.getWidth() - 24) / 16.0f);
    // With 12-pixel margins and a width of 818 the fifth line is at 12 + 5 * 794 / 16 = 260. The
    // pixel is read without BPM first, then compared for a gain in green.
    const auto without = image.getPixelAt (line5, 20);
    t.set ("env1Sync", 1.0f);
    t.tick();
    image = t.snapshot (t.env, "envelope-editor-bpm");
    EXPECT_GT (image.getPixelAt (line5, 20).getGreen(), without.getGreen());
}
