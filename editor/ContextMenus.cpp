/*
 * Builds the right-click menus of knobs and buttons and applies the chosen item to the MIDI learn
 * map or the modulation engine. The show functions build a menu, pack everything the result needs
 * into a callback and return at once; the callback later decodes the item id. Ids are the only
 * link between the two halves, so a change in how the builders number items needs the same change
 * in the result functions. The learn map and engine are held as plain pointers and must outlive an
 * open menu, while the component is held weakly.
 */
#include "editor/ContextMenus.h"

#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"

namespace fx
{
namespace
{
    constexpr int numSources = ModulationSource::count;
    constexpr const char* rangeKindTitles[numRangeKinds] { "RANGE START", "RANGE END", "RANGE" };

    // Guards each query of the map in the menu builders; a null map counts as invalid, so callers
    // need no separate test.
    bool isValidLearnIndex (const MidiLearnMap* map, int index)
    {
        return map != nullptr && index >= 0 && index < map->size();
    }

    bool isValidSlot (const ModulationEngine* engine, int slot)
    {
        return engine != nullptr && slot >= 0 && slot < engine->getTargetCount();
    }

    /** The current source in its own colour (NONE in coral), every other source in grey. */
    juce::Colour sourceItemColour (int source, int current)
    {
        if (source != current)
            return menuItemGrey;
        return current == 0 ? theme::coral : sourceColour (current);
    }

    // Gives source m the id firstId + m, which applyModulationChoice turns back into m by
    // subtracting the same base.
    void addSourceItems (juce::PopupMenu& menu, int firstId, int current, bool enabled)
    {
        for (int m = 0; m < numSources; ++m)
        {
            juce::PopupMenu::Item item (modulationSourceNames[(size_t) m]);
            item.setID (firstId + m).setEnabled (enabled).setColour (sourceItemColour (m, current));
            menu.addItem (std::move (item));
        }
    }

    void addModulationPart (juce::PopupMenu& menu, ModulationEngine& engine, int slot)
    {
        const bool valid = isValidSlot (&engine, slot);
        // A slot past the engine's targets shows source 0, NONE, as current.
        const int current = valid ? engine.source (slot) : 0;

        juce::PopupMenu modulator;
        addSourceItems (modulator, KnobMenuIds::sourceBase, current, true);
        menu.addSubMenu ("Modulator", modulator, true);

        // Inverting means nothing without a source, so the item appears only when one is set.
        if (current != 0)
        {
            juce::PopupMenu::Item inverse ("Inverse Modulation");
            inverse.setID (KnobMenuIds::inverse).setEnabled (true);
            if (engine.invert (slot))
                inverse.setColour (theme::coral);
            menu.addItem (std::move (inverse));
        }

        const int rangeSources[numRangeKinds] { engine.rangeSource (slot, 0), engine.rangeSource (slot, 1),
                                                engine.rangeSource (slot, 2) };
        // RANGE excludes RANGE START and RANGE END, and the reverse. With sources { 3, 0, 0 } the
        // first two stay enabled and RANGE is greyed out; with { 0, 0, 5 } only RANGE stays
        // enabled.
        const bool kindEnabled[numRangeKinds] { rangeSources[2] == 0, rangeSources[2] == 0,
                                                rangeSources[0] == 0 && rangeSources[1] == 0 };

        juce::PopupMenu rangeMenu;
        for (int k = 0; k < numRangeKinds; ++k)
        {
            juce::PopupMenu kindMenu;
            juce::PopupMenu::Item invertItem ("INVERT");
            // Ids 199, 299 and 399: each sits one below its kind's source ids, which start at 200,
            // 300 and 400.
            invertItem.setID (KnobMenuIds::rangeInvertBase + 100 * k)
                      .setEnabled (kindEnabled[k] && rangeSources[k] != 0);
            if (engine.rangeInvert (slot, k))
                invertItem.setColour (theme::range);
            kindMenu.addItem (std::move (invertItem));
            kindMenu.addSeparator();
            addSourceItems (kindMenu, KnobMenuIds::rangeSourceBase + 100 * k, rangeSources[k], kindEnabled[k]);
            rangeMenu.addSubMenu (rangeKindTitles[k], kindMenu, kindEnabled[k]);
        }
        menu.addSubMenu ("Range modulation", rangeMenu, true);
    }

    /** cancelLearn, then forget the mapping of a valid index. */
    void removeLearn (MidiLearnMap& map, int index)
    {
        // Learning is cancelled first, so that a parameter still armed does not pick up a new
        // mapping after the removal.
        map.cancelLearn (index);
        map.clearMapping (index);
    }

