/*
 * Draws a round toggle button in three stacked parts and sorts its mouse presses into toggles,
 * modifier actions and a menu. paintButton draws a cached base, then the picture from the image
 * source, then the top with the labels. Whether a picture was drawn decides where the labels
 * glide, so the glide is advanced only after that step. While it runs, the top bypasses its cache
 * and the vblank callback keeps asking for frames. On the mouse side, clickHandled carries the
 * decision made in mouseDown to the drag and release that follow.
 */
#include "editor/FreezeButton.h"

#include "editor/FXTheme.h"
#include "processor/MidiLearnMap.h"

namespace
{
    // A share of the bezel's radius, not of its diameter: a radius of 50 gives a rim of 8.
    constexpr float rimFraction = 0.16f;
    // Must stay 1 - rimFraction, because the rim is taken off both sides of the diameter.
    constexpr float glassScale = 0.84f;     // the glass of an un-pressed button, as a share of m - 20
    // Arc angles in radians, clockwise from twelve o'clock: the glint runs from -99 degrees, just
    // below nine o'clock, up to -22.5 degrees.
    constexpr float glintStart = -1.7278759f;
    constexpr float glintEnd = -0.3926991f;

    const char* const freezeTooltip = "FREEZE: hold the last moment of the input as an endless tail";

    // Eases u in 0..1 with zero slope at both ends: 0.25 gives 0.156, 0.5 gives 0.5. The caller
    // must clamp u first.
    float smoothStep (float u) noexcept { return u * u * (3.0f - 2.0f * u); }

    juce::Colour halveAlpha (juce::Colour c)
    {
        return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (c.getAlpha() * 0.5f)));
    }

    /** The outline of a text laid out in a box, as a path. */
    juce::Path textPath (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                              juce::Justification::centred, 1, 1.0f);
        juce::Path path;
        glyphs.createPath (path);
        return path;
    }

    // Renders a blurred shadow plus a fainter solid copy of the path into a transparent square.
    // The path is in glass units; the transform turns them into pixels, so the result can be
    // stretched over the glass box.
    juce::Image shadowImage (const juce::Path& path, int side, float scale, float glass)
    {
        juce::Image image (juce::Image::ARGB, side, side, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        const int radius = juce::jmax (juce::roundToInt (0.07f * glass), 2);
        juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0xd9), radius, {}).drawForPath (g, path);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
        g.fillPath (path);
        return image;
    }
}

FreezeButton::FreezeButton()
    : juce::Button ("FREEZE")
{
    setButtonText ("FREEZE");
    // The base class flips the state itself on a completed click, so a press that must not toggle
    // has to be kept from the base handlers.
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip (freezeTooltip);
    // Runs once per display refresh but repaints only during a glide. animationDone is updated
    // while painting, so each painted frame decides whether another one follows.
    vblank = std::make_unique<juce::VBlankAttachment> (this, [this]
    {
        if (! animationDone)
            repaintPorthole();
    });
}

FreezeButton::~FreezeButton()
{
    // The callback captures this, so it is stopped before any other part of the button is torn
    // down.
    vblank.reset();
}

void FreezeButton::setLayer (int layerIndex)
{
    layer = layerIndex;
    // The index counts from 0 and the shown number from 1: index 2 becomes "FREEZE 3". The button
    // text stays "FREEZE", as it is the caption on the glass.
    const juce::String n (layerIndex + 1);
    setName ("FREEZE " + n);
    setTooltip ("FREEZE " + n + ": hold the last moment of the input as an endless tail, on top of the other channels. "
                "Alt-click: MUTE (the layer kept, not heard), Shift-click: SOLO. Ctrl-click: SAVE the layer "
                "(SAVED FREEZES). Right-click: MIDI Learn (CC or note).");
    repaint();
}

void FreezeButton::setPortholeSource (fxcloud::ImageSource* source)
{
    // The pointer is not owned. The source has to outlive its use here or be replaced by null
    // first, since paintButton calls through it.
    imageSource = source;
    repaint();
}

