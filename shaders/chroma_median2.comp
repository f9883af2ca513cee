// Chroma median 2: green at red and blue sites from the 3 x 3 medians of
// G - R and G - B of the first median's result, into the integer RGB image.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(rgba16ui, binding = 0) writeonly uniform highp uimage2D outM;
uniform highp usampler2D uMrg;
uniform highp usampler2D uMb;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    uint rg = texelFetch(uMrg, o, 0).r;
    uint b = texelFetch(uMb, o, 0).r;
    imageStore(outM, o, uvec4(rg & 0xffffu, rg >> 16, b & 0xffffu, 0u));
}
