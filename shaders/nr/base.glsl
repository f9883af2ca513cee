// Shared by the base demosaics: 16 x 16 invocations of 2 x 2 photosites (32 x
// 32 a group), the full-resolution white-balanced camera RGB into the
// pipeline's linear image, plus the floor correction where there is one,
// and each group's block mean into level 4.
//
// The block mean is what the low-frequency correction later gives back to
// the result. Where data clipped at black leaves many photosites at 0, it is
// taken from the mosaic instead (each colour's mean over its own photosites
// plus the floor correction): the demosaic's own mean of clipped noise is
// not the mosaic's once the interpolation is not linear (AHD's clamped and
// chosen directions lift or lower it), while the floor correction restores
// exactly the mosaic's. The correction's fourth component says how much the
// mosaic's mean counts (0 where no photosite is clipped, and at strength 0).
layout(local_size_x = 16, local_size_y = 16) in;
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
layout(rgba16f, binding = 1) writeonly uniform highp image2D outMeans;
uniform highp sampler2D uP;   // normalised mosaic
uniform highp sampler2D uD;   // floor correction (C1), with uHasD
uniform int uHasD;
uniform ivec2 uAA;
uniform ivec4 uCfa;
uniform vec4 uInv;            // 1 / width, 1 / height
uniform vec4 uW;              // colour weights
uniform vec4 uVst, uVst2;     // variance stabilisation
#include "nr/block_mean.glsl"

float P(ivec2 p)
{
    return texelFetch(uP, nrMir2(p, uAA), 0).r;
}

vec3 demosaic(ivec2 o);

shared vec4 sMosaic[256];   // per colour sums of the mosaic, weight sum
shared vec4 sCounts[256];   // per colour counts, floor correction's weight

// Writes the 2 x 2 photosites of this invocation and the group's mean.
void baseMain()
{
    ivec2 first = ivec2(gl_GlobalInvocationID.xy) * 2;
    vec4 sum = vec4(0.0), mosaic = vec4(0.0), counts = vec4(0.0);
    vec3 dsum = vec3(0.0);
    for (int k = 0; k < 4; k++) {
        ivec2 o = first + ivec2(k & 1, k >> 1);
        if (o.x >= uAA.x || o.y >= uAA.y)
            continue;
        vec3 rgb = demosaic(o);
        if (uHasD != 0) {
            vec4 d = textureLod(uD, (vec2(o) + 0.5) * uInv.xy, 0.0);
            rgb += d.rgb;
            dsum += d.rgb;
            int c = nrColour(uCfa, o);
            mosaic[c] += P(o);
            counts[c] += 1.0;
            mosaic.a += d.a;
        }
        imageStore(outImg, o, vec4(rgb, 1.0));
        sum += vec4(rgb, 1.0);
    }
    vec4 mean = blockMean(sum);
    if (uHasD == 0) {
        if (gl_LocalInvocationIndex == 0u)
            imageStore(outMeans, ivec2(gl_WorkGroupID.xy), mean);
        return;
    }
    uint i = gl_LocalInvocationIndex;
    barrier();  // every invocation has read the block mean
    sMosaic[i] = mosaic;
    sCounts[i] = counts;
    sBlock[i] = vec4(dsum, 0.0);
    barrier();
    for (uint s = 128u; s > 0u; s >>= 1) {
        if (i < s) {
            sMosaic[i] += sMosaic[i + s];
            sCounts[i] += sCounts[i + s];
            sBlock[i] += sBlock[i + s];
        }
        barrier();
    }
    if (i == 0u) {
        float n = max(sCounts[0].r + sCounts[0].g + sCounts[0].b, 1.0);
        vec3 target = sMosaic[0].rgb / max(sCounts[0].rgb, vec3(1.0)) + sBlock[0].rgb / n;
        float w = clamp(sMosaic[0].a / n, 0.0, 1.0);
        // A colour without photosites in the block keeps the demosaic's.
        bvec3 none = lessThan(sCounts[0].rgb, vec3(0.5));
        target = mix(target, mean.rgb, vec3(none));
        imageStore(outMeans, ivec2(gl_WorkGroupID.xy), vec4(mix(mean.rgb, target, w), 1.0));
    }
}
