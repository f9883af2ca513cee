// Shared by the level and top denoise programs: 16 x 16 invocations of 2 x 2
// texels (32 x 32 a group) and their inputs: level n-1 of the pyramid (uT),
// level n (uG), the denoised level n (uR), the level's uniforms and the
// tables.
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
