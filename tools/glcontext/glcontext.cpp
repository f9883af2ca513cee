// glcontext hidden | adopt MAJOR.MINOR | adopt-other [device|default]
//   hidden       gl_create_hidden_context
//   adopt        a context of MAJOR.MINOR on the hidden display, made current
//                here and adopted with gl_use_current_context
//   adopt-other  a 4.3 context on another display than the hidden one (the
//                device platform, else the default display; or the one
//                named), adopted, then a shared context made for it: a
//                buffer filled on the shared context is read back on the
//                adopted one. "default" under xvfb-run adopts a context of
//                the X display.
// Prints "key: value" lines; exit 0 when the steps ran (their results are in
// the lines), 2 for a usage error.
#include <cstdio>
#include <cstring>

#include "core/develop/gpu/gl_context.h"
#include "platform/vx_egl.h"

static const char k_usage[] =
    "usage: glcontext hidden | adopt MAJOR.MINOR | adopt-other [device|default]\n";

static int run_hidden()
{
    char text[256] = "";
    int rc = gl_create_hidden_context(text, (int)sizeof text);
    printf("rc: %d\ntext: %s\n", rc, text);
    return 0;
}

static int run_adopt(const char *version)
{
    int major = 0, minor = 0;
    if (sscanf(version, "%d.%d", &major, &minor) != 2) {
        fputs(k_usage, stderr);
        return 2;
    }
    char text[256] = "";
    VxEglContext c;
    EGLDisplay d = vx_egl_hidden_display(text, (int)sizeof text);
    if (d == EGL_NO_DISPLAY || vx_egl_context_create(&c, d, EGL_NO_CONTEXT, major, minor, text,
                                                     (int)sizeof text) != 0) {
        printf("made: no\ntext: %s\n", text);
        return 0;
    }
    printf("made: %s\n", vx_egl_make_current(&c) == 0 ? "yes" : "no");
    int rc = gl_use_current_context(text, (int)sizeof text);
    printf("rc: %d\ntext: %s\n", rc, text);
    return 0;
}

// Fills a buffer on the shared context and reads it back on the adopted one,
// ordered by a fence as an upload thread and the main thread would.
static const char *shared_round_trip(const VxEglContext *adopted, GlSharedContext *shared)
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = (unsigned char)(i * 7 + 3);
    if (gl_make_current(shared) != 0)
        return "shared context not made current";
    GLuint buffer = 0;
    vxgl.GenBuffers(1, &buffer);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, sizeof bytes, bytes, GL_STATIC_DRAW);
    GLsync fence = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    vxgl.Flush();
    if (vx_egl_make_current(adopted) != 0)
        return "adopted context not made current again";
    vxgl.WaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    vxgl.DeleteSync(fence);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    const void *p = vxgl.MapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, sizeof bytes, GL_MAP_READ_BIT);
    const char *result = !p ? "buffer not mapped" : memcmp(p, bytes, sizeof bytes) ? "bytes differ" : "ok";
    if (p)
        vxgl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    vxgl.DeleteBuffers(1, &buffer);
    return result;
}

static int run_adopt_other(const char *only)
{
    // Nothing made and nothing current: there is no main context to share.
    GlSharedContext *none = gl_create_shared_context();
    printf("shared without main: %s\n", none ? "made" : "null");
    gl_free_shared_context(none);

    char text[256] = "";
    EGLDisplay hidden = vx_egl_hidden_display(nullptr, 0);
    const char *platform = "none";
    EGLDisplay d = EGL_NO_DISPLAY;
    const struct {
        const char *name;
        VxEglPlatform platform;
    } candidates[] = {{"device", VX_EGL_DEVICE}, {"default", VX_EGL_DEFAULT}};
    for (const auto &c : candidates) {
        if (only && strcmp(only, c.name) != 0)
            continue;
        EGLDisplay e = vx_egl_display(c.platform, text, (int)sizeof text);
        if (e != EGL_NO_DISPLAY && (e != hidden || only)) {
            d = e;
            platform = c.name;
            break;
        }
    }
    printf("display: %s\nother than hidden: %s\n", platform,
           d != EGL_NO_DISPLAY && d != hidden ? "yes" : "no");
    VxEglContext c;
    if (d == EGL_NO_DISPLAY || vx_egl_context_create(&c, d, EGL_NO_CONTEXT, 4, 3, text,
                                                     (int)sizeof text) != 0 ||
        vx_egl_make_current(&c) != 0) {
        printf("made: no\ntext: %s\n", text);
        return 0;
    }
    int rc = gl_use_current_context(text, (int)sizeof text);
    printf("rc: %d\ntext: %s\n", rc, text);
    GlSharedContext *shared = gl_create_shared_context();
    printf("shared: %s\n", shared ? "made" : "null");
    VxEglCurrent now;
    vx_egl_get_current(&now);
    printf("adopted still current: %s\n", now.context == c.context ? "yes" : "no");
    if (shared) {
        printf("round trip: %s\n", shared_round_trip(&c, shared));
        gl_free_shared_context(shared);
    }
    vx_egl_make_current(nullptr);
    vx_egl_context_destroy(&c);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "hidden") == 0)
        return run_hidden();
    if (argc == 3 && strcmp(argv[1], "adopt") == 0)
        return run_adopt(argv[2]);
    if ((argc == 2 || argc == 3) && strcmp(argv[1], "adopt-other") == 0)
        return run_adopt_other(argc == 3 ? argv[2] : nullptr);
    fputs(k_usage, stderr);
    return 2;
}
