#version 430
// Finishes the prefix sum of the code lengths with the blocks before.
layout(local_size_x = 256) in;

layout(std430, binding = 13) buffer OffBlock { uint Off[]; };
layout(std430, binding = 14) readonly buffer SBlock { uint S[]; };

uniform int uN;  // chunks

void main()
{
    uint c = gl_GlobalInvocationID.x;
    if (c < uint(uN))
        Off[c] += S[c >> 10];
}
