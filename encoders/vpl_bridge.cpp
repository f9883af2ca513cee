// The GL-to-VA bridge: the vendor gate, the frame allocator over VA
// surfaces (64 slots handed out in groups of four), and the transfer from a
// GL buffer into a surface through two EGL images per surface (the luma
// plane as R8/R16, the chroma plane as GR88/GR1616), made from the
// surface's DRM PRIME export the first time the surface takes a frame.
#include "encoders/vpl_bridge.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <unistd.h>
#include <va/va_drmcommon.h>

#include <cstdlib>
#include <cstring>

#include "encoders/vpl_api.h"
#include "platform/vx_egl.h"

namespace {

// Gives the encoder its video memory and fills it from GL. The bridge owns a fixed array of
// surface slots; the allocator callbacks take and release slots, and the address of a slot's
// handle pair serves as the memory id that later calls look up. A transfer finds the slot by that
// id, imports its VA surface into GL on first use, copies the two planes from a pixel buffer and
// waits for the GPU to finish. Freeing the bridge releases every slot still in use, so its VA
// display must still be open then.
constexpr int kMaxSurfaces = 64;
constexpr int kGroup = 4;
// DRM formats of the two planes: R8 / GR88 for 8 bits, R16 / GR1616 for P010.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte: 'R', '8' and two spaces give 0x20203852.
    return (uint32_t)a | (uint32_t)b << 8 | (uint32_t)c << 16 | (uint32_t)d << 24;
}
constexpr uint32_t kDrmR8 = fourcc('R', '8', ' ', ' '), kDrmGR88 = fourcc('G', 'R', '8', '8'),
                   kDrmR16 = fourcc('R', '1', '6', ' '), kDrmGR1616 = fourcc('G', 'R', '3', '2');
constexpr uint32_t kGlPixelUnpackBuffer = 0x88EC;

typedef void(APIENTRYP BindBufferFn)(GLenum, GLuint);
typedef void(APIENTRYP TargetTextureFn)(GLenum, void *);
typedef GLsync(APIENTRYP FenceSyncFn)(GLenum, GLbitfield);
typedef GLenum(APIENTRYP ClientWaitSyncFn)(GLsync, GLbitfield, uint64_t);
typedef void(APIENTRYP DeleteSyncFn)(GLsync);

// GL and EGL entry points, looked up by vpl_bridge_create. They may be called only when the
// bridge's have_gl is true.
struct Gl {
    const GLubyte *(APIENTRYP get_string)(GLenum);
    GLenum(APIENTRYP get_error)();
    void(APIENTRYP gen_textures)(GLsizei, GLuint *);
    void(APIENTRYP delete_textures)(GLsizei, const GLuint *);
    void(APIENTRYP bind_texture)(GLenum, GLuint);
    void(APIENTRYP pixel_storei)(GLenum, GLint);
    void(APIENTRYP tex_sub_image_2d)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void *);
    BindBufferFn bind_buffer;
    TargetTextureFn image_target_texture;
    FenceSyncFn fence_sync;
    ClientWaitSyncFn client_wait_sync;
    DeleteSyncFn delete_sync;
    PFNEGLCREATEIMAGEKHRPROC create_image;
    PFNEGLDESTROYIMAGEKHRPROC destroy_image;
};

// One slot of the bridge. pair.first points at id in the same slot and the address of pair is the
// memory id, so a slot in use must not be copied or moved.
struct Surface {
    mfxHDLPair pair; // the memory id: first -> id, second 0
    VASurfaceID id;
    // in_use marks the slot as taken: the allocator skips such slots, and surface_of matches no
    // others.
    bool in_use, external;
    EGLImageKHR image[2]; // luma, chroma (made at the first transfer)
    GLuint tex[2];
    // The display the images were made on, kept so that they are destroyed on the same one.
    EGLDisplay egl;
};

// Stores the looked-up address in *fn and reports whether it was found, so that lookups can be
// chained with &&.
template <typename T> bool proc(const char *name, T *fn)
{
    *fn = (T)vx_egl_proc_address(name);
    return *fn != nullptr;
}

} // namespace

