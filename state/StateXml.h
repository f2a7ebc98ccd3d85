#pragma once

#include "common/OutsideText.h"

#include <juce_core/juce_core.h>
#include <charconv>
#include <cmath>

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

    /** Every PARAM value made a number that the framework's own reader takes safely: read with
        fx::parseDouble and written back as the shortest text of that double. A value that is no
        finite number within the float range is removed, so that its parameter takes its default:
        the framework's reader would overflow on a long exponent, NaN must never reach a
        parameter, and the framework converts each value to float. */
    inline void normaliseParamValues (juce::XmlElement& root)
    {
        for (auto* child : root.getChildIterator())
        {
            if (! isParam (*child) || ! child->hasAttribute ("value"))
                continue;
            const auto value = fx::parseDouble (child->getStringAttribute ("value"));
            if (fx::fitsFloat (value))
            {
                // The shortest text that reads back as the same double, as the state writer's.
                char text[32];
                const auto written = std::to_chars (text, text + sizeof text, value);
                child->setAttribute ("value", juce::String (text, (size_t) (written.ptr - text)));
            }
            else
                child->removeAttribute ("value");
        }
    }
}
