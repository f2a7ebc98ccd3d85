#include "state/HostState.h"

#include "common/OutsideText.h"
#include "common/OutsideXml.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"
#include "state/StateMigrations.h"
#include "state/StateXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace
{
    const juce::StringArray inputModeNames { "stereo", "left", "right", "sum" };
    const juce::StringArray presetChangeNames { "off", "spillover", "morph" };
    const juce::StringArray sessionModeNames { "off", "follow", "save" };

    constexpr float defaultSpillSeconds = 10.0f, minimumSpillSeconds = 0.1f, maximumSpillSeconds = 60.0f;
    constexpr float defaultMorphSeconds = 2.0f, minimumMorphSeconds = 0.05f, maximumMorphSeconds = 30.0f;
    constexpr int saveFreezeSession = 2;
    constexpr int triggerOrbitMode = 2;

    /** Letter case counts: "Left" is no input mode. */
    int indexOfExactly (const juce::StringArray& names, const juce::String& text, int fallback)
    {
        const int index = names.indexOf (text, false);
        return index >= 0 ? index : fallback;
    }

    /** Missing: the default; text that is no number reads as 0 (then clamped); NaN or infinity:
        the default, so that no stored text can make a transition length undefined. */
    float secondsAttribute (const juce::XmlElement& xml, const char* name, float fallback, float low, float high)
    {
        const double value = fx::doubleAttribute (xml, name, (double) fallback);
        if (! std::isfinite (value))
            return fallback;
        return (float) juce::jlimit ((double) low, (double) high, value);
    }

    std::unique_ptr<juce::XmlElement> takeChild (juce::XmlElement& xml, const char* tag)
    {
        for (auto* child : xml.getChildIterator())
            if (child->getTagName().equalsIgnoreCase (tag))
            {
                xml.removeChildElement (child, false);
                return std::unique_ptr<juce::XmlElement> (child);
            }
        return nullptr;
    }

    /** The XML of the framework's binary form (magic, L, then L bytes of UTF-8 and a zero byte),
        read as the framework reads it (at most the bytes present, and up to the zero byte) but
        through the reader of outside XML: the framework's own reader makes text of the bytes
        unchecked and parses whatever markup they hold. */
    std::unique_ptr<juce::XmlElement> xmlOfHostState (const void* data, int sizeInBytes)
    {
        constexpr uint32_t binaryXmlMagic = 0x21324356;
        if (data == nullptr || sizeInBytes <= 8)
            return nullptr;

        const auto* bytes = static_cast<const uint8_t*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
            return nullptr;
        const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (length <= 0)
            return nullptr;

        auto textBytes = std::min ((size_t) length, (size_t) sizeInBytes - 8);
        if (const auto* zero = std::memchr (bytes + 8, 0, textBytes))
            textBytes = (size_t) (static_cast<const uint8_t*> (zero) - (bytes + 8));
        if (textBytes > fx::xmlSizeCap::hostState)
            return nullptr;
        return fx::parseOutsideXml (bytes + 8, textBytes);
    }

    /** Each parameter ID's place in the parameter set's creation order. Every instance has the
        same parameter set, so the table is built once. */
    class CreationOrder
    {
    public:
        explicit CreationOrder (juce::AudioProcessor& processor)
        {
            for (auto* parameter : processor.getParameters())
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                    places.emplace (withId->getParameterID(), (int) places.size());
            count = processor.getParameters().size();
        }

        [[nodiscard]] bool fits (juce::AudioProcessor& processor) const { return count == processor.getParameters().size(); }

        /** Unknown IDs come after every known one. */
        [[nodiscard]] int placeOf (const juce::String& id) const
        {
            const auto found = places.find (id);
            return found != places.end() ? found->second : std::numeric_limits<int>::max();
        }

    private:
        struct Hash
        {
            size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
        };
        std::unordered_map<juce::String, int, Hash> places;
        int count = 0;
    };

    /** A value as attribute text. Numbers take the shortest text that reads back as the same
        double, which is several times faster than the framework's stream formatting (the host
        state writes close to five hundred of them on every save). */
    juce::String attributeText (const juce::var& value)
    {
        if (! value.isDouble())
            return value.toString();

        char text[32];
        const auto written = std::to_chars (text, text + sizeof text, (double) value);
        return written.ec == std::errc() ? juce::String (text, (size_t) (written.ptr - text)) : value.toString();
    }

    /** The tree as XML: its type the tag, its properties the attributes, its children the child
        elements, each in its order. */
    std::unique_ptr<juce::XmlElement> treeToXml (const juce::ValueTree& tree)
    {
        auto xml = std::make_unique<juce::XmlElement> (tree.getType());
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            xml->setAttribute (name, attributeText (tree.getProperty (name)));
        }
        for (int i = tree.getNumChildren(); --i >= 0;)   // prepending takes no walk along the list
            xml->prependChildElement (treeToXml (tree.getChild (i)).release());
        return xml;
    }

    // The framework keeps its PARAM children sorted by ID; stored states list them in the fixed
    // creation order of the parameter set instead, so they read like the host's parameter list.
    // Other children follow in their order.
    std::unique_ptr<juce::XmlElement> stateTreeToXml (const juce::ValueTree& tree, juce::AudioProcessor& processor)
    {
        static const CreationOrder shared (processor);
        std::optional<CreationOrder> own;
        if (! shared.fits (processor))
            own.emplace (processor);
        const auto& order = own.has_value() ? *own : shared;

        struct Child
        {
            int place;
            int index;
        };
        std::vector<Child> children;
        children.reserve ((size_t) tree.getNumChildren());
        static const juce::Identifier paramType ("PARAM"), idProperty ("id");
        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            const auto child = tree.getChild (i);
            const int place = child.hasType (paramType) ? order.placeOf (child.getProperty (idProperty).toString())
                                                        : std::numeric_limits<int>::max();
            children.push_back ({ place, i });
        }
        std::stable_sort (children.begin(), children.end(), [] (const Child& a, const Child& b) { return a.place < b.place; });

        auto xml = std::make_unique<juce::XmlElement> (tree.getType());
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            xml->setAttribute (name, attributeText (tree.getProperty (name)));
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            xml->prependChildElement (treeToXml (tree.getChild (it->index)).release());
        return xml;
    }

    void setParameter (juce::RangedAudioParameter* parameter, float normalised)
    {
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (normalised);
    }
}

