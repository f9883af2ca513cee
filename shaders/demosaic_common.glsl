// Shared by the demosaic programs: the frame's extent and CFA, borders
// mirrored without repeating the edge, and (in the programs that write the
// linear image) the colour step that ends every demosaic.
uniform ivec2 uAA;   // active width, height
uniform ivec4 uCfa;  // colour of each phase: 0 red, 1 green, 2 blue

// Index i of a side of n mirrored at both ends (-1 becomes 1, n becomes
// n - 2), then kept inside the side: only invocations outside the image,
// whose results are never stored, reach that far.
int mir(int i, int n)
{
    return clamp(i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i), 0, n - 1);
}

ivec2 mir2(ivec2 p)
{
    return ivec2(mir(p.x, uAA.x), mir(p.y, uAA.y));
}

// CFA colour at p; mirrored positions keep their parity, so this holds for
// positions outside the image too.
int C(ivec2 p)
{
    return uCfa[(p.y & 1) * 2 + (p.x & 1)];
}

#ifdef LINFMT
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
uniform mat3 uM;         // camera RGB to output RGB
uniform float uGain;     // exposure gain
uniform float uQInv;     // 1 / 65535
uniform float uDFloor;   // 0, or -1e30 when values below 0 stay

// Integer RGB (0..65535) through the matrix and the gain into the linear
// image.
void putD(ivec2 o, ivec3 rgb)
{
    vec3 c = (uM * (vec3(rgb) * uQInv)) * uGain;
    imageStore(outImg, o, vec4(max(c, vec3(uDFloor)), 1.0));
}
#endif
