// Chroma median 1: red and blue from the exact 3 x 3 medians of R - G and
// B - G of the integer RGB image; red and green to outRG, blue to outB.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(r32ui, binding = 0) writeonly uniform highp uimage2D outRG;
layout(r32ui, binding = 1) writeonly uniform highp uimage2D outB;
uniform highp usampler2D uMed;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    uvec4 m = texelFetch(uMed, o, 0);
    imageStore(outRG, o, uvec4(m.r | (m.g << 16), 0u, 0u, 0u));
    imageStore(outB, o, uvec4(m.b, 0u, 0u, 0u));
}
