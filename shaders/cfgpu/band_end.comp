#version 430
// Each band's end: the zero-run codes from its last non-zero to the end of
// its padded rows, then the band-end code, after the band's coefficient codes.
layout(local_size_x = 32) in;
#include "cfgpu/codes.glsl"
#include "cfgpu/put.glsl"

layout(std430, binding = 6) readonly buffer BandsBlock { uint Bands[]; };
layout(std430, binding = 9) readonly buffer KeyBlock { uint Key[]; };
layout(std430, binding = 10) readonly buffer PKeyBlock { uint PKey[]; };
layout(std430, binding = 18) readonly buffer InfoBlock { uint Info[]; };

uniform int uNB;    // bands
uniform int uEndB;  // band-end code
uniform int uEndS;  // its bits

void main()
{
    uint b = gl_LocalInvocationID.x;
    if (b >= uint(uNB) || Info[2] != 0u)
        return;
    uint rows = Bands[8u * b + 2u], mp = Bands[8u * b + 3u], c1 = Bands[8u * b + 5u];
    uint last = same_band(max(PKey[c1 - 1u], Key[c1 - 1u]), b);
    put_begin(Bands[8u * b + 6u] * 32u + Bands[8u * b + 7u]);
    put_run(rows * mp - last);
    put(uint(uEndB), uint(uEndS));
    put_end();
}
