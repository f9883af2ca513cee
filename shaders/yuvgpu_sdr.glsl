// SDR input of the Y'CbCr conversion: the developer's 16-bit slot texture
// read as unsigned integers, already gamma-coded; no light measurement.
layout(rgba16ui, binding = 0) readonly uniform uimage2D uIn;

vec3 yuv_pixel(ivec2 p, out float light)
{
    light = 0.0;
    precise vec3 c = vec3(imageLoad(uIn, p).rgb) * uInv;
    return c;
}
