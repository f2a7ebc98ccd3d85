#include "state/FreezeLibrary.h"

#include "common/AtomicFileWrite.h"
#include "common/ChildNames.h"
#include "common/OutsideFile.h"
#include "common/OutsideText.h"
#include "common/Trash.h"
#include "state/DataFolder.h"
#include "state/SavedFreezeFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    constexpr int maxFileChannels = 8;
    constexpr double lowestWriteRate = 8000.0, highestWriteRate = 655350.0;
    constexpr double lowestReadRate = 8000.0, highestReadRate = 768000.0;
    constexpr double longestFileSeconds = 10.0;
    constexpr double sameRateTolerance = 1.0e-6;
    constexpr float highestGain = 1.0e6f;
    constexpr int highestFreezeNumber = 9999999;
    constexpr int maxNameSuffix = 9999;
    /** A file system holds at most 255 bytes in a name; the base of a saved freeze's name leaves
        room for the longest suffix " (9999)" and ".flac". */
    constexpr size_t maxNameBytes = 255;
    constexpr size_t maxBaseBytes = maxNameBytes - 12;
    /** Whole files read into memory (a rename): ten seconds of eight channels at the highest rate
        that loads, at 24 bits, come to 184 MB before FLAC compresses them. */
    constexpr size_t maxFreezeFileBytes = (size_t) 256 * 1024 * 1024;
    const juce::String productVersion { "1.0.0" };
    const juce::String flacExtension { ".flac" };

    int usableLength (const SavedLayer& layer)
    {
        return juce::jmin (layer.capture.length, layer.capture.audio.getNumSamples());
    }

    bool isUsable (const SavedLayer& layer)
    {
        return usableLength (layer) >= 1 && layer.capture.audio.getNumChannels() >= 1 && layer.slot >= 0 && layer.slot <= 3;
    }

    bool channelsIdentical (const juce::AudioBuffer<float>& audio, int length)
    {
        if (audio.getNumChannels() < 2 || audio.hasBeenCleared())
            return true;
        return std::memcmp (audio.getReadPointer (0), audio.getReadPointer (1), (size_t) length * sizeof (float)) == 0;
    }

    /** The largest finite absolute sample; non-finite samples are written as silence. */
    float peakOf (const juce::AudioBuffer<float>& audio, int channels, int length)
    {
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const auto* s = audio.getReadPointer (c);
            for (int i = 0; i < length; ++i)
            {
                const auto a = std::abs (s[i]);
                if (a > peak && std::isfinite (a))
                    peak = a;
            }
        }
        return peak;
    }

    juce::String describeLayers (const std::vector<fxfreezes::FreezeFileLayer>& placed, int number, bool isSet,
                                 const juce::String& preset, const juce::String& category, juce::int64 savedTime, double rate)
    {
        juce::XmlElement root ("QVXFreeze");
        root.setAttribute ("version", 1);
        root.setAttribute ("number", number);
        root.setAttribute ("kind", isSet ? "set" : "slot");
        root.setAttribute ("preset", preset);
        root.setAttribute ("category", category);
        root.setAttribute ("saved", juce::String (savedTime));

        for (const auto& p : placed)
        {
            const auto& capture = p.layer->capture;
            auto* layer = root.createNewChildElement ("Layer");
            layer->setAttribute ("freeze", p.layer->slot + 1);
            layer->setAttribute ("first", p.firstChannel);
            layer->setAttribute ("channels", p.channels);
            layer->setAttribute ("length", p.length);
            layer->setAttribute ("handover", capture.handover);
            layer->setAttribute ("handoverBits", fxfreezes::doubleBitsHex (capture.handover));
            layer->setAttribute ("seed", juce::String ((juce::uint64) capture.seed));
            layer->setAttribute ("id", juce::String::toHexString ((juce::uint64) capture.id));
            layer->setAttribute ("gain", (double) p.gain);
            layer->setAttribute ("sampleRate", rate);
            layer->setAttribute ("sampleRateBits", fxfreezes::doubleBitsHex (rate));
        }
        return root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    /** The stream header as the file's first metadata block holds it. */
    struct StreamHeader
    {
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 totalSamples = 0;   // 0: not recorded
    };

    /** The stream header from the start of the stream; leaves the stream where it stopped. */
    bool readStreamHeader (juce::InputStream& in, StreamHeader& header)
    {
        uint8_t b[4 + 4 + 18] {};
        if (in.read (b, (int) sizeof (b)) != (int) sizeof (b) || std::memcmp (b, "fLaC", 4) != 0)
            return false;
        if ((b[4] & 0x7f) != 0 || ((b[5] << 16) | (b[6] << 8) | b[7]) < 18)
            return false;

        const auto* info = b + 8;
        header.sampleRate = (double) (((uint32_t) info[10] << 12) | ((uint32_t) info[11] << 4) | ((uint32_t) info[12] >> 4));
        header.channels = ((info[12] >> 1) & 7) + 1;
        header.totalSamples = ((juce::int64) (info[13] & 0x0f) << 32) | ((juce::int64) info[14] << 24)
                            | ((juce::int64) info[15] << 16) | ((juce::int64) info[16] << 8) | (juce::int64) info[17];
        return true;
    }

    /** The base of a title's file name within the bytes a name can hold, cut at a character. */
    juce::String fitNameBytes (juce::String base)
    {
        while (base.getNumBytesAsUTF8() > maxBaseBytes)
            base = base.dropLastCharacters (1);
        return base.trim();
    }

    /** Writes the FLAC data, its comment block replaced by these comments, over the target: an
        empty text, or the message of what failed. */
    juce::String writeWithComments (const juce::MemoryBlock& flac, const juce::StringPairArray& comments,
                                    const juce::File& target)
    {
        juce::MemoryBlock result;
        if (! fxfreezes::replaceVorbisComment (flac, comments, result))
            return "FLAC metadata failed";
        return fxfreezes::writeFileAtomically (result, target);
    }
}

