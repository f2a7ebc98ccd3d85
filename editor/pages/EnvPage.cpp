/*
 * Lets the user edit one of several envelopes at a time and shows the followers of the input's
 * volume and pitch. The constructor builds a hidden set of controls for each envelope, and
 * selectEnvelope shows one set and points the shared curve editor at it. refresh is the polling
 * entry: it catches BPM changes made elsewhere, updates the curve editor and has updateMeters
 * cache new follower values. paint draws from that cache and from the rectangles resized computed,
 * so it never reads the engine itself.
 */
#include "editor/pages/EnvPage.h"

#include "editor/FXTheme.h"
#include "editor/pages/ChoiceCombo.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"

#include <cmath>

namespace fxpanels
{
namespace
{
    const char* const rateTooltip = "RATE: how fast the curve runs, 0.01-20 Hz.";
    const char* const divisionTooltip = "RATE: a division of the host's tempo (BPM on), from 16 bars to 1/16.";
    const char* const bpmTooltip = "BPM: the cycle is a division of the host's tempo (locked to the bar in FREE while the host plays)";
    const char* const trigTooltip =
        "TRIG - FREE: loops on its own. RETRIG: every FREEZE press restarts the curve. ONE SHOT: the curve once per "
        "FREEZE press, then its end is held.";
    const char* const shapeTooltip = "A ready curve for this ENV";

    struct FollowerSpec
    {
        const char* id;
        const char* caption;
        const char* tooltip;
    };

    // In FollowerKnob order.
    const FollowerSpec followerSpecs[EnvPage::numFollowerKnobs] {
        { "inVolFloor", "FLOOR", "INPUT VOL: this input level and below = 0, 0 dBFS = 1" },
        { "inVolAttack", "ATTACK", "INPUT VOL ATTACK: how fast the follower rises with the input, 0.1-500 ms." },
        { "inVolRelease", "RELEASE", "INPUT VOL RELEASE: how fast it falls back, 5-5000 ms." },
        { "inPitchLow", "LOW", "INPUT PITCH: this note and below = 0" },
        { "inPitchHigh", "HIGH", "INPUT PITCH: this note and above = 1" },
        { "inPitchSmooth", "SMOOTH", "INPUT PITCH SMOOTH: how slowly the followed pitch moves to a new note, 0-2000 ms." },
    };

    const char* const readyCurveNames[EnvPage::numReadyCurves] {
        "SWELL / FALL", "FLAT", "RAMP UP", "RAMP DOWN", "TRIANGLE", "ATTACK / DECAY", "SLOW SWELL", "PULSE", "TWO BUMPS"
    };

