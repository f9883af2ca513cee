#version 430
// Running maximum of the chunk keys before each chunk, within blocks of 1024.
layout(local_size_x = 512) in;
#define OP(a, b) max(a, b)
#define SCAN_IN Key
#define SCAN_OUT PKey
layout(std430, binding = 9) readonly buffer KeyBlock { uint Key[]; };
layout(std430, binding = 10) writeonly buffer PKeyBlock { uint PKey[]; };
#include "cfgpu/scan.glsl"
