// AHD green of the noise reduction: the pipeline's integer estimates from P
// taken as 16-bit values, for the homogeneity pass.
layout(local_size_x = 16, local_size_y = 16) in;
uniform highp sampler2D uP;
#include "demosaic_common.glsl"

int Q(ivec2 p)
{
    return int(nrQuant(texelFetch(uP, mir2(p), 0).r));
}

#include "ahd_green.glsl"

void main()
{
    greenMain();
}