struct VplBridge {
    mfxFrameAllocator alloc;
    const VplApi *api;
    VADisplay va;
    int width, height, ten_bit;
    Surface surf[kMaxSurfaces];
    Gl gl;
    // False until every entry of gl was found. While it is false, transfers fail and release_gl
    // does nothing.
    bool have_gl;
};

namespace {

// Drops the textures and images of one slot and zeroes them, so a later transfer would import the
// surface again. Textures belong to a GL context, so the right one must be current here.
void release_gl(VplBridge *b, Surface &s)
{
    if (!b->have_gl)
        return;
    for (int p = 0; p < 2; p++) {
        if (s.tex[p])
            b->gl.delete_textures(1, &s.tex[p]);
        if (s.image[p] != EGL_NO_IMAGE_KHR && s.image[p])
            b->gl.destroy_image(s.egl, s.image[p]);
        s.tex[p] = 0;
        s.image[p] = nullptr;
    }
}

// The GL objects go first, then the VA surface behind them. Clearing the slot also resets in_use,
// which makes it free for cb_alloc.
void release_surface(VplBridge *b, Surface &s)
{
    release_gl(b, s);
    if (s.in_use)
        b->api->destroy_surfaces(b->va, &s.id, 1);
    memset(&s, 0, sizeof s);
}

// Searches the slots instead of casting the id back, so an id that matches no slot in use yields
// null and is never dereferenced.
Surface *surface_of(VplBridge *b, mfxMemId mid)
{
    for (Surface &s : b->surf)
        if (s.in_use && (mfxMemId)&s.pair == mid)
            return &s;
    return nullptr;
}

// Serves a request completely or not at all. On success the response owns the array of ids until
// cb_free releases it.
mfxStatus MFX_CDECL cb_alloc(mfxHDL pthis, mfxFrameAllocRequest *req, mfxFrameAllocResponse *resp)
{
    VplBridge *b = (VplBridge *)pthis;
    if (!b || !req || !resp)
        return MFX_ERR_NULL_PTR;
    int n = req->NumFrameSuggested;
    // At least one element is allocated, so that a null result means lack of memory even for a
    // request of zero frames.
    mfxMemId *mids = (mfxMemId *)calloc(n > 0 ? (size_t)n : 1, sizeof *mids);
    if (!mids)
        return MFX_ERR_MEMORY_ALLOC;
    bool ten = req->Info.FourCC == MFX_FOURCC_P010;
    int made = 0;
    for (; made < n; made++) {
        // The first free slot, scanning the groups of four in order.
        Surface *s = nullptr;
        for (int g = 0; g < kMaxSurfaces / kGroup && !s; g++)
            for (int i = 0; i < kGroup && !s; i++)
                if (!b->surf[g * kGroup + i].in_use)
                    s = &b->surf[g * kGroup + i];
        // All 64 slots are taken. Leaving the loop with made below n leads to the rollback.
        if (!s)
            break;
        VASurfaceAttrib attr;
        memset(&attr, 0, sizeof attr);
        attr.type = VASurfaceAttribPixelFormat;
        attr.flags = VA_SURFACE_ATTRIB_SETTABLE;
        attr.value.type = VAGenericValueTypeInteger;
        attr.value.value.i = (int)(ten ? VA_FOURCC_P010 : VA_FOURCC_NV12);
        VASurfaceID id = VA_INVALID_SURFACE;
        // The slot is filled in only after this succeeds, so a failure leaves it free and needs no
        // undoing for it.
        if (b->api->create_surfaces(b->va, ten ? VA_RT_FORMAT_YUV420_10 : VA_RT_FORMAT_YUV420, req->Info.Width,
                                    req->Info.Height, &id, 1, &attr, 1) != VA_STATUS_SUCCESS)
            break;
        memset(s, 0, sizeof *s);
        s->id = id;
        s->pair.first = &s->id;
        s->pair.second = nullptr;
        s->in_use = true;
        s->external = (req->Type & MFX_MEMTYPE_EXTERNAL_FRAME) != 0;
        mids[made] = &s->pair;
    }
    // Either the slots ran out or a surface could not be created. With n = 6 and a failure on the
    // fifth, made is 4 and those four are released again.
    if (made < n) {
        for (int i = 0; i < made; i++)
            release_surface(b, *surface_of(b, mids[i]));
        free(mids);
        return MFX_ERR_MEMORY_ALLOC;
    }
    resp->mids = mids;
    resp->NumFrameActual = (mfxU16)n;
    return MFX_ERR_NONE;
}

// Surfaces are not mapped for the CPU; their pixels arrive through vpl_bridge_transfer.
mfxStatus MFX_CDECL cb_lock(mfxHDL, mfxMemId, mfxFrameData *) { return MFX_ERR_UNSUPPORTED; }
mfxStatus MFX_CDECL cb_unlock(mfxHDL, mfxMemId, mfxFrameData *) { return MFX_ERR_NONE; }

mfxStatus MFX_CDECL cb_get_hdl(mfxHDL pthis, mfxMemId mid, mfxHDL *handle)
{
    VplBridge *b = (VplBridge *)pthis;
    // An id outside this bridge, or one whose slot is free, is refused.
    if (!b || !handle || !surface_of(b, mid))
        return MFX_ERR_INVALID_HANDLE;
    *handle = mid; // the handle pair itself
    return MFX_ERR_NONE;
}

// Releases the surfaces of one response and the id array from cb_alloc. The response is emptied
// afterwards, so a second call with it releases nothing.
mfxStatus MFX_CDECL cb_free(mfxHDL pthis, mfxFrameAllocResponse *resp)
{
    VplBridge *b = (VplBridge *)pthis;
    if (!b || !resp)
        return MFX_ERR_NULL_PTR;
    for (int i = 0; i < resp->NumFrameActual && resp->mids; i++)
        if (Surface *s = surface_of(b, resp->mids[i]))
            release_surface(b, *s);
    free(resp->mids);
    resp->mids = nullptr;
    resp->NumFrameActual = 0;
    return MFX_ERR_NONE;
}

VplBridge *make_bridge(VADisplay va, int width, int height, int ten_bit)
{
    // Zeroed memory is the valid start state: all slots are free and have_gl is false.
    VplBridge *b = (VplBridge *)calloc(1, sizeof *b);
    if (!b)
        return nullptr;
    // The table is taken once and kept, so the surfaces are destroyed through the same table that
    // created them.
    b->api = vpl_api();
    b->va = va;
    b->width = width;
    b->height = height;
    b->ten_bit = ten_bit;
    // The callbacks get the bridge back through pthis, so it must outlive any use of the
    // allocator.
    b->alloc.pthis = b;
    b->alloc.Alloc = cb_alloc;
    b->alloc.Lock = cb_lock;
    b->alloc.Unlock = cb_unlock;
    b->alloc.GetHDL = cb_get_hdl;
    b->alloc.Free = cb_free;
    return b;
}

// The two EGL images and GL textures of a surface, from its DRM PRIME export.
bool import_surface(VplBridge *b, Surface &s)
{
    VADRMPRIMESurfaceDescriptor d;
    memset(&d, 0, sizeof d);
    // Separate layers put luma in layer 0 and chroma in layer 1, which the loop below relies on.
    if (b->api->export_surface_handle(b->va, s.id, VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2,
                                      VA_EXPORT_SURFACE_WRITE_ONLY | VA_EXPORT_SURFACE_SEPARATE_LAYERS,
                                      &d) != VA_STATUS_SUCCESS)
        return false;
    // The upper bound of 4 matches the descriptor's object array, which is indexed below.
    bool ok = d.num_layers >= 2 && d.num_objects >= 1 && d.num_objects <= 4;
    s.egl = eglGetCurrentDisplay();
    for (int p = 0; p < 2 && ok; p++) {
        uint32_t obj = d.layers[p].object_index[0];
        if (obj >= d.num_objects) {
            ok = false;
            break;
        }
        // In 4:2:0 the chroma plane has half the size each way, with two components per texel:
        // 1920x1080 luma goes with 960x540 chroma.
        int w = p ? b->width / 2 : b->width, h = p ? b->height / 2 : b->height;
        uint32_t format = p ? (b->ten_bit ? kDrmGR1616 : kDrmGR88) : (b->ten_bit ? kDrmR16 : kDrmR8);
        const EGLint attrs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_LINUX_DRM_FOURCC_EXT, (EGLint)format,
                                EGL_DMA_BUF_PLANE0_FD_EXT, d.objects[obj].fd,
                                EGL_DMA_BUF_PLANE0_OFFSET_EXT, (EGLint)d.layers[p].offset[0],
                                EGL_DMA_BUF_PLANE0_PITCH_EXT, (EGLint)d.layers[p].pitch[0], EGL_NONE};
        s.image[p] = b->gl.create_image(s.egl, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attrs);
        if (s.image[p] == EGL_NO_IMAGE_KHR) {
            s.image[p] = nullptr;
            ok = false;
            break;
        }
        b->gl.gen_textures(1, &s.tex[p]);
        b->gl.bind_texture(GL_TEXTURE_2D, s.tex[p]);
        b->gl.image_target_texture(GL_TEXTURE_2D, s.image[p]);
        b->gl.bind_texture(GL_TEXTURE_2D, 0);
    }
    // The images hold their own references to the buffers.
    for (uint32_t i = 0; i < d.num_objects && i < 4; i++)
        if (d.objects[i].fd >= 0)
            close(d.objects[i].fd);
    // A failure at the second plane also drops the first. That sets tex[0] back to 0, so the next
    // transfer tries the import again.
    if (!ok || b->gl.get_error() != GL_NO_ERROR) {
        release_gl(b, s);
        return false;
    }
    return true;
}

} // namespace

