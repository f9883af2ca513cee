// Hot photosites of Q (16-bit values in r32ui): each gets the rounded mean of
// the middle two of its eight same-colour neighbours, all read before the
// scatter writes any.
uniform highp usampler2D uP;

void main()
{
    ivec2 p = hotPosition();
    if (p.x < 0)
        return;
    uint n[8];
    for (int k = 0; k < 8; k++)
        n[k] = texelFetch(uP, hotNeighbour(p, k), 0).r;
    // Insertion sort of eight values.
    for (int i = 1; i < 8; i++) {
        uint v = n[i];
        int j = i - 1;
        while (j >= 0 && n[j] > v) {
            n[j + 1] = n[j];
            j--;
        }
        n[j + 1] = v;
    }
    hotVal[gl_GlobalInvocationID.x] = (n[3] + n[4] + 1u) / 2u;
}
