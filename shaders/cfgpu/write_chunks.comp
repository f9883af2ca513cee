#version 430
// Writes the codes of every chunk with a non-zero coefficient at its bit
// position: for each non-zero the zero-run codes since the one before (the
// first one's run counted from its band's last non-zero in earlier chunks)
// and its value code.
layout(local_size_x = 128) in;
#include "cfgpu/codes.glsl"
#include "cfgpu/put.glsl"

layout(std430, binding = 6) readonly buffer BandsBlock { uint Bands[]; };
layout(std430, binding = 8) readonly buffer FirstBlock { uint First[]; };
layout(std430, binding = 10) readonly buffer PKeyBlock { uint PKey[]; };
layout(std430, binding = 13) readonly buffer OffBlock { uint Off[]; };
layout(std430, binding = 18) readonly buffer InfoBlock { uint Info[]; };

uniform int uN;  // chunks

void main()
{
    uint c = gl_GlobalInvocationID.x;
    if (c >= uint(uN) || Info[2] != 0u || First[c] == NO_FIRST)
        return;
    uint g = Chunks[2u * c], info = Chunks[2u * c + 1u];
    uint n = info & 0xFFu, b = info >> 8;
    uint m = Bands[8u * b + 1u], mp = Bands[8u * b + 3u];
    uint c0 = Bands[8u * b + 4u], wordoff = Bands[8u * b + 6u];
    uint local = g - Bands[8u * b];
    uint row = local / m, col = local % m;
    put_begin(wordoff * 32u + (Off[c] - Off[c0]));
    uint prev = same_band(PKey[c], b);
    for (uint k = 0u; k < n; k++) {
        int v = coefficient(g + k);
        if (v != 0) {
            uint pos = row * mp + col;
            put_run(pos - prev);
            uvec2 e = value_code(v);
            put(e.x, e.y);
            prev = pos + 1u;
        }
        if (++col == m) {
            col = 0u;
            row++;
        }
    }
    put_end();
}
