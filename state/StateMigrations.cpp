/*
 * Adapts a stored parameter XML to the current parameters by editing its PARAM children in place.
 * One step shifts old LFO division indices, one deletes retired parameters, and the rest append
 * elements for IDs that are not there, taking a related parameter's value or a fixed default. The
 * adding steps leave stored values alone, while the division step depends on a marker that it
 * consumes.
 */
#include "state/StateMigrations.h"

#include "processor/ParameterLayout.h"
#include "state/StateXml.h"

#include <unordered_set>

namespace
{
    void addParam (juce::XmlElement& root, const juce::String& id, double value)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }

    // An element that is present counts even if it has no value attribute, so nothing stored is
    // overwritten.
    void addParamIfMissing (juce::XmlElement& root, const juce::String& id, double value)
    {
        if (stateXml::findParam (root, id) == nullptr)
            addParam (root, id, value);
    }

    struct RangeParameter
    {
        const char* prefix;
        double value;
    };
    // Each prefix is joined to a target's ID: shimmerOut gets modEnd_shimmerOut at 1,
    // modRangeStart_shimmerOut at 0 and modRangeEnd_shimmerOut at 1.
    constexpr RangeParameter rangeParameters[] { { "modEnd_", 1.0 }, { "modRangeStart_", 0.0 }, { "modRangeEnd_", 1.0 } };

    constexpr const char* obsoleteParamIds[] { "aquaBubbles" };
    constexpr int lfoDivisionShift = 2;
    constexpr int lastLfoDivision = 20;
}

void StateMigrations::apply (juce::XmlElement& root)
{
    migrateLfoDivisionTable (root);
    removeObsoleteParams (root);
    migrateDryMixParams (root);
    addMissingReverbLowParams (root);
    addMissingShimmerParams (root);
    addMissingMacroParam (root);
    addMissingModRangeParams (root);
}

void StateMigrations::migrateLfoDivisionTable (juce::XmlElement& root)
{
    if (! root.hasAttribute ("lfoDivisionTable"))
    {
        for (auto* child : root.getChildIterator())
        {
            if (! stateXml::isParam (*child))
                continue;

            const auto id = child->getStringAttribute ("id");
            if (id == "lfo1Division" || id == "lfo2Division" || id == "lfo3Division" || id == "lfo4Division")
            {
                // An old index 5 becomes 7, while 19 would become 21 and is held at 20.
                const double shifted = fx::doubleAttribute (*child, "value", 0.0) + lfoDivisionShift;
                child->setAttribute ("value", juce::jlimit (0.0, (double) lastLfoDivision, shifted));
            }
        }
    }
    // With the marker gone a second run would shift the divisions again, so one XML must pass
    // through here once.
    root.removeAttribute ("lfoDivisionTable");
}

void StateMigrations::removeObsoleteParams (juce::XmlElement& root)
{
    for (const auto* id : obsoleteParamIds)
        if (auto* param = stateXml::findParam (root, id))
            root.removeChildElement (param, true);
}

void StateMigrations::migrateDryMixParams (juce::XmlElement& root)
{
    // With space at 35 and no dryReverbMix, the new parameter starts at 35. If the source is
    // missing too, nothing is added.
    const std::pair<const char*, const char*> pairs[] { { "dryReverbMix", "space" }, { "dryDelayMix", "delayMix" } };
    for (const auto& [newId, sourceId] : pairs)
        if (stateXml::findParam (root, newId) == nullptr)
            if (const auto* source = stateXml::findParam (root, sourceId))
                addParam (root, newId, fx::doubleAttribute (*source, "value", 0.0));
}

void StateMigrations::addMissingReverbLowParams (juce::XmlElement& root)
{
    addParamIfMissing (root, "reverbLow", 1.0);
    addParamIfMissing (root, "reverbLowXover", 200.0);
}

void StateMigrations::addMissingShimmerParams (juce::XmlElement& root)
{
    const std::pair<const char*, double> defaults[] {
        { "shimmerPitch", 2.0 },      { "shimmerVoices", 0.0 }, { "shimmerLowCut", 200.0 },
        { "shimmerHighCut", 7000.0 }, { "shimmerStereo", 0.0 }, { "shimmerOut", 0.0 },
        { "shimmerChorus", 0.0 },     { "shimmerTimbre", 50.0 }, { "shimmerFilter", 60.0 },
    };
    for (const auto& [id, value] : defaults)
        addParamIfMissing (root, id, value);

    for (const auto* target : { "shimmerChorus", "shimmerTimbre", "shimmerStereo", "shimmerOut" })
        for (const auto& range : rangeParameters)
            addParamIfMissing (root, juce::String (range.prefix) + target, range.value);
}

void StateMigrations::addMissingMacroParam (juce::XmlElement& root)
{
    addParamIfMissing (root, "macro", 0.0);
}

void StateMigrations::addMissingModRangeParams (juce::XmlElement& root)
{
    // The IDs are gathered once, since a findParam call per target and prefix would scan the
    // children again each time.
    std::unordered_set<std::string> present;
    for (auto* child : root.getChildIterator())
        if (stateXml::isParam (*child))
            present.insert (child->getStringAttribute ("id").toStdString());

    for (const auto* target : modulationTargetIds)
        for (const auto& range : rangeParameters)
        {
            const auto id = juce::String (range.prefix) + target;
            // The insertion succeeds just for an ID not yet in the set, which also keeps a
            // repeated target from being added twice.
            if (present.insert (id.toStdString()).second)
                addParam (root, id, range.value);
        }
}
