// MHC-like base demosaic (Malvar-He-Cutler gradient-corrected weights in
// sixteenths) on the float mosaic, clipped at 1 like the pipeline's.
vec3 demosaic(ivec2 o)
{
    float c = P(o);
    float we = P(o + ivec2(-1, 0)) + P(o + ivec2(1, 0));
    float ns = P(o + ivec2(0, -1)) + P(o + ivec2(0, 1));
    float diag = P(o + ivec2(-1, -1)) + P(o + ivec2(1, -1)) + P(o + ivec2(-1, 1)) + P(o + ivec2(1, 1));
    float row2 = P(o + ivec2(-2, 0)) + P(o + ivec2(2, 0));
    float col2 = P(o + ivec2(0, -2)) + P(o + ivec2(0, 2));
    int col = nrColour(uCfa, o);
    vec3 rgb;
    if (col == 1) {
        float h = (10.0 * c + 8.0 * we - 2.0 * row2 + col2 - 2.0 * diag) / 16.0;
        float v = (10.0 * c + 8.0 * ns - 2.0 * col2 + row2 - 2.0 * diag) / 16.0;
        rgb = nrColour(uCfa, o + ivec2(1, 0)) == 0 ? vec3(h, c, v) : vec3(v, c, h);
    } else {
        float x2 = row2 + col2;
        float g = (8.0 * c + 4.0 * (we + ns) - 2.0 * x2) / 16.0;
        float e = (12.0 * c + 4.0 * diag - 3.0 * x2) / 16.0;
        rgb = col == 0 ? vec3(c, g, e) : vec3(e, g, c);
    }
    return min(rgb, vec3(1.0));
}

void main()
{
    baseMain();
}
