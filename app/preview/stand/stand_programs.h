// The playback engine's own GL programs, made when the GPU side is set up:
// the RAW program (compute: packed sensor samples to a half-size camera-RGB
// picture) and the display program (a picture encoded for an SDR, HLG or PQ
// display, with lens warp, knee and LUT), with their uniform locations, the
// context's storage-block limit, a small storage buffer and the full-target
// quad. Texts: shaders/stand/. Everything runs on the GUI thread through the
// stand's entry-point table.
#pragma once
#include <GL/glcorearb.h>

#include "app/preview/stand/stand_engine.h"

#define STAND_RAW_UNIFORMS(X) \
    X(uBase) X(uRowBytes) X(uBps) X(uBigEndian) X(uActive) X(uCfa) X(uBlack) X(uWhite) X(uNlin) X(uHasGain) \
    X(uGainGeom) X(uGainPts) X(uActSize) X(uGainTex) X(uGainArea) X(uOrigin) X(uHalf) X(uWb) X(uM) X(uGain) X(uFloor)
#define STAND_DISPLAY_UNIFORMS(X) \
    X(uRot) X(uTex) X(uProfile) X(uWhite) X(uTone) X(uWarp) X(uWarpKr) X(uWarpKtC) X(uWarpGeom) X(uWarpHalf) \
    X(uLutMode) X(uLutN) X(uLut1Min) X(uLut1Max) X(uLut3Min) X(uLut3Max) X(uLut1) X(uLut3)

struct StandRawLocations {
#define STAND_LOC(name) GLint name;
    STAND_RAW_UNIFORMS(STAND_LOC)
};
struct StandDisplayLocations {
    STAND_DISPLAY_UNIFORMS(STAND_LOC)
#undef STAND_LOC
};

// Texture units of the display program's LUT samplers.
constexpr int STAND_LUT1_UNIT = 2, STAND_LUT3_UNIT = 3;

struct StandGl {
    GLuint raw;  // compute program
    StandRawLocations rawAt;
    GLuint display;  // vertex and fragment program
    StandDisplayLocations displayAt;
    GLint maxStorageBlock;  // bytes; 16 MiB when the context reports none
    GLuint storage16;       // a 16-byte storage buffer (binding 1 without a table)
    GLuint vertexArray, quad;  // four 2-component vertices, a triangle strip
};

extern "C" {

// Builds the programs into e->programs once (0 when they exist): -1 with the
// loader's text, "shader %x: %s" (the stage's GL enum in hexadecimal and its
// info log), "shader %x: out of memory" or "program: %s". The stand's table
// must be loaded and its context current.
int stand_gl_init(StandEngine *e, char *err, int errlen);
// Deletes them; nothing when there are none.
void stand_gl_free(StandEngine *e);

}  // extern "C"
