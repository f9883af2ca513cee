// Noise-reduction unpack: every photosite of the active area as a float in
// P, normalised to black 0 and white 1 per CFA phase, white-balanced and
// clipped at 1 like the pipeline's unpack. Values below 0 stay when the data
// keeps them (uKeep). No gain maps: the noise model holds for the data
// before vignetting correction; the output pass brings the gains back.
layout(local_size_x = 16, local_size_y = 16) in;
layout(r32f, binding = 0) writeonly uniform highp image2D outP;
uniform ivec2 uAA;   // active width, height
uniform vec3 uWb;    // white-balance multipliers R, G, B
uniform int uKeep;   // 1: keep values below black
#include "unpack_read.glsl"

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    int ph = (o.y & 1) * 2 + (o.x & 1);
    float v = (float(linearSample(o)) - uBlack[ph]) / (uWhite - uBlack[ph]);
    if (uKeep == 0)
        v = max(v, 0.0);
    v = min(v * uWb[uCfa[ph]], 1.0);
    if (notANumber(v))
        v = 0.0;
    imageStore(outP, o, vec4(v, 0.0, 0.0, 0.0));
}