//==============================================================================
juce::File fxfreezes::savedFreezesFolder()
{
    return fx::literalChild (fx::dataFolder(), "Saved Freezes");
}

fxfreezes::FreezeLibrary::FreezeLibrary() : FreezeLibrary (savedFreezesFolder()) {}

fxfreezes::FreezeLibrary::FreezeLibrary (juce::File folderToUse) : folder (std::move (folderToUse)) {}

//==============================================================================
juce::String fxfreezes::saveFreeze (FreezeLibrary& library, const std::vector<SavedLayer>& layers, int kind,
                                    const juce::String& preset, const juce::String& category, SavedFreezeInfo* info)
{
    std::vector<FreezeFileLayer> placed;
    double rate = 0.0;
    int channels = 0, length = 0, slotMask = 0;

    for (const auto& layer : layers)
    {
        if (! isUsable (layer))
            continue;
        if (placed.empty())
            rate = layer.capture.sampleRate;
        else if (std::abs (layer.capture.sampleRate - rate) > sameRateTolerance)
            return "The layers have different sample rates";

        const auto& audio = layer.capture.audio;
        FreezeFileLayer p;
        p.layer = &layer;
        p.length = usableLength (layer);
        p.channels = channelsIdentical (audio, p.length) ? 1 : 2;
        p.firstChannel = channels;
        const auto peak = audio.hasBeenCleared() ? 0.0f : peakOf (audio, p.channels, p.length);
        p.gain = peak > 1.0f ? peak : 1.0f;

        channels += p.channels;
        length = juce::jmax (length, p.length);
        slotMask |= 1 << layer.slot;
        placed.push_back (p);
    }

    if (placed.empty())
        return "Nothing is frozen";
    if (channels > maxFileChannels || ! (rate >= lowestWriteRate && rate <= highestWriteRate))
        return "Cannot write this layer";

    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    for (const auto& p : placed)
    {
        const auto& audio = p.layer->capture.audio;
        if (audio.hasBeenCleared())
            continue;
        const float scale = 1.0f / p.gain;
        for (int c = 0; c < p.channels; ++c)
        {
            const auto* source = audio.getReadPointer (c);
            auto* destination = buffer.getWritePointer (p.firstChannel + c);
            for (int i = 0; i < p.length; ++i)
                destination[i] = std::isfinite (source[i]) ? source[i] * scale : 0.0f;
        }
    }

    juce::MemoryBlock encoded;
    if (! encodeFlac (buffer, length, rate, encoded))
        return "FLAC encoding failed";

    if (! library.folder.createDirectory())
        return "Cannot create " + library.folder.getFullPathName();

    const int number = nextFreezeNumber (library);
    juce::String title;
    const auto file = uniqueFreezeFile (library.folder, defaultFreezeTitle (number), {}, title);
    if (file == juce::File())
        return "Cannot write to " + library.folder.getFullPathName();

    const auto now = juce::Time::getCurrentTime();
    const bool isSet = kind == 1;
    juce::StringPairArray comments;
    comments.set ("TITLE", title);
    comments.set ("DATE", now.toISO8601 (true));
    comments.set ("ENCODER", vendorText + " " + productVersion);
    comments.set ("COMMENT", juce::String (isSet ? "Velmora FX freeze set: FREEZE " : "Velmora FX freeze: FREEZE ")
                                 + layerMaskText (slotMask)
                                 + (preset.isNotEmpty() ? ", preset " + preset : juce::String()));
    comments.set (freezeCommentKey, describeLayers (placed, number, isSet, preset, category, now.toMilliseconds(), rate));

    const auto written = writeWithComments (encoded, comments, file);
    if (written.isNotEmpty())
        return written;

    if (info != nullptr && ! readFreezeHeader (file, *info))
        return "Cannot read back " + file.getFullPathName();
    return {};
}

