// AHD direction images of the noise reduction: the green estimate of every
// photosite in floating point, horizontal into image 0 (G0) and vertical
// into image 1 (G1). A green site keeps its value; elsewhere the
// gradient-corrected mean of the two neighbours along the direction, kept
// between them.
layout(local_size_x = 16, local_size_y = 16) in;
layout(r32f, binding = 0) writeonly uniform highp image2D outG0;
layout(r32f, binding = 1) writeonly uniform highp image2D outG1;
uniform highp sampler2D uP;
uniform ivec2 uAA;
uniform ivec4 uCfa;

float P(ivec2 p)
{
    return texelFetch(uP, nrMir2(p, uAA), 0).r;
}

// a, b: the neighbours along the direction; a2, b2: the same colour two away.
float estimate(float a, float c, float b, float a2, float b2)
{
    return clamp((2.0 * (a + c + b) - a2 - b2) * 0.25, min(a, b), max(a, b));
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uAA.x || o.y >= uAA.y)
        return;
    float c = P(o), h = c, v = c;
    if (nrColour(uCfa, o) != 1) {
        h = estimate(P(o + ivec2(-1, 0)), c, P(o + ivec2(1, 0)), P(o + ivec2(-2, 0)), P(o + ivec2(2, 0)));
        v = estimate(P(o + ivec2(0, -1)), c, P(o + ivec2(0, 1)), P(o + ivec2(0, -2)), P(o + ivec2(0, 2)));
    }
    imageStore(outG0, o, vec4(h, 0.0, 0.0, 0.0));
    imageStore(outG1, o, vec4(v, 0.0, 0.0, 0.0));
}
