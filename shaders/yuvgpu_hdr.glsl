// HDR input of the Y'CbCr conversion: linear float RGB through the scale,
// the soft knee, the HLG or PQ transfer and the LUT (lut_apply.glsl: 1D then
// 3D, tetrahedral), with the pixel's light in cd/m2 for PQ. Mirrors the
// processor's routine step for step.
layout(rgba32f, binding = 0) readonly uniform image2D uIn;

uniform int uTf;     // 1 HLG, 2 PQ
uniform float uScale, uKnee, uKw, uPeak;
#include "lut_apply.glsl"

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

vec3 yuv_pixel(ivec2 p, out float light)
{
    vec3 px = imageLoad(uIn, p).rgb;
    vec3 lin = vec3(knee(px.r), knee(px.g), knee(px.b));
    vec3 c = vec3(transfer(lin.r), transfer(lin.g), transfer(lin.b));
    if (uLutMode != 0)
        c = applyLut(c);
    light = 0.0;
    if (uTf == 2)
        light = uLutMode != 0 ? pq_to_nits(max(c.r, max(c.g, c.b))) : max(lin.r, max(lin.g, lin.b)) * uPeak;
    return c;
}
