#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class MidiLearnMap;
class ModulationEngine;

namespace fx
{
/** One extra item of a button's context menu, built by the button's owner each time the menu opens. */
struct MenuAction
{
    juce::String text;
    bool enabled = true;
    std::function<void()> action;   // may be empty
};

/** Item ids of the knob menu. */
namespace KnobMenuIds
{
enum : int
{
    learn = 1,
    cancelLearn = 2,
    removeLearn = 3,
    inverse = 4,
    sourceBase = 100,        // + source 0..11: the "Modulator" submenu
    rangeInvertBase = 199,   // + 100 * kind: INVERT of range kind 0..2
    rangeSourceBase = 200    // + 100 * kind + source
};
} // namespace KnobMenuIds

/** Item ids of a button menu: 100 + i for the owner's action i; learn items of the button's own
    parameter at 1..3, of a second parameter at 11..13. */
namespace ButtonMenuIds
{
enum : int
{
    learnOffset = 1,
    cancelOffset = 2,
    removeOffset = 3,
    secondBase = 10,
    actionBase = 100
};
} // namespace ButtonMenuIds

/** The menu text colour of sources that are not the current choice. */
inline const juce::Colour menuItemGrey { 0xffd6d6d6 };

/** What a closing knob menu acts on. The target is held weakly: once it is gone, a result does
    nothing at all. */
struct KnobMenuCallback
{
    juce::Component::SafePointer<juce::Component> target;
    MidiLearnMap* learnMap = nullptr;
    int learnIndex = -1;
    ModulationEngine* engine = nullptr;
    int slot = -1;
    std::function<void()> refresh;

    void operator() (int result) const;   // knobMenuResult
};

/** What a closing button menu acts on; holds the owner's actions until the menu closes. */
struct ButtonMenuCallback
{
    juce::Component::SafePointer<juce::Component> button;
    MidiLearnMap* learnMap = nullptr;
    int learnIndex = -1;
    int secondLearnIndex = -1;
    std::function<void()> refresh;
    std::vector<MenuAction> actions;

    void operator() (int result) const;   // buttonMenuResult
};

/** Applies a knob menu's result (0 when dismissed). Message thread. */
void knobMenuResult (const KnobMenuCallback& callback, int result);
/** Applies a button menu's result (0 when dismissed). Message thread. */
void buttonMenuResult (const ButtonMenuCallback& callback, int result);

/** The knob menu's items: the modulation part when engine is set and slot >= 0, then the learn
    part when learnMap is set and learnIndex >= 0. Empty when neither applies. */
[[nodiscard]] juce::PopupMenu buildKnobMenu (MidiLearnMap* learnMap, int learnIndex,
                                             ModulationEngine* engine, int slot);

/** The learn items of one parameter of a button menu, with ids idBase + 1..3. */
void addLearnItems (MidiLearnMap* learnMap, juce::PopupMenu& menu, int learnIndex, int idBase);

/** The button menu's items: the actions (ids 100 + i), a separator, the learn items of learnIndex
    and, for secondLearnIndex >= 0, a section header and the second parameter's learn items. */
[[nodiscard]] juce::PopupMenu buildButtonLearnMenu (MidiLearnMap* learnMap, int learnIndex,
                                                    int secondLearnIndex, const juce::String& secondHeading,
                                                    const std::vector<MenuAction>& actions);

/** Opens the knob menu asynchronously at the mouse position, attached to target and drawn in its
    look and feel. Opens nothing (and drops refresh unrun) when the menu would be empty; returns
    whether a menu opened. */
bool showKnobMenu (juce::Component* target, MidiLearnMap* learnMap, int learnIndex,
                   ModulationEngine* engine, int slot, std::function<void()> refresh);

/** Opens a button's learn menu asynchronously at the mouse position. A negative learnIndex opens
    nothing; returns whether a menu opened. */
bool showButtonLearnMenu (juce::Component* button, MidiLearnMap* learnMap, int learnIndex,
                          std::function<void()> refresh, int secondLearnIndex,
                          const juce::String& secondHeading, std::vector<MenuAction> actions);

/** The text of a learned mapping: "" for none, the CC number, or the note name with sharps and
    octave (note 60 is "C3") for a mapping of 128 + note. */
[[nodiscard]] juce::String learnMappingText (int mapping);
} // namespace fx
