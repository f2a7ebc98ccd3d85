/*
 * Checks the steps that bring older saved states up to the current parameter set. Small XML trees
 * built by hand go through single migrations or the whole chain, which edit the tree in place, and
 * helpers then read back counts and value texts. A state from the running processor shows that
 * current data passes through almost unchanged, and a preset aged by hand shows the result
 * arriving in live parameters. The lfoDivisionTable attribute ties the cases together: its
 * presence decides whether LFO divisions are shifted, and migrating takes it away.
 */
#include "processor/ParameterLayout.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/StateMigrations.h"

#include <gtest/gtest.h>
#include <map>

// The migrations on small hand-made states (only the PARAMs a case needs) and on a real current
// state, then once through the preset loader.

namespace
{
    // Children are appended in list order and repeated ids are kept, so a case can build states
    // with duplicates. With the marker, the default, LFO divisions count as already up to date.
    std::unique_ptr<juce::XmlElement> stateWith (std::initializer_list<std::pair<const char*, const char*>> params,
                                                 bool withMarker = true)
    {
        auto xml = std::make_unique<juce::XmlElement> ("VelmoraFX");
        if (withMarker)
            xml->setAttribute ("lfoDivisionTable", 2);
        for (const auto& [id, value] : params)
        {
            auto* param = xml->createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }
        return xml;
    }

    /** How many PARAM children carry each id. */
    std::map<juce::String, int> idCounts (const juce::XmlElement& xml)
    {
        std::map<juce::String, int> counts;
        // The tag name is matched in any letter case but the id exactly, so two spellings of an id
        // are counted apart.
        for (auto* child : xml.getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("PARAM"))
                ++counts[child->getStringAttribute ("id")];
        return counts;
    }

    /** The value text of the first PARAM with the id; "(none)" when there is none. */
    juce::String valueOf (const juce::XmlElement& xml, const juce::String& id)
    {
        for (auto* child : xml.getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("PARAM") && child->getStringAttribute ("id") == id)
                return child->getStringAttribute ("value");
        return "(none)";
    }
}

TEST (StateMigrations, ShiftLfoDivisionsOnlyWithoutTheTableMarker)
{
    struct Row
    {
        bool marker;
        const char* id;
        const char* stored;
        double expected;
    };
    // Without the marker a division moves up by two, then is clamped to 0..20: 3 gives 5, and 19
    // gives 21 and so 20. The shift comes first, as -5 becomes -3 and then 0; clamping first would
    // have ended at 2.
    const Row rows[] {
        { false, "lfo2Division", "19", 20.0 },   // clamped to the last division
        { false, "lfo3Division", "3", 5.0 },
        { false, "lfo1Division", "-5", 0.0 },
        { false, "lfo4Division", "0", 2.0 },
        { true, "lfo3Division", "3", 3.0 },
        { false, "env1Division", "3", 3.0 },     // envelope divisions never moved
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.id) + " = " + r.stored + (r.marker ? " with marker" : " without marker"));
        auto xml = stateWith ({ { r.id, r.stored } }, r.marker);
        StateMigrations::migrateLfoDivisionTable (*xml);
        EXPECT_DOUBLE_EQ (valueOf (*xml, r.id).getDoubleValue(), r.expected);
        // The marker goes in both cases, so this step must run once per state: a second run would
        // find no marker and turn 3 into 5.
        EXPECT_FALSE (xml->hasAttribute ("lfoDivisionTable"));
    }
}