void FreezeButton::setClock (std::function<double()> millisecondsNow)
{
    clock = std::move (millisecondsNow);
}

double FreezeButton::nowMs() const
{
    // An empty clock falls back to the high-resolution counter. Glide start times are stored in
    // this time base.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

//==============================================================================
void FreezeButton::readLearnState (int index, bool& armed, juce::String& mappingText) const
{
    // An index outside the map, such as the default -1, reads as not armed and with the text for
    // no mapping.
    const bool valid = learnMap != nullptr && index >= 0 && index < learnMap->size();
    armed = valid && learnMap->isArmed (index);
    mappingText = fx::learnMappingText (valid ? learnMap->getMapping (index) : MidiLearnMap::noMapping);
}

void FreezeButton::refreshLearnText()
{
    if (learnMap == nullptr)
        return;

    bool armed = false;
    juce::String mappingText;
    readLearnState (learnIndex, armed, mappingText);
    // Repaints only on a difference, so this can be polled without redrawing an unchanged button.
    if (armed != learnArmed || mappingText != midiText)
    {
        learnArmed = armed;
        midiText = mappingText;
        repaint();
    }
}

//==============================================================================
void FreezeButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && learnMap != nullptr)
    {
        // Marks the press as taken before the menu opens, so the matching drag and release never
        // reach the base class and cannot toggle the freeze.
        clickHandled = true;
        auto actions = menuActions ? menuActions() : std::vector<fx::MenuAction> {};
        // The pointer turns null if the button is deleted before the menu calls back, which the
        // lambda checks.
        juce::Component::SafePointer<FreezeButton> self (this);
        fx::showButtonLearnMenu (this, learnMap, learnIndex,
                                 [self] { if (self != nullptr) self->refreshLearnText(); },
                                 -1, {}, std::move (actions));
        return;
    }

    // Ctrl is tested before Shift and Alt, so Ctrl+Shift goes to onCtrlClick; Shift+Alt reports
    // true, as Shift. A modifier whose callback is not set falls through to an ordinary click.
    clickHandled = false;
    if (onCtrlClick && e.mods.isCtrlDown())
    {
        clickHandled = true;
        onCtrlClick();
    }
    else if (onModifierClick && (e.mods.isShiftDown() || e.mods.isAltDown()))
    {
        clickHandled = true;
        onModifierClick (e.mods.isShiftDown());
    }
    else
    {
        juce::Button::mouseDown (e);
    }
}

void FreezeButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! clickHandled)
        juce::Button::mouseDrag (e);
}

void FreezeButton::mouseUp (const juce::MouseEvent& e)
{
    // The base class never saw the press of a handled click, so it must not see the release
    // either. The flag is then cleared for the next press.
    if (! clickHandled)
        juce::Button::mouseUp (e);
    clickHandled = false;
}

bool FreezeButton::hitTest (int x, int y)
{
    // Only the bezel disc takes the mouse, so the corners and the glow around it let clicks
    // through. A width of 120 with an inset of 10 gives a radius of 50.
    const float radius = juce::jmax ((float) getWidth() - 2.0f * inset, 0.0f) * 0.5f;
    return juce::Point<float> ((float) getWidth() * 0.5f, (float) getHeight() * 0.5f)
               .getDistanceFrom ({ (float) x, (float) y }) <= radius;
}

//==============================================================================
FreezeButton::Geometry FreezeButton::geometry (bool down, float rimShare) const noexcept
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float m = juce::jmin (w, h);
    const float ox = (w - m) * 0.5f, oy = (h - m) * 0.5f;
    const float margin = inset + (down ? 1.0f : 0.0f);

    Geometry q {};
    q.cx = ox + m * 0.5f;
    q.cy = oy + m * 0.5f;
    q.diameter = juce::jmax (m - 2.0f * margin, 0.0f);
    q.radius = q.diameter * 0.5f;
    q.x0 = ox + margin;
    q.y0 = oy + margin;
    q.rim = rimShare * q.radius;
    q.ix = q.x0 + q.rim;
    q.iy = q.y0 + q.rim;
    q.glass = juce::jmax (q.diameter - 2.0f * q.rim, 0.0f);
    return q;
}

