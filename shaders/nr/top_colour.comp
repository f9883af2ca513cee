// Colour top denoise, pass-through for now: the denoised picture is the base.
#include "nr/top.glsl"
uniform highp sampler2D uCn;   // colour table
uniform float uCs;
uniform int uCl;

vec3 denoised(ivec2 o, vec3 base)
{
    return base;
}

void main()
{
    topMain();
}
