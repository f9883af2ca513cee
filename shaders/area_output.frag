#version 300 es
// Area (box) output pass: every output pixel is the overlap-weighted mean of
// the texels under its footprint, mapped through the stabilisation and the
// lens warp, then encoded (and looked up in the LUT) into the bound
// framebuffer. In the copy case (unit scale, no mapping) texels are copied.
precision highp float;
precision highp int;

uniform highp sampler2D uLin;
uniform vec4 uVp;    // viewport x, y, width, height
uniform int uCopy;   // 1: the output is the texels one to one
out vec4 fragColor;

#include "output_geometry.glsl"
#include "output_encode.glsl"

vec3 texel(int i, int j)
{
    return texelFetch(uLin, clamp(ivec2(i, j), ivec2(0), uAA - 1), 0).rgb;
}

float overlap(float i, float lo, float hi)
{
    return min(i + 0.5, hi) - max(i - 0.5, lo);
}

vec3 area(vec2 o)
{
    vec2 pc = cropPos(o);
    if (uCopy != 0)
        return texel(int(uCrop.x) + int(o.x), int(uCrop.y) + int(o.y));
    vec2 s = fgMap(pc);
    vec2 h = 0.5 * uFs.xy;
    vec2 lo, hi;
    if (uWarp != 0 || uStab != 0) {
        vec2 l = fgMap(pc - vec2(h.x, 0.0)), r = fgMap(pc + vec2(h.x, 0.0));
        vec2 t = fgMap(pc - vec2(0.0, h.y)), b = fgMap(pc + vec2(0.0, h.y));
        lo = vec2(min(min(l.x, r.x), s.x - 0.5), min(min(t.y, b.y), s.y - 0.5));
        hi = vec2(max(max(l.x, r.x), s.x + 0.5), max(max(t.y, b.y), s.y + 0.5));
    } else {
        lo = min(pc - h, s - 0.5);
        hi = max(pc + h, s + 0.5);
    }
    float rr = reach();
    lo = max(lo, s - rr);
    hi = min(hi, s + rr);
    int x0 = int(floor(lo.x - 0.5)) + 1, x1 = int(ceil(hi.x + 0.5)) - 1;
    int y0 = int(floor(lo.y - 0.5)) + 1, y1 = int(ceil(hi.y + 0.5)) - 1;
    float sx = 0.0, sy = 0.0;
    for (int i = x0; i <= x1; i++)
        sx += max(overlap(float(i), lo.x, hi.x), 0.0);
    vec3 acc = vec3(0.0);
    for (int j = y0; j <= y1; j++) {
        float oy = overlap(float(j), lo.y, hi.y);
        if (!(oy > 0.0))
            continue;
        vec3 row = vec3(0.0);
        for (int i = x0; i <= x1; i++) {
            float ox = overlap(float(i), lo.x, hi.x);
            if (ox > 0.0)
                row += ox * texel(i, j);
        }
        acc += oy * row;
        sy += oy;
    }
    if (!(sx * sy > 0.0))
        return texel(int(floor(s.x + 0.5)), int(floor(s.y + 0.5)));
    return acc / (sx * sy);
}

void main()
{
    vec2 o = floor(gl_FragCoord.xy) - uVp.xy;
    fragColor = vec4(encodeOut(area(o)), 1.0);
}