    // Takes k as 1..3 with any id base already subtracted. The knob menu's learn ids have the same
    // values as the button offsets, so both menus share this. Other values, such as 0 for a
    // dismissed menu, do nothing.
    void applyLearnChoice (MidiLearnMap* map, int index, int k)
    {
        if (map == nullptr)
            return;
        switch (k)
        {
            case ButtonMenuIds::learnOffset:  map->armLearn (index); break;
            case ButtonMenuIds::cancelOffset: map->cancelLearn (index); break;
            case ButtonMenuIds::removeOffset: removeLearn (*map, index); break;
            default: break;
        }
    }

    void applyModulationChoice (ModulationEngine* engine, int slot, int id)
    {
        if (engine == nullptr)
            return;

        if (id >= KnobMenuIds::sourceBase && id < KnobMenuIds::sourceBase + numSources)
        {
            engine->setSource (slot, id - KnobMenuIds::sourceBase);
        }
        else if (id == KnobMenuIds::inverse)
        {
            engine->toggleInvert (slot);   // an invalid slot is left alone
        }
        else if (id >= KnobMenuIds::rangeInvertBase && id < 500)
        {
            // Adding 1 moves each INVERT id into the band of its own kind. Id 299 gives 300, so
            // band 3, kind 1 and remainder 0: toggle the inversion. Id 305 gives 306, so band 3,
            // kind 1 and source 305 - 300 = 5.
            const int band = (id + 1) / 100;   // 2..4
            const int kind = band - 2;
            if ((id + 1) % 100 == 0)
            {
                engine->toggleRangeInvert (slot, kind);
                return;
            }
            const int source = id - 100 * band;
            // Drops ids in the gap between the last source and the next INVERT id, such as 250,
            // which would be source 50.
            if (source >= 0 && source < numSources)
                engine->setRangeSource (slot, kind, source);
        }
    }

