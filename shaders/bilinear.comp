// Bilinear demosaic of Q into the linear image.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
uniform highp usampler2D uQ;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    float q = float(texelFetch(uQ, o, 0).r) / 65535.0;
    imageStore(outImg, o, vec4(q, q, q, 1.0));
}
