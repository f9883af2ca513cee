// Top denoise: the full-resolution pass (see denoise.glsl and top.glsl).
#include "nr/top.glsl"

vec3 colourCorrection(float x)
{
    return vec3(1.0);
}

void main()
{
    topMain();
}
