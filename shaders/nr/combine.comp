// Combine: the level-5 low-frequency correction, the base's block means
// minus the result's. Added to the result in the output pass (after the
// expansion to level 1), it gives back the large-scale brightness and
// colour that shrinking near clipping or at low signals may shift.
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
    vec3 c = nrFinite(texelFetch(uA, o, 0).rgb - texelFetch(uB, o, 0).rgb);
    imageStore(outC, o, vec4(c, 1.0));
}
