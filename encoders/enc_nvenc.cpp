// The NVENC backend: runtime loading with its version gate, the CUDA
// context and session, codec checks and configuration, the ring of input
// slots with its three frame counters, GL-buffer input, drain, packet queue
// and the probe row. Everything the runtime answers (versions, counts,
// sizes, pointers) is checked before use; sizes are worked out in 64 bits
// before they reach the API's 32-bit fields.
#include "encoders/enc_nvenc.h"

#include <dlfcn.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoders/cuda_api.h"
#include "encoders/enc_backend.h"
#include "encoders/enc_packets.h"
#include "encoders/nvenc_api.h"

namespace {

// B-frames are clamped to 16 so that the ring of B + 4 slots stays within 20.
constexpr int kMaxBframes = 16;
constexpr int kMaxSlots = kMaxBframes + 4;
static_assert(kMaxSlots == 20, "the ring holds at most 20 slots");
// Counts distinct GL buffer names over the life of an encoder. Entries are not evicted, so a ninth
// name is refused.
constexpr int kMaxGlBuffers = 8;
// Finished frames left with the card before their bitstreams are locked.
constexpr u64 kKeepFinished = 3;
// Also used as the peak rate in quality mode, where no average is set.
constexpr u64 kDefaultAverageBps = 50000000;
// The driver reports its highest API as major x 16 + minor; 12.1 needs more than 12.0.
constexpr u32 kNeededVersion = 12 * 16 + 0;

// Entry points looked up in the CUDA driver at run time. free_runtime_objects zeroes the table
// when it closes the library, so that no pointer into it is left behind.
struct CudaApi {
    void *module;
    cuda::InitFn init;
    cuda::GlGetDevicesFn gl_get_devices;
    cuda::DeviceGetNameFn device_get_name;
    cuda::CtxCreateFn ctx_create;
    cuda::CtxDestroyFn ctx_destroy;
    cuda::CtxPushCurrentFn ctx_push;
    cuda::CtxPopCurrentFn ctx_pop;
    cuda::MemAllocPitchFn mem_alloc_pitch;
    cuda::MemFreeFn mem_free;
    cuda::Memcpy2DFn memcpy_2d;
    cuda::GlRegisterBufferFn gl_register_buffer;
    cuda::UnregisterResourceFn unregister_resource;
    cuda::MapResourcesFn map_resources;
    cuda::UnmapResourcesFn unmap_resources;
    cuda::GetMappedPointerFn get_mapped_pointer;
    cuda::DeviceGetCountFn device_get_count;
    cuda::DeviceGetFn device_get;
};

// One place in the ring. Frame n uses slot n % count, so with 4 slots frame 10 sits in slot 2. The
// buffer, its registration and the bitstream last as long as the encoder; the mapping changes with
// each frame.
struct NvencSlot {
    cuda::DevicePtr dev; // pitched CUDA buffer, 0 when none
    void *reg;           // its NVENC registration
    void *mapped;        // its mapping while the slot's frame is with NVENC
    void *bitstream;     // NVENC bitstream buffer
};

// A GL buffer already registered with CUDA. It is kept so that a buffer used again for a later
// frame is not registered a second time.
struct GlBuffer {
    u32 name;
    cuda::GraphicsResource res;
};

} // namespace

// Allocated with calloc; null handles and zero counts tell free_runtime_objects what was not
// created, so it can clean up after an open that stopped at any step.
struct NvencEncoder {
    EncoderSettings s;
    void *module; // libnvidia-encode.so.1
    nvenc::FunctionList fn;
    CudaApi cu;
    cuda::Context ctx;
    bool gl_road; // the CUDA context is on the GL device: GL buffers go in directly
    void *session;
    nvenc::Guid codec;
    int count; // ring slots, B + 4
    NvencSlot slot[kMaxSlots];
    u64 pitch;     // of every CUDA buffer
    u64 row_bytes; // of a frame row
    u64 rows;      // luma and chroma rows of a frame
    u32 format;
    u64 bitstream_cap; // bytes asked for each bitstream buffer
    // Running frame counts with consumed <= ready <= submitted. Frames from consumed up to ready
    // have output that can be locked; those from ready up to submitted are still held back by the
    // encoder. Slots are derived from these counts, so they are not reset between frames.
    u64 submitted, ready, consumed;
    GlBuffer gl[kMaxGlBuffers];
    int n_gl;
    EncPacketQueue queue;
    char adapter[128];
    char desc[512];
    char err[256];
};

