#version 430
// One channel's level-3 low-pass plane as its stream: word j holds values 2j
// and 2j + 1 as big-endian 16-bit numbers (the second 0 past the end).
layout(local_size_x = 256) in;

layout(std430, binding = 3) readonly buffer LLinBlock { int LLin[]; };
layout(std430, binding = 19) writeonly buffer LpBlock { uint Lp[]; };

uniform int uN;      // values in the plane
uniform int uLpOff;  // the stream's first word in Lp

void main()
{
    int j = int(gl_GlobalInvocationID.x);
    if (j >= (uN + 1) / 2)
        return;
    uint a = uint(LLin[2 * j]) & 0xFFFFu;
    uint b = 2 * j + 1 < uN ? uint(LLin[2 * j + 1]) & 0xFFFFu : 0u;
    uint w = a << 16 | b;
    Lp[uLpOff + j] = (w << 24) | ((w & 0xFF00u) << 8) | ((w >> 8) & 0xFF00u) | (w >> 24);
}
