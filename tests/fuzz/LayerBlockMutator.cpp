/*
 * Mutates a compressed layer block from the inside: it finds the block through the trailer at the
 * end of the input, inflates it, lets the given mutator change the payload, then compresses the
 * result and writes a matching trailer. Where a step can't be done, the unchanged input goes to
 * the plain mutator instead.
 */
#include "LayerBlockMutator.h"

#include "state/StoredLayers.h"

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

namespace
{
    /** Larger layers are left to the plain mutation: inflating them for every mutation costs more
        than it finds. */
    constexpr size_t largestPayloadInflated = 4 << 20;

    bool inflateBlock (const uint8_t* block, size_t size, std::vector<uint8_t>& payload)
    {
        static std::vector<uint8_t> inflated (largestPayloadInflated);   // made once
        z_stream stream {};
        if (inflateInit (&stream) != Z_OK)
            return false;
        stream.next_in = const_cast<Bytef*> (block);
        stream.avail_in = (uInt) size;
        stream.next_out = inflated.data();
        stream.avail_out = (uInt) inflated.size();
        // Z_FINISH asks for the whole stream in one call, so a payload over 4 MiB, like a damaged
        // or cut stream, doesn't reach Z_STREAM_END and is refused.
        const int result = inflate (&stream, Z_FINISH);
        payload.assign (inflated.begin(), inflated.begin() + (std::ptrdiff_t) stream.total_out);
        inflateEnd (&stream);
        return result == Z_STREAM_END;
    }
}

size_t fxfuzz::mutateLayerBlock (uint8_t* data, size_t size, size_t maxSize, unsigned int seed, Mutate mutate)
{
    // The trailer: the block's byte count B (int32, little-endian), then "QVXL".
    constexpr size_t trailer = (size_t) StoredLayers::trailerBytes;
    std::minstd_rand random (seed);
    // The size test comes first, as the comparison reads the last four bytes.
    if (size < trailer || std::memcmp (data + size - 4, "QVXL", 4) != 0 || random() % 2 == 0)
        return mutate (data, size, maxSize);

    const uint32_t blockBytes = (uint32_t) data[size - 8] | ((uint32_t) data[size - 7] << 8)
                              | ((uint32_t) data[size - 6] << 16) | ((uint32_t) data[size - 5] << 24);
    // Read as unsigned, a negative count becomes a huge one and fails here, so blockStart can't
    // wrap below zero.
    if (blockBytes == 0 || (size_t) blockBytes > size - trailer)
        return mutate (data, size, maxSize);
    const size_t blockStart = size - trailer - blockBytes;

    std::vector<uint8_t> payload;
    if (! inflateBlock (data + blockStart, blockBytes, payload))
        return mutate (data, size, maxSize);

    const size_t payloadSize = payload.size();
    // A payload of 1000 bytes gets 1314 to grow into; the second resize cuts it to what the
    // mutator used.
    payload.resize (payloadSize + payloadSize / 4 + 64);   // room to grow
    payload.resize (mutate (payload.data(), payloadSize, payload.size()));

    std::vector<uint8_t> block (compressBound ((uLong) payload.size()));
    uLongf compressedBytes = (uLongf) block.size();
    // Nothing has been written to data yet, so the fallback still sees the original input.
    if (compress2 (block.data(), &compressedBytes, payload.data(), (uLong) payload.size(), StoredLayers::compressionLevel) != Z_OK
        || blockStart + compressedBytes + trailer > maxSize)
        return mutate (data, size, maxSize);

    std::memcpy (data + blockStart, block.data(), compressedBytes);
    uint8_t* end = data + blockStart + compressedBytes;
    // Low byte first: 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        end[i] = (uint8_t) (compressedBytes >> (8 * i));
    std::memcpy (end + 4, "QVXL", 4);
    return blockStart + compressedBytes + trailer;
}
