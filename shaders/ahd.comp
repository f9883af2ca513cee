// AHD: each photosite's RGB from the direction whose homogeneity counts,
// summed over the 3 x 3 neighbourhood (mirrored), are larger (the mean of
// both directions on a tie); through the colour step into the linear image,
// or with AHD_INT as integer RGB for the chroma median.
#ifdef AHD_INT
layout(rgba16ui, binding = 0) writeonly uniform highp uimage2D outM;
#endif
uniform highp usampler2D uQ;
uniform highp usampler2D uG;
uniform highp usampler2D uH;
#include "demosaic_common.glsl"

int qAt(ivec2 p)
{
    return int(texelFetch(uQ, mir2(p), 0).r);
}

int gAt(ivec2 p, int d)
{
    return int((texelFetch(uG, mir2(p), 0).r >> (16 * d)) & 0xffffu);
}

#include "ahd_rgb.glsl"

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    int sh = 0, sv = 0;
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            uint h = texelFetch(uH, mir2(o + ivec2(dx, dy)), 0).r;
            sh += int(h & 0xffu);
            sv += int((h >> 8) & 0xffu);
        }
    }
    ivec3 rgb;
    if (sh > sv)
        rgb = rgbDir(o, o, 0);
    else if (sv > sh)
        rgb = rgbDir(o, o, 1);
    else
        rgb = (rgbDir(o, o, 0) + rgbDir(o, o, 1)) >> 1;
#ifdef AHD_INT
    imageStore(outM, o, uvec4(uvec3(rgb), 0u));
#else
    putD(o, rgb);
#endif
}
