// The preview's own table of OpenGL entry points, apart from the development
// engine's table: the GPU side fills it from the preview's context before the
// first render step; the render step binds the target framebuffer, sets the
// viewport and clears through it. Written on the GUI thread, read there.
#pragma once
#include "core/develop/gpu/gl_functions.h"

// The table's functions in loading order: the development engine's first 74,
// then glWaitSync, with which a development waits on the GPU for a buffer the
// upload thread filled.
#define STAND_GL_ENTRY_POINTS(X) \
    VX_GL_BASE_ENTRY_POINTS(X) \
    X(PFNGLWAITSYNCPROC, WaitSync)

// Calls go through the members: stand_gl.Viewport(0, 0, w, h).
struct StandGlTable {
#define STAND_GL_MEMBER(type, name) type name;
    STAND_GL_ENTRY_POINTS(STAND_GL_MEMBER)
#undef STAND_GL_MEMBER
};

constexpr int STAND_GL_ENTRY_COUNT = 75;
static_assert(sizeof(StandGlTable) == STAND_GL_ENTRY_COUNT * sizeof(void (*)(void)), "one pointer per entry point");

extern StandGlTable stand_gl;
