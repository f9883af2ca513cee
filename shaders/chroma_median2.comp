// Chroma median 2, on the result of chroma median 1: at red and blue sites
// green from the exact 3 x 3 medians (mirrored) of G - R and G - B; the
// triple goes to the integer RGB image.
layout(rgba16ui, binding = 0) writeonly uniform highp uimage2D outM;
uniform highp usampler2D uMrg;
uniform highp usampler2D uMb;
#include "demosaic_common.glsl"
#include "median9.glsl"

ivec3 rgbAt(ivec2 p)
{
    uint rg = texelFetch(uMrg, p, 0).r;
    return ivec3(int(rg & 0xffffu), int(rg >> 16), int(texelFetch(uMb, p, 0).r));
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    ivec3 c = rgbAt(o);
    if (C(o) != 1) {
        int dgr[9], dgb[9];
        for (int i = 0; i < 9; i++) {
            ivec3 n = rgbAt(mir2(o + ivec2(i % 3 - 1, i / 3 - 1)));
            dgr[i] = n.g - n.r;
            dgb[i] = n.g - n.b;
        }
        c.g = clamp((median9(dgr) + c.r + median9(dgb) + c.b) >> 1, 0, 65535);
    }
    imageStore(outM, o, uvec4(uvec3(c), 0u));
}
