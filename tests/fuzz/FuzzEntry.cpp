// The libFuzzer entry points of one target, chosen by FX_FUZZ_TARGET when the program is built.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"
#include "LayerBlockMutator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FX_FUZZ_STRINGIFY2(x) #x
#define FX_FUZZ_STRINGIFY(x) FX_FUZZ_STRINGIFY2 (x)

namespace
{
    const fxfuzz::Target* target = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    for (const auto& t : fxfuzz::targets)
        if (std::strcmp (t.name, FX_FUZZ_STRINGIFY (FX_FUZZ_TARGET)) == 0)
            target = &t;
    if (target == nullptr)
    {
        std::fprintf (stderr, "no fuzz target named %s\n", FX_FUZZ_STRINGIFY (FX_FUZZ_TARGET));
        std::abort();
    }

    fxfuzz::setUpProcess();

    // libFuzzer ends its runs with exit(): the processor's threads must be gone before static
    // objects are destroyed, and those made after the handler's registration are destroyed
    // before it runs. An empty input first makes the ones the target needs (the processor's
    // among them), so that they outlive the handler.
    static const uint8_t nothing = 0;
    target->read (&nothing, 0);
    std::atexit ([] { fxfuzz::tearDownProcess (false); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    target->read (data, size);
    return 0;
}

#if FX_FUZZ_LAYER_BLOCK_MUTATOR
extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return fxfuzz::mutateLayerBlock (data, size, maxSize, seed, LLVMFuzzerMutate);
}
#endif
