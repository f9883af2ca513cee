// HDR input of the Y'CbCr conversion: linear float RGB through the scale,
// the soft knee, the HLG or PQ transfer and the LUT (1D then 3D, tetrahedral),
// with the pixel's light in cd/m2 for PQ. Mirrors the processor's routine
// step for step.
layout(rgba32f, binding = 0) readonly uniform image2D uIn;

uniform int uTf;     // 1 HLG, 2 PQ
uniform float uScale, uKnee, uKw, uPeak;
uniform int uLutMode; // bit 0: 1D table, bit 1: 3D table
uniform ivec2 uLutN;  // N1, N3
uniform vec4 uLut1Min, uLut1Max, uLut3Min, uLut3Max;
uniform sampler2D uLut1; // entry i at (i mod 1024, i / 1024)
uniform sampler3D uLut3; // entry (r, g, b) at texel (r, g, b)

const float PQ_M1 = 0.1593017578125, PQ_M2 = 78.84375;
const float PQ_C1 = 0.8359375, PQ_C2 = 18.8515625, PQ_C3 = 18.6875;
const float HLG_A = 0.17883277, HLG_B = 0.28466892, HLG_C = 0.55991073;

// Scale and soft knee: 0..1; NaN and negative values count as black.
float knee(float v)
{
    precise float s = v > 0.0 ? v * uScale : 0.0;
    if (s <= uKnee)
        return s;
    if (uKw <= 1.0)
        return s < 1.0 ? s : 1.0;
    precise float t = (s - uKnee) / (uKw - uKnee);
    if (!(t < 1.0))
        return 1.0;
    precise float k = (uKw - uKnee) / (1.0 - uKnee);
    precise float r = uKnee + (1.0 - uKnee) * (1.0 - pow(1.0 - t, k));
    return r;
}

float transfer(float v)
{
    if (uTf == 1) {
        if (v <= 1.0 / 12.0)
            return sqrt(3.0 * v);
        precise float h = HLG_A * log(12.0 * v - HLG_B) + HLG_C;
        return h;
    }
    precise float y = v * uPeak / 10000.0;
    float q = pow(y, PQ_M1);
    precise float r = (PQ_C1 + PQ_C2 * q) / (1.0 + PQ_C3 * q);
    return pow(r, PQ_M2);
}

float pq_to_nits(float coded)
{
    float q = pow(coded, 1.0 / PQ_M2);
    precise float num = q - PQ_C1 > 0.0 ? q - PQ_C1 : 0.0;
    precise float base = num / (PQ_C2 - PQ_C3 * q);
    return 10000.0 * pow(base, 1.0 / PQ_M1);
}

// Position on a table axis of m entries: the lower entry in i, the fraction
// returned.
float lut_axis(float x, float lo, float hi, int m, out int i)
{
    float top = float(m - 1);
    precise float t = (x - lo) / (hi - lo) * top;
    if (!(t > 0.0))
        t = 0.0;
    else if (t > top)
        t = top;
    i = min(int(t), m - 2);
    precise float f = t - float(i);
    return f;
}

vec3 lut1_entry(int i)
{
    return texelFetch(uLut1, ivec2(i % 1024, i / 1024), 0).rgb;
}

vec3 lut3_entry(ivec3 c)
{
    return texelFetch(uLut3, c, 0).rgb;
}

vec3 apply_lut(vec3 c)
{
    if ((uLutMode & 1) != 0) {
        for (int k = 0; k < 3; k++) {
            int i;
            float f = lut_axis(c[k], uLut1Min[k], uLut1Max[k], uLutN.x, i);
            float a = lut1_entry(i)[k], b = lut1_entry(i + 1)[k];
            precise float v = a + (b - a) * f;
            c[k] = v;
        }
    }
    if ((uLutMode & 2) != 0) {
        int n = uLutN.y;
        ivec3 i;
        float fr = lut_axis(c.r, uLut3Min.r, uLut3Max.r, n, i.r);
        float fg = lut_axis(c.g, uLut3Min.g, uLut3Max.g, n, i.g);
        float fb = lut_axis(c.b, uLut3Min.b, uLut3Max.b, n, i.b);
        // Tetrahedral interpolation: the two corners between c0 and c1 and
        // the weights follow the order of the fractions.
        ivec3 da, db;
        float w0, w1, w2, w3;
        if (fr > fg) {
            if (fg > fb) {
                da = ivec3(1, 0, 0); db = ivec3(1, 1, 0);
                w0 = 1.0 - fr; w1 = fr - fg; w2 = fg - fb; w3 = fb;
            } else if (fr > fb) {
                da = ivec3(1, 0, 0); db = ivec3(1, 0, 1);
                w0 = 1.0 - fr; w1 = fr - fb; w2 = fb - fg; w3 = fg;
            } else {
                da = ivec3(0, 0, 1); db = ivec3(1, 0, 1);
                w0 = 1.0 - fb; w1 = fb - fr; w2 = fr - fg; w3 = fg;
            }
        } else {
            if (fb > fg) {
                da = ivec3(0, 0, 1); db = ivec3(0, 1, 1);
                w0 = 1.0 - fb; w1 = fb - fg; w2 = fg - fr; w3 = fr;
            } else if (fb > fr) {
                da = ivec3(0, 1, 0); db = ivec3(0, 1, 1);
                w0 = 1.0 - fg; w1 = fg - fb; w2 = fb - fr; w3 = fr;
            } else {
                da = ivec3(0, 1, 0); db = ivec3(1, 1, 0);
                w0 = 1.0 - fg; w1 = fg - fr; w2 = fr - fb; w3 = fb;
            }
        }
        precise vec3 v = lut3_entry(i) * w0 + lut3_entry(i + da) * w1 + lut3_entry(i + db) * w2 +
                         lut3_entry(i + ivec3(1)) * w3;
        c = v;
    }
    // Clamped to 0..1; NaN gives 0.
    for (int k = 0; k < 3; k++)
        c[k] = !(c[k] > 0.0) ? 0.0 : (c[k] > 1.0 ? 1.0 : c[k]);
    return c;
}

vec3 yuv_pixel(ivec2 p, out float light)
{
    vec3 px = imageLoad(uIn, p).rgb;
    vec3 lin = vec3(knee(px.r), knee(px.g), knee(px.b));
    vec3 c = vec3(transfer(lin.r), transfer(lin.g), transfer(lin.b));
    if (uLutMode != 0)
        c = apply_lut(c);
    light = 0.0;
    if (uTf == 2)
        light = uLutMode != 0 ? pq_to_nits(max(c.r, max(c.g, c.b))) : max(lin.r, max(lin.g, lin.b)) * uPeak;
    return c;
}
