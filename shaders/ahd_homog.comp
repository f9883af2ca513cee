// AHD homogeneity of the pipeline, from Q and the green estimates G.
uniform highp usampler2D uQ;
#include "demosaic_common.glsl"

uint tileQ(ivec2 m)
{
    return texelFetch(uQ, m, 0).r;
}

#include "ahd_homog.glsl"

void main()
{
    homogMain();
}
