// AHD green: the horizontal (bits 0-15) and vertical (bits 16-31) green
// estimate of every photosite.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(r32ui, binding = 0) writeonly uniform highp uimage2D outG;
uniform highp usampler2D uQ;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    uint q = texelFetch(uQ, o, 0).r;
    imageStore(outG, o, uvec4(q | (q << 16), 0u, 0u, 0u));
}