juce::Rectangle<float> FreezeButton::getGlassBounds (bool down) const noexcept
{
    const auto q = geometry (down, rimFraction);
    return { q.ix, q.iy, q.glass, q.glass };
}

juce::Rectangle<float> FreezeButton::getBezelBounds (bool down) const noexcept
{
    const auto q = geometry (down, rimFraction);
    return { q.x0, q.y0, q.diameter, q.diameter };
}

void FreezeButton::repaintPorthole()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float m = juce::jmin (w, h);
    // Repeats the un-pressed glass of geometry() for an inset of 10, with 0.08 as half of
    // rimFraction, so these numbers must change together. At 120 x 120, c is 100 and the glass
    // spans 18 to 102; the extra pixel on each side covers its smoothed edge.
    const float c = juce::jmax (m - 20.0f, 0.0f);
    const float x = (w - m) * 0.5f + 10.0f + 0.08f * c;
    const float y = (h - m) * 0.5f + 10.0f + 0.08f * c;
    repaint (juce::Rectangle<float> (x, y, glassScale * c, glassScale * c).getSmallestIntegerContainer().expanded (1));
}

float FreezeButton::labelGlideAt (double t) const noexcept
{
    // The clamp holds the start value before the glide and the target after it. Gliding from 0 to
    // 1, 50 ms in, u is 0.25 and the result 0.156.
    const auto u = (float) juce::jlimit (0.0, 1.0, (t - startTime) / labelGlideMs);
    return startValue + (targetValue - startValue) * smoothStep (u);
}

void FreezeButton::updateShadows (float glass, float scale)
{
    // Blurring is costly, so the shadows are rebuilt only when glass size, pixel scale or layer
    // changes. The initial -1 values force the first build.
    if (numberShadow.isValid() && labelShadow.isValid() && shadowGlass == glass && shadowGlassCheck == glass
        && shadowScale == scale && shadowLayer == (float) layer)
        return;

    shadowGlass = shadowGlassCheck = glass;
    shadowScale = scale;
    shadowLayer = (float) layer;

    const int side = juce::jmax (juce::roundToInt (glass * scale), 1);
    // The side is rounded to whole pixels, so the scale is recomputed to make the glass fill the
    // image exactly: 84.3 units at 1.5 give 126 pixels and a scale of about 1.495.
    const float pixelScale = glass > 0.0f ? (float) side / glass : scale;
    // The font sizes and box shares match those in paintLabels; otherwise the shadows would not
    // line up with the text drawn over them.
    const auto number = textPath (juce::String (layer + 1), fx::uiFont (0.36f * glass, 1.0f), { 0.0f, 0.0f, glass, 0.86f * glass });
    const auto label = textPath (getButtonText(), fx::uiFont (0.11f * glass, 1.2f), { 0.0f, 0.56f * glass, glass, 0.14f * glass });
    numberShadow = shadowImage (number, side, pixelScale, glass);
    labelShadow = shadowImage (label, side, pixelScale, glass);
}

void FreezeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto q = geometry (down, rimFraction);
    const float F = q.glass;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The layers under and over the picture are drawn from images kept until what they show
    // changes, so a frame of a sounding porthole costs three image draws.
    LayerState state;
    // Only what the base depends on is set at this point. The other fields keep their defaults, so
    // a changed label, badge or mapping does not redraw the base.
    state.width = getWidth();
    state.height = getHeight();
    state.scale = scale;
    state.level = level;
    state.down = down;
    state.highlighted = highlighted;
    state.silent = silent;
    drawCached (g, underLayer, state, [&] (juce::Graphics& layerGraphics) { paintUnderPicture (layerGraphics, q, highlighted); });

    // The layer's spectrum picture behind the glass.
    float pictureOpacity = 0.0f;
    if (imageSource != nullptr && level > 0.0f)
    {
        // Asks for the picture in physical pixels, so it stays sharp on scaled displays, and for
        // at least 8 when the glass is tiny or empty.
        const int px = juce::roundToInt (F * scale);
        const auto picture = imageSource->getImage (layer, juce::jmax (px, 8));
        if (picture.isValid())
        {
            g.setOpacity (level);
            g.drawImage (picture, { q.ix, q.iy, F, F }, juce::RectanglePlacement::stretchToFit);
            // Opacity stays set on the context, so it is put back before the top layer's image is
            // drawn with it.
            g.setOpacity (1.0f);
            // Stays 0 when the source has no valid image, which sends the labels back to the
            // centre even though the layer has a level.
            pictureOpacity = level;
        }
    }

    const float glide = updateLabelGlide (pictureOpacity);
    if (! animationDone)
    {
        // The labels move every frame of their glide: drawn directly.
        overLayer.valid = false;
        paintOverPicture (g, q, pictureOpacity, highlighted, glide, scale);
        return;
    }

    // Completes the key with what the top depends on. Anything new that paintOverPicture reads
    // must be added here and to LayerState's comparison, or the cached image goes stale.
    state.on = getToggleState();
    state.pictureOpacity = pictureOpacity;
    state.glide = glide;
    state.muted = muted;
    state.soloed = soloed;
    state.armed = learnArmed;
    state.layer = layer;
    state.midiText = midiText;
    state.buttonText = getButtonText();
    drawCached (g, overLayer, state, [&] (juce::Graphics& layerGraphics)
    {
        paintOverPicture (layerGraphics, q, pictureOpacity, highlighted, glide, scale);
    });
}

void FreezeButton::drawCached (juce::Graphics& g, CachedLayer& cache, const LayerState& state,
                               const std::function<void (juce::Graphics&)>& painter)
{
    // Whole pixels are needed for the image, so the real scale is slightly off: 101 units at 1.25
    // give 126 pixels. Painting scales by 126/101 and the final draw by 101/126, so the layer
    // still covers the component exactly.
    const int width = juce::jmax (juce::roundToInt ((float) state.width * state.scale), 1);
    const int height = juce::jmax (juce::roundToInt ((float) state.height * state.scale), 1);
    if (! cache.valid || ! (cache.state == state) || ! cache.image.isValid())
    {
        // An image of the right size is reused, but has to be cleared first because the layers are
        // partly transparent and old content would show through.
        if (! cache.image.isValid() || cache.image.getWidth() != width || cache.image.getHeight() != height)
            cache.image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        else
            cache.image.clear (cache.image.getBounds());

        juce::Graphics layerGraphics (cache.image);
        layerGraphics.addTransform (juce::AffineTransform::scale ((float) width / (float) juce::jmax (state.width, 1),
                                                                  (float) height / (float) juce::jmax (state.height, 1)));
        painter (layerGraphics);
        cache.state = state;
        cache.valid = true;
    }

    g.drawImageTransformed (cache.image, juce::AffineTransform::scale ((float) juce::jmax (state.width, 1) / (float) width,
                                                                       (float) juce::jmax (state.height, 1) / (float) height));
}

