#pragma once

#include "editor/ImageSource.h"
#include "editor/pages/PortholeAnalysis.h"

#include <juce_opengl/juce_opengl.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

class LayerDisplayRing;

namespace fxcloud
{
/** The renderer of the editor's OpenGL context that draws each sounding FREEZE layer's spectrum
    as rings of light into a square OpenGL image, which the layer's FreezeButton draws inside its
    glass. Every frame it analyses each layer's display ring (PortholeAnalysis), uploads the three
    band rows to a 256 x 3 float texture and runs one fragment shader over the image.

    Threads: the renderer callbacks and, during the context's component painting, getImage run on
    the context's render thread, which owns the analysis, the images and the GL objects. The size
    a button asks for, the ready flags, the labels-aside flag and the status fields are atomics,
    as the message thread reads or writes them too. A shader the driver rejects, or a context that
    never comes up, leaves glReady false: frames then only clear, and the buttons show plain glass. */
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
    /** The shader program, its buffers and texture exist in the current context. */
    [[nodiscard]] bool isGlReady() const noexcept { return glReady.load (std::memory_order_acquire); }
    /** The last shader compile or link message, empty when both went through. */
    [[nodiscard]] juce::String getErrorText() const;
    /** The layer's image holds a current picture. */
    [[nodiscard]] bool isPictureReady (int layer) const noexcept;
    /** The size the layer's button last asked for, 0 until it asks. */
    [[nodiscard]] int getSizeWanted (int layer) const noexcept;

    /** Replaces the fragment shader that the next context compiles (a driver's rejection can be
        shown with a broken one). Message thread, while no context is attached. */
    void setFragmentShaderSource (const juce::String& source);
    /** The porthole's own fragment shader. */
    [[nodiscard]] static juce::String defaultFragmentShader();

private:
    struct Porthole
    {
        PortholeAnalysis analysis;
        juce::Image image;                   // an OpenGL frame-buffer image; render thread only
        std::atomic<int> sizeWanted { 0 };
        std::atomic<bool> ready { false };
    };

    struct Uniforms
    {
        int rows = -1, time = -1, radiusPx = -1, level = -1, seed = -1, calmNumber = -1, calmWord = -1,
            colDeep = -1, colShallow = -1, colLight = -1, colGlow = -1;
    };

    void buildGl();
    void releaseGl();
    [[nodiscard]] unsigned int compileShader (unsigned int type, const juce::String& source);
    /** The driver's log of a failed compile or link, after what failed ("compile: ", "link: "). */
    void setErrorText (const char* what, const char* log, int length);
    void drawPorthole (int index, int size, float shaderTime);

    juce::OpenGLContext& context;
    std::array<LayerDisplayRing*, numPortholes> rings;
    std::function<float (int)> levelFunction;

    unsigned int program = 0, vertexArray = 0, vertexBuffer = 0, texture = 0;
    Uniforms uniforms;
    std::array<float, 3 * PortholeAnalysis::numBands> uploadBuffer {};

    mutable juce::CriticalSection textLock;   // errorText and fragmentSource; never held while drawing
    juce::String errorText;
    juce::String fragmentSource;

    std::array<Porthole, numPortholes> portholes;
    std::atomic<bool> labelsAside { false };
    std::atomic<bool> glReady { false };
    std::atomic<bool> contextLive { false };
    std::atomic<int> framesRendered { 0 };
    double startTime = 0.0;
    double lastFrameTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PortholeLights)
};

/** A new renderer for the editor's context over the four layers' display rings; levelFunction
    gives a layer's presence (0 = holds nothing, up to 1). */
[[nodiscard]] std::unique_ptr<PortholeLights> makePortholeLights (juce::OpenGLContext& context,
                                                                  std::array<LayerDisplayRing*, PortholeLights::numPortholes> rings,
                                                                  std::function<float (int)> levelFunction);
} // namespace fxcloud
