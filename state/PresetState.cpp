/*
 * Builds, applies and compares preset states: the state XML without MIDI learn and without the
 * switches of the moment. presetStateXml makes the form that markPresetClean keeps as the
 * reference and that the edited and Init checks compare. applyPresetState goes the other way,
 * preparing a copy before it replaces the live tree. These functions hold the processor's preset
 * lock and call each other under it, which works because the lock is re-entrant.
 */
#include "state/PresetState.h"

#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"
#include "state/StateMigrations.h"
#include "state/StateXml.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    // Switches that belong to the moment, never to a preset, in the order they are handled.
    constexpr const char* volatileParameterIds[] { "freeze", "freeze2", "freeze3", "freeze4", "orbit",
                                                   "mute1", "mute2", "mute3", "mute4",
                                                   "solo1", "solo2", "solo3", "solo4", "orbitPause" };

    constexpr double relativeTolerance = 1.0e-5;

    void removeChildrenNamed (juce::XmlElement& root, const juce::String& tag)
    {
        for (auto* child = root.getFirstChildElement(); child != nullptr;)
        {
            // Fetched first, because removing the child also deletes it and its link to the next
            // one.
            auto* next = child->getNextElement();
            if (child->getTagName().equalsIgnoreCase (tag))
                root.removeChildElement (child, true);
            child = next;
        }
    }

    std::unique_ptr<juce::XmlElement> takeChild (juce::XmlElement& root, const juce::String& tag)
    {
        for (auto* child : root.getChildIterator())
            if (child->getTagName().equalsIgnoreCase (tag))
            {
                // Detached without deletion, so the returned pointer becomes the sole owner. The
                // loop must end here, as the list it walks has changed.
                root.removeChildElement (child, false);
                return std::unique_ptr<juce::XmlElement> (child);
            }
        return nullptr;
    }

    bool attributeValuesMatch (const juce::String& x, const juce::String& y)
    {
        if (x == y)
            return true;
        if (! isNumericText (x) || ! isNumericText (y))
            return false;

        const double a = fx::parseDouble (x), b = fx::parseDouble (y);
        // The tolerance is relative above 1 and absolute below: 1000 and 1000.009 match (limit
        // about 0.01), as do 0 and 0.000009 (limit 0.00001), but 0 and 0.00002 do not.
        const double scale = std::max ({ 1.0, std::abs (a), std::abs (b) });
        return std::abs (a - b) <= scale * relativeTolerance;   // NaN (inf - inf) fails
    }

    bool attributesMatch (const juce::XmlElement& a, const juce::XmlElement& b)
    {
        // With equal counts, finding each name of a in b proves that both have the same names,
        // whatever their order.
        if (a.getNumAttributes() != b.getNumAttributes())
            return false;

        for (int i = 0; i < a.getNumAttributes(); ++i)
        {
            const auto name = a.getAttributeName (i);
            if (! b.hasAttribute (name))
                return false;
            if (! attributeValuesMatch (a.getAttributeValue (i), b.getStringAttribute (name)))
                return false;
        }
        return true;
    }

    // PARAM children are matched by ID, so their document order does not matter; all other
    // children are matched by position.
    struct ChildLists
    {
        std::vector<const juce::XmlElement*> others;                        // in document order
        std::vector<std::pair<juce::String, const juce::XmlElement*>> params;   // sorted by ID, stable
    };

    ChildLists splitChildren (const juce::XmlElement& element)
    {
        ChildLists lists;
        for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        {
            if (! child->isTextElement() && child->getTagName() == "PARAM")
                lists.params.emplace_back (child->getStringAttribute ("id"), child);
            else
                lists.others.push_back (child);
        }
        // Stability keeps PARAMs that share an ID in document order, so duplicates are compared
        // pair by pair.
        std::stable_sort (lists.params.begin(), lists.params.end(),
                          [] (const auto& x, const auto& y) { return x.first.compare (y.first) < 0; });
        return lists;
    }

    juce::String livePresetName (VelmoraFXProcessor& p)
    {
        return p.getPresetManager() != nullptr ? p.getPresetManager()->presetName() : juce::String();
    }
}

bool isNumericText (const juce::String& text)
{
    // Checks characters, not syntax: "-12.5e3" passes, while "inf", "-" and empty text do not.
    return text.isNotEmpty() && text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789");
}

bool xmlStatesEqual (const juce::XmlElement& a, const juce::XmlElement& b)
{
    if (a.isTextElement() || b.isTextElement())
        return a.isTextElement() && b.isTextElement() && a.getText() == b.getText();

    if (a.getTagName() != b.getTagName() || ! attributesMatch (a, b)
        || a.getNumChildElements() != b.getNumChildElements())
        return false;

    const auto childrenOfA = splitChildren (a);
    const auto childrenOfB = splitChildren (b);
    if (childrenOfA.params.size() != childrenOfB.params.size())
        return false;

    for (size_t i = 0; i < childrenOfA.params.size(); ++i)
        if (childrenOfA.params[i].first != childrenOfB.params[i].first
            || ! xmlStatesEqual (*childrenOfA.params[i].second, *childrenOfB.params[i].second))
            return false;

    // The total child counts and the PARAM counts agree by now, so both lists have the same length
    // and one index fits both.
    for (size_t i = 0; i < childrenOfA.others.size(); ++i)
        if (! xmlStatesEqual (*childrenOfA.others[i], *childrenOfB.others[i]))
            return false;

    return true;
}

