// The host state: what a host hands back to setStateInformation, on a prepared processor, followed
// by the block in which the restored layers start to play.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "processor/VelmoraFXProcessor.h"

#include <limits>

bool fxfuzz::readHostState (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())   // the plug-in interface's size is an int
        return false;

    auto& processor = sharedProcessor();
    processor.setStateInformation (data, (int) size);
    processOneBlock (processor);

    bool frozen = false;
    for (int slot = 0; slot < 4; ++slot)
        frozen = processor.layerHasFreeze (slot) || frozen;
    return frozen;
}
