#version 430
// Zeroes the output words the frame uses (below the cap). The groups are
// fewer than the capacity's words / 256 where the card's group count would
// not reach: each invocation then takes every (groups x 256)th word.
layout(local_size_x = 256) in;

layout(std430, binding = 17) writeonly buffer OutBlock { uint Out[]; };
layout(std430, binding = 18) readonly buffer InfoBlock { uint Info[]; };

uniform int uCap;

void main()
{
    uint n = min(Info[1], uint(uCap)), step = gl_NumWorkGroups.x * 256u;
    for (uint i = gl_GlobalInvocationID.x; i < n; i += step)
        Out[i] = 0u;
}
