// Expand: a level twice the size from the one below, sampled linearly at
// each destination texel's centre.
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 0) writeonly uniform highp image2D outE;
uniform highp sampler2D uS;
uniform ivec2 uN;    // destination size
uniform ivec2 uM;    // source size

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    // Destination texel centres in source texels: (o + 0.5) / 2.
    vec2 uv = (vec2(o) + 0.5) * 0.5 / vec2(uM);
    imageStore(outE, o, textureLod(uS, uv, 0.0));
}
