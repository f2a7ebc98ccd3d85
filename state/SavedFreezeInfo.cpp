/*
 * Leaves the wording of the layer mask to the freeze format code.
 */
#include "state/SavedFreezeInfo.h"

#include "state/SavedFreezeFormat.h"

juce::String SavedFreezeInfo::layerText() const
{
    return fxfreezes::layerMaskText (layerMask);
}