namespace {

// "NVENC <step>: <status>", then " — " and the runtime's own last error
// (or the detail given) when there is one.
void nv_error(NvencEncoder *e, const char *step, nvenc::Status st, const char *detail = nullptr)
{
    // The runtime's text is fetched per session, so it is asked for only while one is open. A
    // detail passed by the caller takes precedence.
    if (!detail && e->session && e->fn.get_last_error_string)
        detail = e->fn.get_last_error_string(e->session);
    if (!detail)
        detail = "";
    snprintf(e->err, sizeof e->err, "NVENC %s: %d%s%s", step, (int)st, *detail ? " \xE2\x80\x94 " : "", detail);
}

void set_error(NvencEncoder *e, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_error(NvencEncoder *e, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(e->err, sizeof e->err, fmt, ap);
    va_end(ap);
}

// Stores the looked-up address even when it is null, so an optional entry can be tested later
// through its pointer.
template <typename T> bool resolve(void *module, const char *name, T *fn)
{
    *fn = (T)dlsym(module, name);
    return *fn != nullptr;
}

// The runtime, its version gate and the function list. 0, or 1 with the reason.
int load_runtime(NvencEncoder *e, char *err, int errlen)
{
    e->module = dlopen("libnvidia-encode.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!e->module) {
        vx_err(err, errlen, "no NVIDIA driver");
        return 1;
    }
    nvenc::GetMaxSupportedVersionFn get_version = nullptr;
    nvenc::CreateInstanceFn create = nullptr;
    u32 version = 0;
    bool ok = resolve(e->module, "NvEncodeAPIGetMaxSupportedVersion", &get_version) &&
              resolve(e->module, "NvEncodeAPICreateInstance", &create) && get_version(&version) == nvenc::kSuccess;
    if (!ok)
        version = 0;
    // The test is "not above 12.0": 12.0 is 192 and is refused, 12.1 is 193 and passes. Shifting
    // by 4 and masking with 15 turns 193 back into 12 and 1. An unreadable version is reported as
    // 0.0.
    if (!ok || version <= kNeededVersion) {
        vx_err(err, errlen, "NVIDIA driver too old for NVENC %d.%d (driver has %u.%u)", (int)nvenc::kMajor,
               (int)nvenc::kMinor, version >> 4, version & 15);
        return 1;
    }
    memset(&e->fn, 0, sizeof e->fn);
    // The version is written before the create call because the runtime checks it to learn which
    // layout of the table it is filling.
    e->fn.version = nvenc::struct_version(2);
    const nvenc::FunctionList &f = e->fn;
    // Every entry we call must be there; the last-error text is optional.
    if (create(&e->fn) != nvenc::kSuccess || !f.open_encode_session_ex || !f.get_encode_guid_count ||
        !f.get_encode_guids || !f.get_encode_caps || !f.get_encode_preset_config_ex || !f.initialize_encoder ||
        !f.create_bitstream_buffer || !f.destroy_bitstream_buffer || !f.register_resource ||
        !f.unregister_resource || !f.map_input_resource || !f.unmap_input_resource || !f.encode_picture ||
        !f.lock_bitstream || !f.unlock_bitstream || !f.destroy_encoder) {
        vx_err(err, errlen, "NVENC interface not created");
        return 1;
    }
    return 0;
}

// The CUDA driver with the entries both roads need; the GL entries are
// resolved too and their absence only closes the GL road. False when the
// driver or a memory-road entry is missing.
bool load_cuda(CudaApi *cu)
{
    cu->module = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!cu->module)
        return false;
    void *m = cu->module;
    bool gl = resolve(m, "cuGLGetDevices_v2", &cu->gl_get_devices);
    bool ok = resolve(m, "cuInit", &cu->init) && resolve(m, "cuDeviceGetName", &cu->device_get_name) &&
              resolve(m, "cuCtxCreate_v2", &cu->ctx_create) && resolve(m, "cuCtxDestroy_v2", &cu->ctx_destroy) &&
              resolve(m, "cuCtxPushCurrent_v2", &cu->ctx_push) && resolve(m, "cuCtxPopCurrent_v2", &cu->ctx_pop) &&
              resolve(m, "cuMemAllocPitch_v2", &cu->mem_alloc_pitch) && resolve(m, "cuMemFree_v2", &cu->mem_free) &&
              resolve(m, "cuMemcpy2D_v2", &cu->memcpy_2d) && resolve(m, "cuDeviceGetCount", &cu->device_get_count) &&
              resolve(m, "cuDeviceGet", &cu->device_get);
    // The lookup stands before "&& gl" so that each entry is tried even after an earlier one was
    // not found. The memory-road chain above may stop early, since one absent entry there fails
    // the whole load.
    gl = resolve(m, "cuGraphicsGLRegisterBuffer", &cu->gl_register_buffer) && gl;
    gl = resolve(m, "cuGraphicsUnregisterResource", &cu->unregister_resource) && gl;
    gl = resolve(m, "cuGraphicsMapResources", &cu->map_resources) && gl;
    gl = resolve(m, "cuGraphicsUnmapResources", &cu->unmap_resources) && gl;
    gl = resolve(m, "cuGraphicsResourceGetMappedPointer_v2", &cu->get_mapped_pointer) && gl;
    if (!gl)
        cu->gl_get_devices = nullptr; // marks the GL road closed
    return ok;
}

// A CUDA context on device and an NVENC session on it. 0; -1 no context
// (nothing left behind); otherwise the session's failing status, with the
// context kept for the caller to destroy.
int open_session(NvencEncoder *e, cuda::Device device, nvenc::Status *status)
{
    if (e->cu.ctx_create(&e->ctx, 0, device) != 0 || !e->ctx) {
        e->ctx = nullptr;
        return -1;
    }
    // The name is only used in texts, so a failed query falls back to a general one instead of
    // failing the session.
    if (e->cu.device_get_name(e->adapter, (int)sizeof e->adapter, device) != 0 || !e->adapter[0])
        snprintf(e->adapter, sizeof e->adapter, "NVIDIA");
    e->adapter[sizeof e->adapter - 1] = 0;
    nvenc::OpenSessionParams p;
    memset(&p, 0, sizeof p);
    p.version = nvenc::struct_version(1);
    p.device_type = nvenc::kDeviceCuda;
    p.device = e->ctx;
    p.api_version = nvenc::kApiVersion;
    void *session = nullptr;
    *status = e->fn.open_encode_session_ex(&p, &session);
    // Success without a handle is turned into an error, so later code can rely on a non-null
    // session. The buffer, bitstream and mapping calls follow the same rule.
    if (*status == nvenc::kSuccess && !session)
        *status = nvenc::kErrInvalidPtr;
    // Returns 1 and leaves the actual code in *status. The context stays in e->ctx for
    // drop_context or the final free.
    if (*status != nvenc::kSuccess)
        return 1;
    e->session = session;
    return 0;
}

void drop_context(NvencEncoder *e)
{
    if (e->ctx)
        e->cu.ctx_destroy(e->ctx);
    e->ctx = nullptr;
}

// The session: on the GL device when GL input is wanted and the driver
// shares it (any failure there falls back), else on the first CUDA device.
// 0, or 1 with the reason.
int start_session(NvencEncoder *e, bool want_gl, char *err, int errlen)
{
    if (!load_cuda(&e->cu)) {
        vx_err(err, errlen, "no NVIDIA GPU for NVENC");
        return 1;
    }
    nvenc::Status st = nvenc::kSuccess;
    // The GL road needs all the GL entries, a working driver and at least one device that belongs
    // to the current GL context. Up to four are asked for and the first is used.
    if (want_gl && e->cu.gl_get_devices && e->cu.init(0) == 0) {
        cuda::Device devices[4] = {};
        unsigned n = 0;
        if (e->cu.gl_get_devices(&n, devices, 4, cuda::kGlDeviceListAll) == 0 && n >= 1) {
            int rc = open_session(e, devices[0], &st);
            if (rc == 0) {
                e->gl_road = true;
                return 0;
            }
            // The context on the GL device must go before the fallback below, which stores a new
            // one in the same field.
            drop_context(e);
        }
    }
    int n_devices = 0;
    cuda::Device device = 0;
    if (e->cu.init(0) != 0 || e->cu.device_get_count(&n_devices) != 0 || n_devices < 1 ||
        e->cu.device_get(&device, 0) != 0) {
        vx_err(err, errlen, "no NVIDIA GPU for NVENC");
        return 1;
    }
    int rc = open_session(e, device, &st);
    if (rc < 0) {
        vx_err(err, errlen, "no NVIDIA GPU for NVENC");
        return 1;
    }
    // The context is still in e->ctx here; the caller's enc_nvenc_free destroys it.
    if (rc > 0) {
        vx_err(err, errlen, "NVENC session not opened: %d", (int)st);
        return 1;
    }
    return 0;
}

// A failed query reads as 0, so a capability that can't be confirmed counts as absent.
int query_cap(NvencEncoder *e, const nvenc::Guid &codec, int32_t cap)
{
    nvenc::CapsParam p;
    memset(&p, 0, sizeof p);
    p.version = nvenc::struct_version(1);
    p.caps_to_query = cap;
    int32_t value = 0;
    if (e->fn.get_encode_caps(e->session, codec, &p, &value) != nvenc::kSuccess)
        return 0;
    return value;
}

u32 clamp_u32(u64 v) { return v > UINT32_MAX ? UINT32_MAX : (u32)v; }

// Carries the decisions of enc_nvenc_open into configure and brings the chosen profile and rate
// texts back for the description line.
struct Choices {
    int gop, bframes, max_bframes;
    bool lossless, ten_bit;
    const char *profile_text, *tuning_text;
    char rate_text[64];
};

// The preset's configuration with our profile, GOP, rate control and codec
// settings on top.
void configure(NvencEncoder *e, nvenc::Config *c, Choices *ch)
{
    const EncoderSettings &s = e->s;
    bool hevc = s.codec == 1;
    if (hevc) {
        c->profile_guid = ch->ten_bit ? nvenc::kProfileHevcMain10 : nvenc::kProfileHevcMain;
        ch->profile_text = ch->ten_bit ? "HEVC Main10" : "HEVC Main";
    } else {
        // Lossless H.264 is only defined in the High 4:4:4 Predictive profile, so that profile is
        // used although the chroma stays 4:2:0.
        c->profile_guid = ch->lossless ? nvenc::kProfileH264High444 : nvenc::kProfileH264High;
        ch->profile_text = ch->lossless ? "H.264 High 4:4:4 Predictive" : "H.264 High";
    }
    c->gop_length = (u32)ch->gop;
    // The distance between two non-B frames: no B-frames gives 1, two B-frames give 3.
    c->frame_interval_p = ch->bframes + 1;
    nvenc::RcParams &rc = c->rc_params;
    if (ch->lossless) {
        rc.rate_control_mode = nvenc::kRcConstQp;
        rc.const_qp = nvenc::Qp{0, 0, 0};
        rc.average_bit_rate = rc.max_bit_rate = 0;
        rc.target_quality = 0;
        snprintf(ch->rate_text, sizeof ch->rate_text, "lossless (QP 0)");
    } else if (s.rate_mode == 1) {
        u64 average = s.bitrate_kbps < 1 ? kDefaultAverageBps : (u64)s.bitrate_kbps * 1000;
        rc.rate_control_mode = nvenc::kRcVbr;
        rc.average_bit_rate = clamp_u32(average);
        // The peak is one and a half times the average, worked out in 64 bits: 50,000,000 gives
        // 75,000,000. An average of 4,000,000,000 would give 6,000,000,000 and is clamped to
        // 4,294,967,295.
        rc.max_bit_rate = clamp_u32((u64)rc.average_bit_rate / 2 * 3);
        rc.target_quality = 0;
        snprintf(ch->rate_text, sizeof ch->rate_text, "VBR %u kbit/s", rc.average_bit_rate / 1000);
    } else {
        // Quality is limited to 1..100 and turned into a constant-quality target. The mode is
        // still VBR, but with no average set the target steers the encoder and only the peak rate
        // bounds it.
        int quality = s.quality < 1 ? 1 : s.quality > 100 ? 100 : s.quality;
        int qp = enc_quality_qp(quality);
        rc.rate_control_mode = nvenc::kRcVbr;
        rc.average_bit_rate = 0;
        rc.max_bit_rate = (u32)kDefaultAverageBps;
        rc.target_quality = (uint8_t)qp;
        rc.target_quality_lsb = 0;
        snprintf(ch->rate_text, sizeof ch->rate_text, "quality %d (CQ %d)", quality, qp);
    }
    if (hevc) {
        nvenc::ConfigHevc &h = c->codec.hevc;
        // Repeats the parameter sets in the stream with the IDR pictures, so that decoding can
        // start at any of them without a separate header. The H.264 branch does the same.
        h.flags |= nvenc::kHevcRepeatSpsPps;
        h.chroma_format_idc_and_depth = nvenc::hevc_format_word(nvenc::kChroma420, ch->ten_bit ? 2 : 0);
        h.idr_period = (u32)ch->gop;
    } else {
        nvenc::ConfigH264 &h = c->codec.h264;
        h.flags |= nvenc::kH264RepeatSpsPps;
        // The configuration starts from the preset's flags, so the bit is cleared explicitly when
        // lossless is off instead of being assumed to be zero.
        if (ch->lossless)
            h.flags |= nvenc::kH264QpPrimeYZeroTransformBypass;
        else
            h.flags &= ~nvenc::kH264QpPrimeYZeroTransformBypass;
        h.idr_period = (u32)ch->gop;
        h.chroma_format_idc = nvenc::kChroma420;
    }
}

// The ring: a pitched CUDA buffer registered with NVENC and a bitstream
// buffer per slot. 0, or -1 with the error text set.
int make_ring(NvencEncoder *e)
{
    // Each handle is stored in its slot as soon as it exists. After a failure halfway through, the
    // caller frees the encoder, and that releases whatever the slots hold.
    for (int i = 0; i < e->count; i++) {
        NvencSlot &sl = e->slot[i];
        size_t pitch = 0;
        // The pitch must cover a row, fit the API's 32-bit field and be the same for all slots,
        // because one e->pitch serves every copy and every picture. A buffer that breaks this is
        // freed at once.
        if (e->cu.mem_alloc_pitch(&sl.dev, &pitch, (size_t)e->row_bytes, (size_t)e->rows, 16) != 0 || !sl.dev ||
            pitch < e->row_bytes || pitch > UINT32_MAX || (i && pitch != e->pitch)) {
            if (sl.dev)
                e->cu.mem_free(sl.dev);
            sl.dev = 0;
            set_error(e, "CUDA: input buffer not allocated");
            return -1;
        }
        e->pitch = pitch;
        nvenc::RegisterResource r;
        memset(&r, 0, sizeof r);
        r.version = nvenc::struct_version(4);
        r.resource_type = nvenc::kResourceCudaDevicePtr;
        r.width = (u32)e->s.width;
        r.height = (u32)e->s.height;
        r.pitch = (u32)pitch;
        r.resource_to_register = (void *)(uintptr_t)sl.dev;
        r.buffer_format = e->format;
        r.buffer_usage = nvenc::kUsageInputImage;
        nvenc::Status st = e->fn.register_resource(e->session, &r);
        if (st == nvenc::kSuccess && !r.registered_resource)
            st = nvenc::kErrInvalidPtr;
        if (st != nvenc::kSuccess) {
            nv_error(e, "buffers", st);
            return -1;
        }
        sl.reg = r.registered_resource;
        nvenc::CreateBitstreamBuffer b;
        memset(&b, 0, sizeof b);
        b.version = nvenc::struct_version(1);
        b.size = clamp_u32(e->bitstream_cap);
        st = e->fn.create_bitstream_buffer(e->session, &b);
        if (st == nvenc::kSuccess && !b.bitstream_buffer)
            st = nvenc::kErrInvalidPtr;
        if (st != nvenc::kSuccess) {
            nv_error(e, "buffers", st);
            return -1;
        }
        sl.bitstream = b.bitstream_buffer;
    }
    return 0;
}

// Locks, copies out and unlocks the bitstreams of frames consumed .. n-1.
int take_out(NvencEncoder *e, u64 n)
{
    while (e->consumed < n) {
        // The frame number modulo the ring size gives the slot again: with 6 slots, frame 7 is in
        // slot 1.
        NvencSlot &sl = e->slot[e->consumed % (u64)e->count];
        nvenc::LockBitstream lb;
        memset(&lb, 0, sizeof lb);
        lb.version = nvenc::struct_version(2);
        lb.output_bitstream = sl.bitstream;
        // The session runs in synchronous mode, so this call waits until the picture is finished.
        // That is why only frames below ready may be asked for.
        nvenc::Status st = e->fn.lock_bitstream(e->session, &lb);
        if (st != nvenc::kSuccess) {
            nv_error(e, "lock bitstream", st);
            return -1;
        }
        u64 size = lb.bitstream_size_in_bytes;
        // The size comes from the runtime and is compared with what was allocated before any byte
        // is read. The buffer is unlocked on this path too.
        if (size > e->bitstream_cap || (size && !lb.bitstream_buffer_ptr)) {
            char detail[96];
            snprintf(detail, sizeof detail, "a picture of %llu bytes in a buffer of %llu", (unsigned long long)size,
                     (unsigned long long)e->bitstream_cap);
            e->fn.unlock_bitstream(e->session, sl.bitstream);
            nv_error(e, "lock bitstream", nvenc::kErrNotEnoughBuffer, detail);
            return -1;
        }
        // The push has to come before the unlock, as the bitstream pointer is valid only while the
        // buffer is locked.
        int rc = enc_packets_push(&e->queue, (const u8 *)lb.bitstream_buffer_ptr, size, (i64)lb.output_time_stamp, INT64_MIN,
                                  lb.picture_type == nvenc::kPicTypeIdr);
        e->fn.unlock_bitstream(e->session, sl.bitstream);
        if (rc < 0) {
            set_error(e, "out of memory");
            return -1;
        }
        // Counted only after the packet is queued, so consumed does not move past a frame whose
        // packet was not stored.
        e->consumed++;
    }
    return 0;
}

// Frees the slot of the next frame: takes out bitstreams when the ring is
// full and drops the slot's old mapping. 0 / -1.
int make_room(NvencEncoder *e)
{
    u64 count = (u64)e->count;
    if (e->submitted - e->consumed >= count) {
        // Asks for just enough to free the slot wanted next. With count 4, submitted 10 and
        // consumed 6, n is 7: frame 6 is taken out, and its slot 2 is the one frame 10 needs.
        u64 n = e->submitted - count + 1;
        // Frames the encoder still holds back have no finished bitstream, so the target must not
        // go past ready. If that leaves the ring full, the check below reports it.
        if (n > e->ready)
            n = e->ready;
        if (take_out(e, n) < 0)
            return -1;
        if (e->submitted - e->consumed >= count) {
            set_error(e, "NVENC: ring full");
            return -1;
        }
    }
    NvencSlot &sl = e->slot[e->submitted % count];
    // The mapping is kept until the slot comes round again, since NVENC may read the input for as
    // long as the frame is in flight. It also catches a mapping left by a failed encode, because
    // that frame was not counted and the same slot is used again.
    if (sl.mapped) {
        e->fn.unmap_input_resource(e->session, sl.mapped);
        sl.mapped = nullptr;
    }
    return 0;
}

// Hands the next slot's buffer to NVENC. 0 / -1.
int encode_slot(NvencEncoder *e, i64 pts)
{
    NvencSlot &sl = e->slot[e->submitted % (u64)e->count];
    nvenc::MapInputResource m;
    memset(&m, 0, sizeof m);
    m.version = nvenc::struct_version(4);
    m.registered_resource = sl.reg;
    nvenc::Status st = e->fn.map_input_resource(e->session, &m);
    if (st == nvenc::kSuccess && !m.mapped_resource)
        st = nvenc::kErrInvalidPtr;
    if (st != nvenc::kSuccess) {
        nv_error(e, "map input", st);
        return -1;
    }
    // Stored before the encode call so that the mapping is released later even if that call fails.
    sl.mapped = m.mapped_resource;
    static nvenc::PicParams zero_pic; // the record is large; start each from zeros
    nvenc::PicParams p = zero_pic;
    p.version = nvenc::struct_version(6, true);
    p.input_width = (u32)e->s.width;
    p.input_height = (u32)e->s.height;
    p.input_pitch = (u32)e->pitch;
    p.input_buffer = sl.mapped;
    p.output_bitstream = sl.bitstream;
    p.buffer_fmt = e->format;
    p.picture_struct = nvenc::kPicStructFrame;
    p.input_time_stamp = (u64)pts;
    st = e->fn.encode_picture(e->session, &p);
    // Needing more input is a normal answer when B-frames are used: the frame was accepted, but
    // its output waits for later frames.
    if (st != nvenc::kSuccess && st != nvenc::kErrNeedMoreInput) {
        // The frame never reached the encoder: it is not counted, so no
        // later drain locks a bitstream that will never be written.
        nv_error(e, "encode", st);
        return -1;
    }
    e->submitted++;
    // Success finishes all the frames held back so far. With two B-frames, two submits may ask for
    // more input and the third then moves ready from 0 to 3.
    if (st == nvenc::kSuccess)
        e->ready = e->submitted;
    // Locks only the frames beyond the newest three finished ones. With ready at 5 and consumed at
    // 1, frame 1 is taken out and 2 to 4 stay, which keeps the submit from waiting on work just
    // started.
    if (e->ready - e->consumed > kKeepFinished)
        return take_out(e, e->ready - kKeepFinished);
    return 0;
}

// Fills in what both submit paths share: destination, pitches and size. The caller adds the source
// and its memory type. The source pitch equals the row size, so frames must be packed without
// padding.
cuda::Memcpy2D frame_copy(NvencEncoder *e, const NvencSlot &sl)
{
    cuda::Memcpy2D c;
    memset(&c, 0, sizeof c);
    c.src_pitch = (size_t)e->row_bytes;
    c.dst_memory_type = cuda::kMemoryDevice;
    c.dst_device = sl.dev;
    c.dst_pitch = (size_t)e->pitch;
    c.width_in_bytes = (size_t)e->row_bytes;
    c.height = (size_t)e->rows;
    return c;
}

void free_runtime_objects(NvencEncoder *e)
{
    // The order matters: mappings go before registrations, both before the session, the CUDA
    // buffers after the session that used them, then the context, and the libraries last, because
    // each earlier step calls into them.
    for (int i = 0; i < kMaxSlots; i++) {
        NvencSlot &sl = e->slot[i];
        if (e->session) {
            if (sl.mapped)
                e->fn.unmap_input_resource(e->session, sl.mapped);
            if (sl.reg)
                e->fn.unregister_resource(e->session, sl.reg);
            if (sl.bitstream)
                e->fn.destroy_bitstream_buffer(e->session, sl.bitstream);
        }
        sl.mapped = sl.reg = sl.bitstream = nullptr;
    }
    if (e->session)
        e->fn.destroy_encoder(e->session);
    e->session = nullptr;
    for (int i = 0; i < e->n_gl; i++)
        e->cu.unregister_resource(e->gl[i].res);
    e->n_gl = 0;
    for (int i = 0; i < kMaxSlots; i++) {
        if (e->slot[i].dev)
            e->cu.mem_free(e->slot[i].dev);
        e->slot[i].dev = 0;
    }
    drop_context(e);
    if (e->cu.module)
        dlclose(e->cu.module);
    memset(&e->cu, 0, sizeof e->cu);
    if (e->module)
        dlclose(e->module);
    e->module = nullptr;
}

} // namespace

