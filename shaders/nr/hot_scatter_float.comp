// Writes the replacement values of the gather into P.
layout(r32f, binding = 0) writeonly uniform highp image2D uImg;

void main()
{
    ivec2 p = hotPosition();
    if (p.x < 0)
        return;
    imageStore(uImg, p, vec4(uintBitsToFloat(hotVal[gl_GlobalInvocationID.x]), 0.0, 0.0, 0.0));
}
