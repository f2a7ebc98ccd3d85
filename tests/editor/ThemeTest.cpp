/*
 * Pins down the editor's shared look: palette, embedded font and knob images, and the drawing
 * helpers for badges, learn brackets, panels and section headers. The helpers paint into
 * transparent images and single pixels are then read back, so an alpha of 0 means that nothing was
 * drawn there. Sample points are worked out from each shape's geometry, usually one just inside an
 * edge and one just outside. The last test leaves drawing aside and checks how indices are turned
 * into display rings and parameter names.
 */
#include "editor/FXTheme.h"
#include "support/ProcessorHarness.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{
    // The last argument clears the image to transparent, which the checks for untouched pixels
    // depend on.
    [[nodiscard]] juce::Image blankImage (int w, int h)
    {
        return juce::Image (juce::Image::ARGB, w, h, true);
    }

    // Accepts a difference of up to 7 per channel around 0xedd047 and a not quite full alpha, so
    // slightly blended pixels still count as lit.
    [[nodiscard]] bool isLearnYellow (juce::Colour c)
    {
        return c.getAlpha() > 200 && std::abs (c.getRed() - 0xed) < 8 && std::abs (c.getGreen() - 0xd0) < 8
            && std::abs (c.getBlue() - 0x47) < 8;
    }
}

TEST (Theme, PaletteHoldsTheDesignedColoursIncludingTheComputedOnes)
{
    // The values are written alpha first. Highlight, for example, is teal's 14a38a behind an alpha
    // of 0x59 = 89, which is 0.35 * 255 rounded.
    struct Row { const char* name; juce::Colour colour; juce::uint32 argb; };
    const Row rows[] {
        { "paleMint", fx::theme::paleMint, 0xffbff7ea }, { "learn", fx::theme::learn, 0xffedd047 },
        { "range", fx::theme::range, 0xff9fb0ff },       { "coral", fx::theme::coral, 0xffff8f6b },
        { "mint", fx::theme::mint, 0xff4fe3a8 },         { "teal", fx::theme::teal, 0xff14a38a },
        { "deep", fx::theme::deep, 0xff04160f },         { "deepTeal", fx::theme::deepTeal, 0xff0f3d36 },
        { "aqua", fx::theme::aqua, 0xff4fe3c1 },         { "text", fx::theme::text, 0xffbff7ea },
        { "outline", fx::theme::outline, 0x6614a38a },   { "background", fx::theme::background, 0xff041815 },
        { "backgroundLight", fx::theme::backgroundLight, 0xff0b3530 },
        { "white", fx::theme::white, 0xffffffff },       { "black", fx::theme::black, 0xff000000 },
        { "pointer", fx::theme::pointer, 0xcd3fc9a8 },   { "label", fx::theme::label, 0xff279f84 },
        { "title", fx::theme::title, 0xff4fbaa0 },
        { "glow (from hue, saturation, brightness)", fx::theme::glow, 0xff28cca7 },
        { "highlight (teal at 0.35)", fx::theme::highlight, 0x5914a38a },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.colour.getARGB(), row.argb) << row.colour.toDisplayString (true);
    }
}

TEST (Theme, SourceColoursClampTheirIdentifier)
{
    const juce::uint32 expected[] { 0xfffafafa, 0xffe6194b, 0xffffe119, 0xff3cb44b, 0xff4363d8, 0xfff032e6,
                                    0xffbfef45, 0xffaaffc3, 0xfff58231, 0xff79b68b, 0xff42d4f4, 0xfffabed4 };
    for (int id = 0; id < 12; ++id)
        EXPECT_EQ (fx::sourceColour (id).getARGB(), expected[id]) << "source " << id;
    // Identifiers outside 0 to 11 take the nearest end of the table instead of reading past it: -1
    // gives the first colour, 12 and 1000 the last.
    EXPECT_EQ (fx::sourceColour (-1).getARGB(), 0xfffafafau);
    EXPECT_EQ (fx::sourceColour (12).getARGB(), 0xfffabed4u);
    EXPECT_EQ (fx::sourceColour (1000).getARGB(), 0xfffabed4u);
}

TEST (Theme, TheEmbeddedFontIsVarelaRoundMadeOnceAndUsedAtTheAskedSize)
{
    // An exact byte count makes any exchange of the embedded font show up here.
    EXPECT_EQ (BinaryData::verelaRound_ttfSize, 132204);
    const auto typeface = fx::uiTypeface();
    ASSERT_NE (typeface, nullptr);
    // Comparing addresses shows that a second call returns the same typeface and doesn't load the
    // font again.
    EXPECT_EQ (typeface.get(), fx::uiTypeface().get());
    EXPECT_EQ (typeface->getName(), "Varela Round");

    const auto font = fx::uiFont (13.0f, 1.2f);
    EXPECT_EQ (font.getTypefacePtr().get(), typeface.get());
    EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.2f);
    // A wider horizontal scale widens the text in proportion.
    EXPECT_NEAR (fx::uiFont (13.0f, 1.2f).getStringWidthFloat ("FREEZE"),
                 1.2f * fx::uiFont (13.0f, 1.0f).getStringWidthFloat ("FREEZE"), 0.05f);
}

