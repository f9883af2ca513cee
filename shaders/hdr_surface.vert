#version 430 core
// One triangle that covers the frame: vertex 0, 1, 2 at t = (0,0), (2,0),
// (0,2), so that the picture's uv square 0..1 is the fitted rectangle.
#include "hdr_surface_block.glsl"

out vec2 uv;

void main()
{
    vec2 t = vec2(float((gl_VertexID & 1) << 1), float(gl_VertexID & 2));
    uv = t;
    gl_Position = vec4(vec2(t.x * 2.0 - 1.0, 1.0 - t.y * 2.0) * xf.xy + xf.zw, 0.0, 1.0);
}