TEST (StateMigrations, DryMixesFollowTheirOldSourcesWhenMissing)
{
    struct Row
    {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> params;
        const char* dryReverbMix;
        const char* dryDelayMix;
    };
    // A dry mix takes over its source's text only when it is absent itself. The ids are compared
    // exactly, so "Space" does not count as "space".
    const Row rows[] {
        { "both from their sources", { { "space", "0.4" }, { "delayMix", "0.25" } }, "0.4", "0.25" },
        { "own values kept", { { "space", "0.4" }, { "dryReverbMix", "0.9" }, { "delayMix", "0.25" }, { "dryDelayMix", "0.1" } }, "0.9", "0.1" },
        { "no sources, nothing added", {}, "(none)", "(none)" },
        { "an id in other letter case is no source", { { "Space", "0.4" } }, "(none)", "(none)" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        auto xml = stateWith (r.params);
        StateMigrations::migrateDryMixParams (*xml);
        EXPECT_EQ (valueOf (*xml, "dryReverbMix"), r.dryReverbMix);
        EXPECT_EQ (valueOf (*xml, "dryDelayMix"), r.dryDelayMix);
    }
}

TEST (StateMigrations, AnEmptyStateGainsEveryMissingParameterOnce)
{
    // The duplicate shows how far removal goes: the first element is taken out and the second,
    // with 0.5, survives. The range value 0.3 must not be replaced by the default.
    auto xml = stateWith ({ { "aquaBubbles", "1" }, { "aquaBubbles", "0.5" }, { "modEnd_space", "0.3" } });
    StateMigrations::apply (*xml);

    const auto counts = idCounts (*xml);
    EXPECT_EQ (counts.at ("aquaBubbles"), 1);   // only the first obsolete element goes
    EXPECT_EQ (valueOf (*xml, "aquaBubbles"), "0.5");
    EXPECT_EQ (valueOf (*xml, "modEnd_space"), "0.3");   // present ones keep their value

    int rangeElements = 0;
    for (const auto& [id, count] : counts)
    {
        EXPECT_EQ (count, 1) << id;
        if (id.startsWith ("modEnd_") || id.startsWith ("modRangeStart_") || id.startsWith ("modRangeEnd_"))
            ++rangeElements;
    }
    // Each modulation target needs three elements, and as every id was counted exactly once above,
    // the total also rules out ranges for unknown targets.
    EXPECT_EQ (rangeElements, 3 * modulationTargetCount);
    for (const auto* target : modulationTargetIds)
    {
        if (juce::String (target) != "space")
            EXPECT_EQ (valueOf (*xml, juce::String ("modEnd_") + target), "1.0") << target;
        EXPECT_EQ (valueOf (*xml, juce::String ("modRangeStart_") + target), "0.0") << target;
        EXPECT_EQ (valueOf (*xml, juce::String ("modRangeEnd_") + target), "1.0") << target;
    }

    const std::pair<const char*, double> added[] {
        { "reverbLow", 1.0 }, { "reverbLowXover", 200.0 }, { "shimmerPitch", 2.0 }, { "shimmerVoices", 0.0 },
        { "shimmerLowCut", 200.0 }, { "shimmerHighCut", 7000.0 }, { "shimmerStereo", 0.0 }, { "shimmerOut", 0.0 },
        { "shimmerChorus", 0.0 }, { "shimmerTimbre", 50.0 }, { "shimmerFilter", 60.0 }, { "macro", 0.0 },
    };
    // Values are compared as text with one decimal, so 200 must be stored as "200.0".
    for (const auto& [id, value] : added)
        EXPECT_EQ (valueOf (*xml, id), juce::String (value, 1)) << id;   // the framework's number text

    // The shimmer ranges come right after the shimmer parameters, in their target order.
    const auto* shimmerFilter = xml->getChildByAttribute ("id", "shimmerFilter");
    ASSERT_NE (shimmerFilter, nullptr);
    EXPECT_EQ (shimmerFilter->getNextElement()->getStringAttribute ("id"), "modEnd_shimmerChorus");
}

TEST (StateMigrations, ACurrentStateOnlyLosesItsMarker)
{
    VelmoraFXProcessor p;
    const auto current = p.createStateXml();
    ASSERT_NE (current, nullptr);
    // Without this marker the state would take the path for old divisions and the comparison below
    // would test something else.
    ASSERT_EQ (current->getStringAttribute ("lfoDivisionTable"), "2");

    // The migration edits in place, so it gets a copy and the original remains the base for the
    // expected tree.
    juce::XmlElement migrated (*current);
    StateMigrations::apply (migrated);

    juce::XmlElement expected (*current);
    expected.removeAttribute ("lfoDivisionTable");
    // With false the order of attributes counts too, and children are compared in sequence, so
    // even moving an element would fail.
    EXPECT_TRUE (migrated.isEquivalentTo (&expected, false));
}

TEST (StateMigrations, AnOldPresetLoadsMigrated)
{
    VelmoraFXProcessor p;
    auto preset = p.presetStateXml();
    // Taking the marker away makes the preset look old, so its LFO division will be shifted on
    // load.
    preset->removeAttribute ("lfoDivisionTable");
    for (auto* child = preset->getFirstChildElement(); child != nullptr;)
    {
        // The next sibling is fetched first, because removing the child below also deletes it.
        auto* next = child->getNextElement();
        const auto id = child->getStringAttribute ("id");
        if (id == "lfo2Division")
            child->setAttribute ("value", 5);
        else if (id == "space")
            child->setAttribute ("value", 40.0);
        else if (id == "dryReverbMix" || id == "macro" || id.startsWith ("modRangeEnd_"))
            preset->removeChildElement (child, true);
        child = next;
    }

    auto* parameters = &p.getParameterState();
    // Both live values are moved away from their defaults, given in the normalised 0 to 1 range.
    // If the load left absent parameters alone, 0.8 and 0.2 would still show afterwards.
    parameters->getParameter ("macro")->setValueNotifyingHost (0.8f);
    parameters->getParameter ("modRangeEnd_tail")->setValueNotifyingHost (0.2f);
    ASSERT_TRUE (p.applyPresetState (*preset, false));

    // The stored 5 moves up by two, the dry reverb mix takes the 40 of space, and the two removed
    // parameters arrive at their defaults of 0 and 1.
    EXPECT_EQ (parameters->getRawParameterValue ("lfo2Division")->load(), 7.0f);
    EXPECT_FLOAT_EQ (parameters->getRawParameterValue ("dryReverbMix")->load(), 40.0f);
    EXPECT_EQ (parameters->getRawParameterValue ("macro")->load(), 0.0f);
    EXPECT_EQ (parameters->getRawParameterValue ("modRangeEnd_tail")->load(), 1.0f);
}
