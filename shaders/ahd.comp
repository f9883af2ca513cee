// AHD: each photosite's RGB from the direction whose homogeneity over the
// 3 x 3 neighbourhood is larger (the mean of both on a tie); written to the
// linear image, or with AHD_INT as integer RGB for the chroma median.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
#ifdef AHD_INT
layout(rgba16ui, binding = 0) writeonly uniform highp uimage2D outM;
#else
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
#endif
uniform highp usampler2D uQ;
uniform highp usampler2D uG;
uniform highp usampler2D uH;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    uint q = texelFetch(uQ, o, 0).r;
    uint g = texelFetch(uG, o, 0).r & 0xffffu;
    uint h = texelFetch(uH, o, 0).r & 0xffu;
#ifdef AHD_INT
    imageStore(outM, o, uvec4(q, g, h, 0u));
#else
    imageStore(outImg, o, vec4(float(q), float(g), float(h), 65535.0) / 65535.0);
#endif
}
