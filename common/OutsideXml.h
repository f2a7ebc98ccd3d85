#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <memory>

/** The one way XML from outside is read: settings files, MIDI learn defaults, favourites, presets,
    the saved freezes' descriptions and the host state all come through here.

    The framework's file parser keeps the file as a source for external entities, so a DOCTYPE can
    make it read any path (a FIFO or /dev/zero never ends); its parser also recurses once per
    nesting level, so deep nesting overflows the stack. Here the text is checked before the
    framework's parser sees it: well-formed UTF-8, no DOCTYPE or other markup declaration, and a
    nesting depth within the cap. It is then parsed from memory, with no source to read entities
    from. Files must be regular files within a size cap of their kind.

    Any thread; nothing is cached. Every refusal is a null result, as a malformed document is. */
namespace fx
{
    /** Deeper than anything this program writes (four levels) by a wide margin, and shallow
        enough for the framework's recursive parser and every recursive reader of the tree. */
    constexpr int maxOutsideXmlDepth = 32;

    /** Size caps for each kind of file, well above what this program ever writes. */
    namespace xmlSizeCap
    {
        constexpr size_t settings = 64 * 1024;            // UISettings.xml
        constexpr size_t midiMap = 1024 * 1024;           // MidiMap.xml
        constexpr size_t favourites = 4 * 1024 * 1024;    // Favourites.xml
        constexpr size_t preset = 8 * 1024 * 1024;        // one .preset file
        constexpr size_t freezeDescription = 1024 * 1024; // the QVX_FREEZE comment of a saved freeze
        constexpr size_t hostState = 16 * 1024 * 1024;    // the XML of a host state
    }

    /** Whether UTF-8 text holds no markup declaration (a DOCTYPE, ENTITY and the like) and its
        elements nest at most maxDepth deep. Comments and CDATA sections are skipped as the
        framework's parser skips them (an unterminated one fails); processing instructions are
        taken only before the root element, since inside one the framework's parser can loop for
        good on them. */
    [[nodiscard]] bool isAcceptableXmlText (const char* text, size_t size, int maxDepth = maxOutsideXmlDepth) noexcept;

    /** Parses the bytes as an XML document after the checks above; null when any check fails or
        the document does not parse. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> parseOutsideXml (const void* bytes, size_t size,
                                                                    int maxDepth = maxOutsideXmlDepth);

    /** The same for text already held as a string. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> parseOutsideXml (const juce::String& text,
                                                                    int maxDepth = maxOutsideXmlDepth);

    /** Reads a regular file of at most maxBytes and parses it as above; null otherwise (missing,
        a folder, a FIFO or device, too large, unreadable, not acceptable, malformed). */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> readOutsideXmlFile (const juce::File& file, size_t maxBytes,
                                                                       int maxDepth = maxOutsideXmlDepth);
}
