// Bilinear demosaic of Q into the linear image: sums scaled by 4 in
// integers, rounded back to 16 bits, then the colour step.
uniform highp usampler2D uQ;
#include "demosaic_common.glsl"

int Q(ivec2 p)
{
    return int(texelFetch(uQ, mir2(p), 0).r);
}

int rb(int s)
{
    return s <= 0 ? 0 : min((s + 2) >> 2, 65535);
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    int c = Q(o);
    int we = Q(o + ivec2(-1, 0)) + Q(o + ivec2(1, 0));
    int ns = Q(o + ivec2(0, -1)) + Q(o + ivec2(0, 1));
    int col = C(o);
    ivec3 rgb;
    if (col == 1) {
        int h = rb(2 * we), v = rb(2 * ns);
        rgb = C(o + ivec2(1, 0)) == 0 ? ivec3(h, c, v) : ivec3(v, c, h);
    } else {
        int diag = Q(o + ivec2(-1, -1)) + Q(o + ivec2(1, -1)) + Q(o + ivec2(-1, 1)) + Q(o + ivec2(1, 1));
        int g = rb(we + ns), e = rb(diag);
        rgb = col == 0 ? ivec3(c, g, e) : ivec3(e, g, c);
    }
    putD(o, rgb);
}
