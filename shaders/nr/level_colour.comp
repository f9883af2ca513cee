// Colour level denoise: as the level denoise, with the colour-difference
// noise corrected by the colour table.
layout(rgba16f, binding = 0) writeonly uniform highp image2D outB;
#include "nr/colour_table.glsl"

void main()
{
    loadTile();
    for (int k = 0; k < 4; k++) {
        ivec2 o = blockTexel(k);
        if (o.x >= 0)
            imageStore(outB, o, vec4(expanded(uR, o) + denoisedDetail(o), 1.0));
    }
}
