#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace fxtest
{
    /** The framework's binary XML layout (magic, byte count, the bytes, a zero) around any bytes,
        well-formed or not, as a host hands a state back. */
    inline std::string binaryXmlAround (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }
}
