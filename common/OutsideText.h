#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <limits>

/** Bytes that come from outside (files, host states, the environment) become text here and only
    here: a juce::String built from bytes that are not well-formed UTF-8 can write past its own
    buffer, so every such conversion checks the bytes first.

    Any thread; pure functions. */
namespace fx
{
    /** Whether the bytes are well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no
        surrogates, nothing above U+10FFFF, no truncated sequence and no zero byte. */
    [[nodiscard]] bool isWellFormedUtf8 (const void* bytes, size_t size) noexcept;

    /** The bytes as text when they are well-formed UTF-8 (a leading byte-order mark is dropped);
        false, leaving text alone, otherwise. */
    [[nodiscard]] bool textFromUtf8 (const void* bytes, size_t size, juce::String& text);

    /** A zero-terminated C string from outside (an environment variable, say) as text; empty
        when it is null or not well-formed UTF-8. */
    [[nodiscard]] juce::String textFromCString (const char* bytes);

    /** A decimal integer (leading blanks, an optional sign, digits; anything after the digits is
        ignored) held at the 64-bit limits however long its digits run. The fallback when the
        text has no digits where they must start. */
    [[nodiscard]] int64_t readSaturatedInteger (const juce::String& text, int64_t fallback) noexcept;

    /** readSaturatedInteger of an attribute; the fallback when the attribute is missing. */
    [[nodiscard]] int64_t integerAttribute (const juce::XmlElement& element, const juce::String& name, int64_t fallback);

    /** A decimal number as the framework reads one (leading blanks, one optional sign, digits
        with a decimal point and an exponent, "inf" and "nan"; anything after the number is
        ignored; 0 for text that holds no number), but without its parser, which overflows a
        signed integer on a long exponent. Numbers beyond the double range read as infinity, those
        too small for it as 0. */
    [[nodiscard]] double parseDouble (const juce::String& text) noexcept;

    /** parseDouble of an attribute; the fallback when the attribute is missing. */
    [[nodiscard]] double doubleAttribute (const juce::XmlElement& element, const juce::String& name, double fallback);

    /** Whether a double is finite and within the float range, so that converting it is defined. */
    [[nodiscard]] inline bool fitsFloat (double value) noexcept
    {
        return value >= -(double) std::numeric_limits<float>::max() && value <= (double) std::numeric_limits<float>::max();
    }

    /** The value as a float when fitsFloat, else the fallback. */
    [[nodiscard]] inline float floatOr (double value, float fallback) noexcept
    {
        return fitsFloat (value) ? (float) value : fallback;
    }
}
