// Shared by the level and top denoise programs: 16 x 16 invocations of 2 x 2
// texels (32 x 32 a group) and their inputs: level n-1 of the pyramid (uT),
// level n (uG), the denoised level n (uR), the level's uniforms and the
// tables.
//
// How a level is denoised (the top pass does the same at full resolution):
// - The detail of a texel is its value in level n-1 minus level n expanded
//   to it (bilinear between level-n texel centres); the expanded denoised
//   level n plus the detail rebuilds level n-1 exactly, so a detail left
//   alone changes nothing.
// - The detail is split into luminance (the colour weights uW, which sum to
//   1) and the two colour differences R - G and B - G, and taken into the
//   variance-stabilised domain: multiplied by the slope of the transform
//   (2 / a) sqrt(a x + b) at the texel's coarse luminance x (uVst, with the
//   transform's straight continuation below b / 4, uVst2.w).
// - The noise variance of each part at that signal comes from the level's
//   noise terms (uSy for luminance, uSc for the colour differences, signal
//   part times x plus the constant part), stabilised the same way; the
//   colour programs correct it by the colour table (uCn at the class uCl
//   and the column of x, uCs).
// - Each part is shrunk by the local Wiener gain max(0, 1 - t v / E), E the
//   mean squared stabilised detail over the texel's 3 x 3 neighbourhood
//   (uSy.w = 1 / 9), v the noise variance. The threshold t is uK.x for
//   luminance and uK.z for colour (strength already in them), each weighted
//   by how visible the noise is after the output curve: the visibility
//   entry of uTab at (ln x + uVis.x) uVis.y (0 below about 3 codes of 255,
//   1 above about 14). Colour noise is always taken as visible: it shows
//   as blotches long before luminance noise shows as grain. Levels
//   above 2 leave colour alone (uK.z 0); at levels 0 to 2 no more than
//   1 - uK.w of the luminance detail is taken, so fine texture keeps some
//   grain rather than turning flat.
layout(local_size_x = 16, local_size_y = 16) in;
uniform highp sampler2D uT, uG, uR;
uniform highp sampler2D uTab;  // visibility (first component)
uniform ivec2 uN;              // output size (level n-1)
uniform ivec2 uM;              // size of level n
uniform vec4 uK, uSy, uSc, uVst, uVst2, uW;
uniform vec3 uVis;
uniform int uMode, uTop;

// The texel of this invocation's 2 x 2 block k, or (-1, -1) outside.
ivec2 blockTexel(int k)
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy) * 2 + ivec2(k & 1, k >> 1);
    return o.x < uN.x && o.y < uN.y ? o : ivec2(-1);
}

// The colour program's correction of the first-order noise prediction at
// signal x, per output channel (1 in the plain programs).
vec3 colourCorrection(float x);

// A level-n texture (size uM) at the centre of level-(n-1) texel o, bilinear
// between texel centres, the edge texel held beyond the outer centres (as
// the mirrored wrap does).
vec3 expanded(highp sampler2D s, ivec2 o)
{
    vec2 t = (vec2(o) + 0.5) * 0.5 - 0.5;
    ivec2 i0 = ivec2(floor(t));
    vec2 f = t - vec2(i0);
    ivec2 a = clamp(i0, ivec2(0), uM - 1), b = clamp(i0 + 1, ivec2(0), uM - 1);
    vec3 top = mix(texelFetch(s, a, 0).rgb, texelFetch(s, ivec2(b.x, a.y), 0).rgb, f.x);
    vec3 bottom = mix(texelFetch(s, ivec2(a.x, b.y), 0).rgb, texelFetch(s, b, 0).rgb, f.x);
    return mix(top, bottom, f.y);
}

// Slope of the variance-stabilising transform at signal x.
float vstSlope(float x)
{
    float v = uVst.x * x + uVst.y;
    return v > uVst.z ? inversesqrt(v) : uVst2.w;
}

// Luminance and the colour differences R - G, B - G, and back.
vec3 toYC(vec3 c)
{
    return vec3(dot(uW.xyz, c), c.r - c.g, c.b - c.g);
}

vec3 fromYC(vec3 y)
{
    float g = y.x - uW.x * y.y - uW.z * y.z;
    return vec3(g + y.y, g, g + y.z);
}

// Visibility (0..1) of the noise at signal x after the output curve.
float visibility(float x)
{
    float i = clamp((log(max(x, 1.0e-5)) + uVis.x) * uVis.y, 0.0, 95.0);
    int i0 = min(int(i), 94);
    return mix(texelFetch(uTab, ivec2(i0, 0), 0).r, texelFetch(uTab, ivec2(i0 + 1, 0), 0).r, i - float(i0));
}

// The group's 34 x 34 texels of stabilised detail (luminance, R - G, B - G)
// with the coarse luminance in the fourth component.
const int kTile = 34;
shared vec4 sDet[kTile * kTile];

ivec2 tileOrigin()
{
    return ivec2(gl_WorkGroupID.xy) * 32 - 1;
}

// Fills the tile; every invocation calls it and reaches its barrier.
void loadTile()
{
    ivec2 org = tileOrigin();
    for (int i = int(gl_LocalInvocationIndex); i < kTile * kTile; i += 256) {
        ivec2 t = nrMir2(org + ivec2(i % kTile, i / kTile), uN);
        vec3 coarse = expanded(uG, t);
        vec3 d = toYC(texelFetch(uT, t, 0).rgb - coarse);
        float x = max(dot(uW.xyz, coarse), 0.0);
        sDet[i] = vec4(d * vstSlope(x), x);
    }
    barrier();
}

// The denoised detail of texel o (linear, RGB) from the tile.
vec3 denoisedDetail(ivec2 o)
{
    ivec2 l = o - tileOrigin();
    vec3 e = vec3(0.0);
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            vec3 d = sDet[(l.y + dy) * kTile + l.x + dx].xyz;
            e += d * d;
        }
    e *= uSy.w;
    vec4 c = sDet[l.y * kTile + l.x];
    float x = c.w, s = vstSlope(x), s2 = s * s;
    vec3 cn = colourCorrection(x);
    vec3 v = vec3(uSy.x * x + uSy.y, (uSc.z * x + uSc.w) * 0.5 * (cn.r + cn.g),
                  (uSc.x * x + uSc.y) * 0.5 * (cn.b + cn.g)) * s2;
    v.x *= dot(uW.xyz, cn);
    float vis = visibility(x);
    vec3 t = vec3(uK.x * vis, vec2(uK.z * (uMode != 0 ? 1.6 : 1.0)));
    vec3 g = max(vec3(0.0), vec3(1.0) - t * max(v, vec3(0.0)) / max(e, vec3(1.0e-20)));
    g.x = max(g.x, uK.w);
    return fromYC(g * c.xyz) / s;
}
