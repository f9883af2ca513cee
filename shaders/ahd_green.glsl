// Shared by the AHD green programs: the horizontal (bits 0-15) and vertical
// (bits 16-31) green estimate of every photosite. A green site keeps its
// value; elsewhere the gradient-corrected mean of the two neighbours along
// the direction, kept between them. The including program includes
// demosaic_common.glsl and defines Q(p), the 16-bit photosite value at p
// (mirrored).
layout(r32ui, binding = 0) writeonly uniform highp uimage2D outG;

// a, b: the neighbours along the direction; a2, b2: the same colour two away.
uint estimate(int a, int c, int b, int a2, int b2)
{
    int s = 2 * (a + c + b) - a2 - b2;
    int lo = min(a, b);
    return uint(s < 4 * lo ? lo : min(s >> 2, max(a, b)));
}

void greenMain()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    int c = Q(o);
    uint g = uint(c) | (uint(c) << 16);
    if (C(o) != 1) {
        uint h = estimate(Q(o + ivec2(-1, 0)), c, Q(o + ivec2(1, 0)), Q(o + ivec2(-2, 0)), Q(o + ivec2(2, 0)));
        uint v = estimate(Q(o + ivec2(0, -1)), c, Q(o + ivec2(0, 1)), Q(o + ivec2(0, -2)), Q(o + ivec2(0, 2)));
        g = h | (v << 16);
    }
    imageStore(outG, o, uvec4(g, 0u, 0u, 0u));
}
