// Shared by the output programs (and the HDR display program): the highlight
// knee, the Rec.709, HLG and PQ encodings, the camera log curves in single
// precision, the 1D/3D LUT (lut_apply.glsl), and the encoding of one linear
// Rec.709 pixel as the output asks for it.
uniform int uLinear;    // 1: linear or camera log output
uniform int uTone;      // 1: highlights roll off in the knee, else clip
uniform int uProfile;   // 0 Rec.709, 1 HLG, 2 PQ
uniform float uWhite;   // linear value the knee takes to the top
uniform int uLog;       // 0 linear, 4 gamut only, else the log curve's id
uniform int uSigned;    // 1: linear values below 0 stay
uniform mat3 uGamut;    // linear Rec.709 to the curve's gamut

#include "lut_apply.glsl"


// x up to k unchanged; above it toward 1 with slope 1 at k, reaching 1 at w;
// a top w at or below 1 clips.
float knee(float x, float k, float w)
{
    if (!(x > k))
        return x;
    if (!(w > 1.0))
        return min(x, 1.0);
    float t = (x - k) / (w - k);
    if (t >= 1.0)
        return 1.0;
    float room = 1.0 - k;
    return k + room * (1.0 - pow(1.0 - t, (w - k) / room));
}

float oetf709(float v)
{
    v = clamp(zeroNan(v), 0.0, 1.0);
    return v < 0.018 ? 4.5 * v : 1.099 * pow(v, 0.45) - 0.099;
}

float enc709(float x)
{
    x = zeroNan(x);
    return oetf709(uTone == 1 ? knee(max(x, 0.0), 0.8, uWhite) : min(x, 1.0));
}

float hlgOetf(float e)
{
    if (!(e > 0.0))
        return 0.0;
    if (e <= 1.0 / 12.0)
        return sqrt(3.0 * e);
    return 0.17883277 * log(12.0 * e - 0.28466892) + 0.55991073;
}

// PQ inverse EOTF of y x 10000 cd/m2.
float pqOetf(float y)
{
    y = max(zeroNan(y), 0.0);
    float p = pow(y, 0.1593017578125);
    return pow((0.8359375 + 18.8515625 * p) / (1.0 + 18.6875 * p), 78.84375);
}

// One BT.2020 component w (non-negative) in HLG (uProfile 1) or PQ (2).
float encHdr(float w)
{
    if (uProfile == 1) {
        float e = 0.2647 * w;
        e = uTone == 1 ? knee(e, 0.75, 0.2647 * uWhite) : min(e, 1.0);
        return hlgOetf(e);
    }
    float n = 0.203 * w;
    n = uTone == 1 ? knee(n, 0.6, 0.203 * uWhite) : min(n, 1.0);
    return pqOetf(n * 0.1);
}

// ITU-R BT.2087: linear BT.709 to BT.2020 (columns).
const mat3 k709to2020 = mat3(0.6274039, 0.06909729, 0.01639144,
                             0.32928303, 0.9195404, 0.088013306,
                             0.043313064, 0.011362316, 0.89559525);

vec3 encodeHdr(vec3 d)
{
    vec3 w = max(k709to2020 * d, vec3(0.0));
    return vec3(encHdr(w.r), encHdr(w.g), encHdr(w.b));
}

float log10f(float x)
{
    return log(x) * 0.43429448190325176;
}

// Camera log curve of id for linear x (the curve's gamut); ids without a
// curve of their own other than 0, 3 and 4 encode as Panasonic V-Log.
float logOetf(int id, float x)
{
    if (id == 1)
        return x <= 0.00262409 ? 10.444268 * x : 0.07329248 * (log2(x + 0.0075) + 7.0);
    if (id == 2 || id == 11)
        return x >= 0.01125 ? (261.5 * log10f((x + 0.01) / 0.19) + 420.0) / 1023.0
                            : (76.2103 * x / 0.01125 + 95.0) / 1023.0;
    if (id == 3)
        return x;
    if (id == 5)
        return x > 0.010591 ? 0.24719 * log10f(5.555556 * x + 0.052272) + 0.385537 : 5.367655 * x + 0.092809;
    if (id == 6)
        return x >= -0.01805699611991131
                   ? 0.9071358748778103 * (log2(2231.8263090676883 * x + 64.0) - 6.0) / 14.0 + 0.09286412512218964
                   : (x + 0.01805699611991131) / 0.1135972086105891;
    if (id == 7 || id == 17) {
        if (x >= 0.01)
            return 0.08550479 * log2(x + 0.00964052) + 0.69336945;
        if (x >= -0.05641088)
            return 47.28711236 * (x + 0.05641088) * (x + 0.05641088);
        return 0.0;
    }
    if (id == 8)
        return x <= 0.0078125 ? 10.5402377416545 * x + 0.0729055341958355 : (log2(x) + 9.72) / 17.52;
    if (id == 9) {
        float t = x + 0.01;
        return t < 0.0 ? 15.1927 * t : 0.224282 * log10f(155.975327 * t + 1.0);
    }
    if (id == 12) {
        float t = x / 0.9;
        return t < 0.0 ? -(0.24136077 * log10f(-87.09937546 * t + 1.0) - 0.092864125)
                       : 0.24136077 * log10f(87.09937546 * t + 1.0) + 0.092864125;
    }
    if (id == 13) {
        float t = x / 0.9;
        if (t < -0.014)
            return -0.36726845 * log10f(-14.98325 * t + 1.0) + 0.12783901;
        if (t <= 0.014)
            return 1.9754798 * t + 0.12512219;
        return 0.36726845 * log10f(14.98325 * t + 1.0) + 0.12240537;
    }
    if (id == 14)
        return x <= 0.0078 ? 6.025 * x + 0.0929 : 0.256663 * log10f(0.9892 * x + 0.0108) + 0.584555;
    if (id == 15)
        return x < 0.328 ? 0.635386119257087 * sign(x + 0.0075) * pow(abs(x + 0.0075), 1.0 / 3.0)
                         : 0.1466275659824047 * log(x) + 0.6050830889540567;
    if (id == 16)
        return x < 0.000889 ? 8.799461 * x + 0.092864 : 0.245281 * log10f(5.555556 * x + 0.064829) + 0.384316;
    if (id == 18) {
        if (x >= 0.01)
            return 0.258984868 * log10f(x + 0.0003645) + 0.720504856;
        if (x >= -0.05)
            return -0.20942 * log10f(0.016904 - x) - 0.24597;
        return 0.0;
    }
    return x < 0.01 ? 5.6 * x + 0.125 : 0.241514 * log10f(x + 0.00873) + 0.598206;
}

// The output value of the linear Rec.709 pixel d.
vec3 encodeOut(vec3 d)
{
    d = zeroNan3(d);
    if (uLinear == 0) {
        if (uSigned != 0)
            d = max(d, vec3(0.0));
        if (uLutMode != 0) {
            vec3 r = applyLut(vec3(enc709(d.r), enc709(d.g), enc709(d.b)));
            if (uProfile == 0)
                return r;
            return encodeHdr(pow(r, vec3(2.4)));
        }
        if (uProfile == 0)
            return vec3(enc709(d.r), enc709(d.g), enc709(d.b));
        return encodeHdr(d);
    }
    if (uSigned == 0)
        d = max(d, vec3(0.0));
    if (uLog == 0)
        return d;
    vec3 g = uGamut * d;
    if (uLog == 4)
        return g;
    return clamp(zeroNan3(vec3(logOetf(uLog, g.r), logOetf(uLog, g.g), logOetf(uLog, g.b))), 0.0, 1.0);
}
