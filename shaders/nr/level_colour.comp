// Colour level denoise, pass-through for now: the denoised level n-1 is
// level n-1 of the pyramid.
layout(rgba16f, binding = 0) writeonly uniform highp image2D outB;
uniform highp sampler2D uCn;   // colour table
uniform float uCs;
uniform int uCl;

void main()
{
    for (int k = 0; k < 4; k++) {
        ivec2 o = blockTexel(k);
        if (o.x >= 0)
            imageStore(outB, o, texelFetch(uT, o, 0));
    }
}