TEST (Theme, TheKnobImagesAreRgbaDiscsWithASaturatedLowerRim)
{
    struct Row { const char* data; int size, w, h; };
    const Row rows[] { { BinaryData::blackHole_png, BinaryData::blackHole_pngSize, 206, 205 },
                       { BinaryData::blackHoleVerySmall_png, BinaryData::blackHoleVerySmall_pngSize, 30, 30 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.w);
        // Decoded from the embedded bytes, so the test also covers that the images were built into
        // the program.
        const auto image = juce::ImageFileFormat::loadFrom (row.data, (size_t) row.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.w);
        EXPECT_EQ (image.getHeight(), row.h);
        EXPECT_TRUE (image.hasAlphaChannel());

        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                    // corners are clear
        const auto centre = image.getPixelAt (row.w / 2, row.h / 2);
        EXPECT_EQ (centre.getAlpha(), 255);                                  // the disc is opaque ...
        EXPECT_LT (centre.getBrightness(), 0.1f);                            // ... and black

        // Somewhere on the lower rim the light is bright, saturated and blue.
        float brightest = 0.0f;
        juce::Colour rim;
        // Walks down the middle column from the centre to the bottom edge. Only fully opaque
        // pixels count, so the blended outer edge can't be taken for the rim light.
        for (int y = row.h / 2; y < row.h; ++y)
        {
            const auto c = image.getPixelAt (row.w / 2, y);
            if (c.getAlpha() == 255 && c.getBrightness() > brightest)
                brightest = c.getBrightness(), rim = c;
        }
        EXPECT_GT (brightest, 0.8f);
        EXPECT_GT (rim.getSaturation(), 0.3f);
        // Hue runs from 0 to 1 here, so 0.59 is about 212 degrees, a blue.
        EXPECT_NEAR (rim.getHue(), 0.59f, 0.05f);
        // The top rim stays dark.
        EXPECT_LT (image.getPixelAt (row.w / 2, row.h / 8).getBrightness() * image.getPixelAt (row.w / 2, row.h / 8).getFloatAlpha(), 0.5f);
    }
}

TEST (Theme, BadgeIsAtLeastOneAndAHalfHeightsWideAndGrowsWithItsText)
{
    // Short or empty text gets the minimum of 1.5 * 10 = 15.
    EXPECT_FLOAT_EQ (fx::badgeWidth ({}, 10.0f), 15.0f);
    EXPECT_FLOAT_EQ (fx::badgeWidth ("7", 10.0f), 15.0f);
    const auto font = fx::uiFont (8.5f, 1.0f);
    const juce::String wide ("C#3 127");
    // Longer text is measured in a font of 0.85 times the badge height, rounded up to whole pixels
    // and given 4 pixels of room in total.
    EXPECT_FLOAT_EQ (fx::badgeWidth (wide, 10.0f), std::ceil (font.getStringWidthFloat (wide)) + 4.0f);

    // Drawn centred on its point, in learn yellow with dark text.
    auto image = blankImage (40, 20);
    {
        // The graphics context lives in its own block so that drawing is finished before pixels
        // are read; the other drawing tests do the same.
        juce::Graphics g (image);
        fx::drawBadge (g, { 20.0f, 10.0f }, "7", 10.0f);
    }
    // Centred on x = 20 and 15 wide, the badge spans 12.5 to 27.5, so 14 is inside and 11 outside.
    // It spans 5 to 15 vertically, so y = 3 is clear.
    EXPECT_TRUE (isLearnYellow (image.getPixelAt (14, 10)));   // left edge region, opaque end
    EXPECT_EQ (image.getPixelAt (11, 10).getAlpha(), 0);        // 7.5 px left of centre is outside
    EXPECT_EQ (image.getPixelAt (20, 3).getAlpha(), 0);         // above the badge
    bool darkText = false;
    // The searched square lies wholly within the badge, so a dark pixel in it belongs to the text
    // and not to the empty surroundings.
    for (int x = 16; x < 24; ++x)
        for (int y = 6; y < 14; ++y)
            darkText = darkText || image.getPixelAt (x, y).getBrightness() < 0.5f;
    EXPECT_TRUE (darkText);
}