VplBridge *vpl_bridge_create(mfxSession session, VADisplay va, int width, int height, int ten_bit, char *err,
                             int errlen)
{
    // No bridge exists yet, so the table is asked directly. Null here means no current context or
    // no glGetString.
    const char *vendor = vpl_api()->gl_vendor();
    if (!vendor || !strstr(vendor, "Intel")) {
        vx_err(err, errlen, "GL is not on Intel (%s)", vendor ? vendor : "no context");
        return nullptr;
    }
    VplBridge *b = make_bridge(va, width, height, ten_bit);
    if (!b)
        return nullptr;
    Gl &g = b->gl;
    // The chain stops at the first name not found and leaves the later pointers null, which is why
    // have_gl has to cover them all.
    b->have_gl = proc("glGetString", &g.get_string) && proc("glGetError", &g.get_error) && proc("glGenTextures", &g.gen_textures) &&
                 proc("glDeleteTextures", &g.delete_textures) && proc("glBindTexture", &g.bind_texture) &&
                 proc("glPixelStorei", &g.pixel_storei) && proc("glTexSubImage2D", &g.tex_sub_image_2d) &&
                 proc("glBindBuffer", &g.bind_buffer) && proc("glEGLImageTargetTexture2DOES", &g.image_target_texture) &&
                 proc("glFenceSync", &g.fence_sync) && proc("glClientWaitSync", &g.client_wait_sync) &&
                 proc("glDeleteSync", &g.delete_sync) && proc("eglCreateImageKHR", &g.create_image) &&
                 proc("eglDestroyImageKHR", &g.destroy_image);
    if (!b->have_gl || !b->api->gl_dma_buf_import()) {
        vx_err(err, errlen, "no EGL_EXT_image_dma_buf_import");
        vpl_bridge_free(b);
        return nullptr;
    }
    mfxStatus st = b->api->set_frame_allocator(session, &b->alloc);
    if (st != MFX_ERR_NONE) {
        vx_err(err, errlen, "oneVPL VA display / allocator: %d", (int)st);
        vpl_bridge_free(b);
        return nullptr;
    }
    return b;
}

