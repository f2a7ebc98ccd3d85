#pragma once

#include "editor/ImageSource.h"

#include <juce_opengl/juce_opengl.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

class LayerDisplayRing;

namespace fxcloud
{
/** The renderer of the editor's OpenGL context that will draw each FREEZE layer's spectrum into
    its porthole picture. For now it renders nothing and hands out no pictures, so the portholes
    show their glass only.

    Threads: the renderer callbacks run on the context's render thread; the labels-aside flag is
    written by the message thread and read there, hence atomic. */
class PortholeLights : public juce::OpenGLRenderer,
                       public ImageSource
{
public:
    static constexpr int numPortholes = 4;

    PortholeLights (juce::OpenGLContext& context, std::array<LayerDisplayRing*, numPortholes> rings,
                    std::function<float (int)> levelFunction);
    ~PortholeLights() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    juce::Image getImage (int layer, int sizeInPixels) override;

    void setLabelsAside (bool shouldBeAside) noexcept { labelsAside.store (shouldBeAside, std::memory_order_relaxed); }
    [[nodiscard]] bool isLabelsAside() const noexcept { return labelsAside.load (std::memory_order_relaxed); }

    /** Frames rendered since the context came up (render thread writes, anyone reads). */
    [[nodiscard]] int getFramesRendered() const noexcept { return framesRendered.load (std::memory_order_relaxed); }
    [[nodiscard]] bool isContextLive() const noexcept { return contextLive.load (std::memory_order_relaxed); }

private:
    juce::OpenGLContext& context;
    std::array<LayerDisplayRing*, numPortholes> rings;
    std::function<float (int)> levelFunction;
    std::array<std::atomic<int>, numPortholes> sizeWanted {};
    std::atomic<bool> labelsAside { false };
    std::atomic<bool> contextLive { false };
    std::atomic<int> framesRendered { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortholeLights)
};

/** A new renderer for the editor's context over the four layers' display rings. */
[[nodiscard]] std::unique_ptr<PortholeLights> makePortholeLights (juce::OpenGLContext& context,
                                                                  std::array<LayerDisplayRing*, PortholeLights::numPortholes> rings,
                                                                  std::function<float (int)> levelFunction);
} // namespace fxcloud
