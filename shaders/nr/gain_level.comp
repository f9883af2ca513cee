// Gain level map: the gain-map gain of each colour at the centre of every
// texel of pyramid level 2 (8 x 8 photosites, centre 8 i + 3.5), the mean of
// the four photosites around it (kept inside the picture), read by the
// output pass; 1 without gain maps.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 0) writeonly uniform highp image2D outGt;
uniform ivec2 uN;    // level-2 size
uniform ivec2 uAA;   // active width, height
#include "unpack_read.glsl"

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    vec3 sum = vec3(0.0), n = vec3(0.0);
    for (int ph = 0; ph < 4; ph++) {
        float g = 0.0;
        for (int k = 0; k < 4; k++) {
            ivec2 p = min(o * 8 + ivec2(3 + (k & 1), 3 + (k >> 1)), uAA - 1);
            g += uHasGain != 0 ? gainAt(p, ph) : 1.0;
        }
        int c = uCfa[ph];
        sum[c] += 0.25 * g;
        n[c] += 1.0;
    }
    imageStore(outGt, o, vec4(sum / max(n, vec3(1.0)), 1.0));
}
