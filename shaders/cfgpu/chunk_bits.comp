#version 430
// Code lengths of one chunk of up to 32 coefficients of one band: the padded
// position of its first non-zero, the bits of its codes without the run
// before that first one, and its key (band << 24 | position after its last
// non-zero; 0 when it has none).
layout(local_size_x = 128) in;
#include "cfgpu/codes.glsl"

layout(std430, binding = 6) readonly buffer BandsBlock { uint Bands[]; };  // eight words a band
layout(std430, binding = 8) writeonly buffer FirstBlock { uint First[]; };
layout(std430, binding = 9) writeonly buffer KeyBlock { uint Key[]; };
layout(std430, binding = 11) writeonly buffer IBitsBlock { uint IBits[]; };

uniform int uN;  // chunks

void main()
{
    uint c = gl_GlobalInvocationID.x;
    if (c >= uint(uN))
        return;
    uint g = Chunks[2u * c], info = Chunks[2u * c + 1u];
    uint n = info & 0xFFu, b = info >> 8;
    uint m = Bands[8u * b + 1u], mp = Bands[8u * b + 3u];
    uint local = g - Bands[8u * b];
    uint row = local / m, col = local % m;
    uint first = NO_FIRST, prev = 0u, bits = 0u;
    for (uint k = 0u; k < n; k++) {
        int v = coefficient(g + k);
        if (v != 0) {
            uint pos = row * mp + col;
            if (first == NO_FIRST)
                first = pos;
            else
                bits += run_bits(pos - prev);
            bits += value_code(v).y;
            prev = pos + 1u;
        }
        if (++col == m) {
            col = 0u;
            row++;
        }
    }
    First[c] = first;
    IBits[c] = bits;
    Key[c] = first == NO_FIRST ? 0u : (b << 24) | prev;
}
