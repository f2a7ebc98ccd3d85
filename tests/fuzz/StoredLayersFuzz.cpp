// The stored-layer block behind a host state's XML, read on its own: the compressed layers that
// SAVE FREEZE keeps in the host's project.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "state/StoredLayers.h"

bool fxfuzz::readStoredLayers (const uint8_t* data, size_t size)
{
    bool any = false;
    for (const auto& capture : StoredLayers::readBlock (data, size))
        if (capture != nullptr)
        {
            requirePlayableCapture (*capture);
            any = true;
        }
    return any;
}
