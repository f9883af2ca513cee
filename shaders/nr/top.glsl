// Shared by the top denoise programs: the result is the base mixed with its
// denoised value (uMix for luminance, uMixC for colour), and each group's
// block mean of the result goes into level 4.
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
layout(rgba16f, binding = 1) writeonly uniform highp image2D outMeans;
uniform float uMix, uMixC;
#include "nr/block_mean.glsl"

vec3 denoised(ivec2 o, vec3 base);

void topMain()
{
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 4; k++) {
        ivec2 o = blockTexel(k);
        if (o.x < 0)
            continue;
        vec3 base = texelFetch(uT, o, 0).rgb;
        vec3 d = denoised(o, base);
        // Luminance and colour differences mixed apart.
        float lb = dot(base, vec3(1.0 / 3.0)), ld = dot(d, vec3(1.0 / 3.0));
        vec3 rgb = vec3(lb + uMix * (ld - lb)) + (base - lb) + uMixC * ((d - ld) - (base - lb));
        imageStore(outImg, o, vec4(rgb, 1.0));
        sum += vec4(rgb, 1.0);
    }
    vec4 mean = blockMean(sum);
    if (gl_LocalInvocationIndex == 0u)
        imageStore(outMeans, ivec2(gl_WorkGroupID.xy), mean);
}
