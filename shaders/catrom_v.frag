#version 300 es
// Vertical Catmull-Rom output pass: the intermediate image resampled to the
// output height, encoded, through the LUT, into the bound framebuffer.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
precision highp float;
precision highp int;

uniform highp sampler2D uLut1;
uniform highp sampler3D uLut3;
uniform int uLutMode;   // bit 0: 1D table, bit 1: 3D table
uniform vec4 uLutN;     // 1D size, 3D size
uniform vec4 uLut1Min, uLut1Max, uLut3Min, uLut3Max;
out vec4 fragColor;
uniform highp sampler2D uCrH;

void main()
{
    vec4 c = texelFetch(uCrH, ivec2(gl_FragCoord.xy), 0);
    if ((uLutMode & 1) != 0)
        c.rgb = texture(uLut1, (c.rg - uLut1Min.xy) / (uLut1Max.xy - uLut1Min.xy)).rgb * uLutN.x;
    if ((uLutMode & 2) != 0)
        c.rgb = texture(uLut3, (c.rgb - uLut3Min.xyz) / (uLut3Max.xyz - uLut3Min.xyz)).rgb * uLutN.y;
    fragColor = vec4(c.rgb, 1.0);
}
