#include "editor/pages/PortholeLights.h"

namespace fxcloud
{
PortholeLights::PortholeLights (juce::OpenGLContext& c, std::array<LayerDisplayRing*, numPortholes> r,
                                std::function<float (int)> level)
    : context (c), rings (r), levelFunction (std::move (level))
{
}

PortholeLights::~PortholeLights() = default;

void PortholeLights::newOpenGLContextCreated()
{
    framesRendered.store (0, std::memory_order_relaxed);
    contextLive.store (true, std::memory_order_relaxed);
}

void PortholeLights::renderOpenGL()
{
    // The editor's components are painted over this by the context; nothing of our own yet.
    juce::OpenGLHelpers::clear (juce::Colours::transparentBlack);
    framesRendered.fetch_add (1, std::memory_order_relaxed);
}

void PortholeLights::openGLContextClosing()
{
    contextLive.store (false, std::memory_order_relaxed);
}

juce::Image PortholeLights::getImage (int layer, int sizeInPixels)
{
    if (layer < 0 || layer >= numPortholes)
        return {};
    sizeWanted[(size_t) layer].store (sizeInPixels, std::memory_order_relaxed);
    return {};
}

std::unique_ptr<PortholeLights> makePortholeLights (juce::OpenGLContext& context,
                                                    std::array<LayerDisplayRing*, PortholeLights::numPortholes> rings,
                                                    std::function<float (int)> levelFunction)
{
    return std::make_unique<PortholeLights> (context, rings, std::move (levelFunction));
}
} // namespace fxcloud
