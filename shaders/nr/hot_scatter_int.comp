// Writes the replacement values of the gather into Q.
layout(r32ui, binding = 0) writeonly uniform highp uimage2D uImg;

void main()
{
    ivec2 p = hotPosition();
    if (p.x < 0)
        return;
    imageStore(uImg, p, uvec4(hotVal[gl_GlobalInvocationID.x], 0u, 0u, 0u));
}
