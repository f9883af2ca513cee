// Shared by the base demosaics: 16 x 16 invocations of 2 x 2 photosites (32 x
// 32 a group), the full-resolution white-balanced camera RGB into the
// pipeline's linear image, plus the floor correction where there is one,
// and each group's block mean into level 4.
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

// Writes the 2 x 2 photosites of this invocation and the group's mean.
void baseMain()
{
    ivec2 first = ivec2(gl_GlobalInvocationID.xy) * 2;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 4; k++) {
        ivec2 o = first + ivec2(k & 1, k >> 1);
        if (o.x >= uAA.x || o.y >= uAA.y)
            continue;
        vec3 rgb = demosaic(o);
        if (uHasD != 0)
            rgb += textureLod(uD, (vec2(o) + 0.5) * uInv.xy, 0.0).rgb;
        imageStore(outImg, o, vec4(rgb, 1.0));
        sum += vec4(rgb, 1.0);
    }
    vec4 mean = blockMean(sum);
    if (gl_LocalInvocationIndex == 0u)
        imageStore(outMeans, ivec2(gl_WorkGroupID.xy), mean);
}
