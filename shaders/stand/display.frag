#version 300 es
// The playback engine's display program, fragment stage: the linear BT.709
// picture in uTex (through the lens warp when uWarp is set) encoded for the
// display: SDR with the BT.709 OETF (uProfile 0), HLG (1) or PQ (2) after
// the change to BT.2020 primaries, with an optional soft knee (uTone) and an
// optional LUT applied to the BT.709-encoded colour.
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp sampler3D;

in vec2 vTex;
out vec4 oColor;

uniform sampler2D uTex;
uniform int uProfile;     // 0 SDR, 1 HLG, 2 PQ
uniform float uWhite;     // linear level the knee brings to the top (before the mode's scale)
uniform int uTone;        // 1: soft knee
uniform int uWarp;        // 1: lens warp
uniform vec4 uWarpKr;     // radial coefficients kr0..kr3
uniform vec4 uWarpKtC;    // tangential kt0, kt1; centre x, y in pixels
uniform vec4 uWarpGeom;   // picture width, height in pixels
uniform vec2 uWarpHalf;   // normalising distance in pixels (x, y)
uniform int uLutMode;     // 1: three 1D curves, 2: 3D table, 3: both
uniform ivec2 uLutN;      // entries of the 1D texture (1024), 3D table size
uniform vec3 uLut1Min;
uniform vec3 uLut1Max;
uniform vec3 uLut3Min;
uniform vec3 uLut3Max;
uniform sampler2D uLut1;  // 1D curves: width uLutN.x, one row, RGB
uniform sampler3D uLut3;  // 3D table: red along x, green along y, blue along z

const mat3 k709To2020 = mat3(0.6274039, 0.0690973, 0.0163914,
                             0.3292830, 0.9195404, 0.0880133,
                             0.0433131, 0.0113623, 0.8955953);

// The radial and tangential lens model: where an output pixel's colour lies
// in the picture (pixels).
vec2 rpWarp(vec2 p)
{
    vec2 d = (p - uWarpKtC.zw) / uWarpHalf;
    float r2 = dot(d, d);
    float f = uWarpKr.x + r2 * (uWarpKr.y + r2 * (uWarpKr.z + r2 * uWarpKr.w));
    vec2 w = vec2(d.x * f + 2.0 * uWarpKtC.x * d.x * d.y + uWarpKtC.y * (r2 + 2.0 * d.x * d.x),
                  d.y * f + uWarpKtC.x * (r2 + 2.0 * d.y * d.y) + 2.0 * uWarpKtC.y * d.x * d.y);
    return uWarpKtC.zw + w * uWarpHalf;
}

float oetf709(float x)
{
    x = clamp(x, 0.0, 1.0);
    return x < 0.018 ? 4.5 * x : 1.099 * pow(x, 0.45) - 0.099;
}

float hlg(float x)
{
    x = clamp(x, 0.0, 1.0);
    return x <= 1.0 / 12.0 ? sqrt(3.0 * x) : 0.17883277 * log(12.0 * x - 0.28466892) + 0.55991073;
}

float pq(float x)
{
    // 1.0 is 1000 cd/m2 of the 10000 the curve spans.
    float y = pow(clamp(x * 0.1, 0.0, 1.0), 0.1593017578125);
    return pow((0.8359375 + 18.8515625 * y) / (1.0 + 18.6875 * y), 78.84375);
}

// Soft knee: straight up to k, then bending to reach 1 at top.
float knee(float x, float k, float top)
{
    if (x <= k || top <= k)
        return x;
    float t = min((x - k) / (top - k), 1.0);
    return k + (1.0 - k) * t * (2.0 - t);
}

vec3 lut1(vec3 e)
{
    vec3 u = clamp((e - uLut1Min) / (uLut1Max - uLut1Min), 0.0, 1.0) * float(uLutN.x - 1);
    vec3 r;
    for (int c = 0; c < 3; c++) {
        int i = min(int(floor(u[c])), uLutN.x - 2);
        float f = u[c] - float(i);
        r[c] = mix(texelFetch(uLut1, ivec2(i, 0), 0)[c], texelFetch(uLut1, ivec2(i + 1, 0), 0)[c], f);
    }
    return r;
}

