// Reduce: each texel of the destination is the mean of its 2 x 2 source
// texels, read as one linear sample at their shared corner (the mirrored
// wrap repeats the last texel of an odd side).
layout(local_size_x = 16, local_size_y = 16) in;
layout(rgba16f, binding = 0) writeonly uniform highp image2D outR;
uniform highp sampler2D uS;
uniform ivec2 uN;    // destination size
uniform vec4 uInv;   // 1 / source width, 1 / source height

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    vec2 uv = (vec2(o) * 2.0 + 1.0) * uInv.xy;
    imageStore(outR, o, textureLod(uS, uv, 0.0));
}
