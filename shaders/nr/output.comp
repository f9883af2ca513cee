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
        v *= textureLod(uGt, uv, 0.0).rgb;
    vec3 c = (uMx * v) * uGain;
    imageStore(outImg, o, vec4(max(c, vec3(uFloor)), 1.0));
}
