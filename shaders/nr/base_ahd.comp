// AHD base demosaic on the float mosaic: each photosite's RGB from the
// direction whose homogeneity counts (H), summed over the 3 x 3
// neighbourhood, are larger (the mean of both on a tie), rebuilt from P and
// that direction's float green estimates (G0, G1); clipped at 1 like the
// pipeline's.
uniform highp sampler2D uG0, uG1;
uniform highp usampler2D uH;

float G(ivec2 p, int d)
{
    ivec2 m = nrMir2(p, uAA);
    return d == 0 ? texelFetch(uG0, m, 0).r : texelFetch(uG1, m, 0).r;
}

vec3 rgbDir(ivec2 o, int d)
{
    float c = P(o);
    int col = nrColour(uCfa, o);
    if (col == 1) {
        float h = c + 0.5 * (P(o + ivec2(-1, 0)) + P(o + ivec2(1, 0)) - G(o + ivec2(-1, 0), d) - G(o + ivec2(1, 0), d));
        float v = c + 0.5 * (P(o + ivec2(0, -1)) + P(o + ivec2(0, 1)) - G(o + ivec2(0, -1), d) - G(o + ivec2(0, 1), d));
        return nrColour(uCfa, o + ivec2(1, 0)) == 0 ? vec3(h, c, v) : vec3(v, c, h);
    }
    float gc = G(o, d);
    float s = 0.0;
    for (int k = 0; k < 4; k++) {
        ivec2 q = o + ivec2((k & 1) * 2 - 1, (k >> 1) * 2 - 1);
        s += P(q) - G(q, d);
    }
    float e = gc + 0.25 * s;
    return col == 0 ? vec3(c, gc, e) : vec3(e, gc, c);
}

vec3 demosaic(ivec2 o)
{
    int sh = 0, sv = 0;
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            uint h = texelFetch(uH, nrMir2(o + ivec2(dx, dy), uAA), 0).r;
            sh += int(h & 0xffu);
            sv += int((h >> 8) & 0xffu);
        }
    }
    vec3 rgb;
    if (sh > sv)
        rgb = rgbDir(o, 0);
    else if (sv > sh)
        rgb = rgbDir(o, 1);
    else
        rgb = 0.5 * (rgbDir(o, 0) + rgbDir(o, 1));
    return min(rgb, vec3(1.0));
}

void main()
{
    baseMain();
}
