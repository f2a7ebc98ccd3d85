/*
 * Builds the context menus of knobs and buttons without opening them, flattens them into lists of
 * entries and checks texts, ids, colours and enabled states. It also feeds chosen ids straight
 * into the code that handles a menu's result, then reads the effect from the learn map and the
 * modulation engine. Ids are the link between the two: in a knob menu 100 and up choose a
 * modulator, 200, 300 and 400 start the three range bands, and small ids act on learning and
 * inversion. Map and engine belong to the fixture's one processor, so each step of a test starts
 * from the state the step before left.
 */
#include "editor/ContextMenus.h"
#include "editor/FXLookAndFeel.h"
#include "editor/FXTheme.h"
#include "editor/FreezeButton.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

namespace
{
    /** One menu item as the user sees it, with the path of submenus that leads to it. */
    struct Entry
    {
        juce::String path;
        int id = 0;
        bool enabled = false;
        juce::Colour colour;
        bool isHeader = false, isSeparator = false, hasSubMenu = false;
    };

    // Goes depth first and lists a submenu's own entry before its contents. Texts are joined by
    // slashes, as in "Range modulation/RANGE/INVERT".
    void walk (const juce::PopupMenu& menu, const juce::String& prefix, std::vector<Entry>& out)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            const auto path = prefix.isEmpty() ? item.text : prefix + "/" + item.text;
            out.push_back ({ path, item.itemID, item.isEnabled, item.colour, item.isSectionHeader,
                             item.isSeparator, item.subMenu != nullptr });
            if (item.subMenu != nullptr)
                walk (*item.subMenu, path, out);
        }
    }

    std::vector<Entry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<Entry> out;
        walk (menu, {}, out);
        return out;
    }

    // The result points into the given vector, so it is valid only as long as that vector. With a
    // temporary vector it must be used within the same expression.
    const Entry* findPath (const std::vector<Entry>& entries, const juce::String& path)
    {
        for (const auto& e : entries)
            if (e.path == path)
                return &e;
        return nullptr;
    }

    // Entries that open a submenu are passed over, so an id matches only an item that can be
    // chosen. Null means that the menu does not offer the id, which several tests check for.
    const Entry* findId (const std::vector<Entry>& entries, int id)
    {
        for (const auto& e : entries)
            if (e.id == id && ! e.hasSubMenu)
                return &e;
        return nullptr;
    }

    /** The top level of a menu: the texts in order (separators as "-"). */
    juce::StringArray topLevel (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().isSeparator ? juce::String ("-") : it.getItem().text);
        return texts;
    }

    // The expected colour of a source entry that is not the current choice.
    const juce::Colour grey { 0xffd6d6d6 };

    /** A real processor's learn map and modulation engine with one knob target (DRIFT). */
    struct MenuFixture : ::testing::Test
    {
        ProcessorHarness audio;
        // This and the members below are initialised in the order of their declaration, so audio
        // has to stay first.
        MidiLearnMap& map = audio.processor->getMidiLearnMap();
        ModulationEngine& engine = audio.processor->getModulationEngine();
        const int slot = engine.findTarget ("drift");
        const int learnIndex = map.indexOf ("drift");
        juce::Component target;
        int refreshes = 0;

        fx::KnobMenuCallback knobCallback()
        {
            // The refresh captures the fixture and counts its calls, which lets a test tell
            // whether a result asked for one.
            return { &target, &map, learnIndex, &engine, slot, [this] { ++refreshes; } };
        }

        void learnController (int index, int controller)
        {
            map.armLearn (index);
            audio.midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, 100), 0);
            // The queued CC is handled when a block is processed, so the mapping can be read as
            // soon as this returns.
            audio.run (juce::AudioBuffer<float> (2, audio.blockSize));
        }

        void SetUp() override
        {
            // Member initialisers cannot fail a test, so both lookups are checked here. A fatal
            // failure in SetUp() keeps the test body from running with a bad index.
            ASSERT_GE (slot, 0);
            ASSERT_GE (learnIndex, 0);
        }
    };
}

