#version 430
// One invocation: each band's code bits, its final run and band-end code,
// its first output word; the total words and whether they pass the cap.
layout(local_size_x = 1) in;
#include "cfgpu/codes.glsl"

layout(std430, binding = 6) buffer BandsBlock { uint Bands[]; };
layout(std430, binding = 9) readonly buffer KeyBlock { uint Key[]; };
layout(std430, binding = 10) readonly buffer PKeyBlock { uint PKey[]; };
layout(std430, binding = 12) readonly buffer CBitsBlock { uint CBits[]; };
layout(std430, binding = 13) readonly buffer OffBlock { uint Off[]; };
layout(std430, binding = 18) buffer InfoBlock { uint Info[]; };

uniform int uNB;    // bands
uniform int uEndS;  // bits of the band-end code
uniform int uCap;   // output capacity in words

void main()
{
    uint words = 0u;
    for (uint b = 0u; b < uint(uNB); b++) {
        uint rows = Bands[8u * b + 2u], mp = Bands[8u * b + 3u];
        uint c0 = Bands[8u * b + 4u], c1 = Bands[8u * b + 5u];
        uint tok = Off[c1 - 1u] + CBits[c1 - 1u] - Off[c0];
        uint last = same_band(max(PKey[c1 - 1u], Key[c1 - 1u]), b);
        uint total = tok + run_bits(rows * mp - last) + uint(uEndS);
        Bands[8u * b + 6u] = words;
        Bands[8u * b + 7u] = tok;
        words += (total + 31u) >> 5;
    }
    Info[1] = words;
    Info[2] = words > uint(uCap) ? 1u : 0u;
}
