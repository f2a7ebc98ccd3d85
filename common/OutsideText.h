#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>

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
}
