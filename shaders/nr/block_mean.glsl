// The mean of a work group's 16 x 16 sums (rgb, count in alpha): valid in
// the first invocation only. Every invocation calls it and reaches its
// barriers.
shared vec4 sBlock[256];

vec4 blockMean(vec4 sum)
{
    uint i = gl_LocalInvocationIndex;
    sBlock[i] = sum;
    barrier();
    for (uint s = 128u; s > 0u; s >>= 1) {
        if (i < s)
            sBlock[i] += sBlock[i + s];
        barrier();
    }
    return vec4(sBlock[0].rgb / max(sBlock[0].a, 1.0), 1.0);
}
