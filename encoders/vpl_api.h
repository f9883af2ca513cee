// The oneVPL backend's one door to its runtime: every libvpl call and every
// VA-API call it makes goes through this table of function pointers. The
// built table calls Debian's libvpl dispatcher and libva/libva-drm; tests
// put a table of replayed answers in its place (and a clock that never
// sleeps). Replace the table only while no oneVPL encoder or bridge exists.
#pragma once
#include <va/va.h>
#include <vpl/mfx.h>

struct VplApi {
    // libvpl
    mfxLoader (*load)();
    mfxConfig (*create_config)(mfxLoader);
    mfxStatus (*set_config_filter_property)(mfxConfig, const mfxU8 *name, mfxVariant value);
    mfxStatus (*create_session)(mfxLoader, mfxU32 index, mfxSession *);
    void (*unload)(mfxLoader);
    mfxStatus (*close)(mfxSession);
    mfxStatus (*query_impl)(mfxSession, mfxIMPL *);
    mfxStatus (*query_version)(mfxSession, mfxVersion *);
    mfxStatus (*set_handle)(mfxSession, mfxHandleType, mfxHDL);
    mfxStatus (*set_frame_allocator)(mfxSession, mfxFrameAllocator *);
    mfxStatus (*sync_operation)(mfxSession, mfxSyncPoint, mfxU32 wait_ms);
    mfxStatus (*encode_query)(mfxSession, mfxVideoParam *in, mfxVideoParam *out);
    mfxStatus (*encode_query_io_surf)(mfxSession, mfxVideoParam *, mfxFrameAllocRequest *);
    mfxStatus (*encode_init)(mfxSession, mfxVideoParam *);
    mfxStatus (*encode_get_video_param)(mfxSession, mfxVideoParam *);
    mfxStatus (*encode_frame_async)(mfxSession, mfxEncodeCtrl *, mfxFrameSurface1 *, mfxBitstream *,
                                    mfxSyncPoint *);
    mfxStatus (*encode_close)(mfxSession);
    // VA-API on the first DRM render node
    int (*open_render_node)();  // a file descriptor, or -1
    void (*close_render_node)(int fd);
    VADisplay (*get_display_drm)(int fd);
    VAStatus (*initialize)(VADisplay, int *major, int *minor);
    VAStatus (*terminate)(VADisplay);
    const char *(*query_vendor_string)(VADisplay);
    VAStatus (*create_surfaces)(VADisplay, unsigned format, unsigned width, unsigned height, VASurfaceID *,
                                unsigned count, VASurfaceAttrib *, unsigned n_attribs);
    VAStatus (*destroy_surfaces)(VADisplay, VASurfaceID *, int count);
    VAStatus (*export_surface_handle)(VADisplay, VASurfaceID, uint32_t mem_type, uint32_t flags, void *descriptor);
    VAStatus (*sync_surface)(VADisplay, VASurfaceID);
    // the GL side of the bridge: the current context's vendor string (null
    // without a context) and whether EGL imports DMA buffers
    const char *(*gl_vendor)();
    bool (*gl_dma_buf_import)();
    // the clock of the retry loops
    void (*sleep_ms)(unsigned ms);
};

// The table in use (the built one unless a test replaced it).
const VplApi *vpl_api();
// Tests only: use api from now on; null restores the built table.
void vpl_api_set_for_test(const VplApi *api);
