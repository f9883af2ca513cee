// Hot photosites of P (normalised floats in r32f): each gets the mean of the
// middle two of its eight same-colour neighbours, all read before the
// scatter writes any.
uniform highp sampler2D uP;

void main()
{
    ivec2 p = hotPosition();
    if (p.x < 0)
        return;
    float n[8];
    for (int k = 0; k < 8; k++)
        n[k] = texelFetch(uP, hotNeighbour(p, k), 0).r;
    for (int i = 1; i < 8; i++) {
        float v = n[i];
        int j = i - 1;
        while (j >= 0 && n[j] > v) {
            n[j + 1] = n[j];
            j--;
        }
        n[j + 1] = v;
    }
    hotVal[gl_GlobalInvocationID.x] = floatBitsToUint((n[3] + n[4]) * 0.5);
}
