#include "support/EditorHarness.h"
#include "editor/VelmoraFXEditor.h"
#include "editor/pages/PortholeLights.h"
#include "processor/VelmoraFXProcessor.h"

#include <gtest/gtest.h>

// The porthole pictures drawn by OpenGL on the virtual display. Under Xvfb, Mesa renders in
// software and the pictures exist only on the screen, so they are read back from an X-level
// screenshot of the root window, not from a component snapshot.

namespace
{
VelmoraFXEditor& fxEditor (fxtest::EditorHarness& h) { return dynamic_cast<VelmoraFXEditor&> (h.editor()); }

/** Waits (pumping messages) until the renderer has drawn more than `frames` frames. */
bool waitForFrames (const fxcloud::PortholeLights& lights, int frames, int timeoutMs = 4000)
{
    for (int waited = 0; waited < timeoutMs && lights.getFramesRendered() <= frames; waited += 20)
        fxtest::pumpMessages (20);
    return lights.getFramesRendered() > frames;
}

/** The whole X screen as the server shows it, saved beside the other snapshots. */
juce::Image screenshot (const juce::String& name)
{
    auto file = fxtest::saveSnapshot (juce::Image (juce::Image::ARGB, 1, 1, true), name);
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        return {};
    import.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (file);
}

/** The glass of a FREEZE button on the screen, shrunk a little inside its rim. */
juce::Rectangle<int> glassOnScreen (FreezeButton& button)
{
    const auto glass = button.getGlassBounds (false).reduced (button.getGlassBounds (false).getWidth() * 0.15f);
    return button.localAreaToGlobal (glass).toNearestInt();
}

/** The mean difference of two pictures over the circle inscribed in an area (0..765 per pixel). */
double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    double sum = 0.0;
    int count = 0;
    const auto centre = area.getCentre().toFloat();
    const float radius = (float) area.getWidth() * 0.5f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (centre.getDistanceFrom ({ (float) x, (float) y }) < radius)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
                ++count;
            }
    return count > 0 ? sum / count : 0.0;
}

/** An area of the glass given in the shader's glass space (the unit circle, y upwards), on the screen. */
juce::Rectangle<int> glassSpaceOnScreen (FreezeButton& button, float x0, float y0, float x1, float y1)
{
    const auto glass = button.getGlassBounds (false);
    const float r = glass.getWidth() * 0.5f;
    const auto c = glass.getCentre();
    const juce::Rectangle<float> local { c.x + x0 * r, c.y - y1 * r, (x1 - x0) * r, (y1 - y0) * r };
    return button.localAreaToGlobal (local).toNearestInt();
}

/** The mean brightness (red + green + blue, 0..765) of an area of a picture. */
double meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            sum += p.getRed() + p.getGreen() + p.getBlue();
        }
    return area.isEmpty() ? 0.0 : sum / (area.getWidth() * area.getHeight());
}

float presence (fxtest::EditorHarness& h, int layer)
{
    return h.processor().getFreezeEngine().getLayer (layer).presence.load();
}

void runAudio (fxtest::EditorHarness& h, double seconds, double toneHz)
{
    auto& audio = h.audioHarness();
    const int n = juce::roundToInt (seconds * audio.sampleRate);
    juce::AudioBuffer<float> input (2, n);
    if (toneHz > 0.0)
        input = ProcessorHarness::sine (2, n, audio.sampleRate, toneHz, 0.5f);
    else
        input.clear();   // a new buffer's samples are undefined
    audio.run (input);
}
} // namespace

