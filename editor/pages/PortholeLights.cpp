/*
 * Turns the rows and level of each layer's PortholeAnalysis into a square picture in an OpenGL
 * image, once per frame. newOpenGLContextCreated builds the GL objects and the transforms;
 * renderOpenGL then analyses each ring and lets drawPorthole draw those with a picture, and
 * openGLContextClosing drops it all. One program, one vertex array, one rows texture and one
 * upload buffer serve the portholes in turn, so each draw must fill the texture and set the
 * uniforms before it draws. getImage closes the loop: it leaves the wanted size for a later frame
 * and hands out the image that an earlier drawPorthole finished.
 */
#include "editor/pages/PortholeLights.h"

#include "common/OutsideText.h"

#include "editor/FXTheme.h"
#include "editor/pages/PortholeShaders.h"
#include "freeze/LayerDisplayRing.h"

namespace fxcloud
{
using namespace juce::gl;

namespace
{
    constexpr int bands = PortholeAnalysis::numBands;
    constexpr int logLimit = 2048;

    // Each array goes to the shader as one vec4: number is an ellipse (centre x, y, radii x, y),
    // word a box (centre x, y, half width, half height). The radii must not be 0, as the shader
    // divides by them.
    struct CalmZones
    {
        float number[4];
        float word[4];
    };

    // Glass space, y upwards: around the layer number and under the word FREEZE; with the labels
    // aside, the small number near the top and no box on the glass.
    constexpr CalmZones labelsOnGlass { { 0.0f, 0.17f, 0.34f, 0.36f }, { 0.0f, -0.26f, 0.6f, 0.11f } };
    // The word box sits at y = -9, at least 8 away from any point of the glass; the shader's box
    // mask has faded to 0 at a distance of 0.22, so it dims nothing.
    constexpr CalmZones labelsBeside { { 0.0f, 0.76f, 0.16f, 0.16f }, { 0.0f, -9.0f, 0.0f, 0.0f } };

    void setColour (int location, juce::Colour c)
    {
        glUniform3f (location, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue());
    }