int enc_nvenc_open(NvencEncoder **out, const EncoderSettings *settings, char *err, int errlen)
{
    *out = nullptr;
    NvencEncoder *e = (NvencEncoder *)calloc(1, sizeof *e);
    nvenc::PresetConfig *preset = nullptr;
    nvenc::InitializeParams *init = nullptr;
    Choices ch;
    memset(&ch, 0, sizeof ch);
    int rc = -1;
    nvenc::Status st;
    if (!e) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    e->s = *settings;
    if ((rc = load_runtime(e, err, errlen)) != 0)
        goto fail;
    if ((rc = start_session(e, settings->gpu_input == 1, err, errlen)) != 0)
        goto fail;
    rc = -1;

    {
        // The block keeps these initialised locals out of the scope of the fail label; C++ does
        // not allow a goto to jump past such declarations into their scope.
        const EncoderSettings &s = e->s;
        bool hevc = s.codec == 1;
        ch.ten_bit = hevc && !s.hevc_8bit;
        ch.lossless = s.rate_mode == 2;
        e->codec = hevc ? nvenc::kCodecHevc : nvenc::kCodecH264;
        int max_b = query_cap(e, e->codec, nvenc::kCapsNumMaxBframes);
        // The driver's limit is brought into 0..16 so that the ring size worked out from it fits
        // the slot array.
        ch.max_bframes = max_b < 0 ? 0 : max_b > kMaxBframes ? kMaxBframes : max_b;
        if (ch.ten_bit && !query_cap(e, e->codec, nvenc::kCapsSupport10Bit)) {
            vx_err(err, errlen, "%s: no HEVC 10-bit encoding", e->adapter);
            // Lack of 10-bit support returns 1, like a driver or device that can't be used; the
            // other refusals in this block return -1.
            rc = 1;
            goto fail;
        }
        if (ch.lossless && !query_cap(e, e->codec, nvenc::kCapsSupportLossless)) {
            vx_err(err, errlen, "%s: no lossless %s encoding", e->adapter, hevc ? "HEVC" : "H.264");
            goto fail;
        }
        if (s.width < 1 || s.height < 1) {
            vx_err(err, errlen, "NVENC: frame size %d x %d not supported", s.width, s.height);
            goto fail;
        }
        u32 tuning = ch.lossless ? nvenc::kTuningLossless : nvenc::kTuningHighQuality;
        ch.tuning_text = ch.lossless ? "lossless" : "HQ";
        // A GOP below 1 becomes 30. With a GOP of 1 each picture is a key frame, so B-frames are
        // turned off; otherwise the request is cut to the device limit, and a negative one means
        // none.
        ch.gop = s.gop < 1 ? 30 : s.gop;
        ch.bframes = 0;
        if (ch.gop != 1 && s.bframes >= 0)
            ch.bframes = s.bframes < ch.max_bframes ? s.bframes : ch.max_bframes;

        preset = (nvenc::PresetConfig *)calloc(1, sizeof *preset);
        init = (nvenc::InitializeParams *)calloc(1, sizeof *init);
        if (!preset || !init) {
            vx_err(err, errlen, "out of memory");
            goto fail;
        }
        preset->version = nvenc::struct_version(4, true);
        preset->preset_cfg.version = nvenc::struct_version(8, true);
        // The preset is loaded first and configure then changes only selected fields, so the
        // remaining values stay as tuned by the driver.
        st = e->fn.get_encode_preset_config_ex(e->session, e->codec, nvenc::kPresetP5, tuning, preset);
        if (st != nvenc::kSuccess) {
            nv_error(e, "preset", st);
            // The text is copied to the caller's buffer because e, which holds it, is freed at the
            // fail label.
            vx_err(err, errlen, "%s", e->err);
            goto fail;
        }
        nvenc::Config *cfg = &preset->preset_cfg;
        cfg->version = nvenc::struct_version(8, true);
        configure(e, cfg, &ch);

        init->version = nvenc::struct_version(6, true);
        init->encode_guid = e->codec;
        init->preset_guid = nvenc::kPresetP5;
        init->encode_width = init->max_encode_width = init->dar_width = (u32)s.width;
        init->encode_height = init->max_encode_height = init->dar_height = (u32)s.height;
        init->frame_rate_num = s.fps_num < 0 ? 0 : (u32)s.fps_num;
        init->frame_rate_den = s.fps_den < 1 ? 1 : (u32)s.fps_den;
        init->enable_encode_async = 0;
        // Leaves the choice of picture types to NVENC, so submits pass frames in display order
        // without naming a type.
        init->enable_ptd = 1;
        init->tuning_info = tuning;
        init->encode_config = cfg;
        st = e->fn.initialize_encoder(e->session, init);
        if (st != nvenc::kSuccess) {
            nv_error(e, "initialize", st);
            vx_err(err, errlen, "%s", e->err);
            goto fail;
        }

        // Up to B frames wait inside the encoder and three finished ones stay unlocked; the fourth
        // extra slot is for the next frame.
        e->count = ch.bframes + 4;
        e->format = ch.ten_bit ? nvenc::kFormatYuv420_10Bit : nvenc::kFormatNv12;
        e->row_bytes = (u64)s.width * (ch.ten_bit ? 2 : 1);
        e->rows = (u64)s.height * 3 / 2;
        // Room for a picture well above its raw size (lossless can exceed it).
        e->bitstream_cap = e->row_bytes * e->rows * 2 + (1u << 20);
        if (make_ring(e) < 0) {
            vx_err(err, errlen, "%s", e->err);
            goto fail;
        }
        snprintf(e->desc, sizeof e->desc, "NVENC %d.%d, %s, %s; P5 %s; %s; B %d (max %d); GOP %d; input %s",
                 (int)nvenc::kMajor, (int)nvenc::kMinor, e->adapter, ch.profile_text, ch.tuning_text, ch.rate_text,
                 ch.bframes, ch.max_bframes, ch.gop, e->gl_road ? "CUDA (no copy)" : "CUDA (copy)");
        e->err[0] = 0;
    }
    free(preset);
    free(init);
    *out = e;
    return 0;

// Common exit after a failure. preset and init may still be null, which free accepts, and
// enc_nvenc_free copes with a half-built encoder.
fail:
    free(preset);
    free(init);
    enc_nvenc_free(e);
    return rc;
}

