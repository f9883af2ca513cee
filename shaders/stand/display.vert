#version 300 es
// The playback engine's display program, vertex stage: the full-target quad
// and its texture coordinates, turned clockwise by uRot degrees (90, 180,
// 270; anything else: upright).
precision highp float;
precision highp int;
layout(location = 0) in vec2 aPos;
uniform int uRot;
out vec2 vTex;

void main()
{
    vec2 t = aPos * 0.5 + 0.5;
    if (uRot == 90)
        t = vec2(t.y, 1.0 - t.x);
    else if (uRot == 180)
        t = vec2(1.0) - t;
    else if (uRot == 270)
        t = vec2(1.0 - t.y, t.x);
    vTex = t;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
