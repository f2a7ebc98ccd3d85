#include "common/OutsideText.h"

#include <cstring>
#include <limits>

namespace
{
    [[nodiscard]] bool isContinuation (uint8_t byte) noexcept
    {
        return (byte & 0xc0) == 0x80;
    }
}

bool fx::isWellFormedUtf8 (const void* bytes, size_t size) noexcept
{
    const auto* p = static_cast<const uint8_t*> (bytes);
    if (p == nullptr)
        return size == 0;

    size_t i = 0;
    while (i < size)
    {
        const uint8_t lead = p[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The second byte's range rules out overlong forms, surrogates and code points past
        // U+10FFFF (RFC 3629, section 4).
        size_t extra = 0;
        uint8_t low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; }
        else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xec) { extra = 2; }
        else if (lead == 0xed)                 { extra = 2; high = 0x9f; }
        else if (lead >= 0xee && lead <= 0xef) { extra = 2; }
        else if (lead == 0xf0)                 { extra = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) { extra = 3; }
        else if (lead == 0xf4)                 { extra = 3; high = 0x8f; }
        else                                   { return false; }

        if (size - i - 1 < extra)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (! isContinuation (p[i + k]))
                return false;
        i += 1 + extra;
    }
    return true;
}

bool fx::textFromUtf8 (const void* bytes, size_t size, juce::String& text)
{
    const auto* p = static_cast<const char*> (bytes);
    if (size >= 3 && (uint8_t) p[0] == 0xef && (uint8_t) p[1] == 0xbb && (uint8_t) p[2] == 0xbf)
    {
        p += 3;
        size -= 3;
    }
    if (size > (size_t) std::numeric_limits<int>::max() || ! isWellFormedUtf8 (p, size))
        return false;
    text = size == 0 ? juce::String() : juce::String::fromUTF8 (p, (int) size);
    return true;
}

juce::String fx::textFromCString (const char* bytes)
{
    juce::String text;
    if (bytes != nullptr && textFromUtf8 (bytes, std::strlen (bytes), text))
        return text;
    return {};
}

int64_t fx::readSaturatedInteger (const juce::String& text, int64_t fallback) noexcept
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    if (! p.isDigit())
        return fallback;

    // Accumulated as a magnitude up to 2^63, where further digits stop mattering.
    constexpr uint64_t limit = (uint64_t) 1 << 63;
    uint64_t magnitude = 0;
    for (; p.isDigit(); ++p)
    {
        const auto digit = (uint64_t) (*p - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }

    if (negative)
        return magnitude >= limit ? std::numeric_limits<int64_t>::min() : -(int64_t) magnitude;
    return magnitude >= limit ? std::numeric_limits<int64_t>::max() : (int64_t) magnitude;
}

int64_t fx::integerAttribute (const juce::XmlElement& element, const juce::String& name, int64_t fallback)
{
    // A missing attribute reads as empty text, which has no digits either.
    return readSaturatedInteger (element.getStringAttribute (name), fallback);
}