int enc_nvenc_has_gpu_input(NvencEncoder *e) { return e && e->gl_road ? 1 : 0; }

int enc_nvenc_submit_frame(NvencEncoder *e, const u8 *frame, i64 pts)
{
    if (!e || !frame)
        return -1;
    if (make_room(e) < 0)
        return -1;
    // Taken after make_room, which has made sure that this slot's earlier frame is out and
    // unmapped. encode_slot works out the same slot, as submitted does not change in between.
    NvencSlot &sl = e->slot[e->submitted % (u64)e->count];
    cuda::Memcpy2D c = frame_copy(e, sl);
    c.src_memory_type = cuda::kMemoryHost;
    c.src_host = frame;
    cuda::Result r = e->cu.memcpy_2d(&c);
    if (r != 0) {
        set_error(e, "CUDA: frame copy failed: %d", (int)r);
        return -1;
    }
    return encode_slot(e, pts);
}

int enc_nvenc_submit_gl_frame(NvencEncoder *e, u32 gl_buffer, i64 pts)
{
    if (!e)
        return -1;
    if (!e->gl_road) {
        set_error(e, "NVENC: no CUDA input");
        return -1;
    }
    if (make_room(e) < 0)
        return -1;
    GlBuffer *b = nullptr;
    // The lookup goes by name only and registrations last until the encoder is freed, so a name
    // has to stand for the same GL buffer throughout.
    for (int i = 0; i < e->n_gl && !b; i++)
        if (e->gl[i].name == gl_buffer)
            b = &e->gl[i];
    if (!b) {
        cuda::GraphicsResource res = nullptr;
        if (e->n_gl >= kMaxGlBuffers ||
            e->cu.gl_register_buffer(&res, gl_buffer, cuda::kRegisterReadOnly) != 0 || !res) {
            set_error(e, "CUDA: GL buffer %u not registered", gl_buffer);
            return -1;
        }
        b = &e->gl[e->n_gl++];
        *b = GlBuffer{gl_buffer, res};
    }
    if (e->cu.map_resources(1, &b->res, nullptr) != 0) {
        set_error(e, "CUDA: GL buffer not mapped");
        return -1;
    }
    cuda::DevicePtr src = 0;
    size_t bytes = 0;
    int rc = -1;
    // Cleared so that the end of the function can tell whether the copy already set a text or the
    // pointer check failed without one.
    e->err[0] = 0;
    // The buffer's size comes from the driver: a frame must fit in it.
    if (e->cu.get_mapped_pointer(&src, &bytes, b->res) == 0 && src && (u64)bytes >= e->row_bytes * e->rows) {
        NvencSlot &sl = e->slot[e->submitted % (u64)e->count];
        cuda::Memcpy2D c = frame_copy(e, sl);
        c.src_memory_type = cuda::kMemoryDevice;
        c.src_device = src;
        cuda::Result r = e->cu.memcpy_2d(&c);
        if (r == 0)
            rc = 0;
        else
            set_error(e, "CUDA: frame copy failed: %d", (int)r);
    }
    // Unmapped after success and failure alike, so that GL gets the buffer back. The frame is in
    // the slot's own CUDA buffer by then, so encoding does not depend on the GL buffer.
    e->cu.unmap_resources(1, &b->res, nullptr);
    if (rc < 0) {
        if (!e->err[0])
            set_error(e, "CUDA: GL buffer pointer");
        return -1;
    }
    return encode_slot(e, pts);
}