juce::Array<SavedFreezeInfo> fxfreezes::listSavedFreezes (FreezeLibrary& library)
{
    juce::Array<SavedFreezeInfo> result;
    if (! library.folder.isDirectory())
    {
        library.headerCache.clear();
        return result;
    }

    std::map<juce::String, FreezeLibrary::CachedHeader> cache;
    // Not the framework's listing: it turns raw names into text unchecked. FIFOs, devices and
    // folders named "*.flac" are left out, and so are the hidden temporaries of writes cut short.
    for (const auto& file : fx::listEntries (library.folder, fx::regularFiles, false))
    {
        // "*.flac" as written, letter case ignored as the framework's own pattern does here.
        if (! file.getFileName().matchesWildcard ("*" + flacExtension, false) || fx::isTemporaryFileName (file.getFileName()))
            continue;

        FreezeLibrary::CachedHeader entry;
        entry.modified = file.getLastModificationTime().toMilliseconds();
        entry.size = file.getSize();

        const auto path = file.getFullPathName();
        const auto cached = library.headerCache.find (path);
        if (cached != library.headerCache.end() && cached->second.modified == entry.modified && cached->second.size == entry.size)
        {
            entry.valid = cached->second.valid;
            entry.info = cached->second.info;
        }
        else
        {
            ++library.headerReads;
            entry.valid = readFreezeHeader (file, entry.info);
        }

        if (entry.valid)
            result.add (entry.info);
        cache[path] = std::move (entry);
    }

    library.headerCache = std::move (cache);
    std::stable_sort (result.begin(), result.end(), newerFirst);
    return result;
}

