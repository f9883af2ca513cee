// EGL behind the windowless context helpers. The library is opened when the
// first display is asked for, so that a program that never draws does not
// load it (nor the GL dispatch library it pulls in) at start-up.
#include "platform/vx_egl.h"

#include <EGL/eglext.h>
#include <dlfcn.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <mutex>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

static void put_msg(char *err, int errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void put_msg(char *err, int errlen, const char *fmt, ...)
{
    if (!err || errlen <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, (size_t)errlen, fmt, ap);
    va_end(ap);
}

// Whether a space-separated EGL extension list holds name as a whole word.
static bool has_token(const char *list, const char *name)
{
    if (!list)
        return false;
    size_t n = strlen(name);
    for (const char *p = list; (p = strstr(p, name)) != nullptr; p += n) {
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[n] == 0 || p[n] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// The EGL functions the helpers call, from the library opened at run time.
#define VX_EGL_FUNCTIONS(X)                                                                    \
    X(EGLint, GetError, (void))                                                                \
    X(EGLBoolean, Initialize, (EGLDisplay, EGLint *, EGLint *))                                \
    X(EGLDisplay, GetDisplay, (EGLNativeDisplayType))                                          \
    X(const char *, QueryString, (EGLDisplay, EGLint))                                         \
    X(__eglMustCastToProperFunctionPointerType, GetProcAddress, (const char *))                \
    X(EGLBoolean, BindAPI, (EGLenum))                                                          \
    X(EGLBoolean, ChooseConfig, (EGLDisplay, const EGLint *, EGLConfig *, EGLint, EGLint *))   \
    X(EGLContext, CreateContext, (EGLDisplay, EGLConfig, EGLContext, const EGLint *))          \
    X(EGLSurface, CreatePbufferSurface, (EGLDisplay, EGLConfig, const EGLint *))               \
    X(EGLBoolean, DestroyContext, (EGLDisplay, EGLContext))                                    \
    X(EGLBoolean, DestroySurface, (EGLDisplay, EGLSurface))                                    \
    X(EGLBoolean, MakeCurrent, (EGLDisplay, EGLSurface, EGLSurface, EGLContext))               \
    X(EGLDisplay, GetCurrentDisplay, (void))                                                   \
    X(EGLContext, GetCurrentContext, (void))                                                   \
    X(EGLSurface, GetCurrentSurface, (EGLint))

struct EglApi {
#define VX_EGL_MEMBER(ret, name, args) ret(*name) args;
    VX_EGL_FUNCTIONS(VX_EGL_MEMBER)
#undef VX_EGL_MEMBER
};

static const char k_egl_library[] = "libEGL.so.1";
static std::mutex g_api_lock;
static std::atomic<const EglApi *> g_api{nullptr};
static EglApi g_api_table;
static bool g_api_failed;  // the library could not be opened or lacks a function

// The table, or null: with load, the library is opened when it is not yet
// (once: a failure is kept); without, the table is filled only when someone
// in the process has loaded the library already, since with no library
// loaded no context can be current.
static const EglApi *egl_api(bool load)
{
    if (const EglApi *api = g_api.load(std::memory_order_acquire))
        return api;
    std::lock_guard<std::mutex> lock(g_api_lock);
    if (const EglApi *api = g_api.load(std::memory_order_relaxed))
        return api;
    if (g_api_failed)
        return nullptr;
    void *lib = dlopen(k_egl_library, RTLD_NOW | RTLD_LOCAL | (load ? 0 : RTLD_NOLOAD));
    if (!lib) {
        g_api_failed = load;
        return nullptr;
    }
    bool complete = true;
#define VX_EGL_LOAD(ret, name, args)                                     \
    g_api_table.name = (ret(*) args)dlsym(lib, "egl" #name);             \
    complete = complete && g_api_table.name != nullptr;
    VX_EGL_FUNCTIONS(VX_EGL_LOAD)
#undef VX_EGL_LOAD
    if (!complete) {
        // The handle stays: the library may be in use elsewhere.
        g_api_failed = true;
        return nullptr;
    }
    g_api.store(&g_api_table, std::memory_order_release);
    return &g_api_table;
}

const char *vx_egl_error_name(EGLint code)
{
    // The codes run from EGL_SUCCESS (0x3000) to EGL_CONTEXT_LOST (0x300E).
    static const char *const names[] = {
        "EGL_SUCCESS",       "EGL_NOT_INITIALIZED",     "EGL_BAD_ACCESS",
        "EGL_BAD_ALLOC",     "EGL_BAD_ATTRIBUTE",       "EGL_BAD_CONFIG",
        "EGL_BAD_CONTEXT",   "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY",
        "EGL_BAD_MATCH",     "EGL_BAD_NATIVE_PIXMAP",   "EGL_BAD_NATIVE_WINDOW",
        "EGL_BAD_PARAMETER", "EGL_BAD_SURFACE",         "EGL_CONTEXT_LOST",
    };
    static_assert(EGL_CONTEXT_LOST - EGL_SUCCESS + 1 == sizeof names / sizeof names[0],
                  "one name per code");
    if (code < EGL_SUCCESS || code > EGL_CONTEXT_LOST)
        return "unknown EGL error";
    return names[code - EGL_SUCCESS];
}

// EGL keeps the bound client API per thread, and a thread that never bound
// one works on OpenGL ES: contexts of the other API are then invisible to the
// current-context queries and cannot be made current.
static bool bind_gl(const EglApi *egl)
{
    return egl->BindAPI(EGL_OPENGL_API) == EGL_TRUE;
}

static const char *const platform_names[] = {"surfaceless", "device", "default display"};

// Displays initialised so far, one per platform; written under the lock,
// never terminated (contexts made on them live as long as the process).
static std::mutex g_display_lock;
static EGLDisplay g_displays[3];

#if defined(__SANITIZE_ADDRESS__)
// The GL library stops its worker threads (llvmpipe's shader-cache writer)
// from an exit handler of its own, made when its first context is made. The
// leak checker's end-of-process pass can crash on a thread that is ending
// while it stops the world, so with the checker built in the pass is made
// here, from an exit handler made after the library's and so run before it,
// while those threads still wait for work. The later pass is then skipped.
static void leak_check_before_library_exit()
{
    __lsan_do_leak_check();
}
#endif

static void on_context_made()
{
#if defined(__SANITIZE_ADDRESS__)
    static std::once_flag once;
    std::call_once(once, [] { atexit(leak_check_before_library_exit); });
#endif
}

static EGLDisplay initialise(const EglApi *egl, EGLDisplay d, EGLint *error)
{
    if (d == EGL_NO_DISPLAY) {
        *error = egl->GetError();
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!egl->Initialize(d, &major, &minor)) {
        *error = egl->GetError();
        return EGL_NO_DISPLAY;
    }
    return d;
}

static EGLDisplay open_platform(const EglApi *egl, VxEglPlatform platform, char *err, int errlen)
{
    // The client extensions (EGL_NO_DISPLAY) say which platforms the library
    // knows; a library without client extensions gives null here.
    const char *client = egl->QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const char *name = platform_names[platform];
    EGLint error = EGL_SUCCESS;
    if (platform == VX_EGL_DEFAULT) {
        EGLDisplay d = initialise(egl, egl->GetDisplay(EGL_DEFAULT_DISPLAY), &error);
        if (d == EGL_NO_DISPLAY)
            put_msg(err, errlen, "%s: %s", name, vx_egl_error_name(error));
        return d;
    }
    auto get_platform_display =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)egl->GetProcAddress("eglGetPlatformDisplayEXT");
    if (!has_token(client, "EGL_EXT_platform_base") || !get_platform_display) {
        put_msg(err, errlen, "%s: not offered", name);
        return EGL_NO_DISPLAY;
    }
    if (platform == VX_EGL_SURFACELESS) {
        if (!has_token(client, "EGL_MESA_platform_surfaceless")) {
            put_msg(err, errlen, "%s: not offered", name);
            return EGL_NO_DISPLAY;
        }
        EGLDisplay d = initialise(
            egl, get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
            &error);
        if (d == EGL_NO_DISPLAY)
            put_msg(err, errlen, "%s: %s", name, vx_egl_error_name(error));
        return d;
    }
    auto query_devices = (PFNEGLQUERYDEVICESEXTPROC)egl->GetProcAddress("eglQueryDevicesEXT");
    if (!has_token(client, "EGL_EXT_platform_device") || !query_devices) {
        put_msg(err, errlen, "%s: not offered", name);
        return EGL_NO_DISPLAY;
    }
    EGLDeviceEXT devices[16];
    EGLint n_devices = 0;
    if (!query_devices(16, devices, &n_devices) || n_devices <= 0) {
        put_msg(err, errlen, "%s: no device", name);
        return EGL_NO_DISPLAY;
    }
    for (EGLint i = 0; i < n_devices && i < 16; i++) {
        EGLDisplay d =
            initialise(egl, get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr), &error);
        if (d != EGL_NO_DISPLAY)
            return d;
    }
    put_msg(err, errlen, "%s: %s", name, vx_egl_error_name(error));
    return EGL_NO_DISPLAY;
}

EGLDisplay vx_egl_display(VxEglPlatform platform, char *err, int errlen)
{
    if ((unsigned)platform > VX_EGL_DEFAULT) {
        put_msg(err, errlen, "unknown EGL platform %d", (int)platform);
        return EGL_NO_DISPLAY;
    }
    const EglApi *egl = egl_api(true);
    if (!egl) {
        put_msg(err, errlen, "%s: %s cannot be loaded", platform_names[platform], k_egl_library);
        return EGL_NO_DISPLAY;
    }
    std::lock_guard<std::mutex> lock(g_display_lock);
    if (g_displays[platform] == EGL_NO_DISPLAY)
        g_displays[platform] = open_platform(egl, platform, err, errlen);
    return g_displays[platform];
}

EGLDisplay vx_egl_hidden_display(char *err, int errlen)
{
    char why[3][96] = {};
    for (int p = VX_EGL_SURFACELESS; p <= VX_EGL_DEFAULT; p++) {
        EGLDisplay d = vx_egl_display((VxEglPlatform)p, why[p], (int)sizeof why[p]);
        if (d != EGL_NO_DISPLAY)
            return d;
    }
    put_msg(err, errlen, "no EGL display (%s; %s; %s)", why[0], why[1], why[2]);
    return EGL_NO_DISPLAY;
}

static std::atomic<unsigned> g_features{VX_EGL_USE_ALL};

unsigned vx_egl_set_features(unsigned mask)
{
    return g_features.exchange(mask & VX_EGL_USE_ALL);
}

// The display's EGL version as major * 10 + minor (0 when unreadable).
static int display_version(const EglApi *egl, EGLDisplay d)
{
    const char *v = egl->QueryString(d, EGL_VERSION);
    int major = 0, minor = 0;
    if (!v || sscanf(v, "%d.%d", &major, &minor) != 2)
        return 0;
    return major * 10 + minor;
}

int vx_egl_context_create(VxEglContext *c, EGLDisplay display, EGLContext share, int major,
                          int minor, char *err, int errlen)
{
    *c = VxEglContext{EGL_NO_DISPLAY, EGL_NO_CONTEXT, EGL_NO_SURFACE};
    // A display comes from the library: it is loaded.
    const EglApi *egl = display == EGL_NO_DISPLAY ? nullptr : egl_api(true);
    if (!egl || !bind_gl(egl)) {
        put_msg(err, errlen, "no OpenGL context");
        return -1;
    }
    const char *ext = egl->QueryString(display, EGL_EXTENSIONS);
    const unsigned features = g_features.load();
    bool surfaceless =
        (features & VX_EGL_USE_SURFACELESS) && has_token(ext, "EGL_KHR_surfaceless_context");
    // Without surfaceless contexts the pbuffer needs a config.
    bool configless = surfaceless && (features & VX_EGL_USE_CONFIGLESS) &&
                      has_token(ext, "EGL_KHR_no_config_context");
    bool versioned = display_version(egl, display) >= 15 || has_token(ext, "EGL_KHR_create_context");

    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!configless) {
        const EGLint want[] = {
            EGL_RENDERABLE_TYPE,
            EGL_OPENGL_BIT,
            EGL_BUFFER_SIZE,
            32,
            EGL_SURFACE_TYPE,
            surfaceless ? EGL_DONT_CARE : EGL_PBUFFER_BIT,
            EGL_NONE,
        };
        EGLint n = 0;
        if (!egl->ChooseConfig(display, want, &config, 1, &n) || n < 1) {
            put_msg(err, errlen, "no pixel format");
            return -1;
        }
    }

    EGLContext context = EGL_NO_CONTEXT;
    const EGLint profiles[] = {EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
    for (EGLint profile : profiles) {
        const EGLint attrs[] = {
            EGL_CONTEXT_MAJOR_VERSION,
            major,
            EGL_CONTEXT_MINOR_VERSION,
            minor,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            profile,
            EGL_NONE,
        };
        // Without version attributes the driver picks; the caller then reads
        // the version the context has.
        context = egl->CreateContext(display, config, share, versioned ? attrs : nullptr);
        if (context != EGL_NO_CONTEXT || !versioned)
            break;
    }
    if (context == EGL_NO_CONTEXT) {
        put_msg(err, errlen, "no OpenGL context");
        return -1;
    }
    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        surface = egl->CreatePbufferSurface(display, config, size);
        if (surface == EGL_NO_SURFACE) {
            egl->DestroyContext(display, context);
            put_msg(err, errlen, "no OpenGL context");
            return -1;
        }
    }
    *c = VxEglContext{display, context, surface};
    on_context_made();
    return 0;
}

void vx_egl_context_destroy(VxEglContext *c)
{
    if (!c || c->display == EGL_NO_DISPLAY)
        return;
    if (const EglApi *egl = egl_api(true)) {
        if (c->surface != EGL_NO_SURFACE)
            egl->DestroySurface(c->display, c->surface);
        if (c->context != EGL_NO_CONTEXT)
            egl->DestroyContext(c->display, c->context);
    }
    *c = VxEglContext{EGL_NO_DISPLAY, EGL_NO_CONTEXT, EGL_NO_SURFACE};
}

int vx_egl_make_current(const VxEglContext *c)
{
    // Without the library in the process nothing is current.
    const EglApi *egl = egl_api(c != nullptr);
    if (!c) {
        if (!egl)
            return 0;
        bind_gl(egl);
        EGLDisplay d = egl->GetCurrentDisplay();
        if (d == EGL_NO_DISPLAY)
            return 0;
        return egl->MakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? 0 : -1;
    }
    if (!egl || c->display == EGL_NO_DISPLAY || c->context == EGL_NO_CONTEXT)
        return -1;
    bind_gl(egl);
    return egl->MakeCurrent(c->display, c->surface, c->surface, c->context) ? 0 : -1;
}

void vx_egl_get_current(VxEglCurrent *cur)
{
    *cur = VxEglCurrent{EGL_NO_DISPLAY, EGL_NO_CONTEXT, EGL_NO_SURFACE, EGL_NO_SURFACE};
    const EglApi *egl = egl_api(false);
    if (!egl)
        return;
    bind_gl(egl);
    cur->display = egl->GetCurrentDisplay();
    cur->context = egl->GetCurrentContext();
    cur->draw = egl->GetCurrentSurface(EGL_DRAW);
    cur->read = egl->GetCurrentSurface(EGL_READ);
}

int vx_egl_restore_current(const VxEglCurrent *cur)
{
    if (cur->context == EGL_NO_CONTEXT)
        return vx_egl_make_current(nullptr);
    const EglApi *egl = egl_api(true);
    if (!egl)
        return -1;
    bind_gl(egl);
    return egl->MakeCurrent(cur->display, cur->draw, cur->read, cur->context) ? 0 : -1;
}

void (*vx_egl_proc_address(const char *name))(void)
{
    const EglApi *egl = egl_api(true);
    return egl ? egl->GetProcAddress(name) : nullptr;
}
