#version 430
// Prefix sum of the chunks' code lengths, within blocks of 1024.
layout(local_size_x = 512) in;
#define OP(a, b) ((a) + (b))
#define SCAN_IN CBits
#define SCAN_OUT Off
layout(std430, binding = 12) readonly buffer CBitsBlock { uint CBits[]; };
layout(std430, binding = 13) writeonly buffer OffBlock { uint Off[]; };
#include "cfgpu/scan.glsl"
