// Full RGB of a photosite in one direction of AHD (d 0 horizontal, 1
// vertical) from Q and that direction's green estimates. The including
// program defines qAt(p) and gAt(p, d), which read at p in its own
// addressing (a shared block or the mirrored image); a is p's position in
// the image, which gives the CFA colour.
ivec3 rgbDir(ivec2 p, ivec2 a, int d)
{
    int c = qAt(p);
    int col = C(a);
    if (col == 1) {
        int h = clamp(c + ((qAt(p + ivec2(-1, 0)) + qAt(p + ivec2(1, 0)) - gAt(p + ivec2(-1, 0), d) -
                            gAt(p + ivec2(1, 0), d)) >> 1), 0, 65535);
        int v = clamp(c + ((qAt(p + ivec2(0, -1)) + qAt(p + ivec2(0, 1)) - gAt(p + ivec2(0, -1), d) -
                            gAt(p + ivec2(0, 1), d)) >> 1), 0, 65535);
        return C(a + ivec2(1, 0)) == 0 ? ivec3(h, c, v) : ivec3(v, c, h);
    }
    int gc = gAt(p, d);
    int s = 0;
    for (int k = 0; k < 4; k++) {
        ivec2 q = p + ivec2((k & 1) * 2 - 1, (k >> 1) * 2 - 1);
        s += qAt(q) - gAt(q, d);
    }
    int e = clamp(gc + ((s + 1) >> 2), 0, 65535);
    return col == 0 ? ivec3(c, gc, e) : ivec3(e, gc, c);
}