TEST_F (MenuFixture, KnobMenuWithoutSourceOffersModulatorRangeAndLearn)
{
    const auto menu = fx::buildKnobMenu (&map, learnIndex, &engine, slot);
    EXPECT_EQ (topLevel (menu), juce::StringArray ({ "Modulator", "Range modulation", "Learn Midi CC#" }));

    const auto entries = entriesOf (menu);
    for (int m = 0; m < 12; ++m)
    {
        SCOPED_TRACE (m);
        const auto* item = findId (entries, 100 + m);
        ASSERT_NE (item, nullptr);
        EXPECT_EQ (item->path, juce::String ("Modulator/") + modulationSourceNames[(size_t) m]);
        EXPECT_TRUE (item->enabled);
        // Source 0 is the one an unmodulated knob has, so its entry is marked as the current
        // choice.
        EXPECT_EQ (item->colour, m == 0 ? fx::theme::coral : grey);
    }

    const char* kinds[] { "RANGE START", "RANGE END", "RANGE" };
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE (kinds[k]);
        const auto base = juce::String ("Range modulation/") + kinds[k];
        ASSERT_NE (findPath (entries, base), nullptr);
        EXPECT_TRUE (findPath (entries, base)->enabled);
        // Each band is 100 ids apart, with INVERT just below its sources. For RANGE END (k = 1)
        // INVERT is 299 and the sources run from 300 to 311.
        const auto* invert = findId (entries, 199 + 100 * k);
        ASSERT_NE (invert, nullptr);
        EXPECT_EQ (invert->path, base + "/INVERT");
        // With source 0 in the band there is nothing to invert.
        EXPECT_FALSE (invert->enabled);
        for (int m = 0; m < 12; ++m)
        {
            const auto* source = findId (entries, 200 + 100 * k + m);
            ASSERT_NE (source, nullptr);
            EXPECT_EQ (source->path, base + "/" + modulationSourceNames[(size_t) m]);
            EXPECT_TRUE (source->enabled);
        }
    }
    EXPECT_EQ (findId (entries, 1)->path, "Learn Midi CC#");
    // Nothing is mapped yet, so there is no entry for removing a mapping.
    EXPECT_EQ (findId (entries, 3), nullptr);
}

TEST_F (MenuFixture, KnobMenuFollowsSourcesRangeSourcesAndInverts)
{
    engine.setSource (slot, 5);   // ENV1
    // Band 0 is RANGE START, 1 is RANGE END and 2 is RANGE as a whole; here source 3 goes to
    // RANGE.
    engine.setRangeSource (slot, 2, 3);
    engine.toggleRangeInvert (slot, 2);

    // The entries are copies that describe the engine at this moment, so the menu has to be built
    // again after each change.
    auto entries = entriesOf (fx::buildKnobMenu (&map, learnIndex, &engine, slot));
    EXPECT_EQ (findId (entries, 105)->colour, fx::sourceColour (5));
    EXPECT_EQ (findId (entries, 100)->colour, grey);
    // The entry exists because the knob now has a source. Its colour tells the state: the default
    // while inversion is off, coral once toggleInvert() has run below.
    ASSERT_NE (findId (entries, 4), nullptr);
    EXPECT_EQ (findId (entries, 4)->path, "Inverse Modulation");
    EXPECT_EQ (findId (entries, 4)->colour, juce::Colour());   // the menu's own text colour

    // A RANGE source disables RANGE START and RANGE END, items and INVERT included.
    EXPECT_FALSE (findPath (entries, "Range modulation/RANGE START")->enabled);
    EXPECT_FALSE (findPath (entries, "Range modulation/RANGE END")->enabled);
    EXPECT_TRUE (findPath (entries, "Range modulation/RANGE")->enabled);
    // 199, 200 and 211 belong to RANGE START, 299 and 305 to RANGE END.
    for (int id : { 199, 200, 211, 299, 305 })
        EXPECT_FALSE (findId (entries, id)->enabled) << id;
    EXPECT_TRUE (findId (entries, 399)->enabled);
    EXPECT_EQ (findId (entries, 399)->colour, fx::theme::range);
    EXPECT_EQ (findId (entries, 403)->colour, fx::sourceColour (3));
    EXPECT_EQ (findId (entries, 400)->colour, grey);

    // A RANGE END source in its place disables RANGE instead.
    engine.setRangeSource (slot, 1, 9);
    engine.toggleInvert (slot);
    entries = entriesOf (fx::buildKnobMenu (&map, learnIndex, &engine, slot));
    EXPECT_EQ (findId (entries, 4)->colour, fx::theme::coral);
    EXPECT_TRUE (findPath (entries, "Range modulation/RANGE START")->enabled);
    EXPECT_TRUE (findPath (entries, "Range modulation/RANGE END")->enabled);
    EXPECT_FALSE (findPath (entries, "Range modulation/RANGE")->enabled);
    EXPECT_FALSE (findId (entries, 199)->enabled);   // RANGE START has no source
    EXPECT_TRUE (findId (entries, 299)->enabled);
    EXPECT_EQ (findId (entries, 309)->colour, fx::sourceColour (9));
    EXPECT_EQ (findId (entries, 200)->colour, fx::theme::coral);
}

