// Shared by the AHD homogeneity programs: per photosite, how many of its four
// neighbours are close to it in CIE Lab, horizontally (bits 0-7) and
// vertically (bits 8-15). Each work group handles a 16 x 8 tile: it loads
// the photosites and G of the tile with two photosites around it (20 x 12,
// mirrored at the image border) into shared memory, turns the tile with one
// around it (18 x 10) into Lab for both directions, each value once, and
// then counts for its own photosites. Every invocation takes part in the
// loads and reaches both barriers; only the store is skipped outside the
// image. The including program includes demosaic_common.glsl and defines
// tileQ(m), the 16-bit photosite value at the mirrored position m.
layout(std430, binding = 2) readonly buffer LabTable { highp int lab[]; };
layout(r32ui, binding = 0) writeonly uniform highp uimage2D outH;
uniform highp usampler2D uG;
uniform int uA[9];  // camera RGB to XYZ over the D65 white, times 1024, row-major

const int BW = 20, BH = 12;  // Q and G block
const int LW = 18, LH = 10;  // Lab block
shared uint sQ[BW * BH];
shared uint sG[BW * BH];
shared int sLab[2 * LW * LH * 3];

int qAt(ivec2 b)
{
    return int(sQ[b.y * BW + b.x]);
}

int gAt(ivec2 b, int d)
{
    return int((sG[b.y * BW + b.x] >> (16 * d)) & 0xffffu);
}

#include "ahd_rgb.glsl"

int xyzQ(int v)
{
    return v <= 0 ? 0 : min((v + 512) >> 10, 65535);
}

// L, a, b (64 x the CIE terms) of an RGB triple. The products stay within
// 3 x 8191 x 65535, inside 32 bits.
ivec3 toLab(ivec3 c)
{
    int x = xyzQ(uA[0] * c.r + uA[1] * c.g + uA[2] * c.b);
    int y = xyzQ(uA[3] * c.r + uA[4] * c.g + uA[5] * c.b);
    int z = xyzQ(uA[6] * c.r + uA[7] * c.g + uA[8] * c.b);
    return ivec3(lab[y] - 1024, lab[65536 + x] - lab[65536 + y], lab[131072 + y] - lab[131072 + z]);
}

ivec3 labAt(int d, int k)
{
    int i = (d * LW * LH + k) * 3;
    return ivec3(sLab[i], sLab[i + 1], sLab[i + 2]);
}

// A squared ab distance is the sum of two squares that each fit 32 bits;
// it is kept as a pair (carry, low word) and compared as one 33-bit number,
// so the decisions are those of 64-bit arithmetic whatever the table holds.
uvec2 abDistance(ivec3 p, ivec3 q)
{
    uint da = uint(abs(p.y - q.y)), db = uint(abs(p.z - q.z));
    uint carry;
    uint low = uaddCarry(da * da, db * db, carry);
    return uvec2(carry, low);
}

bool notAbove(uvec2 a, uvec2 b)
{
    return a.x < b.x || (a.x == b.x && a.y <= b.y);
}

uvec2 pairMax(uvec2 a, uvec2 b)
{
    return notAbove(a, b) ? b : a;
}

uvec2 pairMin(uvec2 a, uvec2 b)
{
    return notAbove(a, b) ? a : b;
}

void homogMain()
{
    ivec2 t0 = ivec2(gl_WorkGroupID.xy) * ivec2(16, 8);
    ivec2 lid = ivec2(gl_LocalInvocationID.xy);
    int li = lid.y * 16 + lid.x;
    for (int i = li; i < BW * BH; i += 128) {
        ivec2 m = mir2(t0 + ivec2(i % BW, i / BW) - 2);
        sQ[i] = tileQ(m);
        sG[i] = texelFetch(uG, m, 0).r;
    }
    barrier();
    for (int i = li; i < 2 * LW * LH; i += 128) {
        int d = i / (LW * LH), k = i % (LW * LH);
        ivec2 b = ivec2(k % LW, k / LW) + 1;
        ivec3 l = toLab(rgbDir(b, t0 + b - 2, d));
        sLab[i * 3] = l.x;
        sLab[i * 3 + 1] = l.y;
        sLab[i * 3 + 2] = l.z;
    }
    barrier();

    // Neighbours W, E, N, S in the Lab block.
    int k0 = (lid.y + 1) * LW + lid.x + 1;
    int nk[4] = int[4](k0 - 1, k0 + 1, k0 - LW, k0 + LW);
    int dl[8];
    uvec2 dab[8];
    for (int d = 0; d < 2; d++) {
        ivec3 c = labAt(d, k0);
        for (int n = 0; n < 4; n++) {
            ivec3 q = labAt(d, nk[n]);
            dl[d * 4 + n] = abs(c.x - q.x);
            dab[d * 4 + n] = abDistance(c, q);
        }
    }
    int leps = min(max(dl[0], dl[1]), max(dl[6], dl[7]));
    uvec2 abeps = pairMin(pairMax(dab[0], dab[1]), pairMax(dab[6], dab[7]));
    uint counts[2];
    for (int d = 0; d < 2; d++) {
        uint n = 0u;
        for (int j = 0; j < 4; j++)
            n += (dl[d * 4 + j] <= leps && notAbove(dab[d * 4 + j], abeps)) ? 1u : 0u;
        counts[d] = n;
    }
    ivec2 o = t0 + lid;
    if (o.x < uAA.x && o.y < uAA.y)
        imageStore(outH, o, uvec4(counts[0] | (counts[1] << 8), 0u, 0u, 0u));
}