    const char* const noteNames[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // At or below this level the readout says "-inf dB" instead of a number.
    constexpr float silentDecibels = -99.0f;
    constexpr int topHeight = 84;
    constexpr int maxFollowerHeight = 93;
    constexpr int gap = 8;
    constexpr int selectorWidth = 170;
    constexpr int cellGap = 14;
    constexpr int knobWidth = 58, knobHeight = 72;

    /** The next cell of up to `size` pixels of [x, right); x moves past it. */
    juce::Range<int> nextCell (int& x, int right, int size)
    {
        // Space runs out from the right: with x at 180, right at 200 and a size of 60, the cell is
        // 180 to 200 and later cells are empty. x never moves backwards.
        const juce::Range<int> cell (x, x + juce::jlimit (0, juce::jmax (right - x, 0), size));
        x = cell.getEnd();
        return cell;
    }

    void skip (int& x, int right, int size) { nextCell (x, right, size); }

    /** A w x h rectangle centred on a cell horizontally, at y. */
    juce::Rectangle<int> centredIn (juce::Range<int> cell, int y, int w, int h)
    {
        return { cell.getStart() + (cell.getLength() - w) / 2, y, w, h };
    }
}

// The envelope controls start hidden, so the constructor must end with a selection, and that has
// to wait until every section exists because selectEnvelope walks through all of them.
EnvPage::EnvPage (juce::AudioProcessorValueTreeState& state, ModulationEngine& e, MidiLearnMap* learnMap)
    : engine (e),
      envelopeEditor (e)
{
    setName ("ENV page");

    for (int n = 0; n < numEnvelopes; ++n)
    {
        auto& button = envButtons[(size_t) n];
        const juce::String name = "ENV " + juce::String (n + 1);
        button.setButtonText (name);
        button.setName (name);
        button.setTooltip (name + ": show this envelope's curve, RATE, BPM and TRIG.");
        // The shared group ID makes the buttons exclusive: switching one on switches the others
        // off.
        button.setRadioGroupId (envRadioGroup);
        button.setClickingTogglesState (true);
        button.setColour (juce::ToggleButton::tickColourId, fx::sourceColour (ModulationSource::env1 + n));
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.onClick = [this, n] { onEnvButton (n); };
        addAndMakeVisible (button);
        buildSection (n, state, learnMap);
    }

    shapeButton.setButtonText ("SHAPE");
    shapeButton.setName ("SHAPE");
    shapeButton.setTooltip (shapeTooltip);
    shapeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    shapeButton.onClick = [this] { onShapeButton(); };
    addAndMakeVisible (shapeButton);
    addAndMakeVisible (envelopeEditor);

    for (int k = 0; k < numFollowerKnobs; ++k)
    {
        const auto& spec = followerSpecs[k];
        auto& knob = followerKnobs[(size_t) k];
        knob = std::make_unique<FXKnob> (state, spec.id, spec.caption, false);
        addAndMakeVisible (*knob);
        knob->learnMap = learnMap;
        // An index of -1 stands for no learn slot, used here when there is no map.
        knob->learnIndex = learnMap != nullptr ? learnMap->indexOf (spec.id) : -1;
        // The lambda holds the knob's plain pointer, not the loop's reference. The callback lives
        // in the knob's own slider, so it does not outlive the knob.
        knob->slider.onRightClick = [k = knob.get()] { k->showContextMenu(); };
        knob->refreshLearnState();
        knob->setTooltip (spec.tooltip);
    }

    selectEnvelope (0);
    // Fills the readout texts so that the first paint has something to show.
    updateMeters();
}

EnvPage::~EnvPage() = default;

// Creates one envelope's controls. RATE exists twice, as a free rate and as a tempo division; both
// share one place and caption, and the BPM state decides which is visible. Only the free rate is
// attached to modulation.
void EnvPage::buildSection (int n, juce::AudioProcessorValueTreeState& state, MidiLearnMap* learnMap)
{
    auto& s = sections[(size_t) n];
    s.rate = std::make_unique<FXKnob> (state, envParamId (n, "Rate"), "RATE", false);
    s.division = std::make_unique<FXKnob> (state, envParamId (n, "Division"), "RATE", false);
    for (auto* knob : { s.rate.get(), s.division.get() })
    {
        knob->learnMap = learnMap;
        knob->learnIndex = learnMap != nullptr ? learnMap->indexOf (knob->getParameterID()) : -1;
        knob->slider.onRightClick = [knob] { knob->showContextMenu(); };
        knob->refreshLearnState();
    }
    s.rate->attachModulation (engine, state);
    s.rate->setTooltip (rateTooltip);
    s.division->setTooltip (divisionTooltip);

    s.bpm = std::make_unique<FXToggle> (state, envParamId (n, "Sync"), "BPM");
    s.bpm->setTooltip (bpmTooltip);
    // The pointer is kept so that each poll can read the BPM state without looking the parameter
    // up by name.
    rawSync[(size_t) n] = state.getRawParameterValue (envParamId (n, "Sync"));

    attachChoiceCombo (s.trig, state, envParamId (n, "Trig"), s.trigAttachment);
    s.trig.setTooltip (trigTooltip);

    // Added as children without being shown; selectEnvelope decides what becomes visible.
    for (auto* c : std::initializer_list<juce::Component*> { s.rate.get(), s.division.get(), s.bpm.get(), &s.trig })
        addChildComponent (c);
}

// The order is RATE then division for each envelope, followed by the follower knobs in their enum
// order. The pointers stay owned by the page, so the list must not outlive it.
std::vector<FXKnob*> EnvPage::getLearnableKnobs() const
{
    std::vector<FXKnob*> all;
    for (const auto& s : sections)
    {
        all.push_back (s.rate.get());
        all.push_back (s.division.get());
    }
    for (const auto& knob : followerKnobs)
        all.push_back (knob.get());
    return all;
}

bool EnvPage::isBpmOn (int n) const noexcept
{
    // The parameter rather than the switch: automation reaches the switch only asynchronously.
    const auto* raw = rawSync[(size_t) n];
    // Values from 0.5 up count as on. The switch is consulted only when the parameter has no raw
    // value. Relaxed order is enough because no other data depends on this flag.
    return raw != nullptr ? raw->load (std::memory_order_relaxed) >= 0.5f : sections[(size_t) n].bpm->getToggleState();
}

//==============================================================================
void EnvPage::selectEnvelope (int n)
{
    // An index out of range is clamped, so callers need not check it.
    selected = juce::jlimit (0, numEnvelopes - 1, n);
    // Sent without notification, since a click callback would lead through onEnvButton back into
    // this method.
    envButtons[(size_t) selected].setToggleState (true, juce::dontSendNotification);

    // Goes over all the sections, not just the old and new one, so the result doesn't depend on
    // what was visible before.
    for (int i = 0; i < numEnvelopes; ++i)
    {
        auto& s = sections[(size_t) i];
        const bool shown = i == selected;
        const bool bpm = isBpmOn (i);
        s.rate->setVisible (shown && ! bpm);
        s.division->setVisible (shown && bpm);
        s.bpm->setVisible (shown);
        s.trig.setVisible (shown);
    }

    // The editor has to know the envelope before loadFromShape, which would otherwise load the
    // previous one's points.
    envelopeEditor.setSelectedEnvelope (selected);
    envelopeEditor.setSnapDivisions (isBpmOn (selected) ? EnvelopeEditor::snapSixteenths : 0);
    envelopeEditor.loadFromShape();
    repaint();
}

void EnvPage::onEnvButton (int n)
{
    // A radio group also fires onClick for the button it switches off. That button's state is now
    // false, so only the newly lit one selects its envelope.
    if (envButtons[(size_t) juce::jlimit (0, numEnvelopes - 1, n)].getToggleState())
        selectEnvelope (n);
}

juce::PopupMenu EnvPage::buildShapeMenu()
{
    juce::PopupMenu menu;
    // IDs start at 1 because a popup menu reports 0 when it is dismissed. readyCurve relies on the
    // same numbering, so a change to the name order must be made there too.
    for (int i = 0; i < numReadyCurves; ++i)
        menu.addItem (i + 1, readyCurveNames[i]);
    return menu;
}

void EnvPage::onShapeButton()
{
    auto menu = buildShapeMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    // The menu returns at once and answers later, when the page may already be gone; the safe
    // pointer is then null and the choice is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&shapeButton),
                        [page = juce::Component::SafePointer<EnvPage> (this)] (int result)
                        {
                            if (page != nullptr && result > 0)
                                page->onReadyCurveChosen (result);
                        });
}

std::vector<EnvelopePoint> EnvPage::readyCurve (int itemId)
{
    using Xy = std::vector<std::pair<float, float>>;
    // Each curve runs from x = 0 to x = 1. Where a point has four numbers, the last two place the
    // bend handle of the stretch to the next point, so the handle's x lies between the two; the
    // final point's handle sits on the point itself. Item 8, for example, climbs within 0.02,
    // holds 1 until 0.48 and stays at 0 from 0.5 on.
    switch (itemId)
    {
        case 2: return EnvelopeShape::pointsWithMidHandles (Xy { { 0.0f, 0.5f }, { 1.0f, 0.5f } });
        case 3: return EnvelopeShape::pointsWithMidHandles (Xy { { 0.0f, 0.0f }, { 1.0f, 1.0f } });
        case 4: return EnvelopeShape::pointsWithMidHandles (Xy { { 0.0f, 1.0f }, { 1.0f, 0.0f } });
        case 5: return EnvelopeShape::pointsWithMidHandles (Xy { { 0.0f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 0.0f } });
        case 6: return { { 0.0f, 0.0f, 0.01f, 0.9f }, { 0.04f, 1.0f, 0.2f, 0.0f }, { 1.0f, 0.0f, 1.0f, 0.0f } };
        case 7: return { { 0.0f, 0.0f, 0.6f, 0.0f }, { 0.75f, 1.0f, 0.95f, 1.0f }, { 1.0f, 0.0f, 1.0f, 0.0f } };
        case 8: return EnvelopeShape::pointsWithMidHandles (Xy { { 0.0f, 0.0f }, { 0.02f, 1.0f }, { 0.48f, 1.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f } });
        case 9: return { { 0.0f, 0.0f, 0.12f, 1.0f }, { 0.25f, 0.8f, 0.37f, 0.0f }, { 0.5f, 0.1f, 0.62f, 1.0f },
                         { 0.75f, 0.6f, 0.88f, 0.0f }, { 1.0f, 0.0f, 1.0f, 0.0f } };
        default: break;
    }
    return EnvelopeShape::defaultPoints();   // 1 "SWELL / FALL", and any other id
}

void EnvPage::onReadyCurveChosen (int itemId)
{
    // Replaces the points of the envelope selected when the choice arrives, not when the menu
    // opened, and then brings the curve editor up to date.
    engine.envelopes[(size_t) selected].setPoints (readyCurve (itemId));
    envelopeEditor.refresh();
}

//==============================================================================
juce::String EnvPage::levelText (float decibels)
{
    // Written as a negated comparison so that NaN also ends up as "-inf dB".
    if (! (decibels > silentDecibels))
        return "-inf dB";
    return juce::String (decibels, 1) + " dB";
}

juce::String EnvPage::noteText (float p)
{
    // Rejects negative, infinite and NaN pitches, which also keeps the index into the note names
    // from going negative.
    if (! (p >= 0.0f) || ! std::isfinite (p))
        return "-";
    const int note = juce::roundToInt (p);
    // The name uses the rounded note but the frequency uses the exact pitch: 69.4 reads "A3  450
    // Hz", while 69 reads "A3  440 Hz". Octaves are numbered so that note 60 is C3.
    const int hz = juce::roundToInt (440.0 * std::pow (2.0, ((double) p - 69.0) / 12.0));
    return juce::String (noteNames[note % 12]) + juce::String (note / 12 - 2) + "  " + juce::String (hz) + " Hz";
}

void EnvPage::updateMeters()
{
    const float volume = engine.lastValue (ModulationSource::inputVolume);
    const float pitch = engine.lastValue (ModulationSource::inputPitch);
    auto vText = levelText (engine.inputVolumeDb());
    auto pText = noteText (engine.pitchFollower.displayNote.load (std::memory_order_relaxed));
    // Polling calls this repeatedly, so nothing is repainted unless a value or a text has changed.
    // The texts are compared as well because they come from separate readings.
    if (volume == volumeValue && pitch == pitchValue && vText == volumeText && pText == pitchText)
        return;

    volumeValue = volume;
    pitchValue = pitch;
    volumeText = std::move (vText);
    pitchText = std::move (pText);
    // Covers both meters with 2 extra pixels, because the bar's outline is stroked across its
    // edge.
    repaint (volumeMeter.getUnion (pitchMeter).expanded (2));
}

void EnvPage::refresh()
{
    auto& s = sections[(size_t) selected];
    const bool bpm = isBpmOn (selected);
    // The division knob's visibility serves as the record of the last BPM state shown. Only the
    // selected envelope is checked; selectEnvelope reads the state afresh for the others.
    if (bpm != s.division->isVisible())
    {
        s.division->setVisible (bpm);
        s.rate->setVisible (! bpm);
    }
    s.rate->refreshModulationLamps();

    const int snap = bpm ? EnvelopeEditor::snapSixteenths : 0;
    // The editor is repainted for the grid only when the snapping really changes.
    if (snap != envelopeEditor.getSnapDivisions())
    {
        envelopeEditor.setSnapDivisions (snap);
        envelopeEditor.repaint();
    }
    envelopeEditor.refresh();
    updateMeters();
}

//==============================================================================
void layoutFollowerRow (juce::Rectangle<int> panel, juce::Rectangle<int>& header, juce::Rectangle<int>& meter,
                        const std::array<FXKnob*, 3>& knobs)
{
    // Splits a panel into a header line, three knobs on the left and a meter on the right,
    // clamping sizes at zero when the panel is too small. Null knobs are skipped but keep their
    // cell.
    const int x = panel.getX(), y = panel.getY(), w = panel.getWidth(), h = panel.getHeight();
    const int hh = juce::jlimit (0, 18, h - 12);
    header = { x + 8, y + 6, juce::jmax (w - 16, 0), hh };

    const int iw = juce::jmax (w - 16, 0);
    // The meter gets what three 54-pixel knob cells leave, but at least 70 while there is room. A
    // panel 400 wide has 384 inside, so the meter part is 222 and the knobs share 162; with 150
    // inside, the meter keeps 70 and the cells shrink to 26.
    const int m = juce::jmin (iw, juce::jmax (iw - 162, 70));
    const int a = iw - m;
    const int cell = a / 3;
    const int kw = juce::jmin (cell, knobWidth);
    for (int i = 0; i < 3; ++i)
        if (knobs[(size_t) i] != nullptr)
            knobs[(size_t) i]->setBounds (x + 8 + i * cell + (cell - kw) / 2, y + 6 + hh, kw, juce::jmax (h - 12 - hh, 0));
    meter = { x + 8 + a + 6, y + 6 + hh + 10, juce::jmax (m - 12, 0), juce::jmax (h - 12 - hh - 20, 0) };
}

void EnvPage::resized()
{
    const int w = getWidth(), h = getHeight();
    const int t = juce::jmin (h, topHeight);
    // The follower panels take a third of the height left under the top strip, up to 93, and the
    // curve editor gets the rest. At a height of 300 that is 208 / 3 = 69 for them and 131 for the
    // editor.
    const int f = juce::jlimit (0, maxFollowerHeight, (h - t - gap) / 3);
    topPanel = { 0, 0, w, t };
    envelopeEditor.setBounds (0, t + gap, w, juce::jmax (h - t - gap - f - gap, 0));

    // The top strip: the selector, then the cells of RATE, BPM, TRIG and SHAPE.
    const int ih = juce::jmax (t - 16, 0);
    const int right = juce::jmax (w - 10, 10);
    const int s = juce::jlimit (0, selectorWidth, w - 20);
    // Two buttons per row. With the full 170 pixels they are 82 wide at x = 10 and 98, ending at
    // 180; the 60 being centred is two rows, a pitch of 34 plus a height of 26.
    for (int i = 0; i < numEnvelopes; ++i)
        envButtons[(size_t) i].setBounds (10 + (i % 2) * (s / 2 + 3), 8 + (ih - 60) / 2 + (i / 2) * 34, juce::jmax (s / 2 - 3, 0), 26);

    // Cells are taken strictly left to right, since every call moves x on. On a wide page RATE
    // spans 194 to 254, BPM 268 to 344, TRIG 358 to 468 and SHAPE 482 to 566.
    int x = 10 + s;
    skip (x, right, cellGap);
    const auto rateCell = nextCell (x, right, 60);
    const int k = juce::jmin (ih, knobHeight);
    const int ky = 8 + (ih - k) / 2;
    // The middle of the knob's height without its bottom 16 pixels; the switch, the box and the
    // button are centred on it.
    const int cy = ky + (k - 16) / 2;
    skip (x, right, cellGap);
    const auto bpmCell = nextCell (x, right, 76);
    skip (x, right, cellGap);
    const auto trigCell = nextCell (x, right, 110);
    skip (x, right, cellGap);
    const auto shapeCell = nextCell (x, right, 84);

    for (auto& section : sections)
    {
        section.rate->setBounds (centredIn (rateCell, ky, knobWidth, k));
        // Same bounds on purpose, as only one of the two RATE knobs is visible at a time.
        section.division->setBounds (section.rate->getBounds());
        section.bpm->setBounds (centredIn (bpmCell, cy - 12, 72, 24));
        section.trig.setBounds (centredIn (trigCell, cy - 12, 110, 24));
    }
    // Occupies the bottom 16 pixels of the knob's height, the strip that cy leaves out.
    trigCaption = { trigCell.getStart(), (ih - k) / 2 + k - 8, trigCell.getLength(), 16 };
    shapeButton.setBounds (centredIn (shapeCell, cy - 13, 84, 26));

    // The two follower panels.
    const int kw = juce::jmin (w, (w - gap) / 2);
    const int g = juce::jmin (w - kw, gap);
    volumePanel = { 0, h - f, juce::jmax (kw, 0), f };
    // Takes the remaining width, so an odd pixel goes to the right panel: 401 splits into 196, a
    // gap of 8 and 197.
    pitchPanel = { kw + g, h - f, juce::jmax (w - kw - g, 0), f };
    layoutFollowerRow (volumePanel, volumeHeader, volumeMeter,
                       { followerKnobs[floorKnob].get(), followerKnobs[attackKnob].get(), followerKnobs[releaseKnob].get() });
    layoutFollowerRow (pitchPanel, pitchHeader, pitchMeter,
                       { followerKnobs[lowKnob].get(), followerKnobs[highKnob].get(), followerKnobs[smoothKnob].get() });
}

//==============================================================================
void drawFollowerMeter (juce::Graphics& g, juce::Rectangle<int> area, float value, juce::Colour colour, const juce::String& text)
{
    const auto r = area.toFloat();
    // The bar is at most 10 pixels high, and the text gets what remains beneath a gap of 4.
    const float b = juce::jmin (r.getHeight(), 10.0f);
    const juce::Rectangle<float> bar (r.getX(), r.getY(), r.getWidth(), b);

    g.setColour (fx::theme::black.withAlpha ((juce::uint8) 0x66));
    g.fillRoundedRectangle (bar, 3.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 0xD9));
    // Clamped so that a value outside 0 to 1 cannot draw past the bar's ends.
    g.fillRoundedRectangle (bar.withWidth (r.getWidth() * juce::jlimit (0.0f, 1.0f, value)), 3.0f);
    g.setColour (fx::theme::outline.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (bar, 3.0f, 1.0f);

    g.setColour (fx::theme::text);
    g.setFont (fx::uiFont (11.0f, 1.0f));
    g.drawFittedText (text, juce::Rectangle<float> (r.getX(), r.getY() + b + 4.0f, r.getWidth(), juce::jmax (r.getHeight() - b - 4.0f, 0.0f)).toNearestInt(),
                      juce::Justification::centredTop, 1);
}

void EnvPage::paint (juce::Graphics& g)
{
    for (const auto& panel : { topPanel, volumePanel, pitchPanel })
        fx::drawPanel (g, panel.toFloat());

    const auto volumeColour = fx::sourceColour (ModulationSource::inputVolume);
    const auto pitchColour = fx::sourceColour (ModulationSource::inputPitch);
    fx::drawSectionHeader (g, volumeHeader, "INPUT VOL", volumeColour);
    fx::drawSectionHeader (g, pitchHeader, "INPUT PITCH", pitchColour);

    // The caption is painted by the page, not by the combo box, so it has to follow the box's
    // visibility here.
    if (sections[(size_t) selected].trig.isVisible())
    {
        g.setColour (fx::theme::label);
        g.setFont (fx::uiFont (11.0f, 1.1f));
        g.drawText ("TRIG", trigCaption, juce::Justification::centredTop, false);
    }

    // Uses the values and texts cached by updateMeters, so each bar and its text come from the
    // same poll.
    drawFollowerMeter (g, volumeMeter, volumeValue, volumeColour, volumeText);
    drawFollowerMeter (g, pitchMeter, pitchValue, pitchColour, pitchText);
}
} // namespace fxpanels