    juce::LookAndFeel& lookAndFeelOf (juce::Component* c)
    {
        return c != nullptr ? c->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    }
} // namespace

//==============================================================================
void KnobMenuCallback::operator() (int result) const { knobMenuResult (*this, result); }
void ButtonMenuCallback::operator() (int result) const { buttonMenuResult (*this, result); }

void knobMenuResult (const KnobMenuCallback& callback, int result)
{
    // A deleted target ends everything here, including refresh, whose captures may belong to the
    // same owner.
    if (callback.target == nullptr)
        return;

    // Everything outside 1..3 goes to the modulation part, which ignores ids it does not know,
    // including the 0 of a dismissed menu.
    if (result >= KnobMenuIds::learn && result <= KnobMenuIds::removeLearn)
        applyLearnChoice (callback.learnMap, callback.learnIndex, result);
    else
        applyModulationChoice (callback.engine, callback.slot, result);

    // Runs after a dismissal too, so refresh has to be harmless when nothing has changed.
    if (callback.refresh)
        callback.refresh();
}

void buttonMenuResult (const ButtonMenuCallback& callback, int result)
{
    if (callback.button == nullptr)
        return;

    // Tested first, since action ids have no upper limit. An owner's action returns without
    // calling refresh, so it has to update the display itself.
    if (result >= ButtonMenuIds::actionBase)
    {
        const auto i = (size_t) (result - ButtonMenuIds::actionBase);
        if (i < callback.actions.size() && callback.actions[i].action)
            callback.actions[i].action();
        return;
    }

    // Ids 1..3 belong to the button's own parameter. Ids 11..13 lose 10 and become 1..3 for the
    // second one.
    if (result <= ButtonMenuIds::secondBase)
        applyLearnChoice (callback.learnMap, callback.learnIndex, result);
    else
        applyLearnChoice (callback.learnMap, callback.secondLearnIndex, result - ButtonMenuIds::secondBase);

    if (callback.refresh)
        callback.refresh();
}

//==============================================================================
juce::PopupMenu buildKnobMenu (MidiLearnMap* learnMap, int learnIndex, ModulationEngine* engine, int slot)
{
    juce::PopupMenu menu;

    if (engine != nullptr && slot >= 0)
        addModulationPart (menu, *engine, slot);

    if (learnMap != nullptr && learnIndex >= 0)
    {
        // The index is known to be non-negative here but may still exceed the map's size; the map
        // is then not queried and the plain learn item is shown.
        const bool valid = isValidLearnIndex (learnMap, learnIndex);
        if (valid && learnMap->isArmed (learnIndex))
            menu.addItem (KnobMenuIds::cancelLearn, "Cancel Midi CC# Learn");
        else
            menu.addItem (KnobMenuIds::learn, "Learn Midi CC#");
        // Zero is a real mapping, CC 0, so only negative values count as unmapped.
        if (valid && learnMap->getMapping (learnIndex) >= 0)
            menu.addItem (KnobMenuIds::removeLearn, "Remove Midi CC# Automation");
    }
    return menu;
}

void addLearnItems (MidiLearnMap* learnMap, juce::PopupMenu& menu, int learnIndex, int idBase)
{
    // With a null map or a bad index the wording falls back to CC only, and no cancel or remove
    // item is added.
    const bool valid = isValidLearnIndex (learnMap, learnIndex);
    const juce::String kind = valid && learnMap->isNoteCapable (learnIndex) ? "Midi CC# / Note" : "Midi CC#";

    if (valid && learnMap->isArmed (learnIndex))
        menu.addItem (idBase + ButtonMenuIds::cancelOffset, "Cancel " + kind + " Learn");
    else
        menu.addItem (idBase + ButtonMenuIds::learnOffset, "Learn " + kind);

    if (valid && learnMap->getMapping (learnIndex) >= 0)
        menu.addItem (idBase + ButtonMenuIds::removeOffset, "Remove " + kind + " Automation");
}

juce::PopupMenu buildButtonLearnMenu (MidiLearnMap* learnMap, int learnIndex, int secondLearnIndex,
                                      const juce::String& secondHeading, const std::vector<MenuAction>& actions)
{
    juce::PopupMenu menu;
    // The id carries the position in the vector, so the callback must keep the actions in this
    // same order.
    for (size_t i = 0; i < actions.size(); ++i)
        menu.addItem (ButtonMenuIds::actionBase + (int) i, actions[i].text, actions[i].enabled, false);
    if (! actions.empty())
        menu.addSeparator();

    addLearnItems (learnMap, menu, learnIndex, 0);

    if (secondLearnIndex >= 0)
    {
        menu.addSectionHeader (secondHeading);
        addLearnItems (learnMap, menu, secondLearnIndex, ButtonMenuIds::secondBase);
    }
    return menu;
}

bool showKnobMenu (juce::Component* target, MidiLearnMap* learnMap, int learnIndex,
                   ModulationEngine* engine, int slot, std::function<void()> refresh)
{
    // Repeats the two conditions of buildKnobMenu, so an empty menu is never opened.
    const bool hasModulation = engine != nullptr && slot >= 0;
    const bool hasLearn = learnMap != nullptr && learnIndex >= 0;
    if (target == nullptr || ! (hasModulation || hasLearn))
        return false;

    auto menu = buildKnobMenu (learnMap, learnIndex, engine, slot);
    menu.setLookAndFeel (&lookAndFeelOf (target));

    KnobMenuCallback callback { target, learnMap, learnIndex, engine, slot, std::move (refresh) };
    // Returns before the user has chosen; the callback therefore owns copies of all it needs, and
    // nothing may refer to this function's locals.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target).withMousePosition(),
                        std::move (callback));
    return true;
}

bool showButtonLearnMenu (juce::Component* button, MidiLearnMap* learnMap, int learnIndex,
                          std::function<void()> refresh, int secondLearnIndex,
                          const juce::String& secondHeading, std::vector<MenuAction> actions)
{
    if (button == nullptr || learnIndex < 0)
        return false;

    // Built before the actions are moved into the callback below; afterwards the vector here can
    // no longer be relied on.
    auto menu = buildButtonLearnMenu (learnMap, learnIndex, secondLearnIndex, secondHeading, actions);
    menu.setLookAndFeel (&lookAndFeelOf (button));

    ButtonMenuCallback callback { button, learnMap, learnIndex, secondLearnIndex, std::move (refresh),
                                  std::move (actions) };
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (button).withMousePosition(),
                        std::move (callback));
    return true;
}

// Values below the note offset are CC numbers and print as they are. With the offset at 128,
// mapping 197 is note 69: 69 % 12 = 9 gives "A" and 69 / 12 - 2 = 3 gives "A3". Note 0 becomes
// "C-2".
juce::String learnMappingText (int mapping)
{
    if (mapping < 0)
        return {};
    if (mapping < MidiLearnMap::noteMappingOffset)
        return juce::String (mapping);

    static constexpr const char* names[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int note = mapping - MidiLearnMap::noteMappingOffset;
    return juce::String (names[note % 12]) + juce::String (note / 12 - 2);
}
} // namespace fx
