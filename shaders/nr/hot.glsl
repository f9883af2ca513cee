// Shared by the hot-photosite programs: one invocation a listed position
// (x in bits 0-15, y in bits 16-31), 256 a group; the positions at storage
// binding 2, one replacement value a position at binding 3 (float bits or
// an integer).
layout(local_size_x = 256) in;
layout(std430, binding = 2) readonly buffer HotPositions { highp uint hotPos[]; };
layout(std430, binding = 3) buffer HotValues { highp uint hotVal[]; };
uniform int uHotN;   // listed positions
uniform ivec2 uAA;   // picture width, height

// The listed position of this invocation, or (-1, -1) beyond the list or
// outside the picture (another module's list): skipped.
ivec2 hotPosition()
{
    int i = int(gl_GlobalInvocationID.x);
    if (i >= uHotN)
        return ivec2(-1);
    uint v = hotPos[i];
    ivec2 p = ivec2(int(v & 0xFFFFu), int(v >> 16));
    if (p.x >= uAA.x || p.y >= uAA.y)
        return ivec2(-1);
    return p;
}

// Index v of a side of n moved back inside onto the nearest index of the
// same parity (the same CFA colour): a plain clamp would take column 1's
// left neighbours (column -1) from column 0, of another colour.
int hotSameColour(int v, int n)
{
    if (v < 0)
        v = v & 1;
    else if (v >= n)
        v = n - 1 - ((v - n + 1) & 1);
    return clamp(v, 0, n - 1);
}

// The eight same-colour neighbours two photosites away, kept inside the
// picture on the same colour, in the order of the sort below.
ivec2 hotNeighbour(ivec2 p, int k)
{
    int j = k < 4 ? k : k + 1;  // skip the centre of the 3 x 3 grid
    ivec2 q = p + ivec2(j % 3 - 1, j / 3 - 1) * 2;
    return ivec2(hotSameColour(q.x, uAA.x), hotSameColour(q.y, uAA.y));
}
