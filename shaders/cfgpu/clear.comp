#version 430
// Zeroes the output words the frame uses (below the cap).
layout(local_size_x = 256) in;

layout(std430, binding = 17) writeonly buffer OutBlock { uint Out[]; };
layout(std430, binding = 18) readonly buffer InfoBlock { uint Info[]; };

uniform int uCap;

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < min(Info[1], uint(uCap)))
        Out[i] = 0u;
}