juce::String fxfreezes::loadSavedFreeze (const juce::File& file, std::vector<SavedLayer>& layers)
{
    layers.clear();
    const auto name = file.getFileName();

    SavedFreezeInfo header;
    std::unique_ptr<juce::XmlElement> xml;
    const auto status = checkFreezeHeader (file, header, &xml);
    if (status == HeaderStatus::damagedLayer)
        return "Damaged metadata in " + name;
    if (status != HeaderStatus::valid || xml == nullptr)
        return "Not a saved freeze: " + name;

    // The stream header bounds everything before any buffer is made or any frame decoded (a
    // header without a sample count would otherwise be scanned to its end); a stream holding
    // more samples than its header says is read only up to that count. The same opened file is
    // then decoded, so what was checked is what is read.
    auto input = fx::openRegularFile (file);
    StreamHeader stream;
    if (input == nullptr || ! readStreamHeader (*input, stream) || stream.channels < 1 || stream.channels > maxFileChannels
        || ! (stream.sampleRate >= lowestReadRate && stream.sampleRate <= highestReadRate)
        || stream.totalSamples < 1 || (double) stream.totalSamples > longestFileSeconds * stream.sampleRate
        || ! input->setPosition (0))
        return "Cannot read " + name;

    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (input.release(), true));
    if (reader == nullptr || (int) reader->numChannels != stream.channels || reader->sampleRate != stream.sampleRate)
        return "Cannot read " + name;

    const int fileChannels = stream.channels;
    const double fileRate = stream.sampleRate;
    const int fileLength = (int) stream.totalSamples;
    juce::AudioBuffer<float> audio (fileChannels, fileLength);
    if (! reader->read (&audio, 0, fileLength, 0, true, true))
        return "Cannot read " + name;
    reader.reset();

    const auto damaged = [&layers, &name]
    {
        layers.clear();
        return "Damaged metadata in " + name;
    };

    for (const auto* element : xml->getChildIterator())
    {
        if (! element->getTagName().equalsIgnoreCase ("Layer"))
            continue;

        // Checked again against the stream decoded here: the file may have changed since its
        // header was read.
        const auto slot = readInteger (*element, "freeze", 0) - 1;
        if (slot < 0 || slot > 3 || ! layerFitsStream (*element, fileChannels))
            return damaged();

        const auto channels = readInteger (*element, "channels", 0);
        const auto first = readInteger (*element, "first", 0);
        const auto length = std::min ((int64_t) fileLength, readInteger (*element, "length", 0));
        // A double past the float range would convert undefined: it reads as NaN and fails.
        const auto gain = fx::floatOr (fx::doubleAttribute (*element, "gain", 1.0), std::numeric_limits<float>::quiet_NaN());
        const auto rate = readExactDouble (*element, "sampleRateBits", "sampleRate", fileRate);
        if (length < 1 || ! (gain >= 1.0f && gain < highestGain) || ! (rate >= lowestReadRate && rate <= highestReadRate))
            return damaged();

        const int n = (int) length;
        const int left = (int) first;
        const int right = channels == 2 ? left + 1 : left;

        SavedLayer layer;
        layer.slot = (int) slot;
        auto& capture = layer.capture;
        capture.audio.setSize (2, n);
        capture.audio.copyFrom (0, 0, audio, left, 0, n);
        capture.audio.copyFrom (1, 0, audio, right, 0, n);
        if (gain != 1.0f)
            capture.audio.applyGain (gain);
        capture.length = n;
        capture.handover = juce::jlimit (0.0, (double) n, readExactDouble (*element, "handoverBits", "handover", 0.0));
        capture.seed = readLow32Bits (*element, "seed", 0);
        capture.id = readHex64 (*element, "id");
        if (capture.id == 0)
            capture.id = (uint64_t) juce::Random::getSystemRandom().nextInt64() | 1u;
        capture.sampleRate = rate;
        layers.push_back (std::move (layer));
    }

    if (layers.empty())
        return "No layer in " + name;
    return {};
}

juce::String fxfreezes::renameSavedFreeze (const juce::File& file, const juce::String& newTitle, juce::File* newFile)
{
    const auto title = newTitle.trim();
    if (title.isEmpty())
        return "Empty name";

    const auto name = file.getFileName();
    const auto folder = file.getParentDirectory();
    juce::MemoryBlock data;
    if (fx::readRegularFile (file, maxFreezeFileBytes, data) != fx::ReadResult::ok)
        return "Cannot read " + name;

    std::vector<FlacBlock> blocks;
    size_t audioStart = 0;
    if (! listFlacBlocks (data, blocks, audioStart))
        return "Not a saved freeze: " + name;

    juce::StringPairArray comments;
    auto entryBudget = maxCommentEntries;
    for (const auto& block : blocks)
        if (block.type == vorbisCommentBlock
            && ! parseVorbisComment (static_cast<const uint8_t*> (data.getData()) + block.offset + 4, block.length,
                                     comments, entryBudget))
            return "Not a saved freeze: " + name;
    if (comments.getValue (freezeCommentKey, {}).isEmpty())
        return "Not a saved freeze: " + name;

    juce::String titleOut;
    const auto target = uniqueFreezeFile (folder, title, file, titleOut);
    if (target == juce::File() || ! fx::isDirectChildOf (target, folder))
        return "Cannot write to " + folder.getFullPathName();

    comments.set ("TITLE", titleOut);
    const auto written = writeWithComments (data, comments, target);
    if (written.isNotEmpty())
        return written;

    if (target != file)
        file.deleteFile();
    if (newFile != nullptr)
        *newFile = target;
    return {};
}