void FreezeButton::paintUnderPicture (juce::Graphics& g, const Geometry& q, bool highlighted)
{
    const float F = q.glass;

    // Glow around the porthole while the layer sounds.
    if (level > 0.0f)
    {
        // Reaches 10 past the bezel, which is the component's edge at the default inset. The bezel
        // then covers the middle, leaving a halo. A silent layer glows at a quarter of the
        // strength.
        const float r = q.radius + 10.0f;
        const float alpha = (silent ? 0.15f : 0.6f) * level;
        g.setGradientFill (juce::ColourGradient (fx::theme::coral.withAlpha (alpha), q.cx, q.cy,
                                                 fx::theme::coral.withAlpha (0.0f), q.cx + r, q.cy, true));
        g.fillEllipse (q.cx - r, q.cy - r, 2.0f * r, 2.0f * r);
    }

    // Bezel.
    g.setGradientFill (juce::ColourGradient (fx::theme::deepTeal.brighter (highlighted ? 0.5f : 0.3f), q.x0, q.y0,
                                             fx::theme::deep, q.x0 + q.diameter, q.y0 + q.diameter, false));
    g.fillEllipse (q.x0, q.y0, q.diameter, q.diameter);
    g.setColour (fx::theme::black);
    g.drawEllipse (q.x0, q.y0, q.diameter, q.diameter, 1.5f);

    // Rivets.
    const float ring = q.radius - q.rim * 0.5f;
    const float a = 0.34f * q.rim;
    for (int i = 0; i < 8; ++i)
    {
        // Steps of 45 degrees, offset by 22.5 so that no rivet lands exactly at the top, bottom or
        // sides.
        const float angle = (float) i * juce::MathConstants<float>::pi * 0.25f + juce::MathConstants<float>::pi / 8.0f;
        const float x = q.cx + ring * std::cos (angle);
        const float y = q.cy + ring * std::sin (angle);
        g.setGradientFill (juce::ColourGradient (fx::theme::aqua.withAlpha ((juce::uint8) 140), x - 0.3f * a, y - 0.3f * a,
                                                 fx::theme::deep, x + a * 0.5f, y + a * 0.5f, true));
        g.fillEllipse (x - a * 0.5f, y - a * 0.5f, a, a);
    }

    // Glass.
    const auto glassTop = fx::theme::backgroundLight.brighter (0.25f).interpolatedWith (fx::theme::paleMint, 0.6f * level);
    g.setGradientFill (juce::ColourGradient (glassTop, q.cx, q.cy - 0.1f * F, fx::theme::background, q.cx, q.iy + F, true));
    g.fillEllipse (q.ix, q.iy, F, F);
}

