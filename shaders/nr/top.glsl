// Shared by the top denoise programs: the denoised full-resolution picture
// is the expanded denoised level 0 plus the shrunk detail of the base; the
// result is the base mixed with it (uMix for luminance, uMixC for colour),
// and each group's block mean of the result goes into level 4.
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
layout(rgba16f, binding = 1) writeonly uniform highp image2D outMeans;
uniform float uMix, uMixC;
#include "nr/block_mean.glsl"

void topMain()
{
    loadTile();
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 4; k++) {
        ivec2 o = blockTexel(k);
        if (o.x < 0)
            continue;
        vec3 base = texelFetch(uT, o, 0).rgb;
        vec3 d = expanded(uR, o) + denoisedDetail(o);
        // Luminance and colour differences mixed apart.
        vec3 yb = toYC(base), yd = toYC(d);
        vec3 rgb = fromYC(yb + vec3(uMix, uMixC, uMixC) * (yd - yb));
        imageStore(outImg, o, vec4(rgb, 1.0));
        sum += vec4(rgb, 1.0);
    }
    vec4 mean = blockMean(sum);
    if (gl_LocalInvocationIndex == 0u)
        imageStore(outMeans, ivec2(gl_WorkGroupID.xy), mean);
}