int enc_nvenc_finish(NvencEncoder *e)
{
    if (!e)
        return -1;
    static nvenc::PicParams zero_pic;
    nvenc::PicParams p = zero_pic;
    p.version = nvenc::struct_version(6, true);
    p.encode_pic_flags = nvenc::kPicFlagEos;
    // A picture without input that carries the end-of-stream flag makes the encoder finish the
    // frames it was holding for B-frame order.
    nvenc::Status st = e->fn.encode_picture(e->session, &p);
    if (st != nvenc::kSuccess) {
        nv_error(e, "end of stream", st);
        return -1;
    }
    // After the flush nothing is held back any more, so each submitted frame may be locked and
    // queued, including the three normally left with the card.
    e->ready = e->submitted;
    return take_out(e, e->submitted);
}

int enc_nvenc_next_packet(NvencEncoder *e, EncoderPacket *out)
{
    if (!e)
        return 0;
    return enc_packets_pop(&e->queue, out);
}

const char *enc_nvenc_description(NvencEncoder *e) { return e ? e->desc : ""; }
const char *enc_nvenc_last_error(NvencEncoder *e) { return e ? e->err : ""; }

void enc_nvenc_free(NvencEncoder *e)
{
    if (!e)
        return;
    free_runtime_objects(e);
    enc_packets_clear(&e->queue);
    free(e);
}