TEST (PortholeLights, AFrozenToneLightsTheGlassUntilTheLayerStops)
{
    FX_REQUIRE_DISPLAY();
    fxtest::writeUISettings (true, false, true);
    fxtest::EditorHarness h;
    auto& editor = fxEditor (h);
    auto* lights = editor.getPortholeLights();
    ASSERT_NE (lights, nullptr);
    ASSERT_EQ (editor.getOpenGLContext().getTargetComponent(), &editor);
    ASSERT_TRUE (waitForFrames (*lights, 0)) << "no OpenGL context came up on this display";

    // "#version 150" compiled: the context is a 3.2 core one.
    EXPECT_TRUE (lights->isGlReady()) << lights->getErrorText();
    EXPECT_EQ (lights->getErrorText(), "");

    auto& button = editor.getFreezeButton (0);
    fxtest::pumpMessages (200);
    const auto area = glassOnScreen (button);
    const auto plain = screenshot ("porthole-plain");
    ASSERT_TRUE (plain.isValid()) << "import (ImageMagick) could not take a screenshot";

    // Freeze a 1 kHz tone on layer 1 and let it sound.
    h.audioHarness().set ("freeze", 1.0f);
    runAudio (h, 1.0, 1000.0);
    ASSERT_GT (presence (h, 0), 0.0f);
    const int before = lights->getFramesRendered();
    ASSERT_TRUE (waitForFrames (*lights, before + 3));
    fxtest::pumpMessages (200);
    EXPECT_TRUE (lights->isPictureReady (0));
    EXPECT_GT (lights->getSizeWanted (0), 8);
    EXPECT_FALSE (lights->isPictureReady (1));   // silent layers have no picture
    const auto lit = screenshot ("porthole-frozen-tone");
    const double litDifference = meanDifference (plain, lit, area);
    EXPECT_GT (litDifference, 30.0);

    // LABELS ASIDE moves the calm zones from the next frame on: where the tone's ring passes under
    // the word FREEZE, only part of its light shows; once the labels are aside it is lit in full.
    // On the side of the glass, away from the labels, the ring stays much as it was. The button's
    // own labels are left where they are, so only the picture differs.
    {
        const juce::Rectangle<int> underTheWord[] { glassSpaceOnScreen (button, 0.36f, -0.34f, 0.56f, -0.18f),
                                                    glassSpaceOnScreen (button, -0.56f, -0.34f, -0.36f, -0.18f) };
        const auto side = glassSpaceOnScreen (button, 0.42f, -0.1f, 0.62f, 0.1f);
        lights->setLabelsAside (true);
        const int frame = lights->getFramesRendered();
        ASSERT_TRUE (waitForFrames (*lights, frame + 2));
        fxtest::pumpMessages (200);
        const auto aside = screenshot ("porthole-calm-zones-aside");
        lights->setLabelsAside (false);

        const double sideGain = meanBrightness (aside, side) - meanBrightness (lit, side);
        for (const auto& crossing : underTheWord)
        {
            const double gain = meanBrightness (aside, crossing) - meanBrightness (lit, crossing);
            EXPECT_GT (gain, 20.0) << crossing.toString();
            EXPECT_GT (gain, 2.0 * sideGain) << crossing.toString() << ", side " << sideGain;
        }
    }

    // The same frozen glass without the spectral cloud: what differs is the picture alone.
    editor.setSpectralCloud (false);
    fxtest::pumpMessages (300);
    const auto withoutCloud = screenshot ("porthole-frozen-no-cloud");
    EXPECT_GT (meanDifference (withoutCloud, lit, area), 12.0);
    editor.setSpectralCloud (true);
    for (int waited = 0; waited < 4000 && ! lights->isPictureReady (0); waited += 20)
        fxtest::pumpMessages (20);
    ASSERT_TRUE (lights->isPictureReady (0));

    // The layer stops: one frame later its picture is gone, and the glass is plain again.
    h.audioHarness().set ("freeze", 0.0f);
    for (int block = 0; block < 40 && presence (h, 0) > 0.0f; ++block)
        runAudio (h, 0.25, 0.0);
    ASSERT_EQ (presence (h, 0), 0.0f);
    const int stopped = lights->getFramesRendered();
    button.repaint();
    ASSERT_TRUE (waitForFrames (*lights, stopped));
    EXPECT_FALSE (lights->isPictureReady (0));
    // The window itself is repainted on the message thread after that frame: on a slow build
    // (sanitizers) the screen can lag behind by more than one look, so it is looked at again.
    double afterDifference = 0.0;
    for (int look = 0; look < 10; ++look)
    {
        fxtest::pumpMessages (300);
        afterDifference = meanDifference (plain, screenshot ("porthole-stopped"), area);
        if (afterDifference < litDifference * 0.25)
            break;
    }
    EXPECT_LT (afterDifference, litDifference * 0.25);


    // All four layers frozen in the full view, each on its own tone; then the editor closes
    // with the context attached and the pictures drawn.
    editor.setCompact (false);
    for (auto* id : { "freeze", "freeze2", "freeze3", "freeze4" })
    {
        h.audioHarness().set (id, 1.0f);
        runAudio (h, 0.3, id[6] == 0 ? 220.0 : 220.0 * (id[6] - '0'));
    }
    for (int waited = 0; waited < 4000 && ! (lights->isPictureReady (0) && lights->isPictureReady (3)); waited += 20)
        fxtest::pumpMessages (20);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (lights->isPictureReady (i)) << i;
    fxtest::pumpMessages (200);
    screenshot ("portholes-full-view-four-layers");
    h.close();
}

TEST (PortholeLights, ARejectedShaderLeavesTheEditorUsableWithPlainGlass)
{
    FX_REQUIRE_DISPLAY();
    fxtest::writeUISettings (true, false, false);
    fxtest::EditorHarness h;
    auto& editor = fxEditor (h);
    auto* lights = editor.getPortholeLights();
    ASSERT_NE (lights, nullptr);
    lights->setFragmentShaderSource ("#version 150\nout vec4 fragColor;\nvoid main() { fragColor = undefinedThing; }\n");
    editor.setSpectralCloud (true);
    ASSERT_TRUE (waitForFrames (*lights, 0)) << "no OpenGL context came up on this display";
    EXPECT_FALSE (lights->isGlReady());
    EXPECT_TRUE (lights->getErrorText().startsWith ("compile: ")) << lights->getErrorText();

    // A sounding layer: frames go on (clearing only), no picture, and the buttons still work.
    h.audioHarness().set ("freeze2", 1.0f);
    runAudio (h, 0.5, 1000.0);
    const int frames = lights->getFramesRendered();
    EXPECT_TRUE (waitForFrames (*lights, frames + 2));
    EXPECT_FALSE (lights->isPictureReady (1));
    h.mouse().click (editor.getFreezeButton (2));
    fxtest::pumpMessages (100);
    EXPECT_EQ (h.audioHarness().get ("freeze3"), 1.0f);

    // The spectral cloud switched off and on again builds a new context with the good shader.
    editor.setSpectralCloud (false);
    lights->setFragmentShaderSource (fxcloud::PortholeLights::defaultFragmentShader());
    editor.setSpectralCloud (true);
    for (int waited = 0; waited < 4000 && ! lights->isGlReady(); waited += 20)
        fxtest::pumpMessages (20);
    EXPECT_TRUE (lights->isGlReady()) << lights->getErrorText();
    EXPECT_EQ (lights->getErrorText(), "");
}