TEST (Theme, LearnBracketsScaleTheirArmsAndThicknessWithTheWidth)
{
    // The arm is a sixth of the width in both rows: 30 / 6 = 5 and 100 / 6 = 16.67.
    struct Row { float width, arm, thickness; };
    for (const auto& row : { Row { 30.0f, 5.0f, 2.0f }, Row { 100.0f, 16.67f, 4.0f } })
    {
        SCOPED_TRACE (row.width);
        const float x = 10.0f, y = 10.0f;
        // Ten pixels of margin on each side keep the half of the line that falls outside the
        // rectangle within the image.
        auto image = blankImage ((int) row.width + 20, (int) row.width + 20);
        {
            juce::Graphics g (image);
            fx::drawLearnBrackets (g, { x, y, row.width, row.width });
        }
        // Half the thickness is 1 or 2, so the top line covers rows 9 to 10 in the first case and
        // 8 to 11 in the second.
        const int half = (int) row.thickness / 2;
        // Along the top edge: lit up to the arm's end, clear beyond it.
        EXPECT_TRUE (isLearnYellow (image.getPixelAt ((int) (x + row.arm) - 1, (int) y)));
        // For the 30-pixel case the arm ends at 15: pixel 14 is lit and 17 is clear. Two pixels of
        // distance leave room for a blended end.
        EXPECT_EQ (image.getPixelAt ((int) (x + row.arm) + 2, (int) y).getAlpha(), 0);
        // The line is `thickness` thick, centred on the edge.
        EXPECT_TRUE (isLearnYellow (image.getPixelAt ((int) x + 2, (int) y - half)));
        EXPECT_TRUE (isLearnYellow (image.getPixelAt ((int) x + 2, (int) y + half - 1)));
        EXPECT_EQ (image.getPixelAt ((int) x + 2, (int) y + half + 1).getAlpha(), 0);
        // All four corners, nothing in the middle.
        const int far = (int) (x + row.width) - 1;
        EXPECT_TRUE (isLearnYellow (image.getPixelAt (far, far)));
        EXPECT_TRUE (isLearnYellow (image.getPixelAt ((int) x, far)));
        EXPECT_TRUE (isLearnYellow (image.getPixelAt (far, (int) y)));
        // Halfway along the top edge, in the gap between the two arms.
        EXPECT_EQ (image.getPixelAt ((int) (x + row.width / 2), (int) y).getAlpha(), 0);
    }
}

TEST (Theme, PanelAndSectionHeaderPaintTheirParts)
{
    auto image = blankImage (120, 40);
    {
        juce::Graphics g (image);
        fx::drawPanel (g, { 0.0f, 0.0f, 120.0f, 40.0f });
    }
    // 0.2 * 255 = 51, which is 0x33.
    EXPECT_EQ (image.getPixelAt (60, 20).getAlpha(), 0x33);     // black at 0.2 inside
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);          // rounded corners
    EXPECT_GT (image.getPixelAt (60, 0).getGreen(), image.getPixelAt (60, 20).getGreen());   // teal outline

    // A header narrower than the 14-pixel marker column draws the marker and no text.
    auto header = blankImage (80, 20);
    {
        juce::Graphics g (header);
        fx::drawSectionHeader (g, { 0, 0, 10, 20 }, "REVERB", fx::theme::coral);
    }
    EXPECT_EQ (header.getPixelAt (4, 10).getARGB(), fx::theme::coral.getARGB());
    // An 8-pixel marker centred in a height of 20 covers rows 6 to 13, so row 10 has the full
    // colour and row 4 none.
    EXPECT_EQ (header.getPixelAt (4, 4).getAlpha(), 0);          // the marker is 8 px, centred
    // ASSERT stops at the first stray pixel; EXPECT could report up to 70 * 20 = 1400 of them.
    for (int x = 10; x < 80; ++x)
        for (int y = 0; y < 20; ++y)
            ASSERT_EQ (header.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    // With room, the title follows the marker from x = 14 in the title colour.
    auto wide = blankImage (80, 20);
    {
        juce::Graphics g (wide);
        fx::drawSectionHeader (g, { 0, 0, 80, 20 }, "REVERB", fx::theme::coral);
    }
    // Title pixels are recognised by the title colour's green of 0xba. The coral marker has 0x8f
    // there, so it isn't mistaken for text left of x = 14.
    int titlePixels = 0;
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 20; ++y)
            if (wide.getPixelAt (x, y).getAlpha() > 200 && wide.getPixelAt (x, y).getGreen() == 0xba)
            {
                EXPECT_GE (x, 14);
                ++titlePixels;
            }
    // Guards the position check above, which would also pass if no title had been drawn at all.
    EXPECT_GT (titlePixels, 20);
}

TEST (Theme, PortholeRingsAndEnvelopeIdsClampAndNumberFromOne)
{
    ProcessorHarness harness;
    auto& engine = harness.processor->getFreezeEngine();
    // Addresses are compared, so the function must return the layer's own ring. Indices are held
    // within 0 to 3: 9 gives layer 3 and -2 gives layer 0.
    EXPECT_EQ (fx::layerForPorthole (*harness.processor, 9), &engine.getLayer (3).displayRing);
    EXPECT_EQ (fx::layerForPorthole (*harness.processor, -2), &engine.getLayer (0).displayRing);
    EXPECT_EQ (fx::layerForPorthole (*harness.processor, 2), &engine.getLayer (2).displayRing);

    // The index counts from 0 but the parameter names from 1, so index 3 becomes env4.
    EXPECT_EQ (envParamId (3, "Trig"), "env4Trig");
    EXPECT_EQ (envParamId (0, "Rate"), "env1Rate");
}