std::unique_ptr<juce::XmlElement> PresetState::presetStateXml (VelmoraFXProcessor& p)
{
    auto xml = p.createStateXml();   // takes the preset lock itself
    if (xml == nullptr)
        return nullptr;

    // Modulation stays in, so a changed modulation counts as an edit while a changed MIDI mapping
    // does not.
    removeChildrenNamed (*xml, "MidiLearn");
    for (const auto* id : volatileParameterIds)
        if (auto* param = stateXml::findParam (*xml, id))
            xml->removeChildElement (param, true);
    return xml;
}

bool PresetState::applyPresetState (VelmoraFXProcessor& p, const juce::XmlElement& state, bool historyStep)
{
    const juce::ScopedLock presetLock (p.presetLock);
    const auto stateType = p.apvts.state.getType().toString();
    // Refused before anything is changed, so false leaves the processor as it was.
    if (! state.getTagName().equalsIgnoreCase (stateType))
        return false;

    juce::XmlElement copy (state);
    copy.setTagName (stateType);   // the live tree never takes another spelling of its type
    copy.removeAttribute ("presetEdited");
    copy.removeAttribute ("presetCategory");
    removeChildrenNamed (copy, "MidiLearn");

    StateMigrations::apply (copy);
    // Taken out of the copy so that it goes to the modulation engine and not into the parameter
    // tree; null when the state has none.
    auto modulation = takeChild (copy, "Modulation");

    // Each switch takes its live value, whatever the state holds: a stored "freeze" of 1 becomes 0
    // while the live one is 0. A missing PARAM is added to carry it.
    for (const auto* id : volatileParameterIds)
    {
        auto* param = stateXml::findParam (copy, id);
        if (param == nullptr)
        {
            param = copy.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
        }
        if (const auto* live = p.apvts.getRawParameterValue (id))
            param->setAttribute ("value", (double) live->load());
    }
    // Runs after the live values are filled in, so that it covers them too.
    stateXml::normaliseParamValues (copy);

    // Raised here and again after the replacement, so a number read in between differs from those
    // before and after the change.
    p.settingsVersion.fetch_add (1);
    p.modulationEngine.readState (modulation.get());
    p.apvts.replaceState (juce::ValueTree::fromXml (copy));
    if (! historyStep)
        p.modulationEngine.retriggerRequest.store (true);
    // Stored for ordinary loads too, which clears the mark left by an earlier history step.
    p.historyStepChange.store (historyStep ? 1 : 0);
    p.settingsVersion.fetch_add (1);
    return true;
}

void PresetState::markPresetClean (VelmoraFXProcessor& p)
{
    const juce::ScopedLock presetLock (p.presetLock);
    // If no state can be built, the reference becomes null and a named preset then counts as
    // edited.
    p.referenceState = presetStateXml (p);
}

// The state must have the form presetStateXml gives, since leftover switches or MIDI learn would
// count as edits.
bool PresetState::isStateEdited (VelmoraFXProcessor& p, const juce::XmlElement& state)
{
    const juce::ScopedLock presetLock (p.presetLock);
    if (livePresetName (p).isEmpty())
        return false;
    if (p.referenceState == nullptr)
        return true;
    return ! xmlStatesEqual (state, *p.referenceState);
}

bool PresetState::isPresetEdited (VelmoraFXProcessor& p)
{
    const juce::ScopedLock presetLock (p.presetLock);
    if (livePresetName (p).isEmpty())
        return false;
    if (p.referenceState == nullptr)
        return true;
    // Built only once the cheap checks above leave the answer open. A state that cannot be built
    // counts as edited.
    const auto current = presetStateXml (p);
    return current == nullptr || isStateEdited (p, *current);
}

bool PresetState::differsFromInit (VelmoraFXProcessor& p)
{
    const juce::ScopedLock presetLock (p.presetLock);
    auto current = presetStateXml (p);
    if (current == nullptr || p.initState == nullptr)
        return false;
    // The comparison covers attributes, so a name left in would count as a difference from an
    // initState without one.
    current->removeAttribute ("presetName");
    return ! xmlStatesEqual (*current, *p.initState);
}

juce::String PresetState::presetDisplayName (VelmoraFXProcessor& p)
{
    // Hosts ask for the program name on threads of their own.
    const juce::ScopedLock presetLock (p.presetLock);
    if (p.getPresetManager() == nullptr)
        return {};

    const auto name = livePresetName (p);
    // An edited preset "Warm" shows as "Warm*".
    if (name.isNotEmpty())
        return isPresetEdited (p) ? name + "*" : name;
    return differsFromInit (p) ? "Init*" : "Init";
}

void PresetState::handlePendingProgram (VelmoraFXProcessor& p)
{
    // Reading and clearing in one step handles a request once, even when it is then ignored; one
    // that arrives later waits for the next call.
    const int program = p.pendingProgram.exchange (-1);
    const juce::ScopedLock presetLock (p.presetLock);
    auto* manager = p.getPresetManager();
    if (program < 0 || manager == nullptr)
        return;

    const auto names = manager->listPresets();
    if (program >= names.size())
        return;

    // Asking again for the preset already loaded does nothing, so unsaved edits to it survive.
    if (names[program] == manager->presetName() && manager->isPresetInSelectedCategory())
        return;

    manager->loadPreset (names[program]);
    p.presetChangeCount.fetch_add (1);
}
