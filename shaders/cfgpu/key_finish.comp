#version 430
// Finishes the running maximum of the keys with the blocks before the
// chunk's own, then the chunk's whole code length: its inner bits and, when
// it has a non-zero, the run from the last non-zero of its band before it.
layout(local_size_x = 256) in;
#include "cfgpu/codes.glsl"

layout(std430, binding = 8) readonly buffer FirstBlock { uint First[]; };
layout(std430, binding = 10) buffer PKeyBlock { uint PKey[]; };
layout(std430, binding = 11) readonly buffer IBitsBlock { uint IBits[]; };
layout(std430, binding = 12) writeonly buffer CBitsBlock { uint CBits[]; };
layout(std430, binding = 14) readonly buffer SBlock { uint S[]; };

uniform int uN;  // chunks

void main()
{
    uint c = gl_GlobalInvocationID.x;
    if (c >= uint(uN))
        return;
    uint pk = max(PKey[c], S[c >> 10]);
    PKey[c] = pk;
    uint f = First[c];
    uint b = Chunks[2u * c + 1u] >> 8;
    CBits[c] = IBits[c] + (f != NO_FIRST ? run_bits(f - same_band(pk, b)) : 0u);
}
