// The HDR surface's uniform block (48 bytes, std140), shared by its vertex
// and fragment texts: xf = picture scale (x, y) and offset (z, w) in
// normalised device coordinates; p = display peak Lw in cd/m², HLG system
// gamma, mode (0 HLG, 2 PQ), SDR white in cd/m²; q.x = 1 on an scRGB surface.
layout(std140, binding = 0) uniform HdrSurfaceBlock {
    vec4 xf;
    vec4 p;
    vec4 q;
};
