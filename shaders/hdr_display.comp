#version 430
// The HDR display of the preview: the linear BT.2020 output of the frame
// (uSrc, output size) averaged over uTaps x uTaps bilinear samples per
// target pixel, each channel through the highlight knee and the HLG (uTf 1)
// or PQ (uTf 2) encoding for the peak, then the LUT; half-float RGBA out.
layout(local_size_x = 16, local_size_y = 16) in;

#include "output_encode.glsl"

uniform sampler2D uSrc;
layout(rgba16f, binding = 0) writeonly uniform image2D uDst;
uniform ivec2 uOut;
uniform int uTaps;
uniform int uTf;
uniform float uScale;
uniform float uKnee;
uniform float uKw;
uniform float uPeak;

float hdr(float x)
{
    float e = knee(max(zeroNan(x), 0.0) * uScale, uKnee, uKw);
    if (uTf == 1)
        return hlgOetf(e);
    return pqOetf(e * uPeak / 10000.0);
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= uOut.x || p.y >= uOut.y)
        return;
    vec3 acc = vec3(0.0);
    float n = float(uTaps);
    for (int j = 0; j < uTaps; j++)
        for (int i = 0; i < uTaps; i++)
            acc += texture(uSrc, (vec2(p) + (vec2(float(i), float(j)) + 0.5) / n) / vec2(uOut)).rgb;
    acc /= n * n;
    vec3 c = vec3(hdr(acc.r), hdr(acc.g), hdr(acc.b));
    if (uLutMode != 0)
        c = applyLut(c);
    imageStore(uDst, p, vec4(clamp(zeroNan3(c), 0.0, 1.0), 1.0));
}
