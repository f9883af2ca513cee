// The 1D/3D LUT on the card, shared by the output programs and the Y'CbCr
// conversion: the table textures and their uniforms, the position on a table
// axis, and the 1D table, then the 3D table (tetrahedral), clamped to 0..1
// with NaN as 0. The same steps as the processor's lut_apply.
uniform highp sampler2D uLut1;
uniform highp sampler3D uLut3;
uniform int uLutMode;   // bit 0: 1D table, bit 1: 3D table
uniform vec4 uLutN;     // 1D size, 3D size
uniform vec4 uLut1Min, uLut1Max, uLut3Min, uLut3Max;

float zeroNan(float x)
{
    return isnan(x) ? 0.0 : x;
}

vec3 zeroNan3(vec3 c)
{
    return vec3(zeroNan(c.r), zeroNan(c.g), zeroNan(c.b));
}

// Position of x on a table axis of n entries over [lo, hi]: the lower entry
// (0..n - 2) and the fraction above it; NaN lands on the low end.
float lutAxis(float x, float lo, float hi, float n, out int i)
{
    float top = n - 1.0;
    float t = (x - lo) / (hi - lo) * top;
    if (isnan(t) || !(t > 0.0))
        t = 0.0;
    else if (t > top)
        t = top;
    i = min(int(t), int(n) - 2);
    return t - float(i);
}

vec3 lut1Entry(int i)
{
    return texelFetch(uLut1, ivec2(i % 1024, i / 1024), 0).rgb;
}

vec3 lut3Entry(ivec3 i)
{
    return texelFetch(uLut3, i, 0).rgb;
}

// The 1D table, then the 3D table (tetrahedral), as uLutMode has them;
// clamped to 0..1.
vec3 applyLut(vec3 c)
{
    if ((uLutMode & 1) != 0) {
        for (int k = 0; k < 3; k++) {
            int i;
            float f = lutAxis(c[k], uLut1Min[k], uLut1Max[k], uLutN.x, i);
            float a = lut1Entry(i)[k], b = lut1Entry(i + 1)[k];
            c[k] = a + (b - a) * f;
        }
    }
    if ((uLutMode & 2) != 0) {
        ivec3 i;
        int ir, ig, ib;
        float fr = lutAxis(c.r, uLut3Min.r, uLut3Max.r, uLutN.y, ir);
        float fg = lutAxis(c.g, uLut3Min.g, uLut3Max.g, uLutN.y, ig);
        float fb = lutAxis(c.b, uLut3Min.b, uLut3Max.b, uLutN.y, ib);
        i = ivec3(ir, ig, ib);
        ivec3 da, db;
        vec4 w;
        if (fr > fg) {
            if (fg > fb) {
                da = ivec3(1, 0, 0); db = ivec3(1, 1, 0); w = vec4(1.0 - fr, fr - fg, fg - fb, fb);
            } else if (fr > fb) {
                da = ivec3(1, 0, 0); db = ivec3(1, 0, 1); w = vec4(1.0 - fr, fr - fb, fb - fg, fg);
            } else {
                da = ivec3(0, 0, 1); db = ivec3(1, 0, 1); w = vec4(1.0 - fb, fb - fr, fr - fg, fg);
            }
        } else {
            if (fb > fg) {
                da = ivec3(0, 0, 1); db = ivec3(0, 1, 1); w = vec4(1.0 - fb, fb - fg, fg - fr, fr);
            } else if (fb > fr) {
                da = ivec3(0, 1, 0); db = ivec3(0, 1, 1); w = vec4(1.0 - fg, fg - fb, fb - fr, fr);
            } else {
                da = ivec3(0, 1, 0); db = ivec3(1, 1, 0); w = vec4(1.0 - fg, fg - fr, fr - fb, fb);
            }
        }
        c = lut3Entry(i) * w.x + lut3Entry(i + da) * w.y + lut3Entry(i + db) * w.z + lut3Entry(i + ivec3(1)) * w.w;
    }
    return clamp(zeroNan3(c), 0.0, 1.0);
}
