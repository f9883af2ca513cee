// OpenGL contexts without a window, through EGL: the displays a hidden
// context can live on, contexts that are current with no surface (or on a
// 16x16 pbuffer), the thread's current context, and entry points by name.
// Displays are initialised once and never terminated. Every function binds
// the OpenGL API on the calling thread first (EGL keeps that per thread).
// libEGL is opened when a display is first asked for (a display's message
// says when it cannot be); the current-context calls do not open it, since
// without it in the process no context is current.
#pragma once
#include <EGL/egl.h>

// Where a display comes from.
enum VxEglPlatform {
    VX_EGL_SURFACELESS = 0,  // Mesa's surfaceless platform
    VX_EGL_DEVICE = 1,       // the first device that initialises
    VX_EGL_DEFAULT = 2,      // eglGetDisplay(EGL_DEFAULT_DISPLAY): the window system's
};

// The display of one platform, initialised on first use (later calls give the
// same display). EGL_NO_DISPLAY with a message when the platform is not
// offered or its initialisation fails; a failed platform is tried again on the
// next call.
EGLDisplay vx_egl_display(VxEglPlatform platform, char *err, int errlen);
// The display for hidden contexts: surfaceless, else device, else default.
// The message names the last failure.
EGLDisplay vx_egl_hidden_display(char *err, int errlen);

// Display features the context helpers use where the display offers them;
// tests turn them off to take the roads of drivers that lack them.
enum {
    VX_EGL_USE_CONFIGLESS = 1,   // EGL_KHR_no_config_context
    VX_EGL_USE_SURFACELESS = 2,  // EGL_KHR_surfaceless_context
    VX_EGL_USE_ALL = 3,
};
// Sets the features that may be used (default VX_EGL_USE_ALL); applies to
// contexts created afterwards. Returns the previous mask.
unsigned vx_egl_set_features(unsigned mask);

// One context and the surface it is made current on (EGL_NO_SURFACE when the
// display allows a context without one).
struct VxEglContext {
    EGLDisplay display;
    EGLContext context;
    EGLSurface surface;
};

// Creates an OpenGL context of at least major.minor on display, sharing
// objects with share (EGL_NO_CONTEXT: none): the core profile first, then the
// compatibility profile. Configless where the display allows it, else a
// config with 32 colour bits; a 16x16 pbuffer where the display cannot make a
// context current without a surface. The context is not made current.
// 0, or -1 with "no pixel format" (no config) or "no OpenGL context"; *c is
// then zeroed.
int vx_egl_context_create(VxEglContext *c, EGLDisplay display, EGLContext share, int major,
                          int minor, char *err, int errlen);
// Destroys the context and its surface and zeroes *c; null or an empty record
// is ignored. A context still current on some thread goes when released there.
void vx_egl_context_destroy(VxEglContext *c);

// Makes c current on the calling thread; null releases the thread's current
// context (nothing current counts as released). 0, or -1 (a context current
// on another thread, a destroyed context).
int vx_egl_make_current(const VxEglContext *c);

// The calling thread's current OpenGL context, remembered to be restored.
struct VxEglCurrent {
    EGLDisplay display;
    EGLContext context;
    EGLSurface draw;
    EGLSurface read;
};
void vx_egl_get_current(VxEglCurrent *cur);
// Makes the remembered context current again, or releases the thread's
// context when none was remembered. 0 or -1.
int vx_egl_restore_current(const VxEglCurrent *cur);

// eglGetProcAddress: with a vendor-neutral EGL, any name gives a dispatch
// entry valid on every context of the process, so null does not prove a
// function missing.
void (*vx_egl_proc_address(const char *name))(void);

// The name of an EGL error code ("EGL_BAD_MATCH"); "unknown EGL error" for a
// code EGL does not define.
const char *vx_egl_error_name(EGLint code);
