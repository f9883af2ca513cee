// The preview's entry-point table and its loader.
#include <dlfcn.h>

#include <initializer_list>

#include "app/preview/stand/stand_gl.h"
#include "core/base/vx_base.h"
#include "platform/vx_egl.h"

namespace {

// Fills the preview's table of OpenGL pointers and reads it back by position. One entry-point list
// expands into the names, the load sequence and the pointer array, so an index means the same
// function in each. Loading needs a current context, stores into the shared table entry by entry,
// and checks the context's version last, through functions it has just loaded.
const char *const kNames[] = {
#define STAND_GL_NAME(type, name) "gl" #name,
    STAND_GL_ENTRY_POINTS(STAND_GL_NAME)
#undef STAND_GL_NAME
};
static_assert(sizeof kNames / sizeof kNames[0] == STAND_GL_ENTRY_COUNT, "one name per entry");

GlProc find(GlLookup driver, GlLookup module, const char *name)
{
    GlProc p = driver ? driver(name) : nullptr;
    if (!p && module)
        p = module(name);
    return p;
}

// The symbols of an OpenGL library some part of the process has loaded
// already (the handle taken here is given back at once).
GlProc lookup_loaded_library(const char *name)
{
    // RTLD_NOLOAD yields a handle only for a library already in the process, so nothing new is
    // loaded. The pointer found stays usable after dlclose because the earlier holder keeps its
    // own reference.
    for (const char *lib : {"libOpenGL.so.0", "libGL.so.1"}) {
        void *module = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD);
        if (!module)
            continue;
        GlProc p = (GlProc)dlsym(module, name);
        dlclose(module);
        if (p)
            return p;
    }
    return nullptr;
}

}  // namespace

int stand_gl_load_from(GlLookup driver, GlLookup module, char *err, int errlen)
{
    VxEglCurrent now;
    vx_egl_get_current(&now);
    if (now.context == EGL_NO_CONTEXT) {
        vx_err(err, errlen, "no current OpenGL context");
        return -1;
    }
// The first missing name ends the load; entries stored before it stay in the table.
#define STAND_GL_LOAD(type, name)                                   \
    stand_gl.name = (type)find(driver, module, "gl" #name);         \
    if (!stand_gl.name) {                                           \
        vx_err(err, errlen, "missing function %s", "gl" #name);     \
        return -1;                                                  \
    }
    STAND_GL_ENTRY_POINTS(STAND_GL_LOAD)
#undef STAND_GL_LOAD
    GLint major = 0, minor = 0;
    stand_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    stand_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    // Context 4.2 fails on the minor number; 4.3 and 5.0 pass. The table is already filled by
    // then.
    if (major < 4 || (major == 4 && minor < 3)) {
        vx_err(err, errlen, "OpenGL 4.3 or later needed (context %d.%d)", major, minor);
        return -1;
    }
    return 0;
}

int stand_gl_load(char *err, int errlen)
{
    return stand_gl_load_from(vx_egl_proc_address, lookup_loaded_library, err, errlen);
}

const char *stand_gl_entry_name(int i)
{
    return i >= 0 && i < STAND_GL_ENTRY_COUNT ? kNames[i] : nullptr;
}

GlProc stand_gl_entry(int i)
{
    const GlProc all[] = {
#define STAND_GL_PROC(type, name) (GlProc)stand_gl.name,
        STAND_GL_ENTRY_POINTS(STAND_GL_PROC)
#undef STAND_GL_PROC
    };
    return i >= 0 && i < STAND_GL_ENTRY_COUNT ? all[i] : nullptr;
}
