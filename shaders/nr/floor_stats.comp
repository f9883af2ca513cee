// Floor statistics of the clipped mosaic, one work group per 32 x 32 block
// (level 4): per colour the block's mean (rgb) and the fraction of
// photosites at 0 (alpha, all colours), which the unclip pass reads.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 1) writeonly uniform highp image2D outS;
uniform highp sampler2D uP;
uniform ivec2 uAA;
uniform ivec4 uCfa;
shared vec4 sSum[256];
shared vec4 sCount[256];

void main()
{
    ivec2 base = ivec2(gl_WorkGroupID.xy) * 32 + ivec2(gl_LocalInvocationID.xy) * 2;
    vec4 sum = vec4(0.0), count = vec4(0.0);
    for (int k = 0; k < 4; k++) {
        ivec2 p = base + ivec2(k & 1, k >> 1);
        if (p.x < uAA.x && p.y < uAA.y) {
            float v = texelFetch(uP, p, 0).r;
            int c = nrColour(uCfa, p);
            sum[c] += v;
            count[c] += 1.0;
            sum.a += v <= 0.0 ? 1.0 : 0.0;
            count.a += 1.0;
        }
    }
    uint i = gl_LocalInvocationIndex;
    sSum[i] = sum;
    sCount[i] = count;
    barrier();
    for (uint s = 128u; s > 0u; s >>= 1) {
        if (i < s) {
            sSum[i] += sSum[i + s];
            sCount[i] += sCount[i + s];
        }
        barrier();
    }
    if (i == 0u)
        imageStore(outS, ivec2(gl_WorkGroupID.xy), sSum[0] / max(sCount[0], vec4(1.0)));
}
