#include "state/HostState.h"

#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"
#include "state/StateMigrations.h"

#include <cmath>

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
        const double value = xml.hasAttribute (name) ? xml.getDoubleAttribute (name) : (double) fallback;
        if (! std::isfinite (value))
            return fallback;
        return juce::jlimit (low, high, (float) value);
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

    juce::XmlElement* findParam (juce::XmlElement& xml, const juce::String& id)
    {
        for (auto* child : xml.getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("PARAM") && child->getStringAttribute ("id") == id)
                return child;
        return nullptr;
    }

    /** A value that is no finite number never reaches a parameter: without it the parameter
        takes its default. */
    void dropNonFiniteValues (juce::XmlElement& xml)
    {
        for (auto* child : xml.getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("PARAM") && child->hasAttribute ("value")
                && ! std::isfinite (child->getDoubleAttribute ("value")))
                child->removeAttribute ("value");
    }

    // The framework keeps its PARAM children sorted by ID; stored states list them in the fixed
    // creation order of the parameter set instead, so they read like the host's parameter list.
    void putParametersInCreationOrder (juce::XmlElement& xml, juce::AudioProcessor& processor)
    {
        juce::HashMap<juce::String, juce::XmlElement*> byId;
        juce::Array<juce::XmlElement*> others;
        while (auto* child = xml.getFirstChildElement())
        {
            xml.removeChildElement (child, false);
            if (child->hasTagName ("PARAM"))
                byId.set (child->getStringAttribute ("id"), child);
            else
                others.add (child);
        }

        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                if (byId.contains (withId->getParameterID()))
                {
                    xml.addChildElement (byId[withId->getParameterID()]);
                    byId.remove (withId->getParameterID());
                }

        for (juce::HashMap<juce::String, juce::XmlElement*>::Iterator it (byId); it.next();)
            xml.addChildElement (it.getValue());
        for (auto* other : others)
            xml.addChildElement (other);
    }

    void setParameter (juce::RangedAudioParameter* parameter, float normalised)
    {
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (normalised);
    }
}

std::unique_ptr<juce::XmlElement> HostState::createStateXml (VelmoraFXProcessor& p)
{
    // copyState writes every parameter's value into the tree under the state's lock.
    const auto tree = p.apvts.copyState();
    if (! tree.isValid())
        return nullptr;

    auto xml = tree.createXml();
    if (xml == nullptr)
        return nullptr;
    putParametersInCreationOrder (*xml, p);

    if (auto midi = p.midiLearn.toXml())
        xml->addChildElement (midi.release());
    if (auto modulation = p.modulationEngine.writeState())
        xml->addChildElement (modulation.release());

    xml->setAttribute ("lfoDivisionTable", 2);
    return xml;
}

void HostState::write (VelmoraFXProcessor& p, juce::MemoryBlock& destination)
{
    auto xml = createStateXml (p);
    if (xml == nullptr)
        return;

    const auto preset = p.presetStateXml();
    xml->setAttribute ("presetEdited", preset != nullptr && p.isStateEdited (*preset) ? 1 : 0);
    xml->setAttribute ("presetCategory", p.presetManager != nullptr ? p.presetManager->currentCategory() : juce::String());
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
    auto xml = (data != nullptr && sizeInBytes > 0) ? juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes) : nullptr;
    const bool referenceWanted = xml != nullptr && xml->hasAttribute ("presetEdited")
                                 && ! xml->getBoolAttribute ("presetEdited");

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
            auto* orbit = findParam (*xml, "orbit");
            if (orbit == nullptr)
            {
                orbit = xml->createNewChildElement ("PARAM");
                orbit->setAttribute ("id", "orbit");
            }
            if (auto* orbitValue = p.apvts.getRawParameterValue ("orbit"))
                orbit->setAttribute ("value", (double) orbitValue->load());

            dropNonFiniteValues (*xml);
            p.apvts.replaceState (juce::ValueTree::fromXml (*xml));
        }

        // The session mode as it stands now decides, also when the root did not match.
        if (p.sessionMode.load() == saveFreezeSession)
            p.readSessionFreezes (data, (size_t) sizeInBytes);
        else
            p.readSessionFreezes (nullptr, 0);
    }
    else
    {
        p.readSessionFreezes (nullptr, 0);
    }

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

    if (referenceWanted)
        p.referenceState = p.presetStateXml();
    else
        p.referenceState.reset();
}