std::unique_ptr<juce::XmlElement> HostState::createStateXml (VelmoraFXProcessor& p)
{
    // copyState writes every parameter's value into the tree under the state's lock; the preset
    // lock keeps the tree from being replaced or renamed meanwhile.
    const juce::ScopedLock presetLock (p.presetLock);
    const auto tree = p.apvts.copyState();
    if (! tree.isValid())
        return nullptr;

    auto xml = stateTreeToXml (tree, p);

    if (auto midi = p.midiLearn.toXml())
        xml->addChildElement (midi.release());
    if (auto modulation = p.modulationEngine.writeState())
        xml->addChildElement (modulation.release());

    xml->setAttribute ("lfoDivisionTable", 2);
    return xml;
}

void HostState::write (VelmoraFXProcessor& p, juce::MemoryBlock& destination)
{
    // The state, its edited mark and its category are taken as one, whichever thread the host
    // saves on: the preset lock keeps a preset operation of the message thread from running
    // in between.
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock presetLock (p.presetLock);
        xml = createStateXml (p);
        if (xml == nullptr)
            return;

        // Without a preset name nothing is edited (and no preset state needs building).
        xml->setAttribute ("presetEdited", p.isPresetEdited() ? 1 : 0);
        xml->setAttribute ("presetCategory", p.presetManager != nullptr ? p.presetManager->currentCategory() : juce::String());
    }
    xml->setAttribute ("inputMode", inputModeNames[juce::jlimit (0, 3, p.inputMode.load())]);
    xml->setAttribute ("presetChange", presetChangeNames[juce::jlimit (0, 2, p.presetChangeMode.load())]);
    xml->setAttribute ("spillSeconds", (double) p.spillSeconds.load());
    xml->setAttribute ("morphSeconds", (double) p.morphSeconds.load());
    xml->setAttribute ("session", sessionModeNames[juce::jlimit (0, 2, p.sessionMode.load())]);
    xml->setAttribute ("onStop", p.releaseOnStop.load() != 0 ? "release" : "hold");

    juce::AudioProcessor::copyXmlToBinary (*xml, destination);   // replaces the block's content

    if (p.sessionMode.load() == saveFreezeSession)
        p.appendSessionFreezes (destination);
}

