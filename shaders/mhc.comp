// MHC demosaic (Malvar-He-Cutler gradient-corrected interpolation) of Q into
// the linear image: sums scaled by 16 in integers, rounded back to 16 bits,
// then the colour step.
uniform highp usampler2D uQ;
#include "demosaic_common.glsl"

int Q(ivec2 p)
{
    return int(texelFetch(uQ, mir2(p), 0).r);
}

int rk(int s)
{
    return s <= 0 ? 0 : min((s + 8) >> 4, 65535);
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    int c = Q(o);
    int we = Q(o + ivec2(-1, 0)) + Q(o + ivec2(1, 0));
    int ns = Q(o + ivec2(0, -1)) + Q(o + ivec2(0, 1));
    int diag = Q(o + ivec2(-1, -1)) + Q(o + ivec2(1, -1)) + Q(o + ivec2(-1, 1)) + Q(o + ivec2(1, 1));
    int row2 = Q(o + ivec2(-2, 0)) + Q(o + ivec2(2, 0));
    int col2 = Q(o + ivec2(0, -2)) + Q(o + ivec2(0, 2));
    int col = C(o);
    ivec3 rgb;
    if (col == 1) {
        int h = rk(10 * c + 8 * we - 2 * row2 + col2 - 2 * diag);
        int v = rk(10 * c + 8 * ns - 2 * col2 + row2 - 2 * diag);
        rgb = C(o + ivec2(1, 0)) == 0 ? ivec3(h, c, v) : ivec3(v, c, h);
    } else {
        int x2 = row2 + col2;
        int g = rk(8 * c + 4 * (we + ns) - 2 * x2);
        int e = rk(12 * c + 4 * diag - 3 * x2);
        rgb = col == 0 ? ivec3(c, g, e) : ivec3(e, g, c);
    }
    putD(o, rgb);
}
