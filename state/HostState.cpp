#include "state/HostState.h"

#include "freeze/LayerCapture.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"

#include <cmath>

namespace
{
    const juce::StringArray inputModeNames { "stereo", "left", "right", "sum" };
    const juce::StringArray presetChangeNames { "off", "spillover", "morph" };
    const juce::StringArray sessionModeNames { "off", "follow", "save" };

    // Switches that belong to the moment, never to a preset.
    const char* const volatileParameterIds[] = { "freeze", "freeze2", "freeze3", "freeze4", "orbit",
                                                 "mute1", "mute2", "mute3", "mute4",
                                                 "solo1", "solo2", "solo3", "solo4", "orbitPause" };

    int indexOfExactly (const juce::StringArray& names, const juce::String& text, int fallback)
    {
        const int index = names.indexOf (text, false);
        return index >= 0 ? index : fallback;
    }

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

std::unique_ptr<juce::XmlElement> HostState::presetStateXml (VelmoraFXProcessor& p)
{
    auto xml = createStateXml (p);
    if (xml == nullptr)
        return nullptr;

    if (auto midi = takeChild (*xml, "MidiLearn"))
        midi.reset();

    for (const auto* id : volatileParameterIds)
        for (auto* param = xml->getFirstChildElement(); param != nullptr;)
        {
            auto* next = param->getNextElement();
            if (param->hasTagName ("PARAM") && param->getStringAttribute ("id") == id)
                xml->removeChildElement (param, true);
            param = next;
        }
    return xml;
}

void HostState::write (VelmoraFXProcessor& p, juce::MemoryBlock& destination)
{
    auto xml = createStateXml (p);
    if (xml == nullptr)
        return;

    bool edited = true;
    if (p.referenceState != nullptr)
        if (auto preset = presetStateXml (p))
            edited = ! preset->isEquivalentTo (p.referenceState.get(), false);

    xml->setAttribute ("presetEdited", edited ? 1 : 0);
    xml->setAttribute ("presetCategory", p.presetManager != nullptr ? p.presetManager->currentCategory() : juce::String());
    xml->setAttribute ("inputMode", inputModeNames[juce::jlimit (0, 3, p.inputMode.load())]);
    xml->setAttribute ("presetChange", presetChangeNames[juce::jlimit (0, 2, p.presetChangeMode.load())]);
    xml->setAttribute ("spillSeconds", (double) p.spillSeconds.load());
    xml->setAttribute ("morphSeconds", (double) p.morphSeconds.load());
    xml->setAttribute ("session", sessionModeNames[juce::jlimit (0, 2, p.sessionMode.load())]);
    xml->setAttribute ("onStop", p.releaseOnStop.load() != 0 ? "release" : "hold");

    destination.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, destination);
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

        if (xml->getTagName().equalsIgnoreCase (p.apvts.state.getType().toString()))
        {
            xml->removeAttribute ("presetEdited");
            xml->removeAttribute ("presetCategory");

            p.inputMode.store (indexOfExactly (inputModeNames, xml->getStringAttribute ("inputMode"), 0));
            xml->removeAttribute ("inputMode");
            p.presetChangeMode.store (indexOfExactly (presetChangeNames, xml->getStringAttribute ("presetChange"), 1));
            p.spillSeconds.store (secondsAttribute (*xml, "spillSeconds", 10.0f, 0.1f, 60.0f));
            p.morphSeconds.store (secondsAttribute (*xml, "morphSeconds", 2.0f, 0.05f, 30.0f));
            for (const auto* name : { "presetChange", "spillSeconds", "morphSeconds" })
                xml->removeAttribute (name);
            p.sessionMode.store (indexOfExactly (sessionModeNames, xml->getStringAttribute ("session"), 0));
            p.releaseOnStop.store (xml->getStringAttribute ("onStop") == "release" ? 1 : 0);
            xml->removeAttribute ("session");
            xml->removeAttribute ("onStop");

            auto midi = takeChild (*xml, "MidiLearn");
            p.midiLearn.fromXml (midi.get());
            auto modulation = takeChild (*xml, "Modulation");
            p.modulationEngine.readState (modulation.get());

            // Replacing the state leaves ORBIT as it is.
            juce::XmlElement* orbit = nullptr;
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == "orbit")
                {
                    orbit = param;
                    break;
                }
            if (orbit == nullptr)
            {
                orbit = xml->createNewChildElement ("PARAM");
                orbit->setAttribute ("id", "orbit");
            }
            if (auto* orbitValue = p.apvts.getRawParameterValue ("orbit"))
                orbit->setAttribute ("value", (double) orbitValue->load());

