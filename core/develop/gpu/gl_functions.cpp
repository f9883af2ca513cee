// The entry-point table and its loader.
#include "core/develop/gpu/gl_functions.h"

#include <atomic>
#include <dlfcn.h>

#include "core/base/vx_base.h"
#include "platform/vx_egl.h"

// One table for the process, overwritten by each load. Before the first load its entries are null.
GlEntryPoints vxgl;

// Names and gl_entry expand the same list, so an index means the same function in both.
static const char *const entry_names[] = {
#define VX_GL_NAME(type, name) "gl" #name,
    VX_GL_ENTRY_POINTS(VX_GL_NAME)
#undef VX_GL_NAME
};
static_assert(sizeof entry_names / sizeof entry_names[0] == VXGL_ENTRY_COUNT, "one name per entry");

GlProc gl_lookup_module(const char *name)
{
    // RTLD_NOLOAD: the library is used only when someone in the process has
    // loaded it already; the handle taken here is given back at once.
    void *module = dlopen("libOpenGL.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!module)
        return nullptr;
    // The pointer outlives dlclose because the library stays loaded by whoever loaded it first.
    GlProc p = (GlProc)dlsym(module, name);
    dlclose(module);
    return p;
}

// The module is asked only when the driver lookup is missing or finds nothing.
static GlProc find(GlLookup driver, GlLookup module, const char *name)
{
    GlProc p = driver ? driver(name) : nullptr;
    if (!p && module)
        p = module(name);
    return p;
}

static std::atomic<void (*)(void)> g_after_load{nullptr};

// Stops at the first missing required function, leaving the entries before it already replaced and
// the hook not run. A missing optional function is no error: its entry is null, so callers test it
// before the call.
int gl_load_functions_from(GlLookup driver, GlLookup module, char *err, int errlen)
{
#define VX_GL_LOAD(type, name)                                      \
    vxgl.name = (type)find(driver, module, "gl" #name);             \
    if (!vxgl.name) {                                               \
        vx_err(err, errlen, "missing function %s", "gl" #name);     \
        return -1;                                                  \
    }
    VX_GL_REQUIRED_ENTRY_POINTS(VX_GL_LOAD)
#undef VX_GL_LOAD
#define VX_GL_LOAD_OPTIONAL(type, name) vxgl.name = (type)find(driver, module, "gl" #name);
    VX_GL_OPTIONAL_ENTRY_POINTS(VX_GL_LOAD_OPTIONAL)
#undef VX_GL_LOAD_OPTIONAL
    if (void (*hook)(void) = g_after_load.load())
        hook();
    return 0;
}

// Replaces the hook for later loads; null removes it, and a load already done does not trigger it.
void gl_set_after_load(void (*hook)(void))
{
    g_after_load.store(hook);
}

int gl_load_functions(char *err, int errlen)
{
    return gl_load_functions_from(vx_egl_proc_address, gl_lookup_module, err, errlen);
}

// Empties the error queue and returns the oldest error. The limit of 64 ends the loop when
// get_error keeps reporting one.
GLenum gl_drain_errors(PFNGLGETERRORPROC get_error)
{
    GLenum first = GL_NO_ERROR;
    for (int i = 0; i < 64; i++) {
        const GLenum e = get_error();
        if (e == GL_NO_ERROR)
            break;
        if (first == GL_NO_ERROR)
            first = e;
    }
    return first;
}

const char *gl_entry_name(int i)
{
    return i >= 0 && i < VXGL_ENTRY_COUNT ? entry_names[i] : nullptr;
}

// Reads the table anew on each call, so a later load shows. Null means an index out of range or an
// entry not loaded.
GlProc gl_entry(int i)
{
    const GlProc all[] = {
#define VX_GL_PROC(type, name) (GlProc)vxgl.name,
        VX_GL_ENTRY_POINTS(VX_GL_PROC)
#undef VX_GL_PROC
    };
    return i >= 0 && i < VXGL_ENTRY_COUNT ? all[i] : nullptr;
}