    double secondsNow()
    {
        return juce::Time::getMillisecondCounterHiRes() * 0.001;
    }
}

// The context is held by reference and the rings as plain pointers, so both must outlive this
// object. A null ring is allowed: its porthole is neither prepared nor drawn.
PortholeLights::PortholeLights (juce::OpenGLContext& c, std::array<LayerDisplayRing*, numPortholes> r,
                                std::function<float (int)> level)
    : context (c), rings (r), levelFunction (std::move (level)), fragmentSource (shaders::fragment)
{
}

PortholeLights::~PortholeLights() = default;

juce::String PortholeLights::getErrorText() const
{
    const juce::ScopedLock lock (textLock);
    return errorText;
}

void PortholeLights::setFragmentShaderSource (const juce::String& source)
{
    const juce::ScopedLock lock (textLock);
    fragmentSource = source;
}

juce::String PortholeLights::defaultFragmentShader()
{
    return shaders::fragment;
}

// The acquire pairs with the release store at the end of drawPorthole. A layer outside 0..3 counts
// as not ready.
bool PortholeLights::isPictureReady (int layer) const noexcept
{
    return layer >= 0 && layer < numPortholes && portholes[(size_t) layer].ready.load (std::memory_order_acquire);
}

int PortholeLights::getSizeWanted (int layer) const noexcept
{
    return layer >= 0 && layer < numPortholes ? portholes[(size_t) layer].sizeWanted.load (std::memory_order_relaxed) : 0;
}

//==============================================================================
void PortholeLights::newOpenGLContextCreated()
{
    buildGl();

    // The transforms are made here, before the first frame: their plans take a global lock.
    for (int i = 0; i < numPortholes; ++i)
        if (rings[(size_t) i] != nullptr)
            portholes[(size_t) i].analysis.prepare (rings[(size_t) i]->getSampleRate());

    // Frame times count from here. A lastFrameTime of 0 marks the first frame, which has no
    // earlier one to measure its step from.
    startTime = secondsNow();
    lastFrameTime = 0.0;
    framesRendered.store (0, std::memory_order_relaxed);
    contextLive.store (true, std::memory_order_relaxed);
}

void PortholeLights::setErrorText (const char* what, const char* log, int length)
{
    // The driver's log may be cut in the middle of a character, or not be UTF-8 at all: only
    // checked bytes become text, else the ASCII of it.
    const auto size = (size_t) juce::jlimit (0, logLimit, length);
    juce::String text;
    // In the fallback a byte outside printable ASCII becomes '?', except the newline; a zero byte
    // ends the text early.
    if (log != nullptr && ! fx::textFromUtf8 (log, size, text))
        for (size_t i = 0; i < size && log[i] != 0; ++i)
            text << (((unsigned char) log[i] >= 32 && (unsigned char) log[i] < 127) || log[i] == '\n' ? log[i] : '?');
    const juce::ScopedLock lock (textLock);
    errorText = what + text;
}

// Returns 0 on failure, with the driver's message left in errorText; otherwise the caller owns the
// shader and must delete it.
unsigned int PortholeLights::compileShader (unsigned int type, const juce::String& source)
{
    const GLuint shader = glCreateShader (type);
    if (shader == 0)
        return 0;
    const auto text = source.toRawUTF8();
    glShaderSource (shader, 1, &text, nullptr);
    glCompileShader (shader);

    GLint status = GL_FALSE;
    glGetShaderiv (shader, GL_COMPILE_STATUS, &status);
    if (status != GL_FALSE)
        return shader;

    GLchar log[logLimit] {};
    GLsizei length = 0;
    glGetShaderInfoLog (shader, logLimit, &length, log);
    setErrorText ("compile: ", log, length);
    glDeleteShader (shader);
    return 0;
}

void PortholeLights::buildGl()
{
    // Errors left by others would make the glGetError check at the end of buildGl fail. The count
    // of 16 keeps the loop finite if the driver goes on reporting errors.
    for (int pending = 0; pending < 16 && glGetError() != GL_NO_ERROR; ++pending) {}   // not ours to report
    releaseGl();
    glReady.store (false, std::memory_order_release);
    juce::String fragmentText;
    {
        // The source is copied under the lock so that the slow compile runs without it.
        const juce::ScopedLock lock (textLock);
        errorText.clear();
        fragmentText = fragmentSource;
    }

    const GLuint vertexShader = compileShader (GL_VERTEX_SHADER, shaders::vertex);
    // Skipped when the vertex shader failed, so errorText keeps that first message.
    const GLuint fragmentShader = vertexShader != 0 ? compileShader (GL_FRAGMENT_SHADER, fragmentText) : 0;
    if (vertexShader != 0 && fragmentShader != 0)
    {
        program = glCreateProgram();
        glAttachShader (program, vertexShader);
        glAttachShader (program, fragmentShader);
        // The binding counts only from the next link, so it must come before glLinkProgram. Index
        // 0 is the one the vertex array below feeds.
        glBindAttribLocation (program, 0, "position");
        glLinkProgram (program);

        GLint status = GL_FALSE;
        glGetProgramiv (program, GL_LINK_STATUS, &status);
        if (status == GL_FALSE)
        {
            GLchar log[logLimit] {};
            GLsizei length = 0;
            glGetProgramInfoLog (program, logLimit, &length, log);
            setErrorText ("link: ", log, length);
            glDeleteProgram (program);
            program = 0;
        }
    }
    // A linked program keeps its attached shaders alive: GL only marks them here and frees them
    // with the program.
    if (vertexShader != 0)
        glDeleteShader (vertexShader);
    if (fragmentShader != 0)
        glDeleteShader (fragmentShader);

    if (program == 0)
        return;

    // A name the linked shader doesn't use gives -1, which glUniform calls ignore, so a replaced
    // fragment shader may leave uniforms out.
    uniforms.rows = glGetUniformLocation (program, "rows");
    uniforms.time = glGetUniformLocation (program, "time");
    uniforms.radiusPx = glGetUniformLocation (program, "radiusPx");
    uniforms.level = glGetUniformLocation (program, "level");
    uniforms.seed = glGetUniformLocation (program, "seed");
    uniforms.calmNumber = glGetUniformLocation (program, "calmNumber");
    uniforms.calmWord = glGetUniformLocation (program, "calmWord");
    uniforms.colDeep = glGetUniformLocation (program, "colDeep");
    uniforms.colShallow = glGetUniformLocation (program, "colShallow");
    uniforms.colLight = glGetUniformLocation (program, "colLight");
    uniforms.colGlow = glGetUniformLocation (program, "colGlow");

    // Two triangles over the square -1..1.
    const GLfloat square[12] { -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f };
    GLint previousArray = 0;
    glGetIntegerv (GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGenVertexArrays (1, &vertexArray);
    glGenBuffers (1, &vertexBuffer);
    glBindVertexArray (vertexArray);
    glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (square), square, GL_STATIC_DRAW);
    // Two tightly packed floats per vertex. The vertex array remembers the buffer bound at this
    // call, so unbinding the buffer afterwards does no harm.
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray (0);   // without it the attribute reads a constant and nothing is drawn
    glBindVertexArray ((GLuint) previousArray);
    glBindBuffer (GL_ARRAY_BUFFER, 0);

    // Linear filtering blends neighbouring bands into a smooth curve. The shader samples rows at
    // their centres, such as (1 + 0.5) / 3 = 0.5 for the halo, so rows don't mix. The minifying
    // filter must be set, as the default one needs mipmaps that this texture lacks.
    glGenTextures (1, &texture);
    glBindTexture (GL_TEXTURE_2D, texture);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    uploadBuffer.fill (0.0f);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_R32F, bands, 3, 0, GL_RED, GL_FLOAT, uploadBuffer.data());
    glBindTexture (GL_TEXTURE_2D, 0);

