// Developed RGB to NV12 / P010: one invocation per 4 columns x one row pair.
// The input text in front of this one defines yuv_pixel(): a pixel's
// unscaled Y', Cb', Cr' and its light in cd/m2. Codes go out as 32-bit words
// (NV12: four bytes, first in the lowest; P010: two 16-bit samples, each the
// code shifted left by 6); with uMeas the group's light maximum and sum go
// to the light buffer.
layout(std430, binding = 1) writeonly buffer YuvOut { uint words[]; };
layout(std430, binding = 2) writeonly buffer YuvLight { float light[]; };

uniform int uW, uH, uP010, uMeas;
uniform float uKr, uKg, uKb, uCb, uCr, uYo, uYs, uCo, uCs, uMax;

shared float sMax[128];
shared float sSum[128];

// Evaluated as written, in the processor's order, without fused steps.
vec3 weigh(vec3 c)
{
    precise float y = uKr * c.r + uKg * c.g + uKb * c.b;
    precise float cb = (c.b - y) * uCb;
    precise float cr = (c.r - y) * uCr;
    return vec3(y, cb, cr);
}

uint quantise(float x, float range, float offset)
{
    precise float c = floor(x * range + offset + 0.5);
    if (!(c > 0.0))
        return 0u;
    return c > uMax ? uint(uMax) : uint(c);
}

// The [1 2 1] filter over two rows, divided by 8.
float filter6(float al, float a0, float a1, float bl, float b0, float b1)
{
    precise float s = (al + 2.0 * a0 + a1 + bl + 2.0 * b0 + b1) * 0.125;
    return s;
}

// Four codes of one row at sample index `at` (a multiple of 4).
void store4(int at, uint c0, uint c1, uint c2, uint c3)
{
    if (uP010 != 0) {
        words[at / 2] = (c0 << 6) | ((c1 << 6) << 16);
        words[at / 2 + 1] = (c2 << 6) | ((c3 << 6) << 16);
    } else {
        words[at / 4] = c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
    }
}

void main()
{
    int x0 = 4 * int(gl_GlobalInvocationID.x);
    int cy = int(gl_GlobalInvocationID.y);
    float lmax = 0.0, lsum = 0.0;
    // Invocations past the width or the row pairs write nothing and add 0.
    if (x0 < uW && cy < (uH + 1) / 2) {
        int r0 = 2 * cy;
        bool r1_real = r0 + 1 < uH;
        int r1 = r1_real ? r0 + 1 : uH - 1;
        vec3 a[5], b[5];
        float la[5], lb[5];
        for (int k = 0; k < 5; k++) {
            int x = max(x0 - 1 + k, 0);
            a[k] = weigh(yuv_pixel(ivec2(x, r0), la[k]));
            b[k] = weigh(yuv_pixel(ivec2(x, r1), lb[k]));
        }
        store4(r0 * uW + x0, quantise(a[1].x, uYs, uYo), quantise(a[2].x, uYs, uYo),
               quantise(a[3].x, uYs, uYo), quantise(a[4].x, uYs, uYo));
        if (r1_real)
            store4(r1 * uW + x0, quantise(b[1].x, uYs, uYo), quantise(b[2].x, uYs, uYo),
                   quantise(b[3].x, uYs, uYo), quantise(b[4].x, uYs, uYo));
        float cb0 = filter6(a[0].y, a[1].y, a[2].y, b[0].y, b[1].y, b[2].y);
        float cr0 = filter6(a[0].z, a[1].z, a[2].z, b[0].z, b[1].z, b[2].z);
        float cb2 = filter6(a[2].y, a[3].y, a[4].y, b[2].y, b[3].y, b[4].y);
        float cr2 = filter6(a[2].z, a[3].z, a[4].z, b[2].z, b[3].z, b[4].z);
        store4(uW * uH + cy * uW + x0, quantise(cb0, uCs, uCo), quantise(cr0, uCs, uCo),
               quantise(cb2, uCs, uCo), quantise(cr2, uCs, uCo));
        if (uMeas != 0) {
            for (int k = 1; k < 5; k++) {
                lmax = max(lmax, la[k]);
                lsum += la[k];
                if (r1_real) {
                    lmax = max(lmax, lb[k]);
                    lsum += lb[k];
                }
            }
        }
    }
    // The group's light: every invocation takes part (barriers need all).
    uint li = gl_LocalInvocationIndex;
    sMax[li] = lmax;
    sSum[li] = lsum;
    barrier();
    if (li == 0u && uMeas != 0) {
        float m = 0.0, s = 0.0;
        for (int i = 0; i < 128; i++) {
            m = max(m, sMax[i]);
            s += sSum[i];
        }
        uint g = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
        light[2u * g] = m;
        light[2u * g + 1u] = s;
    }
}
