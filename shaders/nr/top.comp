// Top denoise, pass-through for now: the denoised picture is the base.
#include "nr/top.glsl"

vec3 denoised(ivec2 o, vec3 base)
{
    return base;
}

void main()
{
    topMain();
}