            sanitiseParameterValues (*xml, p.apvts);
            p.apvts.replaceState (juce::ValueTree::fromXml (*xml));
        }
    }

    {
        const juce::ScopedLock lock (p.sessionLock);
        for (auto& capture : p.sessionCaptures)
            capture.reset();
        p.sessionBlobCache.valid = false;
    }

    {
        const juce::ScopedLock lock (p.sessionLock);
        for (size_t i = 0; i < p.freezeParams.size(); ++i)
            setParameter (p.freezeParams[i], p.sessionCaptures[i] != nullptr ? 1.0f : 0.0f);
    }

    reinstallSessionCaptures (p, true);

    if (p.orbitModeIndex() != 2)
        setParameter (p.orbitParam, 0.0f);
    setParameter (p.orbitPauseParam, 0.0f);

    if (referenceWanted)
        p.referenceState = presetStateXml (p);
    else
        p.referenceState.reset();
}

void HostState::sanitiseParameterValues (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
    {
        if (! param->hasAttribute ("value"))
            continue;

        const double value = param->getDoubleAttribute ("value");
        if (std::isfinite (value))
            continue;

        if (auto* parameter = parameters.getParameter (param->getStringAttribute ("id")))
            param->setAttribute ("value", (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
        else
            param->removeAttribute ("value");
    }
}

void HostState::applyPresetState (VelmoraFXProcessor& p, const juce::XmlElement& state, bool historyStep)
{
    ++p.settingsVersion;

    const auto* modulation = state.getChildByName ("Modulation");
    p.modulationEngine.readState (modulation);

    auto copy = std::make_unique<juce::XmlElement> (state);
    sanitiseParameterValues (*copy, p.apvts);
    p.apvts.replaceState (juce::ValueTree::fromXml (*copy));

    p.historyStepChange.store (historyStep ? 1 : 0);
    if (! historyStep)
        p.modulationEngine.retriggerRequest.store (true);

    ++p.settingsVersion;
}

void HostState::reinstallSessionCaptures (VelmoraFXProcessor& p, bool force)
{
    const juce::ScopedLock lock (p.sessionLock);
    if (! (p.sessionSampleRate > 0.0))
        return;

    for (int slot = 0; slot < 4; ++slot)
    {
        auto& stored = p.sessionCaptures[(size_t) slot];
        const auto playing = p.freezeEngine.layerId (slot);
        if (! force && stored != nullptr && playing != 0 && stored->id == playing)
            stored.reset();   // already playing

        p.freezeEngine.queueRestore (slot, stored != nullptr ? resampleCapture (*stored, p.sessionSampleRate) : nullptr, 0);
    }
}

std::unique_ptr<LayerCapture> HostState::resampleCapture (const LayerCapture& capture, double targetRate)
{
    auto copy = std::make_unique<LayerCapture> (capture);
    const double sourceRate = capture.sampleRate;
    const int length = juce::jmin (capture.length, capture.audio.getNumSamples());
    if (! (sourceRate > 0.0) || ! (targetRate > 0.0) || sourceRate == targetRate || length <= 1)
        return copy;

    const double ratio = sourceRate / targetRate;
    const int newLength = juce::jmax (1, (int) std::floor ((double) (length - 1) / ratio) + 1);
    copy->audio.setSize (capture.audio.getNumChannels(), newLength);
    for (int c = 0; c < capture.audio.getNumChannels(); ++c)
    {
        const float* in = capture.audio.getReadPointer (c);
        float* out = copy->audio.getWritePointer (c);
        for (int k = 0; k < newLength; ++k)
        {
            const double position = k * ratio;
            const int i = juce::jmin ((int) position, length - 1);
            const int j = juce::jmin (i + 1, length - 1);
            const float t = (float) (position - i);
            out[k] = in[i] + (in[j] - in[i]) * t;
        }
    }
    copy->length = newLength;
    copy->handover = capture.handover / ratio;
    copy->sampleRate = targetRate;
    return copy;
}
