// Colour output: the integer RGB image through the camera matrix and the
// exposure gain into the linear image.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
uniform highp usampler2D uMed;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    vec3 c = vec3(texelFetch(uMed, o, 0).rgb) / 65535.0;
    imageStore(outImg, o, vec4(c, 1.0));
}
