#version 430 core
// The HDR surface's picture: the signal as it is on a standard surface;
// on an scRGB surface PQ or HLG decoded to display light in the Rec.709
// primaries, 1.0 = 80 cd/m².
#include "hdr_surface_block.glsl"

layout(binding = 1) uniform sampler2D frame;

in vec2 uv;
layout(location = 0) out vec4 colour;

// Rec.2020 to Rec.709, linear light (columns are the Rec.2020 inputs).
const mat3 rec2020To709 = mat3(1.6605, -0.1246, -0.0182,
                               -0.5876, 1.1329, -0.1006,
                               -0.0728, -0.0083, 1.1187);

// SMPTE ST 2084 inverse: signal 0..1 to cd/m².
vec3 pqToNits(vec3 s)
{
    vec3 m = pow(s, vec3(1.0 / 78.84375));
    return 10000.0 * pow(max(m - 0.8359375, 0.0) / (18.8515625 - 18.6875 * m), vec3(1.0 / 0.1593017578125));
}

// BT.2100 HLG inverse OETF: signal 0..1 to scene light 0..1.
float hlgToScene(float s)
{
    if (s <= 0.5)
        return s * s / 3.0;
    return (exp((s - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
}

void main()
{
    if (uv.x > 1.0 || uv.y > 1.0) {
        colour = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 s = clamp(texture(frame, uv).rgb, 0.0, 1.0);
    if (q.x < 0.5) {
        colour = vec4(s, 1.0);
        return;
    }
    vec3 light;
    if (p.z > 1.5) {
        light = pqToNits(s);
    } else {
        vec3 e = vec3(hlgToScene(s.r), hlgToScene(s.g), hlgToScene(s.b));
        float ys = dot(e, vec3(0.2627, 0.6780, 0.0593));
        // The BT.2100 OOTF for peak Lw and the system gamma.
        light = p.x * pow(max(ys, 1e-6), p.y - 1.0) * e;
    }
    colour = vec4(rec2020To709 * light / 80.0, 1.0);
}
