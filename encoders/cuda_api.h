// Our declarations of the CUDA driver entry points the NVENC backend
// resolves by name from libcuda.so.1: the context, pitched device buffers,
// 2D copies and the OpenGL buffer interop. Written from the published driver
// API reference; nothing here is linked.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cuda {

typedef int32_t Result; // 0 success
typedef int32_t Device;
typedef void *Context;
typedef uint64_t DevicePtr;
typedef void *GraphicsResource;
typedef void *Stream;

enum MemoryType : uint32_t { kMemoryHost = 1, kMemoryDevice = 2, kMemoryArray = 3 };
constexpr uint32_t kGlDeviceListAll = 1;
constexpr uint32_t kRegisterReadOnly = 1;

struct Memcpy2D {
    size_t src_x_in_bytes, src_y;
    uint32_t src_memory_type;
    const void *src_host;
    DevicePtr src_device;
    void *src_array;
    size_t src_pitch;
    size_t dst_x_in_bytes, dst_y;
    uint32_t dst_memory_type;
    void *dst_host;
    DevicePtr dst_device;
    void *dst_array;
    size_t dst_pitch;
    size_t width_in_bytes, height;
};

typedef Result (*InitFn)(unsigned flags);
typedef Result (*DeviceGetCountFn)(int *count);
typedef Result (*DeviceGetFn)(Device *device, int ordinal);
typedef Result (*GlGetDevicesFn)(unsigned *count, Device *devices, unsigned room, uint32_t list);
typedef Result (*DeviceGetNameFn)(char *name, int len, Device device);
typedef Result (*CtxCreateFn)(Context *ctx, unsigned flags, Device device);
typedef Result (*CtxDestroyFn)(Context ctx);
typedef Result (*CtxPushCurrentFn)(Context ctx);
typedef Result (*CtxPopCurrentFn)(Context *ctx);
typedef Result (*MemAllocPitchFn)(DevicePtr *ptr, size_t *pitch, size_t width_bytes, size_t height,
                                  unsigned element_bytes);
typedef Result (*MemFreeFn)(DevicePtr ptr);
typedef Result (*Memcpy2DFn)(const Memcpy2D *copy);
typedef Result (*GlRegisterBufferFn)(GraphicsResource *res, uint32_t gl_buffer, unsigned flags);
typedef Result (*UnregisterResourceFn)(GraphicsResource res);
typedef Result (*MapResourcesFn)(unsigned count, GraphicsResource *res, Stream stream);
typedef Result (*UnmapResourcesFn)(unsigned count, GraphicsResource *res, Stream stream);
typedef Result (*GetMappedPointerFn)(DevicePtr *ptr, size_t *bytes, GraphicsResource res);

} // namespace cuda