    glReady.store (glGetError() == GL_NO_ERROR, std::memory_order_release);
}

// Needs the context current. The names go back to 0, so a second call, or the one buildGl makes
// first, deletes nothing twice.
void PortholeLights::releaseGl()
{
    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);
    if (vertexBuffer != 0)
        glDeleteBuffers (1, &vertexBuffer);
    if (texture != 0)
        glDeleteTextures (1, &texture);
    if (program != 0)
        glDeleteProgram (program);
    vertexArray = vertexBuffer = texture = program = 0;
}

void PortholeLights::openGLContextClosing()
{
    // The images go while the context is still active, because their frame buffers belong to it.
    for (auto& p : portholes)
    {
        p.ready.store (false, std::memory_order_release);
        p.image = {};
    }
    releaseGl();
    glReady.store (false, std::memory_order_release);
    contextLive.store (false, std::memory_order_relaxed);
}

//==============================================================================
void PortholeLights::renderOpenGL()
{
    juce::OpenGLHelpers::clear (fx::theme::background);
    framesRendered.fetch_add (1, std::memory_order_relaxed);
    if (! glReady.load (std::memory_order_relaxed))
        return;

    const double now = secondsNow() - startTime;
    // The first frame counts as 1/60 s, and a stall of 0.5 s as 0.1 s, so the smoothing doesn't
    // leap after a pause.
    const float dt = lastFrameTime <= 0.0 ? 1.0f / 60.0f : (float) juce::jlimit (0.0, 0.1, now - lastFrameTime);
    lastFrameTime = now;
    // Wrapped every 1000 s (1234.5 becomes 234.5), as a float would lose the fine steps of a time
    // that grows for hours.
    const auto shaderTime = (float) std::fmod (now, 1000.0);

    // drawPorthole sets a viewport of its own, so the caller's is kept and put back after the
    // loop.
    GLint viewport[4] {};
    glGetIntegerv (GL_VIEWPORT, viewport);

    for (int i = 0; i < numPortholes; ++i)
    {
        auto* ring = rings[(size_t) i];
        if (ring == nullptr)
            continue;
        auto& p = portholes[(size_t) i];
        const float presence = levelFunction != nullptr ? levelFunction (i) : 0.0f;
        if (p.analysis.analyse (ring, presence, dt) != PortholeAnalysis::Outcome::drawn)
        {
            p.ready.store (false, std::memory_order_release);
            continue;
        }
        // Still 0 until getImage has been called for the layer; the analysis above has run all the
        // same, so its smoothing is up to date when a size arrives.
        const int size = p.sizeWanted.load (std::memory_order_relaxed);
        if (size >= 1)
            drawPorthole (i, size, shaderTime);
    }

    glViewport (viewport[0], viewport[1], viewport[2], viewport[3]);
}

