// Colour output: the integer RGB image through the colour step (camera
// matrix, exposure gain) into the linear image.
uniform highp usampler2D uMed;
#include "demosaic_common.glsl"

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    putD(o, ivec3(texelFetch(uMed, o, 0).rgb));
}
