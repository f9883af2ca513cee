#version 430
// Prefix sum of the block sums of the length scan.
layout(local_size_x = 512) in;
#define OP(a, b) ((a) + (b))
#include "cfgpu/scan.glsl"
