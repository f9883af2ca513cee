// Unclip: the level-4 correction that restores the means of a mosaic
// clipped at black. A block's clipped mean m of colour c, in units of the
// noise deviation there (sqrt(intercept + slope x mean), raw units before
// white balance), gives the unclipped mean mu with mu Phi(mu) + phi(mu) = m
// from the table (second component of uTab, index m uTabK); four rounds
// settle the signal part of the deviation. Beyond the table's end the
// difference m - mu (already below 0.03 deviations there) fades out by
// 2.5 deviations. The true signal of a floored camera is never below 0, so
// neither is mu. The correction mu - m, white-balanced, is scaled by uFk
// (the colour mix weight: 0 at strength 0). The fourth component, from the
// block's fraction of photosites at 0 (times uFk), tells the base demosaic
// how far its block means follow the mosaic's (see base.glsl).
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 0) writeonly uniform highp image2D outC;
uniform highp sampler2D uS;   // floor statistics
uniform highp sampler2D uTab; // unclip means in the second component
uniform ivec2 uN;             // level-4 size
uniform vec3 uWb, uSig, uFs;
uniform float uTabK, uFk;

// The unclipped mean, in deviations, of a clipped mean m in deviations.
float unclipped(float m)
{
    float top = 127.0 / uTabK;
    float end = texelFetch(uTab, ivec2(127, 0), 0).g;
    if (m >= top)
        return m - (top - end) * clamp((2.5 - m) / (2.5 - top), 0.0, 1.0);
    float i = max(m, 0.0) * uTabK;
    int i0 = min(int(i), 126);
    return mix(texelFetch(uTab, ivec2(i0, 0), 0).g, texelFetch(uTab, ivec2(i0 + 1, 0), 0).g, i - float(i0));
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    vec3 m = texelFetch(uS, o, 0).rgb / uWb;
    vec3 c;
    for (int k = 0; k < 3; k++) {
        float mu = m[k];
        for (int r = 0; r < 4; r++) {
            float sig = sqrt(uSig[k] * uSig[k] + uFs[k] * max(mu, 0.0));
            mu = max(unclipped(m[k] / sig) * sig, 0.0);
        }
        c[k] = (mu - m[k]) * uWb[k] * uFk;
    }
    // How much the block's mosaic means count for the base's block means
    // (base.glsl): fully from 2 % of photosites at 0 on.
    float w = clamp(texelFetch(uS, o, 0).a * 50.0, 0.0, 1.0) * uFk;
    imageStore(outC, o, vec4(nrFinite(c), w));
}
