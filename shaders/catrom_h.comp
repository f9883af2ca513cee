// Horizontal Catmull-Rom pass of the output: the linear image resampled to
// the output width, every active row, into the intermediate image.
// Placeholder body until the pass is written: it declares the inputs and
// outputs the pipeline binds and locates, and writes a value made from them.
layout(LINFMT, binding = 0) writeonly uniform highp image2D outH;
uniform highp sampler2D uLin;
uniform ivec2 uAA;

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    imageStore(outH, o, texelFetch(uLin, o, 0));
}
