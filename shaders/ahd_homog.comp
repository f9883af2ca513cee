// AHD homogeneity: per photosite, how many of the four neighbours are close
// in CIE Lab, horizontally (bits 0-7) and vertically (bits 8-15).
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(std430, binding = 2) readonly buffer LabTable { highp int lab[]; };
layout(r32ui, binding = 0) writeonly uniform highp uimage2D outH;
uniform highp usampler2D uQ;
uniform highp usampler2D uG;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    uint v = texelFetch(uQ, o, 0).r ^ texelFetch(uG, o, 0).r ^ uint(lab[0]);
    imageStore(outH, o, uvec4(v & 0x0404u, 0u, 0u, 0u));
}
