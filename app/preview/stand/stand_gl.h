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
struct StandGlTable : GlBaseEntryPoints {
    PFNGLWAITSYNCPROC WaitSync;
};

constexpr int STAND_GL_ENTRY_COUNT = 75;
static_assert(sizeof(StandGlTable) == STAND_GL_ENTRY_COUNT * sizeof(void (*)(void)), "one pointer per entry point");

extern StandGlTable stand_gl;

extern "C" {

// Fills the table from the calling thread's current context: "no current
// OpenGL context" when there is none; each name from the driver lookup, else
// from the module lookup (either may be null); the first name both leave
// null gives "missing function %s". A context below OpenGL 4.3 is refused
// ("OpenGL 4.3 or later needed (context %d.%d)"): a vendor-neutral library
// hands out an entry for every name. 0 or -1.
int stand_gl_load_from(GlLookup driver, GlLookup module, char *err, int errlen);
// The same with the system's lookups: eglGetProcAddress, then the symbols of
// libOpenGL.so.0 or libGL.so.1 when the process has already loaded one.
int stand_gl_load(char *err, int errlen);
// The table by position, in loading order: the full name of entry i and its
// pointer; null outside 0..STAND_GL_ENTRY_COUNT-1.
const char *stand_gl_entry_name(int i);
GlProc stand_gl_entry(int i);

}  // extern "C"
