// Main and shared OpenGL contexts on EGL.
#include "core/develop/gpu/gl_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/gpu/gl_internal.h"
#include "platform/vx_egl.h"

struct GlSharedContext {
    VxEglContext egl;
};

// The process's main context: written by gl_create_hidden_context on the
// thread that owns it, before other threads draw; never destroyed.
static VxEglContext g_main;

const VxEglContext *gl_main_context()
{
    return &g_main;
}

// The context's version from GL_MAJOR_VERSION / GL_MINOR_VERSION; contexts
// before 3.0 lack those, and their version text is read instead.
static void context_version(int *major, int *minor)
{
    GLint ma = 0, mi = 0;
    vxgl.GetIntegerv(GL_MAJOR_VERSION, &ma);
    vxgl.GetIntegerv(GL_MINOR_VERSION, &mi);
    if (ma <= 0) {
        while (vxgl.GetError() != GL_NO_ERROR) {
        }
        const char *v = (const char *)vxgl.GetString(GL_VERSION);
        while (v && *v && (*v < '0' || *v > '9'))
            v++;
        if (!v || sscanf(v, "%d.%d", &ma, &mi) != 2)
            ma = mi = 0;
    }
    *major = ma;
    *minor = mi;
}

// Loads the table for the current context, refuses one below 4.3 and writes
// the renderer and version text.
static int load_and_describe(char *text, int len)
{
    if (gl_load_functions(text, len) != 0)
        return -1;
    int major = 0, minor = 0;
    context_version(&major, &minor);
    if (major < 4 || (major == 4 && minor < 3)) {
        vx_err(text, len, "OpenGL 4.3 or later needed (context %d.%d)", major, minor);
        return -1;
    }
    const char *renderer = (const char *)vxgl.GetString(GL_RENDERER);
    const char *version = (const char *)vxgl.GetString(GL_VERSION);
    vx_err(text, len, "%s | %s", renderer ? renderer : "", version ? version : "");
    return 0;
}

int gl_create_hidden_context(char *text, int len)
{
    EGLDisplay display = vx_egl_hidden_display(text, len);
    if (display == EGL_NO_DISPLAY)
        return -1;
    VxEglContext c;
    if (vx_egl_context_create(&c, display, EGL_NO_CONTEXT, 4, 3, text, len) != 0)
        return -1;
    if (vx_egl_make_current(&c) != 0) {
        vx_egl_context_destroy(&c);
        vx_err(text, len, "no OpenGL context");
        return -1;
    }
    g_main = c;
    return load_and_describe(text, len);
}

int gl_use_current_context(char *text, int len)
{
    VxEglCurrent cur;
    vx_egl_get_current(&cur);
    if (cur.context == EGL_NO_CONTEXT) {
        vx_err(text, len, "no current OpenGL context");
        return -1;
    }
    return load_and_describe(text, len);
}

// GL_RENDERER of the current context, up to 255 characters ("" when the
// table has not been loaded).
static void read_renderer(char out[256])
{
    out[0] = 0;
    const char *r = vxgl.GetString ? (const char *)vxgl.GetString(GL_RENDERER) : nullptr;
    if (r)
        snprintf(out, 256, "%s", r);
}

GlSharedContext *gl_create_shared_context()
{
    VxEglCurrent saved;
    vx_egl_get_current(&saved);
    // A context shares only with one on its own display: the stored main
    // context's, or for an adopted context the display it is current on.
    EGLDisplay display = g_main.display;
    EGLContext main = g_main.context;
    if (main == EGL_NO_CONTEXT) {
        display = saved.display;
        main = saved.context;
    }
    if (display == EGL_NO_DISPLAY || main == EGL_NO_CONTEXT)
        return nullptr;

    GlSharedContext *ctx = (GlSharedContext *)calloc(1, sizeof *ctx);
    if (!ctx)
        return nullptr;
    if (vx_egl_context_create(&ctx->egl, display, main, 4, 3, nullptr, 0) != 0) {
        free(ctx);
        return nullptr;
    }
    // Same adapter: a driver may make the new context on another device,
    // whose objects the main context cannot see. The comparison needs the
    // main context current here; otherwise the new context is taken as is.
    char main_renderer[256] = "", new_renderer[256] = "";
    if (saved.context == main)
        read_renderer(main_renderer);
    int current = vx_egl_make_current(&ctx->egl) == 0;
    if (current)
        read_renderer(new_renderer);
    vx_egl_restore_current(&saved);
    if (!current || (main_renderer[0] && strcmp(main_renderer, new_renderer) != 0)) {
        gl_free_shared_context(ctx);
        return nullptr;
    }
    return ctx;
}

void gl_free_shared_context(GlSharedContext *ctx)
{
    if (!ctx)
        return;
    vx_egl_context_destroy(&ctx->egl);
    free(ctx);
}

int gl_make_current(GlSharedContext *ctx)
{
    return vx_egl_make_current(ctx ? &ctx->egl : nullptr) == 0 ? 0 : 1;
}