void FreezeButton::paintOverPicture (juce::Graphics& g, const Geometry& q, float pictureOpacity, bool highlighted,
                                     float glide, float scale)
{
    const float F = q.glass;

    // The veil dims the picture but comes before the ring and labels, so these are not darkened by
    // it.
    if (silent)
    {
        g.setColour (fx::theme::black.withAlpha (0.55f));
        g.fillEllipse (q.ix, q.iy, F, F);
    }

    if (getToggleState())
    {
        g.setColour (fx::theme::coral);
        g.drawEllipse (q.ix, q.iy, F, F, 2.5f);
    }
    else
    {
        g.setColour (fx::theme::outline);
        g.drawEllipse (q.ix, q.iy, F, F, 1.5f);
    }

    juce::Path glint;
    glint.addCentredArc (q.cx, q.cy, 0.4f * F, 0.4f * F, 0.0f, glintStart, glintEnd, true);
    g.setColour (fx::theme::white.withAlpha ((juce::uint8) 0x21));
    g.strokePath (glint, juce::PathStrokeType (0.035f * F, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    paintLabels (g, q, pictureOpacity, highlighted, glide, scale);

    if (learnArmed)
        fx::drawLearnBrackets (g, { q.x0 - 4.0f, q.y0 - 4.0f, q.diameter + 8.0f, q.diameter + 8.0f });
    if (midiText.isNotEmpty())
        fx::drawBadge (g, { q.cx, q.iy + 0.9f * F }, midiText, 12.0f);
}

float FreezeButton::updateLabelGlide (float pictureOpacity)
{
    const double now = nowMs();

    // The labels glide aside while a picture shows and LABELS ASIDE is on.
    const float target = pictureOpacity > 0.0f && labelsAside ? 1.0f : 0.0f;
    if (target != targetValue)
    {
        // Takes the current value before target and start time are overwritten, so a reversal
        // continues without a jump. Turned back at 0.156, the labels glide from there to 0 over
        // the full 200 ms.
        startValue = labelGlideAt (now);
        targetValue = target;
        startTime = now;
    }
    animationDone = now - startTime >= labelGlideMs;
    return labelGlideAt (now);
}

void FreezeButton::paintLabels (juce::Graphics& g, const Geometry& q, float pictureOpacity, bool highlighted,
                                float glide, float scale)
{
    const float F = q.glass;
    const float M = glide;
    // The caption fades out over the first 65 % of the glide: at 0.325 it is half visible, from
    // 0.65 on it is gone.
    const float P = 1.0f - juce::jlimit (0.0f, 1.0f, M / 0.65f);

    const juce::Rectangle<int> numberBox (juce::roundToInt (q.ix), juce::roundToInt (q.iy), juce::roundToInt (F),
                                          juce::roundToInt (juce::jmax (F - 0.14f * F, 0.0f)));
    juce::AffineTransform numberTransform;
    if (M > 0.0f)
    {
        const float U = (float) numberBox.getX() + (float) numberBox.getWidth() * 0.5f;
        const float V = (float) numberBox.getY() + (float) numberBox.getHeight() * 0.5f;
        // Shrinks the number about its box centre to 36 % and moves that centre to 12 % of the
        // glass height below the top. With a glass of 84 starting at 18, the centre goes from 54
        // to about 28.
        const float s = 1.0f - 0.64f * M;
        numberTransform = juce::AffineTransform::scale (s, s, U, V)
                              .translated ((q.ix + F * 0.5f - U) * M, (q.iy + 0.12f * F - V) * M);
    }

    // Shadows keep the text readable over the picture and fade with it; on plain glass none are
    // drawn.
    if (pictureOpacity > 0.0f)
    {
        updateShadows (F, scale);
        const juce::Rectangle<float> glassBox (q.ix, q.iy, F, F);
        {
            juce::Graphics::ScopedSaveState state (g);
            // The shadow image covers the whole glass, so the number's own transform keeps the two
            // together throughout the glide.
            g.addTransform (numberTransform);
            g.setOpacity (pictureOpacity);
            g.drawImage (numberShadow, glassBox, juce::RectanglePlacement::stretchToFit);
        }
        if (P > 0.0f)
        {
            g.setOpacity (P * pictureOpacity);
            g.drawImage (labelShadow, glassBox, juce::RectanglePlacement::stretchToFit);
            g.setOpacity (1.0f);
        }
    }

    auto textColour = getToggleState() ? fx::theme::coral.brighter (0.25f * level)
                                       : fx::theme::title.brighter (highlighted ? 0.6f : 0.35f);
    if (silent)
        textColour = halveAlpha (textColour);

    const auto numberFont = fx::uiFont (0.36f * F, 1.0f);
    const juce::String number (layer + 1);
    {
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (numberTransform);
        g.setColour (textColour.withMultipliedAlpha (1.0f - 0.15f * M));
        g.setFont (numberFont);
        g.drawText (number, numberBox, juce::Justification::centred, false);
    }

    if (P > 0.0f)
    {
        g.setColour (textColour.withMultipliedAlpha (P));
        g.setFont (fx::uiFont (0.11f * F, 1.2f));
        g.drawText (getButtonText(), juce::Rectangle<int> (juce::roundToInt (q.ix), juce::roundToInt (q.iy + 0.56f * F),
                                                           juce::roundToInt (F), juce::roundToInt (0.14f * F)),
                    juce::Justification::centred, false);
    }

    if (muted || soloed)
    {
        // Badge height, never below 10 so that the letter stays legible on small buttons. If both
        // flags are set, mute wins.
        const float Y = juce::jmax (0.12f * F, 10.0f);
        const float W = numberFont.getStringWidthFloat (number);
        // Moves the badge beside the shrunken number: 0.18 W is half the number's width at 36 %,
        // and 1.1 Y is half the badge's width (0.75 Y) plus a gap of 0.35 Y.
        const float x = q.cx + (0.18f * W + 1.1f * Y) * M;
        const float y = q.iy + (0.13f - 0.01f * M) * F;
        const auto badge = juce::Rectangle<float> (1.5f * Y, Y).withCentre ({ x, y });
        g.setColour ((muted ? fx::theme::coral : fx::theme::paleMint).withAlpha ((juce::uint8) 0xeb));
        g.fillRoundedRectangle (badge, 0.3f * Y);
        g.setColour (fx::theme::background);
        g.setFont (fx::uiFont (0.85f * Y, 1.0f));
        g.drawFittedText (muted ? "M" : "S", badge.toNearestInt(), juce::Justification::centred, 1);
    }
}
