// Combine: the level-5 low-frequency correction from the base's and the
// result's block means. Neutral for now: no correction (0).
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 0) writeonly uniform highp image2D outC;
uniform highp sampler2D uA;   // base means
uniform highp sampler2D uB;   // result means
uniform ivec2 uN;             // level-5 size

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    imageStore(outC, o, vec4(0.0, 0.0, 0.0, 1.0));
}
