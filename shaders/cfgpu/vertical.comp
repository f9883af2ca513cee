#version 430
// CineForm vertical pass and quantisation of one wavelet level: invocation p
// takes the band-plane elements 2p and 2p + 1 (row-major, uM wide, uHH
// rows), writes their low-pass values and their three quantised band values,
// each band's pair as one word of Coef (the first element in the low half).
layout(local_size_x = 256) in;

layout(std430, binding = 1) readonly buffer LbBlock { int Lb[]; };
layout(std430, binding = 2) readonly buffer HbBlock { int Hb[]; };
layout(std430, binding = 4) writeonly buffer LLoutBlock { int LLout[]; };
layout(std430, binding = 5) writeonly buffer CoefBlock { uint Coef[]; };

uniform int uH;       // input rows
uniform int uM;       // band width
uniform int uHH;      // band rows: uH / 2
uniform int uBase[3]; // first coefficient of each band (even)
uniform int uD[3];    // quantiser of each band

int sat16(int v)
{
    return clamp(v, -32768, 32767);
}

// Magnitude rounded by q / 2 - 1 and divided through a 16-bit reciprocal,
// the sign put back; q below 2 passes v.
int quant(int q, int v)
{
    if (q < 2)
        return v;
    int s = v >> 31;
    uint m = uint((v ^ s) - s);
    int r = int((((m + uint(q >> 1) - 1u) * (65536u / uint(q))) >> 16) & 0xFFFFu);
    return (r ^ s) - s;
}

// Vertical high-pass of six rows for the pair at the position.
int vhigh(int position, int r0, int r1, int r2, int r3, int r4, int r5)
{
    if (position == 0)
        return sat16((5 * r0 - 11 * r1 + 4 * r2 + 4 * r3 - r4 - r5 + 4) >> 3);
    if (position == 1)
        return sat16((r2 - r3) + ((r4 + r5 - r0 - r1 + 4) >> 3));
    return sat16((r0 + r1 - 4 * r2 - 4 * r3 + 11 * r4 - 5 * r5 + 4) >> 3);
}

// The three band values of element e; its low-pass value is stored.
ivec3 element(int e)
{
    int r = e / uM, x = e % uM;
    int position = r == 0 ? 0 : r == uHH - 1 ? 2 : 1;
    int first = position == 0 ? 0 : position == 2 ? uH - 6 : 2 * r - 2;
    int L[6], H[6];
    for (int k = 0; k < 6; k++) {
        L[k] = Lb[(first + k) * uM + x];
        H[k] = Hb[(first + k) * uM + x];
    }
    int a = 2 * position, b = a + 1;
    LLout[e] = sat16(L[a] + L[b]);
    return ivec3(quant(uD[0], sat16(H[a] + H[b])),
                 quant(uD[1], vhigh(position, L[0], L[1], L[2], L[3], L[4], L[5])),
                 quant(uD[2], vhigh(position, H[0], H[1], H[2], H[3], H[4], H[5])));
}

void main()
{
    int p = int(gl_GlobalInvocationID.x);
    int n = uM * uHH;
    int e = 2 * p;
    if (e >= n)
        return;
    uvec3 lo = uvec3(element(e)) & 0xFFFFu;
    uvec3 hi = e + 1 < n ? uvec3(element(e + 1)) & 0xFFFFu : uvec3(0u);
    for (int k = 0; k < 3; k++)
        Coef[(uBase[k] >> 1) + p] = lo[k] | (hi[k] << 16);
}