juce::String fxfreezes::deleteSavedFreeze (FreezeLibrary& library, const juce::File& file)
{
    // A FIFO or device is no saved freeze either, and is never listed.
    if (file.getFullPathName().isEmpty() || fx::entryKindOf (file) != fx::EntryKind::regularFile)
        return {};
    if (! fx::isDirectChildOf (file, library.folder) || ! Trash::moveToTrash (file))
        return "Cannot delete " + file.getFileName();
    return {};
}

int fxfreezes::nextFreezeNumber (FreezeLibrary& library)
{
    int highest = 0;
    for (const auto& info : listSavedFreezes (library))
        if (info.number >= 0 && info.number <= highestFreezeNumber)
            highest = juce::jmax (highest, info.number);

    int n = highest + 1;
    while (fx::literalChild (library.folder, defaultFreezeTitle (n) + flacExtension).exists())
        ++n;
    return n;
}

juce::String fxfreezes::defaultFreezeTitle (int number)
{
    return "FREEZE " + juce::String (juce::jmax (0, number)).paddedLeft ('0', 3);
}

juce::File fxfreezes::uniqueFreezeFile (const juce::File& folder, const juce::String& title, const juce::File& except, juce::String& titleOut)
{
    // A title may be anything a user typed or a file carried ("~x", "..", a thousand letters): the
    // file is always one literal entry of the folder, never a path read from the title.
    auto base = fitNameBytes (juce::File::createLegalFileName (title).trim());
    if (base.isEmpty() || base.startsWithChar ('.'))
        base = "FREEZE" + base;

    // The platform's own file identity decides what "the same file" is, so on a file system that
    // tells letter case apart a name differing only in case is another file.
    const auto isFree = [&except] (const juce::File& f) { return f != juce::File() && (! f.exists() || f == except); };

    const auto plain = fx::literalChild (folder, base + flacExtension);
    if (isFree (plain))
    {
        titleOut = title;
        return plain;
    }

    for (int n = 2; n <= maxNameSuffix; ++n)
    {
        const auto suffix = " (" + juce::String (n) + ")";
        const auto candidate = fx::literalChild (folder, base + suffix + flacExtension);
        if (isFree (candidate))
        {
            titleOut = title + suffix;
            return candidate;
        }
    }
    return {};
}

juce::String fxfreezes::writeFileAtomically (const juce::MemoryBlock& data, const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    if (data.isEmpty() || target.getFullPathName().isEmpty() || ! folder.isDirectory())
        return "Cannot write to " + folder.getFullPathName();

    // Something other than a file in the way (a folder, a FIFO) is never replaced.
    const auto kind = fx::entryKindOf (target);
    if (kind != fx::EntryKind::none && kind != fx::EntryKind::regularFile)
        return "Cannot write " + target.getFullPathName();

    // Through a hidden temporary renamed onto the target in one step; the target is never
    // deleted first, and a write cut short leaves a name that no listing takes.
    if (! fx::replaceFileContent (target, data.getData(), data.getSize()))
        return "Cannot write to " + folder.getFullPathName();
    return {};
}

bool fxfreezes::newerFirst (const SavedFreezeInfo& a, const SavedFreezeInfo& b)
{
    if (a.savedTime != b.savedTime)
        return a.savedTime > b.savedTime;
    return a.number > b.number;
}