TEST_F (MenuFixture, KnobMenuLearnPartFollowsArmingAndMapping)
{
    // Without an engine the modulation part is left out, so the top level holds the learning
    // entries alone.
    map.armLearn (learnIndex);
    EXPECT_EQ (topLevel (fx::buildKnobMenu (&map, learnIndex, nullptr, -1)),
               juce::StringArray ({ "Cancel Midi CC# Learn" }));

    learnController (learnIndex, 7);
    ASSERT_EQ (map.getMapping (learnIndex), 7);
    const auto menu = fx::buildKnobMenu (&map, learnIndex, nullptr, -1);
    EXPECT_EQ (topLevel (menu), juce::StringArray ({ "Learn Midi CC#", "Remove Midi CC# Automation" }));
    EXPECT_EQ (findId (entriesOf (menu), 3)->path, "Remove Midi CC# Automation");

    // An index outside the map offers learning, which then acts on nothing.
    const int counter = map.getChangeCount();
    EXPECT_EQ (topLevel (fx::buildKnobMenu (&map, 500, nullptr, -1)), juce::StringArray ({ "Learn Midi CC#" }));
    // The refresh is left empty in these callbacks, so a result has to work without one.
    fx::knobMenuResult ({ &target, &map, 500, nullptr, -1, {} }, 1);
    fx::knobMenuResult ({ &target, &map, 500, nullptr, -1, {} }, 3);
    EXPECT_EQ (map.getChangeCount(), counter);

    // A slot beyond the engine's targets reads as unmodulated and ignores choices.
    const auto entries = entriesOf (fx::buildKnobMenu (nullptr, -1, &engine, 127));
    EXPECT_EQ (findId (entries, 4), nullptr);
    EXPECT_EQ (findId (entries, 100)->colour, fx::theme::coral);
    const int modulationCount = engine.changeCount.load();
    fx::knobMenuResult ({ &target, nullptr, -1, &engine, 127, {} }, 105);
    fx::knobMenuResult ({ &target, nullptr, -1, &engine, 127, {} }, 4);
    EXPECT_EQ (engine.changeCount.load(), modulationCount);
}

TEST_F (MenuFixture, KnobMenuChoicesChangeEngineAndMap)
{
    // Builds a new callback for each choice, as a newly opened menu would.
    const auto choose = [this] (int id) { fx::knobMenuResult (knobCallback(), id); };

    // 111 is 100 plus source 11.
    choose (111);
    EXPECT_EQ (engine.source (slot), 11);
    choose (4);
    EXPECT_TRUE (engine.invert (slot));
    choose (4);
    EXPECT_FALSE (engine.invert (slot));
    // 305 lies in the band that starts at 300, so RANGE END gets source 5.
    choose (305);
    EXPECT_EQ (engine.rangeSource (slot, 1), 5);
    choose (299);
    EXPECT_TRUE (engine.rangeInvert (slot, 1));
    choose (299);
    EXPECT_FALSE (engine.rangeInvert (slot, 1));
    choose (211);
    EXPECT_EQ (engine.rangeSource (slot, 0), 11);
    choose (402);   // RANGE clears both ends
    EXPECT_EQ (engine.rangeSource (slot, 2), 2);
    EXPECT_EQ (engine.rangeSource (slot, 0), 0);
    EXPECT_EQ (engine.rangeSource (slot, 1), 0);

    const int modulationCount = engine.changeCount.load();
    choose (250);   // no source 50 in this band
    choose (0);     // dismissed
    EXPECT_EQ (engine.changeCount.load(), modulationCount);

    // Ids 1, 2 and 3 start learning, cancel it and remove the mapping.
    choose (1);
    EXPECT_TRUE (map.isArmed (learnIndex));
    choose (2);
    EXPECT_FALSE (map.isArmed (learnIndex));
    learnController (learnIndex, 21);
    choose (3);
    // -1 stands for no mapping.
    EXPECT_EQ (map.getMapping (learnIndex), -1);
    EXPECT_FALSE (map.isArmed (learnIndex));

    // Eight modulation choices, the two that changed nothing and three for learning make 13.
    EXPECT_EQ (refreshes, 13);   // every result, the dismissal included

    // Once the knob is gone a result does nothing, not even the refresh.
    auto callback = knobCallback();
    // The component is deleted between the assignment and the call, as happens when an editor
    // closes under an open menu. Id 103 would otherwise have set source 3.
    auto doomed = std::make_unique<juce::Component>();
    callback.target = doomed.get();
    doomed.reset();
    callback (100 + 3);
    EXPECT_EQ (engine.source (slot), 11);
    EXPECT_EQ (refreshes, 13);
}

