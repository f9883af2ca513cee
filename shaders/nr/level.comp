// Level denoise: the denoised level n-1 (B(n-1)) is the expanded denoised
// level n plus the shrunk detail of level n-1 (see denoise.glsl).
layout(rgba16f, binding = 0) writeonly uniform highp image2D outB;

vec3 colourCorrection(float x)
{
    return vec3(1.0);
}

void main()
{
    loadTile();
    for (int k = 0; k < 4; k++) {
        ivec2 o = blockTexel(k);
        if (o.x >= 0)
            imageStore(outB, o, vec4(expanded(uR, o) + denoisedDetail(o), 1.0));
    }
}
