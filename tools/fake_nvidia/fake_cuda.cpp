// The fake CUDA driver (libcuda.so.1) over host memory: a "device pointer"
// is a host address, pitched buffers are heap blocks with their rows padded
// to 256 bytes, and a mapped GL buffer is a host copy of its contents read
// through the GL context current on the calling thread.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "encoders/cuda_api.h"
#include "tools/fake_nvidia/fake_nvidia.h"

using namespace cuda;

namespace {

// Answers CUDA calls with 0 or an error code and counts live contexts, allocations, registrations
// and mappings in g_state, which a test reads through fake_cuda_state. Environment variables, read
// again on each use, set the device count, the device name and whether GL sharing works. A GL
// buffer must be registered, mapped, asked for its pointer, unmapped and unregistered in that
// order; the copy field of GlResource tells which step it is at. Nothing here takes a lock.
constexpr Result kErrInvalidValue = 1, kErrOutOfMemory = 2, kErrNoDevice = 100, kErrInvalidDevice = 101,
                 kErrInvalidGraphicsContext = 219, kErrNotMapped = 211;

// copy is non-null exactly while the resource is mapped, and the map, unmap and unregister calls
// test it for that.
struct GlResource {
    uint32_t buffer;
    uint8_t *copy; // while mapped
    size_t bytes;
};

FakeCudaState g_state;
// Its address is the handle of every context, so contexts are told apart only by their number in
// contexts_live.
int g_context_token;

int devices()
{
    // Unset or empty means one device. Text that is not a number reads as 0 and so stands for a
    // machine without devices.
    const char *v = getenv("VXFAKE_CUDA_DEVICES");
    return v && *v ? atoi(v) : 1;
}

bool gl_shared()
{
    // Sharing is off unless the variable is exactly "1".
    const char *v = getenv("VXFAKE_CUDA_GL");
    return v && !strcmp(v, "1");
}

typedef void (*AnyFn)();
typedef AnyFn (*GetProcFn)(const char *);
typedef void (*BindBufferFn)(uint32_t, uint32_t);
typedef void (*GetBufferParameterivFn)(uint32_t, uint32_t, int32_t *);
typedef void (*GetBufferSubDataFn)(uint32_t, intptr_t, intptr_t, void *);
constexpr uint32_t kGlCopyReadBuffer = 0x8F36, kGlBufferSize = 0x8764;

// The GL buffer's bytes through the current context (the test program has
// libEGL loaded); false without one.
bool read_gl_buffer(GlResource *r)
{
    // Looks the function up among the libraries already loaded into the process, so this library
    // needs no link to EGL or GL.
    GetProcFn get = (GetProcFn)dlsym(RTLD_DEFAULT, "eglGetProcAddress");
    if (!get)
        return false;
    BindBufferFn bind = (BindBufferFn)get("glBindBuffer");
    GetBufferParameterivFn param = (GetBufferParameterivFn)get("glGetBufferParameteriv");
    GetBufferSubDataFn read = (GetBufferSubDataFn)get("glGetBufferSubData");
    if (!bind || !param || !read)
        return false;
    // Uses the copy-read target and leaves 0 bound there afterwards, whatever was bound before.
    bind(kGlCopyReadBuffer, r->buffer);
    // Starts at 0 so that a query which fails and writes nothing ends in the size check below.
    int32_t size = 0;
    param(kGlCopyReadBuffer, kGlBufferSize, &size);
    if (size <= 0) {
        bind(kGlCopyReadBuffer, 0);
        return false;
    }
    r->copy = (uint8_t *)malloc((size_t)size);
    if (r->copy)
        read(kGlCopyReadBuffer, 0, size, r->copy);
    bind(kGlCopyReadBuffer, 0);
    // When malloc fails, copy stays null, so the resource still counts as unmapped.
    r->bytes = r->copy ? (size_t)size : 0;
    return r->copy != nullptr;
}

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT Result cuInit(unsigned flags) { return flags ? kErrInvalidValue : 0; }

EXPORT Result cuDeviceGetCount(int *count)
{
    *count = devices();
    return 0;
}

EXPORT Result cuDeviceGet(Device *device, int ordinal)
{
    if (ordinal < 0 || ordinal >= devices())
        return kErrInvalidDevice;
    *device = ordinal;
    return 0;
}

EXPORT Result cuGLGetDevices_v2(unsigned *count, Device *list, unsigned room, uint32_t which)
{
    if (!gl_shared() || devices() < 1)
        return kErrNoDevice;
    *count = 1;
    // The count is 1 even if the caller's list has no room, and both outputs are written before an
    // unsupported list kind is refused.
    if (room >= 1)
        list[0] = 0;
    return which == kGlDeviceListAll ? 0 : kErrInvalidValue;
}

EXPORT Result cuDeviceGetName(char *name, int len, Device device)
{
    if (device < 0 || device >= devices() || len < 1)
        return kErrInvalidDevice;
    const char *v = getenv("VXFAKE_GPU_NAME");
    strncpy(name, v && *v ? v : "Fake NVIDIA GPU", (size_t)len - 1);
    // strncpy adds no NUL when the name fills the space. With len 8 the default name becomes "Fake
    // NV" and the NUL.
    name[len - 1] = 0;
    return 0;
}

EXPORT Result cuCtxCreate_v2(Context *ctx, unsigned, Device device)
{
    if (device < 0 || device >= devices())
        return kErrInvalidDevice;
    *ctx = &g_context_token;
    g_state.contexts_live++;
    return 0;
}

EXPORT Result cuCtxDestroy_v2(Context ctx)
{
    // Accepts the shared handle only while a context is live, so one destroy too many fails
    // instead of taking the count below zero.
    if (ctx != &g_context_token || g_state.contexts_live < 1)
        return kErrInvalidValue;
    g_state.contexts_live--;
    return 0;
}

// Push and pop track nothing; allocation asks only whether some context is live, not whether one
// is current.
EXPORT Result cuCtxPushCurrent_v2(Context) { return 0; }
EXPORT Result cuCtxPopCurrent_v2(Context *) { return 0; }

EXPORT Result cuMemAllocPitch_v2(DevicePtr *ptr, size_t *pitch, size_t width_bytes, size_t height, unsigned elem)
{
    if (!g_state.contexts_live || !width_bytes || !height || (elem != 4 && elem != 8 && elem != 16))
        return kErrInvalidValue;
    // Rounds the row up to a multiple of 256: 100 gives 256, 256 stays 256 and 257 gives 512.
    // Callers must step by the returned pitch, not by their width.
    size_t p = (width_bytes + 255) / 256 * 256;
    void *mem = calloc(height, p);
    if (!mem)
        return kErrOutOfMemory;
    *ptr = (DevicePtr)(uintptr_t)mem;
    *pitch = p;
    g_state.allocations_live++;
    return 0;
}

// ptr must be the start address from cuMemAllocPitch_v2, as it goes straight to free.
EXPORT Result cuMemFree_v2(DevicePtr ptr)
{
    if (!ptr)
        return kErrInvalidValue;
    free((void *)(uintptr_t)ptr);
    g_state.allocations_live--;
    return 0;
}

EXPORT Result cuMemcpy2D_v2(const Memcpy2D *c)
{
    // A pitch smaller than the copied width would make rows run into each other. The horizontal
    // offset is not part of this check.
    if (!c || c->src_pitch < c->width_in_bytes || c->dst_pitch < c->width_in_bytes)
        return kErrInvalidValue;
    // Any memory type other than host is taken as a device pointer, which here is a host address
    // too.
    const uint8_t *src = c->src_memory_type == kMemoryHost ? (const uint8_t *)c->src_host
                                                           : (const uint8_t *)(uintptr_t)c->src_device;
    uint8_t *dst = c->dst_memory_type == kMemoryHost ? (uint8_t *)c->dst_host : (uint8_t *)(uintptr_t)c->dst_device;
    if (!src || !dst)
        return kErrInvalidValue;
    // Goes row by row because the two pitches may differ; source and destination must not overlap.
    // A height of 0 copies nothing and succeeds.
    for (size_t y = 0; y < c->height; y++)
        memcpy(dst + (c->dst_y + y) * c->dst_pitch + c->dst_x_in_bytes,
               src + (c->src_y + y) * c->src_pitch + c->src_x_in_bytes, c->width_in_bytes);
    return 0;
}

EXPORT Result cuGraphicsGLRegisterBuffer(GraphicsResource *res, uint32_t buffer, unsigned flags)
{
    // Counted before the checks, so refused attempts show up as well.
    g_state.gl_register_calls++;
    if (!gl_shared() || !buffer || flags != kRegisterReadOnly)
        return kErrInvalidGraphicsContext;
    GlResource *r = (GlResource *)calloc(1, sizeof *r);
    if (!r)
        return kErrOutOfMemory;
    r->buffer = buffer;
    *res = r;
    g_state.gl_registered_live++;
    return 0;
}

EXPORT Result cuGraphicsUnregisterResource(GraphicsResource res)
{
    GlResource *r = (GlResource *)res;
    // A mapped resource is refused, since freeing it would lose its copy.
    if (!r || r->copy)
        return kErrInvalidValue;
    free(r);
    g_state.gl_registered_live--;
    return 0;
}

EXPORT Result cuGraphicsMapResources(unsigned count, GraphicsResource *res, Stream)
{
    // Takes a snapshot of each buffer; later GL writes are not seen until it is mapped again. The
    // loop stops at the first failure and the entries before it stay mapped, so the caller still
    // has to unmap those. Naming a resource twice fails at the second.
    for (unsigned i = 0; i < count; i++) {
        GlResource *r = (GlResource *)res[i];
        if (!r || r->copy || !read_gl_buffer(r))
            return kErrInvalidGraphicsContext;
        g_state.maps_live++;
    }
    return 0;
}

EXPORT Result cuGraphicsUnmapResources(unsigned count, GraphicsResource *res, Stream)
{
    for (unsigned i = 0; i < count; i++) {
        GlResource *r = (GlResource *)res[i];
        if (!r || !r->copy)
            return kErrNotMapped;
        // Pointers handed out by cuGraphicsResourceGetMappedPointer_v2 are dead from here on.
        free(r->copy);
        r->copy = nullptr;
        r->bytes = 0;
        g_state.maps_live--;
    }
    return 0;
}

EXPORT Result cuGraphicsResourceGetMappedPointer_v2(DevicePtr *ptr, size_t *bytes, GraphicsResource res)
{
    GlResource *r = (GlResource *)res;
    if (!r || !r->copy)
        return kErrNotMapped;
    *ptr = (DevicePtr)(uintptr_t)r->copy;
    *bytes = r->bytes;
    return 0;
}

EXPORT FakeCudaState *fake_cuda_state() { return &g_state; }
// Clears the counters but releases nothing. Call it when nothing is live, or later releases will
// count down from zero.
EXPORT void fake_cuda_reset() { memset(&g_state, 0, sizeof g_state); }
