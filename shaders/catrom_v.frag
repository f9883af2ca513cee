#version 300 es
// Vertical Catmull-Rom output pass: each output pixel sampled down its
// column of the intermediate image (the horizontal pass's result) at the
// row the output maps to, then encoded (and looked up in the LUT) into the
// bound framebuffer.
precision highp float;
precision highp int;

uniform highp sampler2D uCrH;
uniform vec4 uVp;    // viewport x, y, width, height
out vec4 fragColor;

#include "output_geometry.glsl"
#include "output_encode.glsl"

vec3 column(int x, int j)
{
    return texelFetch(uCrH, ivec2(x, clamp(j, 0, uAA.y - 1)), 0).rgb;
}

void main()
{
    vec2 o = floor(gl_FragCoord.xy) - uVp.xy;
    vec2 pc = cropPos(o);
    float ys = fitAxis(uWarp != 0 ? rpWarp(pc).y : pc.y, float(uAA.y));
    float s = uFs.y;
    int x = int(o.x);
    ivec2 span = catromSpan(ys, s);
    vec3 acc = vec3(0.0);
    float sum = 0.0;
    for (int j = span.x; j <= span.y; j++) {
        float k = catrom((float(j) - ys) / s);
        if (k == 0.0)
            continue;
        acc += k * column(x, j);
        sum += k;
    }
    acc = sum != 0.0 ? acc / sum : column(x, int(floor(ys + 0.5)));
    fragColor = vec4(encodeOut(acc), 1.0);
}
