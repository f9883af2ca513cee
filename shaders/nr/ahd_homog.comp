// AHD homogeneity of the noise reduction: the pipeline's counts from P taken
// as 16-bit values and the integer green estimates G.
layout(local_size_x = 16, local_size_y = 8) in;
uniform highp sampler2D uP;
#include "demosaic_common.glsl"

uint tileQ(ivec2 m)
{
    return nrQuant(texelFetch(uP, m, 0).r);
}

#include "ahd_homog.glsl"

void main()
{
    homogMain();
}
