// Unclip: the level-4 correction that restores the means of a mosaic clipped
// at black. Neutral for now: no correction (0).
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 0) writeonly uniform highp image2D outC;
uniform highp sampler2D uS;   // floor statistics
uniform highp sampler2D uTab; // unclip means in the second component
uniform ivec2 uN;             // level-4 size
uniform vec3 uWb, uSig, uFs;
uniform float uTabK, uFk;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    imageStore(outC, o, vec4(0.0, 0.0, 0.0, 1.0));
}
