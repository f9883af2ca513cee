// Colour top denoise: the full-resolution pass with the colour-difference
// noise corrected by the colour table.
#include "nr/top.glsl"
#include "nr/colour_table.glsl"

void main()
{
    topMain();
}
