#pragma once

#include <cstddef>
#include <cstdint>

namespace fxfuzz
{
    /** libFuzzer's own mutation of a buffer (LLVMFuzzerMutate): bytes, size, room; the new size. */
    using Mutate = size_t (*) (uint8_t* data, size_t size, size_t maxSize);

    /** A mutation of a host state whose stored-layer block is compressed: changing the block's
        bytes mostly breaks its zlib stream at once, so every other mutation inflates the block,
        mutates the layers themselves (their headers and samples) and compresses them again
        behind the same XML. The others, and any input without a block, mutate the bytes as
        they are. Returns the new size (at most maxSize). */
    size_t mutateLayerBlock (uint8_t* data, size_t size, size_t maxSize, unsigned int seed, Mutate mutate);
}
