// Shared by the output programs: where an output pixel samples the linear
// image (crop and scale, rolling-shutter stabilisation by sixteen row bands,
// lens warp), the Catmull-Rom kernel, and the bounds that keep every
// mapped position finite and every footprint small.
uniform ivec2 uAA;       // active width, height (the linear image)
uniform vec4 uCrop;      // origin x, y in the active area; scale x, y
uniform vec4 uFs;        // filter stretch x, y: max(scale, 1)
uniform int uWarp;       // lens warp on
uniform vec4 uWarpKr;    // kr0..kr3
uniform vec4 uWarpKtC;   // kt0, kt1, centre x, y (active-area pixels)
uniform vec4 uWarpGeom;  // radius, 1 / radius
uniform int uStab;       // stabilisation on
uniform mat3 uStabH[16]; // per band, output position to source position

// Output position (X, Y) to the source position before any mapping (texel
// centres at integers).
vec2 cropPos(vec2 o)
{
    return uCrop.xy + (o + 0.5) * uCrop.zw - 0.5;
}

// The filter's reach in texels around a mapped position: every program
// reads at most this far from it.
float reach()
{
    return ceil(2.0 * max(uFs.x, uFs.y)) + 3.0;
}

// A mapped coordinate kept finite, inside a window around the frame that
// holds every footprint that can touch it (an infinite or undefined
// position lands on the border).
float fitAxis(float v, float n)
{
    float r = reach() + 1.0;
    if (isnan(v))
        return -r;
    return clamp(v, -r, n - 1.0 + r);
}

vec2 fit(vec2 p)
{
    return vec2(fitAxis(p.x, float(uAA.x)), fitAxis(p.y, float(uAA.y)));
}

vec2 homog(int k, vec2 p)
{
    vec3 q = uStabH[k] * vec3(p, 1.0);
    return q.xy / q.z;
}

// p through the homographies of the bands around row fy, mixed linearly.
vec2 stabOne(vec2 p, float fy)
{
    float f = fy / float(uAA.y) * 15.0;
    f = isnan(f) ? 0.0 : clamp(f, 0.0, 15.0);
    int k = int(floor(f));
    int k1 = min(k + 1, 15);
    float w = f - float(k);
    return fit(mix(homog(k, p), homog(k1, p), w));
}

vec2 rpWarp(vec2 p)
{
    vec2 c = uWarpKtC.zw;
    vec2 n = (p - c) * uWarpGeom.y;
    float r2 = min(n.x * n.x + n.y * n.y, 1.0);
    float f = uWarpKr.x + r2 * (uWarpKr.y + r2 * (uWarpKr.z + r2 * uWarpKr.w));
    vec2 t = vec2(uWarpKtC.y * (r2 + 2.0 * n.x * n.x) + uWarpKtC.x * 2.0 * n.x * n.y,
                  uWarpKtC.x * (r2 + 2.0 * n.y * n.y) + uWarpKtC.y * 2.0 * n.x * n.y);
    return c + uWarpGeom.x * (n * f + t);
}

// Output position to texture position: stabilisation (the band chosen by
// the row where the first mapping lands), then the lens warp.
vec2 fgMap(vec2 p)
{
    if (uStab != 0)
        p = stabOne(p, stabOne(p, p.y).y);
    if (uWarp != 0)
        p = rpWarp(p);
    return fit(p);
}

float catrom(float t)
{
    t = abs(t);
    if (t < 1.0)
        return (1.5 * t - 2.5) * t * t + 1.0;
    if (t < 2.0)
        return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return 0.0;
}

// Catmull-Rom taps around u stretched by s: the first and last index,
// within the reach.
ivec2 catromSpan(float u, float s)
{
    float r = reach();
    return ivec2(max(floor(u - 2.0 * s) + 1.0, floor(u - r)), min(ceil(u + 2.0 * s) - 1.0, ceil(u + r)));
}
