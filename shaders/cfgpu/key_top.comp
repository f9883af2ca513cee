#version 430
// Running maximum of the block results of the key scan.
layout(local_size_x = 512) in;
#define OP(a, b) max(a, b)
#include "cfgpu/scan.glsl"
