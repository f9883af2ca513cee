// The built call table of the oneVPL backend: libvpl's dispatcher and
// libva on the first DRM render node.
#include "encoders/vpl_api.h"

#include <fcntl.h>
#include <unistd.h>
#include <EGL/egl.h>
#include <GL/gl.h>
#include <va/va_drm.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/vx_egl.h"

namespace {

// Supplies the function table through which the oneVPL backend reaches its runtime. Most entries
// are library functions used directly; the small wrappers here add the device search, the GL and
// EGL queries and the sleep. vpl_api returns the table set for a test if there is one, and the
// built table otherwise.
int open_render_node()
{
    // Render nodes are numbered from 128; the first one that opens is used.
    for (int i = 128; i < 192; i++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/dri/renderD%d", i);
        int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

void close_render_node(int fd)
{
    // Accepts the -1 of a failed open_render_node, so callers can close without checking.
    if (fd >= 0)
        close(fd);
}

VAStatus create_surfaces(VADisplay d, unsigned format, unsigned w, unsigned h, VASurfaceID *ids, unsigned n,
                         VASurfaceAttrib *attribs, unsigned n_attribs)
{
    return vaCreateSurfaces(d, format, w, h, ids, n, attribs, n_attribs);
}

const char *gl_vendor()
{
    typedef const GLubyte *(APIENTRYP GetStringFn)(GLenum);
    // glGetString has no defined result without a current context, so that case is answered with
    // null first.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return nullptr;
    GetStringFn get_string = (GetStringFn)vx_egl_proc_address("glGetString");
    return get_string ? (const char *)get_string(GL_VENDOR) : nullptr;
}

bool gl_dma_buf_import()
{
    const char *ext = eglQueryString(eglGetCurrentDisplay(), EGL_EXTENSIONS);
    return ext && strstr(ext, "EGL_EXT_image_dma_buf_import");
}

void sleep_ms(unsigned ms)
{
    // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// Filled by position, so the order must match the members of VplApi; two swapped entries of the
// same type would compile unnoticed.
const VplApi kBuilt = {
    MFXLoad,
    MFXCreateConfig,
    MFXSetConfigFilterProperty,
    MFXCreateSession,
    MFXUnload,
    MFXClose,
    MFXQueryIMPL,
    MFXQueryVersion,
    MFXVideoCORE_SetHandle,
    MFXVideoCORE_SetFrameAllocator,
    MFXVideoCORE_SyncOperation,
    MFXVideoENCODE_Query,
    MFXVideoENCODE_QueryIOSurf,
    MFXVideoENCODE_Init,
    MFXVideoENCODE_GetVideoParam,
    MFXVideoENCODE_EncodeFrameAsync,
    MFXVideoENCODE_Close,
    open_render_node,
    close_render_node,
    vaGetDisplayDRM,
    vaInitialize,
    vaTerminate,
    vaQueryVendorString,
    create_surfaces,
    vaDestroySurfaces,
    vaExportSurfaceHandle,
    vaSyncSurface,
    gl_vendor,
    gl_dma_buf_import,
    sleep_ms,
};

// Null means that the built table is in use.
const VplApi *g_api;

} // namespace

const VplApi *vpl_api() { return g_api ? g_api : &kBuilt; }

void vpl_api_set_for_test(const VplApi *api) { g_api = api; }