// Skips the vendor check, the GL lookups and the session. The allocator works on such a bridge,
// but transfers return -1 because have_gl stays false.
VplBridge *vpl_bridge_create_for_test(VADisplay va, int width, int height, int ten_bit)
{
    return make_bridge(va, width, height, ten_bit);
}

mfxFrameAllocator *vpl_bridge_allocator(VplBridge *b) { return b ? &b->alloc : nullptr; }

int vpl_bridge_alloc_surfaces(VplBridge *b, const mfxFrameInfo *info, int count, mfxFrameAllocResponse *response)
{
    // The count is stored in 16 bits below, where 65536 would turn into 0. Counts above 64 pass
    // here but fail in cb_alloc for lack of slots.
    if (!b || !info || count < 1 || count > 65535)
        return -1;
    mfxFrameAllocRequest req;
    memset(&req, 0, sizeof req);
    req.Info = *info;
    req.Type = MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_EXTERNAL_FRAME;
    req.NumFrameMin = req.NumFrameSuggested = (mfxU16)count;
    memset(response, 0, sizeof *response);
    return cb_alloc(b, &req, response) == MFX_ERR_NONE ? 0 : -1;
}

// Needs a current GL context. The buffer holds the luma plane and directly after it the
// interleaved chroma plane, both without row padding.
int vpl_bridge_transfer(VplBridge *b, const mfxHDLPair *mid, u32 gl_buffer)
{
    Surface *s = b && b->have_gl ? surface_of(b, (mfxMemId)mid) : nullptr;
    if (!s)
        return -1;
    // A nonzero tex[0] means that the surface was imported by an earlier transfer.
    if (!s->tex[0] && !import_surface(b, *s))
        return -1;
    Gl &g = b->gl;
    GLenum type = b->ten_bit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    // Also the offset of the chroma plane in the buffer: 1920x1080 gives 2073600 bytes at 8 bits
    // and 4147200 at ten bits, where a sample takes two bytes.
    size_t luma_bytes = (size_t)b->width * b->height * (b->ten_bit ? 2 : 1);
    g.bind_buffer(kGlPixelUnpackBuffer, gl_buffer);
    // The default alignment of 4 would expect padding after rows whose byte length is not a
    // multiple of 4.
    g.pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    g.bind_texture(GL_TEXTURE_2D, s->tex[0]);
    // While a pixel unpack buffer is bound, the last argument is a byte offset into it, not an
    // address.
    g.tex_sub_image_2d(GL_TEXTURE_2D, 0, 0, 0, b->width, b->height, GL_RED, type, (const void *)0);
    g.bind_texture(GL_TEXTURE_2D, s->tex[1]);
    g.tex_sub_image_2d(GL_TEXTURE_2D, 0, 0, 0, b->width / 2, b->height / 2, 0x8227 /* GL_RG */, type,
                       (const void *)luma_bytes);
    g.bind_texture(GL_TEXTURE_2D, 0);
    g.bind_buffer(kGlPixelUnpackBuffer, 0);
    if (g.get_error() != GL_NO_ERROR)
        return -1;
    // The encoder reads the surface on its own: the uploads must be done.
    GLsync fence = g.fence_sync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence)
        return -1;
    // The flush bit sends the fence to the GPU, without which the wait might never be met. The
    // limit is 60 s in nanoseconds; running into it counts as a failure.
    GLenum w = g.client_wait_sync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 60000000000ull);
    g.delete_sync(fence);
    return w == GL_ALREADY_SIGNALED || w == GL_CONDITION_SATISFIED ? 0 : -1;
}

// Accepts null. A GL context is needed if any surface was imported, since its textures are deleted
// here.
void vpl_bridge_free(VplBridge *b)
{
    if (!b)
        return;
    for (Surface &s : b->surf)
        if (s.in_use)
            release_surface(b, s);
    free(b);
}
