#pragma once

#include <juce_graphics/juce_graphics.h>

namespace fxcloud
{
/** Hands out the spectrum picture of a FREEZE layer. The porthole renderer implements it; the
    FREEZE buttons ask it for their layer's picture while they paint.

    Threads: called from the buttons' paint, which runs on the OpenGL thread while the editor's
    context is attached. An implementation may hand out nothing on any other thread. */
class ImageSource
{
public:
    virtual ~ImageSource() = default;

    /** The picture of layer 0..3 for a glass of sizeInPixels physical pixels; an invalid (null)
        image when there is none. */
    virtual juce::Image getImage (int layer, int sizeInPixels) = 0;
};
} // namespace fxcloud