void HostState::readSessionAttributes (VelmoraFXProcessor& p, juce::XmlElement& xml)
{
    p.inputMode.store (indexOfExactly (inputModeNames, xml.getStringAttribute ("inputMode"), 0));
    xml.removeAttribute ("inputMode");

    p.presetChangeMode.store (indexOfExactly (presetChangeNames, xml.getStringAttribute ("presetChange"), 1));
    p.spillSeconds.store (secondsAttribute (xml, "spillSeconds", defaultSpillSeconds, minimumSpillSeconds, maximumSpillSeconds));
    p.morphSeconds.store (secondsAttribute (xml, "morphSeconds", defaultMorphSeconds, minimumMorphSeconds, maximumMorphSeconds));
    for (const auto* name : { "presetChange", "spillSeconds", "morphSeconds" })
        xml.removeAttribute (name);

    p.sessionMode.store (indexOfExactly (sessionModeNames, xml.getStringAttribute ("session"), 0));
    p.releaseOnStop.store (xml.getStringAttribute ("onStop") == "release" ? 1 : 0);
    xml.removeAttribute ("session");
    xml.removeAttribute ("onStop");
}

void HostState::read (VelmoraFXProcessor& p, const void* data, int sizeInBytes)
{
    auto xml = xmlOfHostState (data, sizeInBytes);
    const bool referenceWanted = xml != nullptr && xml->hasAttribute ("presetEdited")
                                 && ! xml->getBoolAttribute ("presetEdited");

    {
        // The category, the parameters and the reference state change as one, whichever thread
        // the host restores on: a preset operation of the message thread runs before or after,
        // never in between, and the tree is never replaced under a reader.
        const juce::ScopedLock presetLock (p.presetLock);
        if (xml != nullptr)
        {
            if (xml->hasAttribute ("presetCategory") && p.presetManager != nullptr)
            {
                p.presetManager->restoreCategory (xml->getStringAttribute ("presetCategory"));
                ++p.presetChangeCount;
            }

            const auto stateType = p.apvts.state.getType().toString();
            if (xml->getTagName().equalsIgnoreCase (stateType))
            {
                // A foreign spelling of the root would otherwise become the tree's type.
                xml->setTagName (stateType);
                xml->removeAttribute ("presetEdited");
                xml->removeAttribute ("presetCategory");
                StateMigrations::apply (*xml);

                readSessionAttributes (p, *xml);

                auto midi = takeChild (*xml, "MidiLearn");
                p.midiLearn.fromXml (midi.get());
                auto modulation = takeChild (*xml, "Modulation");
                p.modulationEngine.readState (modulation.get());

                // Replacing the state leaves ORBIT as it is.
                auto* orbit = stateXml::findParam (*xml, "orbit");
                if (orbit == nullptr)
                {
                    orbit = xml->createNewChildElement ("PARAM");
                    orbit->setAttribute ("id", "orbit");
                }
                if (auto* orbitValue = p.apvts.getRawParameterValue ("orbit"))
                    orbit->setAttribute ("value", (double) orbitValue->load());

                stateXml::normaliseParamValues (*xml);
                p.apvts.replaceState (juce::ValueTree::fromXml (*xml));
            }
        }

        // The switches of the moment changed below are no part of the preset state, so the
        // reference can be taken now.
        if (referenceWanted)
            p.referenceState = p.presetStateXml();
        else
            p.referenceState.reset();
    }

    // The session mode as it stands now decides, also when the root did not match.
    if (xml != nullptr && p.sessionMode.load() == saveFreezeSession)
        p.readSessionFreezes (data, (size_t) sizeInBytes);
    else
        p.readSessionFreezes (nullptr, 0);

    // FREEZE goes on before the layers are queued: the engine drops a restore that waits for a
    // layer whose FREEZE stays off. The parameters are set outside the session lock, since their
    // listeners may call back into the processor.
    int present = 0;
    {
        const juce::ScopedLock lock (p.sessionLock);
        for (size_t slot = 0; slot < p.sessionCaptures.size(); ++slot)
            if (p.sessionCaptures[slot] != nullptr)
                present |= 1 << slot;
    }
    for (size_t slot = 0; slot < p.freezeParams.size(); ++slot)
        setParameter (p.freezeParams[slot], (present & (1 << slot)) != 0 ? 1.0f : 0.0f);

    p.reinstallSessionCaptures (true);

    if (p.orbitModeIndex() != triggerOrbitMode)
        setParameter (p.orbitParam, 0.0f);
    setParameter (p.orbitPauseParam, 0.0f);
}