TEST_F (MenuFixture, KnobWithNothingToOfferOpensNoMenu)
{
    bool refreshed = false;
    // False means that no menu was opened. A negative index counts as nothing to offer even when
    // the map and the engine are given.
    EXPECT_FALSE (fx::showKnobMenu (&target, nullptr, -1, nullptr, -1, [&] { refreshed = true; }));
    EXPECT_FALSE (fx::showKnobMenu (&target, &map, -1, &engine, -1, [&] { refreshed = true; }));
    EXPECT_TRUE (fx::buildKnobMenu (&map, -1, &engine, -1).getNumItems() == 0);
    EXPECT_FALSE (refreshed);
}

TEST_F (MenuFixture, ButtonMenuListsActionsThenBothLearnSections)
{
    const int orbitIndex = map.indexOf ("orbit");
    const int pauseIndex = map.indexOf ("orbitPause");
    ASSERT_GE (orbitIndex, 0);
    ASSERT_GE (pauseIndex, 0);

    int saved = 0;
    // One action is disabled and one enabled, so both states can be checked; they appear under ids
    // 100 and 101 in this order.
    std::vector<fx::MenuAction> actions { { "Save all freezes (set)", false, [&] { ++saved; } },
                                          { "Saved freezes...", true, [&] { ++saved; } } };
    // ORBIT gets a mapping and PAUSE is only armed, so the two sections show different entries:
    // removal in the first, cancelling in the second.
    learnController (orbitIndex, 64);
    map.armLearn (pauseIndex);

    const auto menu = fx::buildButtonLearnMenu (&map, orbitIndex, pauseIndex, "PAUSE", actions);
    EXPECT_EQ (topLevel (menu), juce::StringArray ({ "Save all freezes (set)", "Saved freezes...", "-",
                                                     "Learn Midi CC# / Note", "Remove Midi CC# / Note Automation",
                                                     "PAUSE", "Cancel Midi CC# / Note Learn" }));
    const auto entries = entriesOf (menu);
    EXPECT_FALSE (findId (entries, 100)->enabled);
    EXPECT_TRUE (findId (entries, 101)->enabled);
    EXPECT_TRUE (findPath (entries, "PAUSE")->isHeader);
    EXPECT_NE (findId (entries, 3), nullptr);
    // The second section uses the first one's ids plus 10, so 12 cancels for PAUSE where 2 would
    // cancel for ORBIT.
    EXPECT_NE (findId (entries, 12), nullptr);

    juce::Component button;
    int refreshes = 0;
    fx::ButtonMenuCallback callback { &button, &map, orbitIndex, pauseIndex, [&] { ++refreshes; }, actions };

    callback (101);   // an owner's action runs without a refresh
    EXPECT_EQ (saved, 1);
    EXPECT_EQ (refreshes, 0);
    callback (105);   // no such action
    EXPECT_EQ (saved, 1);

    callback (12);    // cancels learning of PAUSE
    EXPECT_FALSE (map.isArmed (pauseIndex));
    callback (3);     // removes ORBIT's CC
    EXPECT_EQ (map.getMapping (orbitIndex), -1);
    callback (11);
    EXPECT_TRUE (map.isArmed (pauseIndex));
    EXPECT_FALSE (map.isArmed (orbitIndex));
    callback (0);     // dismissed: nothing changes, the refresh still runs
    EXPECT_TRUE (map.isArmed (pauseIndex));
    // The four are the calls with 12, 3, 11 and 0. The owner's action and the unknown id 105 do
    // not count.
    EXPECT_EQ (refreshes, 4);

    // A switch that is not note-capable has CC-only texts; no actions, no separator.
    const int tailIndex = map.indexOf ("tail");
    // The second index of -1 leaves out the section for a second parameter and its header.
    EXPECT_EQ (topLevel (fx::buildButtonLearnMenu (&map, tailIndex, -1, {}, {})),
               juce::StringArray ({ "Learn Midi CC#" }));

    // Without a learn index of its own the button opens no menu, although there are actions to
    // list.
    EXPECT_FALSE (fx::showButtonLearnMenu (&button, &map, -1, [&] { ++refreshes; }, -1, {}, actions));
    EXPECT_EQ (refreshes, 4);
}

TEST (LearnMappingText, CcNumbersAndNoteNames)
{
    // One number holds either kind of mapping: 0 to 127 is a CC, 128 and up is a note plus 128,
    // and -1 is none. Octaves start at -2, so note 60 gives 60 / 12 - 2 = 3, hence C3, and note 23
    // is the B of octave -1.
    const std::pair<int, const char*> rows[] { { -1, "" }, { 0, "0" }, { 7, "7" }, { 127, "127" },
                                               { 128 + 60, "C3" }, { 128 + 0, "C-2" }, { 128 + 61, "C#3" },
                                               { 128 + 127, "G8" }, { 128 + 23, "B-1" } };
    for (const auto& [mapping, text] : rows)
        EXPECT_EQ (fx::learnMappingText (mapping), juce::String (text)) << mapping;
}