void PortholeLights::drawPorthole (int index, int size, float shaderTime)
{
    auto& p = portholes[(size_t) index];
    if (! p.image.isValid() || p.image.getWidth() != size)
        p.image = juce::Image (juce::Image::ARGB, size, size, true, juce::OpenGLImageType());

    auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (p.image);
    if (frameBuffer == nullptr || ! frameBuffer->makeCurrentRenderingTarget())
        return;   // skipped this frame; the picture keeps its state

    // GL counts y from the bottom, so this puts the square at the top of a frame buffer taller
    // than the image: height 256 and size 200 give y = 56, equal heights give 0.
    glViewport (0, frameBuffer->getHeight() - size, size, size);

    // The rows lie one after another, starting at 0, 256 and 512, in the order the shader's rowAt
    // numbers them.
    for (int row = 0; row < PortholeAnalysis::numRows; ++row)
    {
        const auto& values = p.analysis.getRow (row);
        std::copy (values.begin(), values.end(), uploadBuffer.begin() + row * bands);
    }

    // The shader writes every pixel of the square, transparent ones included, so the image needs
    // no clearing. Blending would let the last frame show through, and a leftover scissor box
    // would cut the picture.
    glDisable (GL_BLEND);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, texture);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D (GL_TEXTURE_2D, 0, 0, 0, bands, 3, GL_RED, GL_FLOAT, uploadBuffer.data());

    glUseProgram (program);
    const auto& calm = labelsAside.load (std::memory_order_relaxed) ? labelsBeside : labelsOnGlass;
    glUniform1i (uniforms.rows, 0);
    glUniform1f (uniforms.time, shaderTime);
    glUniform1f (uniforms.radiusPx, (float) size * 0.5f);
    glUniform1f (uniforms.level, p.analysis.getLevel());
    // Gives 0, 1.7, 3.4 and 5.1, which shift the phase of the wobble and ripples so that the
    // portholes don't move in step.
    glUniform1f (uniforms.seed, (float) index * 1.7f);
    glUniform4f (uniforms.calmNumber, calm.number[0], calm.number[1], calm.number[2], calm.number[3]);
    glUniform4f (uniforms.calmWord, calm.word[0], calm.word[1], calm.word[2], calm.word[3]);
    setColour (uniforms.colDeep, fx::theme::background);
    setColour (uniforms.colShallow, fx::theme::backgroundLight.brighter (0.25f).interpolatedWith (fx::theme::paleMint, 0.6f));
    setColour (uniforms.colLight, fx::theme::paleMint);
    setColour (uniforms.colGlow, fx::theme::aqua);

    // The vertex array in use before is bound again after the draw, so that the context's other
    // drawing finds its own.
    GLint previousArray = 0;
    glGetIntegerv (GL_VERTEX_ARRAY_BINDING, &previousArray);
    glBindVertexArray (vertexArray);
    glDrawArrays (GL_TRIANGLES, 0, 6);
    glBindVertexArray ((GLuint) previousArray);
    glUseProgram (0);
    glBindTexture (GL_TEXTURE_2D, 0);

    frameBuffer->releaseAsRenderingTarget();
    // Set last, once the frame buffer is released, so a true flag stands for a finished picture.
    p.ready.store (true, std::memory_order_release);
}

juce::Image PortholeLights::getImage (int layer, int sizeInPixels)
{
    if (layer < 0 || layer >= numPortholes)
        return {};
    auto& p = portholes[(size_t) layer];
    // Stored before the checks, so that even a call that gets an empty image makes a later frame
    // draw at this size. Until then the image returned may still have the former size.
    p.sizeWanted.store (sizeInPixels, std::memory_order_relaxed);
    // Only the render thread, painting inside this context, may touch the image.
    if (juce::OpenGLContext::getCurrentContext() != &context || ! p.ready.load (std::memory_order_acquire))
        return {};
    return p.image;
}

std::unique_ptr<PortholeLights> makePortholeLights (juce::OpenGLContext& context,
                                                    std::array<LayerDisplayRing*, PortholeLights::numPortholes> rings,
                                                    std::function<float (int)> levelFunction)
{
    return std::make_unique<PortholeLights> (context, rings, std::move (levelFunction));
}
} // namespace fxcloud
