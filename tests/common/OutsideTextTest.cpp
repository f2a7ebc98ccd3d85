// Bytes from outside become text only when they are well-formed UTF-8, and integers from outside
// saturate instead of overflowing.
#include "common/OutsideText.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>

TEST (OutsideText, OnlyWellFormedUtf8BecomesText)
{
    // The bytes are a std::string so that their length travels with them; the row with a zero byte
    // inside would otherwise end after "a".
    struct Row { std::string bytes; bool wellFormed; const char* what; };
    const Row rows[] {
        { "plain ASCII", true, "ASCII" },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true, "two, three and four bytes" },
        { "\xf4\x8f\xbf\xbf", true, "U+10FFFF" },
        { "", true, "empty" },
        { "caf\xe9", false, "Latin-1 e acute" },
        { "\xe0\x80.flac", false, "Windows-1252 a grave, euro sign (an overlong zero to a lax decoder)" },
        { "\xc0\x80", false, "overlong zero" },
        { "\xe0\x80\x80", false, "overlong three-byte zero" },
        { "\xf0\x80\x80\x80", false, "overlong four-byte zero" },
        { "\xed\xa0\x80", false, "surrogate" },
        { "\xf4\x90\x80\x80", false, "above U+10FFFF" },
        { "\xe2\x82", false, "truncated at the end" },
        { "\x80", false, "lone continuation byte" },
        { "\xff", false, "never a lead byte" },
        { std::string ("a\0b", 3), false, "zero byte" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (fx::isWellFormedUtf8 (row.bytes.data(), row.bytes.size()), row.wellFormed);

        // Filled beforehand to show that a refusal leaves the caller's string as it was, neither
        // cleared nor partly written.
        juce::String text ("untouched");
        EXPECT_EQ (fx::textFromUtf8 (row.bytes.data(), row.bytes.size(), text), row.wellFormed);
        if (row.wellFormed)
            EXPECT_EQ (std::string (text.toRawUTF8()), row.bytes);
        else
            EXPECT_EQ (text, "untouched");
    }

    juce::String text;
    // The length 5 is the three bytes of the mark plus "ok".
    ASSERT_TRUE (fx::textFromUtf8 ("\xef\xbb\xbfok", 5, text));
    EXPECT_EQ (text, "ok");   // the byte-order mark is no part of the text
    // Malformed bytes and a null pointer both give the empty string, so this form cannot tell them
    // from text that really is empty.
    EXPECT_EQ (fx::textFromCString ("caf\xe9"), juce::String());
    EXPECT_EQ (fx::textFromCString (nullptr), juce::String());
}

TEST (OutsideText, IntegersSaturateAtTheSixtyFourBitLimits)
{
    constexpr auto high = std::numeric_limits<int64_t>::max();
    constexpr auto low = std::numeric_limits<int64_t>::min();
    struct Row { const char* text; int64_t expected; };
    // The fallback -1 is returned when no digit follows the optional spaces and sign, so " - 3"
    // gives -1. Reading stops at the first character that is no digit: "12abc" is 12.
    // 9223372036854775808 is one above the highest value and saturates, while the same digits with
    // a minus are exactly the lowest value.
    const Row rows[] {
        { "", -1 }, { "abc", -1 }, { "-", -1 }, { " - 3", -1 },
        { "42", 42 }, { "  -7", -7 }, { "+3", 3 }, { "12abc", 12 },
        { "9223372036854775807", high }, { "9223372036854775808", high }, { "99999999999999999999999", high },
        { "-9223372036854775808", low }, { "-9223372036854775809", low }, { "-2147483648", -2147483648LL },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (fx::readSaturatedInteger (row.text, -1), row.expected);
    }

    juce::XmlElement element ("X");
    // This is 2 to the power 64. Wrapping arithmetic would turn it into 0, which is also the
    // fallback below, so only saturation gives the expected result.
    element.setAttribute ("n", "18446744073709551616");
    EXPECT_EQ (fx::integerAttribute (element, "n", 0), high);
    EXPECT_EQ (fx::integerAttribute (element, "missing", 5), 5);
}

TEST (OutsideText, NumbersReadAsTheFrameworkReadsThemWithoutItsOverflow)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Row { const char* text; double expected; };
    // An exponent without digits is ignored ("1e" is 1), and a doubled sign gives 0. 1e400 lies
    // beyond the largest double, about 1.8e308, and becomes infinity; 1e-400 lies below the
    // smallest and becomes 0.
    const Row rows[] {
        { "0.25", 0.25 }, { "  -3.5e2", -350.0 }, { "+7", 7.0 }, { "12abc", 12.0 }, { ".5", 0.5 }, { "1e", 1.0 },
        { "", 0.0 }, { "abc", 0.0 }, { "+-5", 0.0 }, { "--5", 0.0 },
        { "inf", inf }, { "-inf", -inf },
        { "1e400", inf }, { "-1e400", -inf }, { "1e-400", 0.0 }, { "0.0000001e-400", 0.0 },
        // The framework's own reader accumulates these exponents in an int, which overflows.
        { "1e99999999999999999999", inf }, { "1e-99999999999999999999", 0.0 },
        { "123456789012345678901234567890e99999999999999999999", inf },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.text);
        // Exact comparison works here because the finite results have exact binary values and
        // infinity equals itself.
        EXPECT_EQ (fx::parseDouble (row.text), row.expected);
    }
    // Tested apart from the table, since a NaN is not equal even to itself.
    EXPECT_TRUE (std::isnan (fx::parseDouble ("nan")));

    juce::XmlElement element ("X");
    element.setAttribute ("v", "0.5");
    EXPECT_EQ (fx::doubleAttribute (element, "v", 9.0), 0.5);
    // The fallback differs from the stored 0.5, which shows that it is used just when the
    // attribute is absent.
    EXPECT_EQ (fx::doubleAttribute (element, "missing", 9.0), 9.0);
}
