#include "common/OutsideXml.h"

#include "common/OutsideFile.h"
#include "common/OutsideText.h"

#include <cstring>

namespace
{
    /** A strict reading of the text's structure, a subset of what the framework's parser takes:
        whatever it accepts, that parser reads into the same elements. Entities are only the
        five predefined ones and character references (the framework reads an unknown entity's
        name as markup, which would let text nest elements unseen), tags hold only attributes
        with quoted values, and names are ASCII. */
    class StructureCheck
    {
    public:
        StructureCheck (const char* textToCheck, size_t size, int depthCap) noexcept
            : text (textToCheck), end (textToCheck + size), maxDepth (depthCap) {}

        bool run() noexcept
        {
            if (! skipProlog())
                return false;
            if (p == end || *p != '<')
                return false;
            if (! readStartTag())
                return false;
            if (depth == 0)
                return true;   // the root closed itself; the framework reads nothing after it
            return readContent();
        }

    private:
        const char* const text;
        const char* const end;
        const int maxDepth;
        const char* p { text };
        int depth = 0;

        [[nodiscard]] bool startsWith (const char* literal) const noexcept
        {
            const auto n = std::strlen (literal);
            return (size_t) (end - p) >= n && std::memcmp (p, literal, n) == 0;
        }

        /** Moves past the next occurrence of the literal; false when there is none. */
        bool skipPast (const char* literal) noexcept
        {
            const auto n = std::strlen (literal);
            for (auto* q = p; (size_t) (end - q) >= n; ++q)
                if (std::memcmp (q, literal, n) == 0)
                {
                    p = q + n;
                    return true;
                }
            return false;
        }

        static bool equalsIgnoringAsciiCase (const char* a, const char* b, size_t n) noexcept
        {
            const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
            for (size_t i = 0; i < n; ++i)
                if (lower (a[i]) != lower (b[i]))
                    return false;
            return true;
        }

        static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        static bool isNameChar (char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
        }

        void skipSpaces() noexcept
        {
            while (p != end && isSpace (*p))
                ++p;
        }

        /** Whitespace, comments and processing instructions, as the framework skips them
            between markup. */
        bool skipMisc() noexcept
        {
            for (;;)
            {
                skipSpaces();
                if (startsWith ("<!--"))
                {
                    p += 4;
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    p += 2;
                    if (! skipPast ("?>"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        /** The XML declaration, comments and processing instructions before the root; a
            DOCTYPE (or anything else) fails. */
        bool skipProlog() noexcept
        {
            return skipMisc();
        }

        bool readName() noexcept
        {
            const auto* start = p;
            while (p != end && isNameChar (*p))
                ++p;
            return p != start;
        }

        /** "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" (letter case ignored, as the framework
            does), "&#" and 1..10 digits, "&#x" and 1..8 hexadecimal digits, each with its ";". */
        bool readEntity() noexcept
        {
            ++p;   // '&'
            for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                const auto n = std::strlen (name);
                if ((size_t) (end - p) >= n && equalsIgnoringAsciiCase (p, name, n))
                {
                    p += n;
                    return true;
                }
            }
            if (p == end || *p != '#')
                return false;
            ++p;

            const bool hex = p != end && (*p == 'x' || *p == 'X');
            if (hex)
                ++p;
            int digits = 0;
            while (p != end && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) >= 0
                                    : (*p >= '0' && *p <= '9')))
            {
                ++p;
                ++digits;
            }
            if (digits < 1 || digits > (hex ? 8 : 10) || p == end || *p != ';')
                return false;
            ++p;
            return true;
        }

        bool readQuoted() noexcept
        {
            const char quote = *p++;
            while (p != end && *p != quote)
            {
                if (*p == '&')
                {
                    if (! readEntity())
                        return false;
                }
                else
                {
                    ++p;
                }
            }
            if (p == end)
                return false;
            ++p;
            return true;
        }

        /** At '<' of a start tag: its name and attributes, then "/>" or '>' (one level deeper). */
        bool readStartTag() noexcept
        {
            ++p;   // '<'
            if (! readName())
                return false;

            for (;;)
            {
                const bool spaced = p != end && isSpace (*p);
                skipSpaces();
                if (p == end)
                    return false;
                if (startsWith ("/>"))
                {
                    p += 2;
                    return true;
                }
                if (*p == '>')
                {
                    ++p;
                    return ++depth <= maxDepth;
                }
                if (! spaced || ! readName())
                    return false;
                skipSpaces();
                if (p == end || *p != '=')
                    return false;
                ++p;
                skipSpaces();
                if (p == end || (*p != '"' && *p != '\''))
                    return false;
                if (! readQuoted())
                    return false;
            }
        }

        /** Everything inside the root until it closes. */
        bool readContent() noexcept
        {
            while (depth > 0)
            {
                if (p == end)
                    return false;

                if (*p == '&')
                {
                    if (! readEntity())
                        return false;
                    continue;
                }
                if (*p != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    p += 4;
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    p += 9;
                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    // The framework's parser never gets past a processing instruction that text
                    // follows inside an element: it skips it, finds text, steps back before it
                    // and starts again, for good.
                    return false;
                }
                else if (startsWith ("</"))
                {
                    // The framework closes the current element at any end tag, up to its '>'.
                    p += 2;
                    if (! readName())
                        return false;
                    skipSpaces();
                    if (p == end || *p != '>')
                        return false;
                    ++p;
                    --depth;
                }
                else if (! readStartTag())
                {
                    return false;
                }
            }
            return true;
        }
    };

    std::unique_ptr<juce::XmlElement> parseCheckedText (const juce::String& text)
    {
        juce::XmlDocument document (text);   // no input source: nothing outside the text is read
        return document.getDocumentElement();
    }
}

bool fx::isAcceptableXmlText (const char* text, size_t size, int maxDepth) noexcept
{
    if (text == nullptr)
        return false;
    return StructureCheck (text, size, maxDepth).run();
}

std::unique_ptr<juce::XmlElement> fx::parseOutsideXml (const void* bytes, size_t size, int maxDepth)
{
    juce::String text;
    if (bytes == nullptr || ! textFromUtf8 (bytes, size, text))
        return nullptr;
    return parseOutsideXml (text, maxDepth);
}

std::unique_ptr<juce::XmlElement> fx::parseOutsideXml (const juce::String& text, int maxDepth)
{
    // A juce::String holds well-formed UTF-8 (checked where it was made from bytes).
    const auto* utf8 = text.toRawUTF8();
    if (! isAcceptableXmlText (utf8, std::strlen (utf8), maxDepth))
        return nullptr;
    return parseCheckedText (text);
}

std::unique_ptr<juce::XmlElement> fx::readOutsideXmlFile (const juce::File& file, size_t maxBytes, int maxDepth)
{
    juce::MemoryBlock data;
    if (readRegularFile (file, maxBytes, data) != ReadResult::ok)
        return nullptr;
    return parseOutsideXml (data.getData(), data.getSize(), maxDepth);
}
