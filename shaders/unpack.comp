// Unpack: one invocation per photosite of the active area. The stored sample
// bits become Q, a 16-bit value per photosite: linearised through the table,
// black-subtracted and scaled to white per CFA phase, shading-corrected by
// the gain map of its phase, white-balanced and clipped. Compiled after the
// common compute prefix (version, precision, 16 x 8 work group).

layout(r32ui, binding = 0) writeonly uniform highp uimage2D outQ;
uniform ivec2 uAA;           // the dispatch's extent: the active size
uniform vec3 uWb;            // white-balance multipliers R, G, B
#include "unpack_read.glsl"

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    uint s = linearSample(o);
    int ph = (o.y & 1) * 2 + (o.x & 1);
    float v = max((float(s) - uBlack[ph]) / (uWhite - uBlack[ph]), 0.0);
    if (uHasGain != 0)
        v *= gainAt(o, ph);
    v *= uWb[uCfa[ph]];
    // A gain that is no number leaves none here: it stores as 0, and so do
    // negative gains, as on the processor.
    uint q = 0u;
    if (!notANumber(v) && v > 0.0)
        q = uint(min(v, 1.0) * 65535.0 + 0.5);
    imageStore(outQ, o, uvec4(q, 0u, 0u, 0u));
}
