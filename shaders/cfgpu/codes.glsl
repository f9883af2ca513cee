// What the entropy programs share: the coefficients, the chunk table, the
// run and value tables, and the bit counts taken from them.
layout(std430, binding = 5) readonly buffer CoefBlock { uint Coef[]; };     // 16-bit, two a word, low first
layout(std430, binding = 7) readonly buffer ChunksBlock { uint Chunks[]; }; // {first coefficient, count | band << 8}
layout(std430, binding = 15) readonly buffer RunBlock { uvec2 Run[]; };     // {code, bits | zeros covered << 8}
layout(std430, binding = 16) readonly buffer ValBlock { uvec2 Val[]; };     // {code, bits}, index v + 1023

// First[c] of a chunk without a non-zero coefficient.
const uint NO_FIRST = 0xFFFFFFFFu;

int coefficient(uint i)
{
    uint w = Coef[i >> 1];
    return int(((i & 1u) != 0u ? w >> 16 : w) << 16) >> 16;
}

// Bits of the zero-run codes for z zeros: the run table's entry for min(z,
// 3071), then the rest.
uint run_bits(uint z)
{
    uint bits = 0u;
    while (z > 0u) {
        uvec2 e = Run[min(z, 3071u)];
        bits += e.y & 0xFFu;
        z -= e.y >> 8;
    }
    return bits;
}

uvec2 value_code(int v)
{
    return Val[clamp(v, -1023, 1023) + 1023];
}

// The position part of a key when its band part is b, else 0.
uint same_band(uint key, uint b)
{
    return (key >> 24) == b ? key & 0xFFFFFFu : 0u;
}
