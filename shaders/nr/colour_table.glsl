// The colour table (25 signal columns half a stop apart, one row per filter
// class): the ratio of the true stabilised noise of each output channel to
// its first-order prediction, at signal x (column 8 + 2 log2(uCs x)).
uniform highp sampler2D uCn;
uniform float uCs;
uniform int uCl;

vec3 colourCorrection(float x)
{
    float j = clamp(8.0 + 2.0 * log2(max(uCs * x, 1.0e-8)), 0.0, 24.0);
    int j0 = min(int(j), 23);
    vec3 a = texelFetch(uCn, ivec2(j0, uCl), 0).rgb, b = texelFetch(uCn, ivec2(j0 + 1, uCl), 0).rgb;
    return max(mix(a, b, j - float(j0)), vec3(0.0));
}
