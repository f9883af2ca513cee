// Output: the result with the low-frequency correction (uD) and the gain
// level map (uGt) applied, through the colour matrix and the exposure gain,
// at least uFloor, into the pipeline's linear image.
layout(local_size_x = 16, local_size_y = 16) in;
layout(LINFMT, binding = 0) writeonly uniform highp image2D outImg;
uniform highp sampler2D uA;    // result
uniform highp sampler2D uD;    // correction (C1)
uniform highp sampler2D uGt;   // gain level map
uniform int uHasD, uHasG;
uniform ivec2 uN;
uniform vec4 uInv;
uniform mat3 uMx;
uniform float uGain, uFloor;

// The gain level map at photosite o: linear between the texel centres
// (8 i + 3.5), carried on linearly beyond the outer ones.
vec3 gainLevel(ivec2 o)
{
    ivec2 n = textureSize(uGt, 0);
    vec2 t = (vec2(o) - 3.5) / 8.0;
    ivec2 i0 = clamp(ivec2(floor(t)), ivec2(0), max(n - 2, ivec2(0)));
    ivec2 i1 = min(i0 + 1, n - 1);
    vec2 f = t - vec2(i0);
    vec3 top = mix(texelFetch(uGt, i0, 0).rgb, texelFetch(uGt, ivec2(i1.x, i0.y), 0).rgb, f.x);
    vec3 bottom = mix(texelFetch(uGt, ivec2(i0.x, i1.y), 0).rgb, texelFetch(uGt, i1, 0).rgb, f.x);
    return mix(top, bottom, f.y);
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uN.x || o.y >= uN.y)
        return;
    vec2 uv = (vec2(o) + 0.5) * uInv.xy;
    vec3 v = texelFetch(uA, o, 0).rgb;
    if (uHasD != 0)
        v += textureLod(uD, uv, 0.0).rgb;
    if (uHasG != 0)
        v *= gainLevel(o);
    vec3 c = (uMx * v) * uGain;
    imageStore(outImg, o, vec4(max(c, vec3(uFloor)), 1.0));
}
