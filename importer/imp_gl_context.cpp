// The GPU thread's own OpenGL context: a legacy context (no version asked)
// on the hidden EGL display, current without a surface where the display
// allows it, then the versioned profiles in turn; the first that gives 4.3
// or later replaces the legacy one. Software renderers are refused.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "importer/imp_internal.h"
#include "importer/imp_seams.h"
#include "platform/vx_egl.h"

namespace {

// The context the GPU thread made, kept to be destroyed at its end.
VxEglContext g_made;

// The attribute has the compiler check the arguments against fmt. It sits on a separate
// declaration because GCC does not take it after the declarator of a definition.
void say(ImpLogSink sink, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(ImpLogSink sink, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    imp_log_to(sink, fmt, ap);
    va_end(ap);
}

// Finds name as a whole word in a space-separated list. A plain strstr would find
// EGL_KHR_create_context inside EGL_KHR_create_context_no_error, so both ends of a hit are
// checked. name must not be empty, because the search moves on by its length.
bool has_token(const char *list, const char *name)
{
    if (!list)
        return false;
    const size_t n = strlen(name);
    for (const char *p = list; (p = strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == 0 || p[n] == ' '))
            return true;
    return false;
}

// Needs a current context to answer for, and gives null when the entry point cannot be found.
const char *gl_string(GLenum name)
{
    auto get = (PFNGLGETSTRINGPROC)vx_egl_proc_address("glGetString");
    return get ? (const char *)get(name) : nullptr;
}

// The renderer text the checks see (the test seam may stand in for it).
const char *renderer_text()
{
    const char *seam = imp_seams.gl_renderer.load();
    return seam ? seam : gl_string(GL_RENDERER);
}

struct Profile {
    const char *name;
    EGLint minor;
    EGLint mask;
};
// Tried from first to last, so the order decides which context is kept when several would work.
constexpr Profile PROFILES[] = {
    {"4.3 compatibility", 3, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT},
    {"4.6 core", 6, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT},
    {"4.3 core", 3, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT},
};

}  // namespace

// On success the chosen context is left current on the calling thread and recorded in g_made; on
// failure the context and surface made so far are dropped. x and y go into the log lines only.
int imp_gl_context_at(int x, int y, char *text, int len, ImpLogSink sink)
{
    char why[256] = "";
    EGLDisplay d = vx_egl_hidden_display(why, sizeof why);
    if (d == EGL_NO_DISPLAY || eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        say(sink, "GL at (%d,%d): no hardware pixel format", x, y);
        return -1;
    }
    const char *ext = eglQueryString(d, EGL_EXTENSIONS);
    const bool surfaceless = has_token(ext, "EGL_KHR_surfaceless_context");
    // A pbuffer has to be made from a config, so the config can be left out only where no surface
    // is needed either.
    const bool configless = surfaceless && has_token(ext, "EGL_KHR_no_config_context");
    const bool versioned = has_token(ext, "EGL_KHR_create_context");
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!configless) {
        // The surface type is named in both cases because its default asks for configs that can
        // draw to windows.
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_BUFFER_SIZE, 24, EGL_SURFACE_TYPE,
                               surfaceless ? EGL_DONT_CARE : EGL_PBUFFER_BIT, EGL_NONE};
        EGLint n = 0;
        if (!eglChooseConfig(d, want, &config, 1, &n) || n < 1) {
            say(sink, "GL at (%d,%d): no hardware pixel format", x, y);
            return -1;
        }
    }
    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        surface = eglCreatePbufferSurface(d, config, size);
        if (surface == EGL_NO_SURFACE) {
            say(sink, "GL at (%d,%d): no hardware pixel format", x, y);
            return -1;
        }
    }
    // Unbinds first, since EGL puts off destroying a context for as long as it is current.
    auto drop = [&](EGLContext c) {
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (c != EGL_NO_CONTEXT)
            eglDestroyContext(d, c);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(d, surface);
    };
    EGLContext legacy = eglCreateContext(d, config, EGL_NO_CONTEXT, nullptr);
    if (legacy == EGL_NO_CONTEXT || eglMakeCurrent(d, surface, surface, legacy) != EGL_TRUE) {
        say(sink, "GL at (%d,%d): no legacy context", x, y);
        drop(legacy);
        return -1;
    }
    const char *renderer = renderer_text(), *version = gl_string(GL_VERSION), *vendor = gl_string(GL_VENDOR);
    say(sink, "GL at (%d,%d): legacy %s | %s | %s", x, y, renderer ? renderer : "?", version ? version : "?",
        vendor ? vendor : "?");
    // A renderer without a text is refused like a software one.
    if (!renderer || strstr(renderer, "GDI Generic") || strstr(renderer, "Software")) {
        drop(legacy);
        return -1;
    }
    EGLContext use = legacy;
    const char *entry = "default";
    for (const Profile &pr : PROFILES) {
        // Without this extension there are no version attributes to ask with, and the legacy
        // context stays in use.
        if (!versioned)
            break;
        const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, pr.minor,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, pr.mask, EGL_NONE};
        EGLContext c = imp_seams.gl_refuse_profiles.load() ? EGL_NO_CONTEXT : eglCreateContext(d, config, EGL_NO_CONTEXT, attrs);
        if (c == EGL_NO_CONTEXT || eglMakeCurrent(d, surface, surface, c) != EGL_TRUE) {
            // The legacy context is the fallback, so a failed attempt has to make it current again
            // before the next profile or the final strings are read.
            eglMakeCurrent(d, surface, surface, legacy);
            if (c != EGL_NO_CONTEXT)
                eglDestroyContext(d, c);
            say(sink, "GL at (%d,%d): %s not created", x, y, pr.name);
            continue;
        }
        const char *v = gl_string(GL_VERSION);
        int major = 0, minor = 0;
        if (!v || sscanf(v, "%d.%d", &major, &minor) != 2)
            major = minor = 0;
        say(sink, "GL at (%d,%d): %s -> %s", x, y, pr.name, v ? v : "?");
        // 4.3 gives 43 and passes, 4.2 gives 42 and does not, and an unreadable version counts as
        // 0. The legacy context is no longer current here, so it can be destroyed at once.
        if (major * 10 + minor > 42) {
            eglDestroyContext(d, legacy);
            use = c;
            entry = pr.name;
            break;
        }
        eglMakeCurrent(d, surface, surface, legacy);
        eglDestroyContext(d, c);
    }
    // Read again because the strings may now come from a different context than the one logged
    // above.
    renderer = renderer_text();
    version = gl_string(GL_VERSION);
    char desc[256];
    snprintf(desc, sizeof desc, "%s | %s", renderer ? renderer : "?", version ? version : "?");
    if (text && len > 0)
        snprintf(text, (size_t)len, "%s", desc);
    say(sink, "GL at (%d,%d): %s context %s", x, y, entry, desc);
    g_made = VxEglContext{d, use, surface};
    return 0;
}

int imp_gl_context(char *text, int len, ImpLogSink sink)
{
    // One attempt: the hidden display has no monitors to try in turn.
    if (imp_gl_context_at(0, 0, text, len, sink) == 0)
        return 0;
    if (text && len > 0)
        snprintf(text, (size_t)len, "no hardware OpenGL context");
    return -1;
}

void imp_gl_context_release()
{
    // Has to run on the thread that made the context, as EGL keeps the current context per thread.
    vx_egl_make_current(nullptr);
    vx_egl_context_destroy(&g_made);
}
