// Chroma median 1, on the integer RGB image: red from the exact 3 x 3
// median of R - G (mirrored) unless the site is red, blue from that of
// B - G unless the site is blue. Red and green to outRG, blue to outB.
layout(r32ui, binding = 0) writeonly uniform highp uimage2D outRG;
layout(r32ui, binding = 1) writeonly uniform highp uimage2D outB;
uniform highp usampler2D uMed;
#include "demosaic_common.glsl"
#include "median9.glsl"

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    int dr[9], db[9];
    for (int i = 0; i < 9; i++) {
        ivec3 n = ivec3(texelFetch(uMed, mir2(o + ivec2(i % 3 - 1, i / 3 - 1)), 0).rgb);
        dr[i] = n.r - n.g;
        db[i] = n.b - n.g;
    }
    ivec3 c = ivec3(texelFetch(uMed, o, 0).rgb);
    int col = C(o);
    if (col != 0)
        c.r = clamp(median9(dr) + c.g, 0, 65535);
    if (col != 2)
        c.b = clamp(median9(db) + c.g, 0, 65535);
    imageStore(outRG, o, uvec4(uint(c.r) | (uint(c.g) << 16), 0u, 0u, 0u));
    imageStore(outB, o, uvec4(uint(c.b), 0u, 0u, 0u));
}
