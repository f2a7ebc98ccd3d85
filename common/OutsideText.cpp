/*
 * Checks that raw bytes are well-formed UTF-8 before building a juce::String from them, and reads
 * numbers out of text without overflowing. Both byte conversions end in isWellFormedUtf8: the C
 * string form measures its input and hands it to the sized form. Integers are accumulated by hand
 * and held at the 64-bit limits, while doubles go through std::from_chars, with a digit count
 * settling the results it reports as out of range. The attribute readers add only the fallback
 * rules, and no state is shared between calls.
 */
#include "common/OutsideText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    [[nodiscard]] bool isContinuation (uint8_t byte) noexcept
    {
        // Continuation bytes have the top two bits 10, so the mask accepts 0x80 to 0xbf.
        return (byte & 0xc0) == 0x80;
    }

    [[nodiscard]] bool isAsciiSpace (char c) noexcept
    {
        return c == ' ' || (c >= 9 && c <= 13);
    }

    [[nodiscard]] bool isDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    /** The decimal order of magnitude of a number too large or too small for a double, from its
        digits and exponent, each held within 2^61 so that neither step can overflow. */
    [[nodiscard]] int64_t orderOfMagnitude (const char* p, const char* end) noexcept
    {
        // The order and the exponent each stay near 2^61 at most, so their sum fits in 64 bits.
        constexpr int64_t cap = (int64_t) 1 << 61;
        int64_t order = 0;
        int64_t leadingDigits = 0, zerosAfterPoint = 0;
        bool seenNonZero = false;
        for (; p != end && isDigit (*p); ++p)
            if (seenNonZero || *p != '0')
            {
                seenNonZero = true;
                leadingDigits = std::min (leadingDigits + 1, cap);
            }
        if (p != end && *p == '.')
            for (++p; p != end && isDigit (*p); ++p)
            {
                // Digits after the first non-zero one no longer change the order, but they must
                // still be walked over so that p reaches the exponent.
                if (seenNonZero)
                    continue;
                if (*p != '0')
                    seenNonZero = true;
                else
                    zerosAfterPoint = std::min (zerosAfterPoint + 1, cap);
            }
        // The power of ten of the first non-zero digit: "123" has three leading digits and gives
        // 2, "0.00123" has two zeros after the point and gives -3.
        order = leadingDigits > 0 ? leadingDigits - 1 : -(zerosAfterPoint + 1);

        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            bool negative = false;
            if (p != end && (*p == '+' || *p == '-'))
                negative = *p++ == '-';
            int64_t exponent = 0;
            // The test against cap / 10 comes before the multiplication, so a long exponent sticks
            // at the cap instead of overflowing.
            for (; p != end && isDigit (*p); ++p)
                exponent = exponent > cap / 10 ? cap : std::min (exponent * 10 + (*p - '0'), cap);
            order += negative ? -exponent : exponent;
        }
        return order;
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
        // For example, ed a0 80 would encode the surrogate U+D800; after 0xed the second byte may
        // reach only 0x9f, so a0 is refused.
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

        // i is below size here, so the subtraction cannot wrap; passing this test keeps the reads
        // up to p[i + extra] in bounds.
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
    // The casts matter where char is signed: 0xef would otherwise compare as a negative number.
    if (size >= 3 && (uint8_t) p[0] == 0xef && (uint8_t) p[1] == 0xbb && (uint8_t) p[2] == 0xbf)
    {
        p += 3;
        size -= 3;
    }
    // The length is passed on as an int, so a larger size is refused before the cast could change
    // it.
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
    // Null, malformed and empty input all give the same empty string, so a caller cannot tell them
    // apart.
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
        // The limit is tested by division before multiplying. With 922337203685477580 so far, a
        // next digit 8 gives exactly 2^63, while 9 exceeds the quotient and is held there. Once at
        // the limit, the magnitude stays there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }

    // The minimum is returned directly because 2^63 has no positive int64_t to negate.
    if (negative)
        return magnitude >= limit ? std::numeric_limits<int64_t>::min() : -(int64_t) magnitude;
    return magnitude >= limit ? std::numeric_limits<int64_t>::max() : (int64_t) magnitude;
}

int64_t fx::integerAttribute (const juce::XmlElement& element, const juce::String& name, int64_t fallback)
{
    // A missing attribute reads as empty text, which has no digits either.
    return readSaturatedInteger (element.getStringAttribute (name), fallback);
}

double fx::parseDouble (const juce::String& text) noexcept
{
    const auto* p = text.toRawUTF8();
    const auto* end = p + std::strlen (p);
    while (p != end && isAsciiSpace (*p))
        ++p;

    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // std::from_chars accepts a minus sign itself, so without this test "--5" would read as 5.
    if (p == end || *p == '+' || *p == '-')
        return 0.0;

    double value = 0.0;
    const auto parsed = std::from_chars (p, end, value, std::chars_format::general);
    // Overflow and underflow report the same error and leave value unset, so the order decides:
    // "1e400" gives 400 and infinity, "1e-400" gives -400 and 0.
    if (parsed.ec == std::errc::result_out_of_range)
        value = orderOfMagnitude (p, end) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (parsed.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

double fx::doubleAttribute (const juce::XmlElement& element, const juce::String& name, double fallback)
{
    // Presence is tested separately because parseDouble has no fallback: an attribute without a
    // number reads as 0, whereas integerAttribute returns its fallback for one without digits.
    if (! element.hasAttribute (name))
        return fallback;
    return parseDouble (element.getStringAttribute (name));
}
