// AHD green of the pipeline, from Q.
uniform highp usampler2D uQ;
#include "demosaic_common.glsl"

int Q(ivec2 p)
{
    return int(texelFetch(uQ, mir2(p), 0).r);
}

#include "ahd_green.glsl"

void main()
{
    greenMain();
}