// Opens a real session on the first CUDA device, without GL, and reads its capabilities. Returns 0
// with the row filled, 1 when there is no usable encoder, or a negative value on failure; on any
// result but 0 a non-null row is left zeroed.
int enc_nvenc_probe(EncoderInfo *row)
{
    if (!row)
        return 1;
    memset(row, 0, sizeof *row);
    NvencEncoder *e = (NvencEncoder *)calloc(1, sizeof *e);
    if (!e)
        return -1;
    char why[128];
    int rc = load_runtime(e, why, (int)sizeof why);
    if (rc == 0)
        rc = start_session(e, false, why, (int)sizeof why);
    if (rc == 0) {
        nvenc::Guid guids[16];
        memset(guids, 0, sizeof guids);
        uint32_t n = 0;
        if (e->fn.get_encode_guids(e->session, guids, 16, &n) != nvenc::kSuccess)
            n = 0;
        // The count comes from the runtime, so it is limited to the size of the array before the
        // loop uses it.
        if (n > 16)
            n = 16;
        for (uint32_t i = 0; i < n; i++) {
            int lossless = query_cap(e, guids[i], nvenc::kCapsSupportLossless) ? 1 : 0;
            if (nvenc::guid_equal(guids[i], nvenc::kCodecH264)) {
                row->h264 = 1;
                row->lossless_h264 = lossless;
            } else if (nvenc::guid_equal(guids[i], nvenc::kCodecHevc)) {
                row->hevc8 = 1;
                row->hevc10 = query_cap(e, guids[i], nvenc::kCapsSupport10Bit) ? 1 : 0;
                row->lossless_hevc = lossless;
            }
        }
        snprintf(row->id, sizeof row->id, "NVENC");
        snprintf(row->gpu, sizeof row->gpu, "%s", e->adapter);
        row->api = "NVENC";
        rc = row->h264 || row->hevc8 ? 0 : 1;
    }
    // Called whether or not the session was opened; the adapter name has been copied into the row
    // before this.
    enc_nvenc_free(e);
    if (rc != 0)
        memset(row, 0, sizeof *row);
    return rc;
}

