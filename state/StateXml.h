#pragma once

#include <juce_core/juce_core.h>

/** Small readers of the state XML shared by the host state, the preset state and the migrations.
    Element names are matched ignoring letter case, parameter IDs exactly. */
namespace stateXml
{
    [[nodiscard]] inline bool isParam (const juce::XmlElement& element)
    {
        return element.getTagName().equalsIgnoreCase ("PARAM");
    }

    /** The first PARAM child whose "id" is `id`, or null. */
    [[nodiscard]] inline juce::XmlElement* findParam (juce::XmlElement& root, const juce::String& id)
    {
        for (auto* child : root.getChildIterator())
            if (isParam (*child) && child->getStringAttribute ("id") == id)
                return child;
        return nullptr;
    }
}
