#pragma once

/** The GLSL of the porthole pictures (GLSL 1.50, for a 3.2 core context) and the radii of the
    band axis that the spectrum analysis shares with them. */
namespace fxcloud::shaders
{
/** Glass radii (the glass is the unit circle) of band 0 (40 Hz) and band 255 (16 kHz). */
inline constexpr float ringInner = 0.05f;
inline constexpr float ringOuter = 0.93f;

/** Two triangles over the viewport; uv runs 0..1 across it. */
inline constexpr const char* vertex = R"glsl(#version 150
in vec2 position;
out vec2 uv;

void main()
{
    uv = position * 0.5 + 0.5;
    gl_Position = vec4 (position, 0.0, 1.0);
}
)glsl";

/** The porthole: water in the glass's own gradient, rings of light where the spectrum has
    partials, a faint band where it has energy, fine ripples running outwards, quieter under the
    labels. Premultiplied alpha, transparent outside the glass. */
inline constexpr const char* fragment = R"glsl(#version 150
in vec2 uv;
out vec4 fragColor;

uniform sampler2D rows;        // 256 x 3: partials, halo, envelope
uniform float time;
uniform float radiusPx;
uniform float level;
uniform float seed;
uniform vec4 calmNumber;       // ellipse: centre, radii
uniform vec4 calmWord;         // box: centre, half size
uniform vec3 colDeep;
uniform vec3 colShallow;
uniform vec3 colLight;
uniform vec3 colGlow;

const float rIn = 0.05;
const float rOut = 0.93;
const float calmKeep = 0.4;
const vec2 lightDir = vec2 (-0.55, 0.83);

float hash (vec2 q)
{
    vec3 h = fract (vec3 (q.x, q.y, q.x) * 0.1031);
    h += dot (h, h.yzx + 33.33);
    return fract ((h.x + h.y) * h.z);
}

float noise (vec2 q)
{
    vec2 i = floor (q);
    vec2 f = fract (q);
    f = f * f * (3.0 - 2.0 * f);
    float a = hash (i);
    float b = hash (i + vec2 (1.0, 0.0));
    float c = hash (i + vec2 (0.0, 1.0));
    float d = hash (i + vec2 (1.0, 1.0));
    return mix (mix (a, b, f.x), mix (c, d, f.x), f.y);
}

float rowAt (float u, float row)
{
    return texture (rows, vec2 (clamp (u, 0.0, 1.0), (row + 0.5) / 3.0)).r;
}

float calmMask (vec2 p)
{
    vec2 e = (p - calmNumber.xy) / calmNumber.zw;
    float A = 1.0 - smoothstep (0.55, 1.35, length (e));
    vec2 b = abs (p - calmWord.xy) - calmWord.zw;
    float d = length (max (b, 0.0)) + min (max (b.x, b.y), 0.0);
    float B = 1.0 - smoothstep (-0.06, 0.22, d);
    return max (A, B);
}

void main()
{
    vec2 p = uv * 2.0 - 1.0;
    float r = length (p);
    float edge = 1.0 - smoothstep (1.0 - 1.5 / radiusPx, 1.0, r);
    if (edge <= 0.0)
    {
        fragColor = vec4 (0.0);
        return;
    }

    float g = clamp (length (p - vec2 (0.0, 0.2)) / 1.2, 0.0, 1.0);
    vec3 glow = mix (colShallow, colDeep, g);
    float keep = mix (1.0, calmKeep, calmMask (p));

    float a = atan (p.y, p.x);
    float rr = r * (1.0 + 0.012 * sin (3.0 * a + 0.35 * time + seed) + 0.007 * sin (5.0 * a - 0.5 * time + 2.0 * seed));
    float u = (rr - rIn) / (rOut - rIn);
    float inside = smoothstep (-0.02, 0.0, u) * (1.0 - smoothstep (1.0, 1.04, u));

    float part = rowAt (u, 0.0) * inside;
    float halo = rowAt (u, 1.0) * inside;
    float env = rowAt (u, 2.0) * inside;

    const float e = 0.006;
    float slope = (rowAt (u + e, 0.0) - rowAt (u - e, 0.0)) * 0.5 / e
                + 0.3 * (rowAt (u + e, 2.0) - rowAt (u - e, 2.0)) * 0.5 / e;
    vec2 radial = r > 1e-4 ? p / r : vec2 (0.0);
    float shade = clamp (-slope * dot (radial, lightDir) * 0.012, -0.35, 0.35) * inside;

    vec3 col = glow * (0.78 + 0.14 * level);
    vec3 tint = mix (colGlow, colLight, smoothstep (0.1, 0.9, u));

    float rip = sin (r * mix (55.0, 150.0, u) - time * mix (1.6, 3.6, u) + seed);
    float tex = 0.85 + 0.15 * noise (vec2 (3.0 * a + seed, 8.0 * r - 0.1 * time));
    vec3 add = tint * env * env * 0.16 * (0.6 + 0.4 * rip * keep * keep) * tex * mix (1.0, keep, 0.5);
    add += (tint * (part * 0.55 + halo * 0.08) + colLight * part * part * part * 0.25) * keep;

    col = 1.0 - (1.0 - col) * (1.0 - clamp (add, 0.0, 1.0));
    col *= 1.0 + shade * keep;
    col *= mix (1.0, 0.85, smoothstep (0.85, 1.0, r));
    fragColor = vec4 (min (col, vec3 (1.0)) * edge, edge);
}
)glsl";
} // namespace fxcloud::shaders