vec3 at3(ivec3 i)
{
    return texelFetch(uLut3, i, 0).rgb;
}

// Tetrahedral interpolation in the 3D table.
vec3 lut3(vec3 e)
{
    int n = uLutN.y;
    vec3 p = clamp((e - uLut3Min) / (uLut3Max - uLut3Min), 0.0, 1.0) * float(n - 1);
    ivec3 i = min(ivec3(floor(p)), ivec3(n - 2));
    vec3 f = p - vec3(i);
    vec3 c000 = at3(i), c111 = at3(i + ivec3(1));
    if (f.r > f.g) {
        if (f.g > f.b) {
            vec3 c100 = at3(i + ivec3(1, 0, 0)), c110 = at3(i + ivec3(1, 1, 0));
            return c000 + f.r * (c100 - c000) + f.g * (c110 - c100) + f.b * (c111 - c110);
        }
        if (f.r > f.b) {
            vec3 c100 = at3(i + ivec3(1, 0, 0)), c101 = at3(i + ivec3(1, 0, 1));
            return c000 + f.r * (c100 - c000) + f.b * (c101 - c100) + f.g * (c111 - c101);
        }
        vec3 c001 = at3(i + ivec3(0, 0, 1)), c101 = at3(i + ivec3(1, 0, 1));
        return c000 + f.b * (c001 - c000) + f.r * (c101 - c001) + f.g * (c111 - c101);
    }
    if (f.b > f.g) {
        vec3 c001 = at3(i + ivec3(0, 0, 1)), c011 = at3(i + ivec3(0, 1, 1));
        return c000 + f.b * (c001 - c000) + f.g * (c011 - c001) + f.r * (c111 - c011);
    }
    if (f.b > f.r) {
        vec3 c010 = at3(i + ivec3(0, 1, 0)), c011 = at3(i + ivec3(0, 1, 1));
        return c000 + f.g * (c010 - c000) + f.b * (c011 - c010) + f.r * (c111 - c011);
    }
    vec3 c010 = at3(i + ivec3(0, 1, 0)), c110 = at3(i + ivec3(1, 1, 0));
    return c000 + f.g * (c010 - c000) + f.r * (c110 - c010) + f.b * (c111 - c110);
}

vec3 applyLut(vec3 e)
{
    if ((uLutMode & 1) != 0)
        e = lut1(e);
    if ((uLutMode & 2) != 0)
        e = lut3(e);
    return clamp(e, 0.0, 1.0);
}

void main()
{
    vec2 uv = vTex;
    if (uWarp != 0) {
        vec2 p = rpWarp(vTex * uWarpGeom.xy);
        if (p.x < 0.0 || p.y < 0.0 || p.x > uWarpGeom.x || p.y > uWarpGeom.y) {
            oColor = vec4(0.0, 0.0, 0.0, 1.0);
            return;
        }
        uv = p / uWarpGeom.xy;
    }
    vec3 c = texture(uTex, uv).rgb;
    if (uProfile == 0) {
        if (uTone == 1)
            c = vec3(knee(c.r, 0.8, uWhite), knee(c.g, 0.8, uWhite), knee(c.b, 0.8, uWhite));
        vec3 e = vec3(oetf709(c.r), oetf709(c.g), oetf709(c.b));
        if (uLutMode != 0)
            e = applyLut(e);
        oColor = vec4(e, 1.0);
        return;
    }
    if (uLutMode != 0)
        c = pow(applyLut(vec3(oetf709(c.r), oetf709(c.g), oetf709(c.b))), vec3(2.4));
    float scale = uProfile == 1 ? 0.2647 : 0.203;
    float k = uProfile == 1 ? 0.75 : 0.6;
    c = max(k709To2020 * c, vec3(0.0)) * scale;
    if (uTone == 1)
        c = vec3(knee(c.r, k, uWhite * scale), knee(c.g, k, uWhite * scale), knee(c.b, k, uWhite * scale));
    if (uProfile == 1)
        oColor = vec4(hlg(c.r), hlg(c.g), hlg(c.b), 1.0);
    else
        oColor = vec4(pq(c.r), pq(c.g), pq(c.b), 1.0);
}
