// Horizontal Catmull-Rom pass of the output: for every output column and
// every active row, the row sampled where the output column lands on it
// (through the lens warp when it is on), into the intermediate image.
layout(LINFMT, binding = 0) writeonly uniform highp image2D outH;
uniform highp sampler2D uLin;
uniform int uOW;   // output width

#include "output_geometry.glsl"

// The x where output column xc lands on source row y through the warp:
// the output row t that maps onto y by at most four Newton steps (r2 held
// at 1 beyond the radius, stopping where the slope is nearly flat).
float warpedColumn(float xc, float y)
{
    float kr0 = uWarpKr.x, kr1 = uWarpKr.y, kr2 = uWarpKr.z, kr3 = uWarpKr.w;
    float kt0 = uWarpKtC.x, kt1 = uWarpKtC.y;
    float cx = uWarpKtC.z, cy = uWarpKtC.w, rad = uWarpGeom.x, inv = uWarpGeom.y;
    float a = (xc - cx) * inv;
    float t = y;
    float u = (t - cy) * inv;
    float v = a * a + u * u;
    for (int step = 0; step < 4; step++) {
        float A = min(v, 1.0);
        float dA = v <= 1.0 ? 2.0 * u : 0.0;
        float F = kr0 + kr1 * A + kr2 * A * A + kr3 * A * A * A;
        float w = F + u * (kr1 + (2.0 * kr2 + 3.0 * kr3 * A) * A) * dA + kt0 * (4.0 * u + dA) + 2.0 * kt1 * a;
        if (abs(w) < 0.05 || isnan(w))
            break;
        t -= ((2.0 * kt1 * a * u + F * u + (2.0 * u * u + A) * kt0) * rad + cy - y) / w;
        u = (t - cy) * inv;
        v = a * a + u * u;
    }
    float A = min(v, 1.0);
    float F = kr0 + kr1 * A + kr2 * A * A + kr3 * A * A * A;
    return cx + rad * (a * F + kt1 * (2.0 * a * a + A) + 2.0 * a * u * kt0);
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uOW || o.y >= uAA.y)
        return;
    float xc = uCrop.x + (float(o.x) + 0.5) * uCrop.z - 0.5;
    float u = fitAxis(uWarp != 0 ? warpedColumn(xc, float(o.y)) : xc, float(uAA.x));
    float s = uFs.x;
    ivec2 span = catromSpan(u, s);
    vec3 acc = vec3(0.0);
    float sum = 0.0;
    for (int i = span.x; i <= span.y; i++) {
        float k = catrom((float(i) - u) / s);
        if (k == 0.0)
            continue;
        acc += k * texelFetch(uLin, ivec2(clamp(i, 0, uAA.x - 1), o.y), 0).rgb;
        sum += k;
    }
    if (sum != 0.0)
        acc /= sum;
    else
        acc = texelFetch(uLin, ivec2(clamp(int(floor(u + 0.5)), 0, uAA.x - 1), o.y), 0).rgb;
    imageStore(outH, o, vec4(acc, 1.0));
}