// ---- the facade's table ----

namespace {

int nv_open(void **out, const EncoderSettings *s, char *err, int errlen)
{
    // Stays null when the open fails, so *out does not point to a freed encoder.
    NvencEncoder *e = nullptr;
    int rc = enc_nvenc_open(&e, s, err, errlen);
    *out = e;
    return rc;
}
int nv_probe(EncoderInfo *rows, int max_rows) { return rows && max_rows > 0 ? enc_nvenc_probe(rows) : 1; }
int nv_gpu(void *b) { return enc_nvenc_has_gpu_input((NvencEncoder *)b); }
int nv_submit(void *b, const u8 *f, i64 pts) { return enc_nvenc_submit_frame((NvencEncoder *)b, f, pts); }
int nv_submit_gl(void *b, u32 buf, i64 pts) { return enc_nvenc_submit_gl_frame((NvencEncoder *)b, buf, pts); }
int nv_next(void *b, EncoderPacket *p) { return enc_nvenc_next_packet((NvencEncoder *)b, p); }
int nv_finish(void *b) { return enc_nvenc_finish((NvencEncoder *)b); }
const char *nv_desc(void *b) { return enc_nvenc_description((NvencEncoder *)b); }
const char *nv_err(void *b) { return enc_nvenc_last_error((NvencEncoder *)b); }
void nv_free(void *b) { enc_nvenc_free((NvencEncoder *)b); }

} // namespace

// Filled by position, so the order must follow the fields of EncBackendOps.
const EncBackendOps enc_nvenc_backend = {"NVENC", nv_open, nv_probe, nv_gpu, nv_submit, nv_submit_gl,
                                         nv_next, nv_finish, nv_desc, nv_err, nv_free};
