// Common head of the noise-reduction programs (after the version line and,
// for the programs that write the pipeline's linear image, the LINFMT
// define). Each program declares its own work-group size.
precision highp float;
precision highp int;

// Index i of a side of n mirrored at both ends without repeating the edge
// (-1 becomes 1, n becomes n - 2), kept inside the side.
int nrMir(int i, int n)
{
    return clamp(i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i), 0, n - 1);
}

ivec2 nrMir2(ivec2 p, ivec2 n)
{
    return ivec2(nrMir(p.x, n.x), nrMir(p.y, n.y));
}

// CFA colour (0 red, 1 green, 2 blue) of photosite p for the pattern cfa.
int nrColour(ivec4 cfa, ivec2 p)
{
    return cfa[(p.y & 1) * 2 + (p.x & 1)];
}

// A normalised photosite as the pipeline's 16-bit value: clipped at 0 and 1,
// rounded.
uint nrQuant(float v)
{
    return v > 0.0 ? uint(min(v, 1.0) * 65535.0 + 0.5) : 0u;
}

// v with every component that is not a finite number set to 0.
vec3 nrFinite(vec3 v)
{
    bvec3 bad = bvec3((floatBitsToUint(v.r) & 0x7f800000u) == 0x7f800000u,
                      (floatBitsToUint(v.g) & 0x7f800000u) == 0x7f800000u,
                      (floatBitsToUint(v.b) & 0x7f800000u) == 0x7f800000u);
    return mix(v, vec3(0.0), bad);
}
