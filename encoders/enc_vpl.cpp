// The oneVPL backend: session on a VA display, parameters per rate-control
// method with the LA_ICQ -> ICQ -> CQP fallback, surfaces and four output
// slots, the encode loop with its busy and sync waits, drain, packet queue
// and the probe row. Runtime answers (surface counts, buffer sizes,
// bitstream offsets) are bounded before use.
#include "encoders/enc_vpl.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "encoders/enc_backend.h"
#include "encoders/enc_packets.h"
#include "encoders/vpl_api.h"
#include "encoders/vpl_bridge.h"

namespace {

// Packets that may be pending at once, each with its own output buffer; vpl_params asks the
// runtime for the same depth in AsyncDepth.
constexpr int kSlots = 4;
constexpr int kMaxSuggested = 256;
constexpr int kFreeSurfaceTries = 5000; // about 5 s of 1 ms sleeps
constexpr int kBusyTries = 60000;       // about 60 s of 1 ms sleeps
constexpr u32 kSyncWaitMs = 60000;
constexpr int kSyncRepeats = 100;
// 512 MiB, which also keeps the size within the 32-bit MaxLength of a bitstream record.
constexpr u64 kMaxBitstreamBytes = 512ull << 20;
constexpr int kDefaultKbps = 50000;

// One output buffer and its pending operation. encode lends bs to the runtime; complete_oldest
// copies the packet out and resets bs for reuse. buffer is the owning pointer, the one
// enc_vpl_free releases.
struct VplSlot {
    mfxBitstream bs;
    mfxU8 *buffer; // ours, bs_bytes long; bs.Data must still point at it
    // Filled by the runtime when a call yields a packet; still null after the call means there is
    // nothing to wait for.
    mfxSyncPoint sync;
    bool in_flight;
};

// Rounds up to a multiple of 32: 1080 plus 31 is 1111, and clearing the low five bits leaves 1088.
u32 align32(u32 v) { return (v + 31u) & ~31u; }

} // namespace

// State of one encoder. A submitted frame goes into an unlocked surface, encode passes it to the
// runtime with a free slot, and complete_oldest later moves the finished packet from the slot to
// queue, where the caller fetches it. With a bridge the surfaces are video memory filled from GL
// buffers; without one they are the buffers in surf_buf. The record starts zeroed with dri_fd at
// -1, so enc_vpl_free can run after a failure at any stage of opening.
struct VplEncoder {
    EncoderSettings s;
    const VplApi *api;
    int dri_fd;
    VADisplay va;
    mfxLoader loader;
    mfxSession session;
    bool initialized;
    VplBridge *bridge;
    mfxVideoParam par;
    mfxExtCodingOption2 co2;
    // par.ExtParam points at this array and the array at co2, so both live in the record and
    // outlast vpl_params.
    mfxExtBuffer *ext[1];
    mfxIMPL impl;
    mfxVersion version;
    int count;
    // surf and surf_buf both have count entries; the surf_buf entries stay null when the bridge
    // supplies the surfaces.
    mfxFrameSurface1 *surf;
    u8 **surf_buf;
    mfxFrameAllocResponse resp;
    bool have_resp;
    VplSlot slot[kSlots];
    // The slots form a ring: in_flight pending ones start at oldest, and the next free one follows
    // them modulo kSlots.
    int oldest, in_flight;
    u64 bs_bytes;
    EncPacketQueue queue;
    char adapter[128];
    char desc[512];
    char err[256];
};

namespace {

void set_error(VplEncoder *e, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_error(VplEncoder *e, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(e->err, sizeof e->err, fmt, ap);
    va_end(ap);
}

// The encoder, session and loader.
void close_session(VplEncoder *e)
{
    // Goes from the inside out: the encoder lives in the session, and the session came from the
    // loader. Each handle is cleared once released, so a second call, as when enc_vpl_free follows
    // a failed vpl_session, does nothing.
    const VplApi *a = e->api;
    if (e->initialized)
        a->encode_close(e->session);
    e->initialized = false;
    if (e->session)
        a->close(e->session);
    e->session = nullptr;
    if (e->loader)
        a->unload(e->loader);
    e->loader = nullptr;
}

// The VA display and its render node, after everything made on them.
void close_display(VplEncoder *e)
{
    const VplApi *a = e->api;
    // The display was made from the descriptor, so it ends before the node is closed.
    if (e->va)
        a->terminate(e->va);
    e->va = nullptr;
    if (e->dri_fd >= 0)
        a->close_render_node(e->dri_fd);
    e->dri_fd = -1;
}

// Restricts the loader to implementations whose named property has this value. A null cfg counts
// as failure, so vpl_session can pass on a failed load or create_config unchecked.
bool filter_u32(const VplApi *a, mfxConfig cfg, const char *name, mfxU32 value)
{
    mfxVariant v;
    memset(&v, 0, sizeof v);
    v.Type = MFX_VARIANT_TYPE_U32;
    v.Data.U32 = value;
    return cfg && a->set_config_filter_property(cfg, (const mfxU8 *)name, v) == MFX_ERR_NONE;
}

// A VA display on the first render node and a hardware session with it;
// VA-API acceleration asked for when video memory is wanted. True, or
// false with nothing left open.
bool vpl_session(VplEncoder *e, bool video_memory)
{
    const VplApi *a = e->api;
    e->dri_fd = a->open_render_node();
    if (e->dri_fd < 0)
        return false;
    e->va = a->get_display_drm(e->dri_fd);
    int major = 0, minor = 0;
    if (!e->va || a->initialize(e->va, &major, &minor) != VA_STATUS_SUCCESS) {
        e->va = nullptr; // a display that did not initialise is not terminated
        close_display(e);
        return false;
    }
    const char *vendor = a->query_vendor_string(e->va);
    snprintf(e->adapter, sizeof e->adapter, "%s", vendor && *vendor ? vendor : "Intel");
    e->loader = a->load();
    mfxConfig cfg = e->loader ? a->create_config(e->loader) : nullptr;
    // The chain stops at the first failure, and the shared cleanup below copes with whatever was
    // made by then. Filters must be set before create_session, whose index 0 takes the first
    // implementation that passes them. The display is handed over here so that the session has it
    // before encode_init.
    bool ok = filter_u32(a, cfg, "mfxImplDescription.Impl", MFX_IMPL_TYPE_HARDWARE) &&
              (!video_memory || filter_u32(a, cfg, "mfxImplDescription.AccelerationMode", MFX_ACCEL_MODE_VIA_VAAPI)) &&
              a->create_session(e->loader, 0, &e->session) == MFX_ERR_NONE && e->session &&
              a->set_handle(e->session, MFX_HANDLE_VA_DISPLAY, e->va) == MFX_ERR_NONE;
    if (!ok) {
        close_session(e);
        close_display(e);
    }
    return ok;
}

// Used for the description in quality mode only, so any method other than the two ICQ kinds reads
// as CQP.
const char *method_name(mfxU16 m)
{
    switch (m) {
    case MFX_RATECONTROL_LA_ICQ: return "LA_ICQ";
    case MFX_RATECONTROL_ICQ: return "ICQ";
    default: return "CQP";
    }
}

// The parameters for one rate-control method.
void vpl_params(VplEncoder *e, mfxU16 method)
{
    const EncoderSettings &s = e->s;
    bool hevc = s.codec == 1, ten_bit = hevc && !s.hevc_8bit;
    mfxVideoParam &p = e->par;
    // Both records are rebuilt from zero for each method, so nothing from a refused attempt, such
    // as the lookahead buffer, carries over to the next.
    memset(&p, 0, sizeof p);
    memset(&e->co2, 0, sizeof e->co2);
    mfxInfoMFX &m = p.mfx;
    m.CodecId = hevc ? MFX_CODEC_HEVC : MFX_CODEC_AVC;
    m.CodecProfile = !hevc ? MFX_PROFILE_AVC_HIGH : ten_bit ? MFX_PROFILE_HEVC_MAIN10 : MFX_PROFILE_HEVC_MAIN;
    m.TargetUsage = 4;
    p.AsyncDepth = 4;
    int gop = s.gop < 1 ? 30 : s.gop;
    // The field has 16 bits, so longer GOPs are clamped instead of wrapping; a gop below 1 has
    // already become 30.
    m.GopPicSize = (mfxU16)(gop > 65535 ? 65535 : gop);
    // The distance between reference frames is one more than the B-frames between them: 2 B-frames
    // give 3. A GOP of 1 or a negative bframes gives 1, meaning no B-frames.
    m.GopRefDist = (mfxU16)(gop == 1 || s.bframes < 0 ? 1 : s.bframes >= 65535 ? 65535 : s.bframes + 1);
    m.GopOptFlag = MFX_GOP_CLOSED | MFX_GOP_STRICT;
    // The field counts differently per codec: 0 makes every H.264 I-frame an IDR, while HEVC needs
    // 1 for the same result. Every GOP thus starts with a picture that complete_oldest can mark as
    // a keyframe.
    m.IdrInterval = hevc ? 1 : 0;
    m.RateControlMethod = method;
    int qp = s.quality <= 0 ? 50 : enc_quality_qp(s.quality);
    if (method == MFX_RATECONTROL_CQP) {
        m.QPI = m.QPP = m.QPB = (mfxU16)qp;
    } else if (method == MFX_RATECONTROL_ICQ || method == MFX_RATECONTROL_LA_ICQ) {
        m.ICQQuality = (mfxU16)qp;
    } else {
        // Kept in 16-bit fields: a multiplier scales them.
        u64 k = s.bitrate_kbps < 1 ? kDefaultKbps : (u64)s.bitrate_kbps;
        // Dividing by a multiplier one above k / 60000 keeps the target below 60000. For 120000
        // kbit/s the multiplier is 3, the target field 40000 and the peak field, one and a half
        // times as much, 60000. At 50000 the multiplier is 1 and the peak would be 75000, so it is
        // cut to 65535.
        u64 mult = k / 60000 + 1;
        u64 max = k / 2 * 3 / mult;
        m.BRCParamMultiplier = (mfxU16)mult;
        m.TargetKbps = (mfxU16)(k / mult);
        m.MaxKbps = (mfxU16)(max > 65535 ? 65535 : max);
    }
    mfxFrameInfo &f = m.FrameInfo;
    f.FourCC = ten_bit ? MFX_FOURCC_P010 : MFX_FOURCC_NV12;
    f.BitDepthLuma = f.BitDepthChroma = ten_bit ? 10 : 8;
    // P010 keeps its 10 bits at the top of each 16-bit word, which Shift declares; NV12 has
    // nothing to shift.
    f.Shift = ten_bit ? 1 : 0;
    f.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
    f.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
    // The coded size is padded to 32 and the crop holds the real picture: 1920 x 1080 becomes 1920
    // x 1088 with a 1080-line crop. enc_vpl_open limits both sides to 16384, so the padded values
    // fit 16 bits.
    f.Width = (mfxU16)align32((u32)s.width);
    f.Height = (mfxU16)align32((u32)s.height);
    f.CropW = (mfxU16)s.width;
    f.CropH = (mfxU16)s.height;
    f.FrameRateExtN = (mfxU32)(s.fps_num < 0 ? 0 : s.fps_num);
    f.FrameRateExtD = (mfxU32)(s.fps_den < 1 ? 1 : s.fps_den);
    // Must match how finish_open builds the surfaces, which also depends on whether there is a
    // bridge.
    p.IOPattern = e->bridge ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    if (method == MFX_RATECONTROL_LA_ICQ) {
        e->co2.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
        e->co2.Header.BufferSz = sizeof e->co2;
        e->co2.LookAheadDepth = 40;
        e->ext[0] = &e->co2.Header;
        p.ExtParam = e->ext;
        p.NumExtParam = 1;
    }
}

// Bytes of one padded 4:2:0 frame, a full luma plane plus half as much chroma. 1920 x 1088 takes
// 3133440 bytes in NV12 and twice that in P010.
u64 frame_bytes(const VplEncoder *e)
{
    const mfxFrameInfo &f = e->par.mfx.FrameInfo;
    u64 pitch = (u64)f.Width * (f.FourCC == MFX_FOURCC_P010 ? 2 : 1);
    return pitch * f.Height * 3 / 2;
}

// Completes the oldest slot: waits for it and queues its packet. 0 / -1.
int complete_oldest(VplEncoder *e)
{
    VplSlot &sl = e->slot[e->oldest];
    // Starts as "still executing" so the loop waits at least once. Each wait lasts up to
    // kSyncWaitMs and is repeated only while the runtime reports the work unfinished; any other
    // status ends the loop.
    mfxStatus st = MFX_WRN_IN_EXECUTION;
    for (int i = 0; i < kSyncRepeats && st == MFX_WRN_IN_EXECUTION; i++)
        st = e->api->sync_operation(e->session, sl.sync, kSyncWaitMs);
    if (st != MFX_ERR_NONE) {
        set_error(e, "oneVPL sync: %d", (int)st);
        return -1;
    }
    mfxBitstream &bs = sl.bs;
    // The runtime's offset and length must lie inside our buffer, as we
    // made it: the runtime writes this record, its pointer and size too.
    if (bs.Data != sl.buffer) {
        set_error(e, "oneVPL sync: the runtime moved the packet buffer");
        return -1;
    }
    // Summed in 64 bits, since two 32-bit values near their limit could wrap and pass the test.
    if ((u64)bs.DataOffset + bs.DataLength > e->bs_bytes) {
        set_error(e, "oneVPL sync: %u bytes at %u in a buffer of %llu", bs.DataLength, bs.DataOffset,
                  (unsigned long long)e->bs_bytes);
        return -1;
    }
    int key = bs.FrameType & (MFX_FRAMETYPE_IDR | MFX_FRAMETYPE_xIDR) ? 1 : 0;
    // The queue takes its own copy, so the slot's buffer can be lent out again right after. The
    // timestamp is the one set on the surface at submit.
    if (enc_packets_push(&e->queue, bs.Data + bs.DataOffset, bs.DataLength, (i64)bs.TimeStamp, INT64_MIN, key) < 0) {
        set_error(e, "out of memory");
        return -1;
    }
    // The next packet starts at 0 of the buffer, told its true size again.
    bs.DataOffset = bs.DataLength = 0;
    bs.MaxLength = (mfxU32)e->bs_bytes;
    sl.in_flight = false;
    sl.sync = nullptr;
    // The slot is given up only now; every failure above returns with the ring positions
    // unchanged.
    e->oldest = (e->oldest + 1) % kSlots;
    e->in_flight--;
    return 0;
}

// Encodes a surface, or drains with none. 0; 1 the drain is over; -1.
int encode(VplEncoder *e, mfxFrameSurface1 *surf)
{
    for (int busy = 0;;) {
        // With all slots pending, the index below would wrap onto the oldest one and overwrite a
        // packet not yet collected.
        if (e->in_flight == kSlots && complete_oldest(e) < 0)
            return -1;
        // With oldest 3 and 2 in flight this is slot 1. Completing the oldest moves both numbers
        // in opposite directions, so a retry after a busy answer uses the same slot.
        VplSlot &sl = e->slot[(e->oldest + e->in_flight) % kSlots];
        sl.sync = nullptr;
        mfxStatus st = e->api->encode_frame_async(e->session, nullptr, surf, &sl.bs, &sl.sync);
        // Busy is a positive status and would otherwise pass as success with the frame not taken.
        // Finishing a pending packet gives the device time; sleeping is left for when there is
        // none to wait for.
        if (st == MFX_WRN_DEVICE_BUSY) {
            if (++busy > kBusyTries) {
                set_error(e, "oneVPL encode: %d", (int)st);
                return -1;
            }
            if (e->in_flight == 0)
                e->api->sleep_ms(1);
            else if (complete_oldest(e) < 0)
                return -1;
            continue;
        }
        // With a surface this means the runtime has kept the frame, for lookahead or reordering,
        // and has no packet yet. Without one it means nothing is left inside.
        if (st == MFX_ERR_MORE_DATA)
            return surf ? 0 : 1;
        if (st == MFX_ERR_NOT_ENOUGH_BUFFER) {
            set_error(e, "oneVPL packet buffer too small: %d", (int)st);
            return -1;
        }
        if (st < 0) {
            set_error(e, "oneVPL encode: %d", (int)st);
            return -1;
        }
        // Only a call that started a packet takes up a slot; otherwise the same slot serves the
        // next call.
        if (sl.sync) {
            sl.in_flight = true;
            e->in_flight++;
        }
        return 0;
    }
}

// A surface the runtime does not hold, or null with the error set.
mfxFrameSurface1 *free_surface(VplEncoder *e)
{
    for (int tries = 0;;) {
        // Locked is the runtime's own count of its uses of a surface. It may hold a frame well
        // after encode returns, so a surface must not be refilled before the count is back to 0.
        for (int i = 0; i < e->count; i++)
            if (!e->surf[i].Data.Locked)
                return &e->surf[i];
        // Completing a packet can release surfaces, so that comes before sleeping. Tries are
        // counted only when nothing is pending.
        if (e->in_flight) {
            if (complete_oldest(e) < 0)
                return nullptr;
            continue;
        }
        if (++tries > kFreeSurfaceTries) {
            set_error(e, "oneVPL: no free surface");
            return nullptr;
        }
        e->api->sleep_ms(1);
    }
}

// Surfaces, output slots and the description after a successful Init. 0 / -1.
int finish_open(VplEncoder *e, mfxU16 method)
{
    const VplApi *a = e->api;
    // Keep what we asked for, in case the runtime reads back less.
    mfxVideoParam asked = e->par;
    if (a->encode_get_video_param(e->session, &e->par) != MFX_ERR_NONE)
        e->par = asked;
    e->par.mfx.FrameInfo = asked.mfx.FrameInfo; // surfaces are made to our frame size
    mfxFrameAllocRequest req;
    memset(&req, 0, sizeof req);
    if (a->encode_query_io_surf(e->session, &e->par, &req) < 0)
        req.NumFrameSuggested = 1;
    int suggested = req.NumFrameSuggested;
    // The runtime's count is held within 1 to 256, and four more are added for frames pending on
    // our side, so count lies between 5 and 260.
    suggested = suggested < 1 ? 1 : suggested > kMaxSuggested ? kMaxSuggested : suggested;
    e->count = suggested + 4;
    e->surf = (mfxFrameSurface1 *)calloc((size_t)e->count, sizeof *e->surf);
    e->surf_buf = (u8 **)calloc((size_t)e->count, sizeof *e->surf_buf);
    if (!e->surf || !e->surf_buf) {
        set_error(e, "out of memory");
        return -1;
    }
    const mfxFrameInfo &fi = e->par.mfx.FrameInfo;
    u64 pitch = (u64)fi.Width * (fi.FourCC == MFX_FOURCC_P010 ? 2 : 1);
    u64 bytes = frame_bytes(e);
    if (e->bridge) {
        if (vpl_bridge_alloc_surfaces(e->bridge, &fi, e->count, &e->resp) < 0) {
            set_error(e, "oneVPL: input textures not allocated");
            return -1;
        }
        e->have_resp = true;
    }
    for (int i = 0; i < e->count; i++) {
        mfxFrameSurface1 &s = e->surf[i];
        s.Info = fi;
        if (e->bridge) {
            s.Data.MemId = e->resp.mids[i];
            continue;
        }
        // Zeroed because submit_frame writes only the visible picture; the padding up to the
        // aligned size stays as set here.
        e->surf_buf[i] = (u8 *)calloc(1, (size_t)bytes);
        if (!e->surf_buf[i]) {
            set_error(e, "out of memory");
            return -1;
        }
        s.Data.Y = e->surf_buf[i];
        // Chroma follows the whole padded luma plane: for 1920 x 1088 in NV12 it starts at byte
        // 2088960.
        s.Data.UV = e->surf_buf[i] + pitch * fi.Height;
        s.Data.PitchHigh = (mfxU16)(pitch >> 16);
        s.Data.PitchLow = (mfxU16)(pitch & 0xffff);
    }
    u64 mult = e->par.mfx.BRCParamMultiplier ? e->par.mfx.BRCParamMultiplier : 1;
    // BufferSizeInKB counts units of 1000 bytes, scaled by the same multiplier as the bitrate. The
    // larger of this and one raw frame is used: an answer of 2000 gives 2000000 bytes, so a 1080p
    // NV12 encoder takes 3133440 instead. 16384 x 16384 in P010 would need 805306368 and is cut to
    // the cap.
    u64 bs = mult * e->par.mfx.BufferSizeInKB * 1000;
    e->bs_bytes = bs > bytes ? bs : bytes;
    if (e->bs_bytes > kMaxBitstreamBytes)
        e->bs_bytes = kMaxBitstreamBytes;
    for (VplSlot &sl : e->slot) {
        sl.bs.Data = sl.buffer = (mfxU8 *)malloc((size_t)e->bs_bytes);
        if (!sl.buffer) {
            set_error(e, "out of memory");
            return -1;
        }
        sl.bs.MaxLength = (mfxU32)e->bs_bytes;
    }
    const EncoderSettings &s = e->s;
    const mfxInfoMFX &m = e->par.mfx;
    const char *profile = s.codec != 1 ? "H.264 High" : s.hevc_8bit ? "HEVC Main" : "HEVC Main10";
    char rate[64];
    if (method == MFX_RATECONTROL_VBR)
        snprintf(rate, sizeof rate, "VBR %d kbit/s", s.bitrate_kbps);
    else
        snprintf(rate, sizeof rate, "quality %d (%s %d)", s.quality, method_name(m.RateControlMethod),
                 method == MFX_RATECONTROL_CQP ? (m.QPP ? m.QPP : m.QPI) : m.ICQQuality);
    snprintf(e->desc, sizeof e->desc, "oneVPL (API %d.%d, impl 0x%x), %s, %s; TU 4; %s; B %d; GOP %d; input %s",
             e->version.Major, e->version.Minor, (unsigned)e->impl, e->adapter, profile, rate,
             m.GopRefDist ? m.GopRefDist - 1 : 0, m.GopPicSize, e->bridge ? "VA (no copy)" : "memory (copy)");
    return 0;
}

} // namespace

int enc_vpl_open(VplEncoder **out, const EncoderSettings *settings, char *err, int errlen)
{
    *out = nullptr;
    if (settings->rate_mode == 2) {
        vx_err(err, errlen, "oneVPL: no lossless");
        return 1;
    }
    VplEncoder *e = (VplEncoder *)calloc(1, sizeof *e);
    if (!e) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    e->s = *settings;
    e->api = vpl_api();
    // Zero is a valid descriptor, so the zeroed record must be marked as having no node before any
    // path reaches enc_vpl_free.
    e->dri_fd = -1;
    bool hevc = settings->codec == 1, ten_bit = hevc && !settings->hevc_8bit;
    // A size the encoder cannot take makes the backend unavailable for these
    // settings, like a runtime that refuses them: the next backend decides.
    if (settings->width < 1 || settings->height < 1 || settings->width > 16384 || settings->height > 16384) {
        vx_err(err, errlen, "oneVPL: frame size %d x %d not supported", settings->width, settings->height);
        enc_vpl_free(e);
        return 1;
    }
    // GPU input is tried first. If the session or the bridge fails, everything is closed again and
    // the null session leads to the plain memory attempt below.
    if (settings->gpu_input == 1 && vpl_session(e, true)) {
        char why[256];
        e->bridge = vpl_bridge_create(e->session, e->va, settings->width, settings->height, ten_bit, why,
                                      (int)sizeof why);
        if (!e->bridge) { // memory input instead; the reason is not shown
            close_session(e);
            close_display(e);
        }
    }
    if (!e->session && !vpl_session(e, false)) {
        vx_err(err, errlen, "oneVPL: no Intel hardware implementation");
        enc_vpl_free(e);
        return 1;
    }
    e->api->query_impl(e->session, &e->impl);
    e->api->query_version(e->session, &e->version);

    const mfxU16 quality[] = {MFX_RATECONTROL_LA_ICQ, MFX_RATECONTROL_ICQ, MFX_RATECONTROL_CQP};
    const mfxU16 vbr[] = {MFX_RATECONTROL_VBR};
    const mfxU16 *methods = settings->rate_mode == 1 ? vbr : quality;
    int n_methods = settings->rate_mode == 1 ? 1 : 3;
    mfxStatus st = MFX_ERR_UNSUPPORTED;
    mfxU16 method = 0;
    // Stops at the first method the runtime accepts. Positive statuses are warnings and count as
    // accepted; after a refusal the encoder is closed before the next method is tried.
    for (int i = 0; i < n_methods && !e->initialized; i++) {
        vpl_params(e, methods[i]);
        st = e->api->encode_init(e->session, &e->par);
        if (st < 0)
            e->api->encode_close(e->session);
        else {
            e->initialized = true;
            method = methods[i];
        }
    }
    if (!e->initialized) {
        // No method worked on video memory, so the whole open is repeated with memory input. The
        // copy has gpu_input 0, so no bridge is made and this branch cannot be taken a second
        // time.
        if (e->bridge) {
            EncoderSettings memory = *settings;
            memory.gpu_input = 0;
            enc_vpl_free(e);
            return enc_vpl_open(out, &memory, err, errlen);
        }
        vx_err(err, errlen, "oneVPL: %s %s encoder not initialized: %d", hevc ? "HEVC" : "H.264",
               ten_bit ? "10-bit" : "8-bit", (int)st);
        enc_vpl_free(e);
        return 1;
    }
    if (finish_open(e, method) < 0) {
        // Copied out first, since the text lives in the record freed on the next line.
        vx_err(err, errlen, "%s", e->err);
        enc_vpl_free(e);
        return -1;
    }
    e->err[0] = 0;
    *out = e;
    return 0;
}

int enc_vpl_has_gpu_input(VplEncoder *e) { return e && e->bridge ? 1 : 0; }

int enc_vpl_submit_frame(VplEncoder *e, const u8 *frame, i64 pts)
{
    if (!e || !frame)
        return -1;
    if (e->bridge) {
        // Video-memory surfaces take frames only from GL buffers.
        set_error(e, "oneVPL: frames from memory need memory input");
        return -1;
    }
    mfxFrameSurface1 *s = free_surface(e);
    if (!s)
        return -1;
    const EncoderSettings &st = e->s;
    // The caller's rows are packed while the surface's are padded, hence the row-by-row copy. At
    // width 1366 in NV12 a source row is 1366 bytes and a surface row 1376.
    u64 row = (u64)st.width * (s->Info.FourCC == MFX_FOURCC_P010 ? 2 : 1);
    u64 pitch = (u64)s->Data.PitchHigh << 16 | s->Data.PitchLow;
    u64 h = (u64)st.height;
    for (u64 y = 0; y < h; y++)
        memcpy(s->Data.Y + y * pitch, frame + y * row, (size_t)row);
    const u8 *chroma = frame + h * row;
    // Half as many rows but the same bytes per row, because each chroma row interleaves U and V at
    // half width.
    for (u64 y = 0; y < h / 2; y++)
        memcpy(s->Data.UV + y * pitch, chroma + y * row, (size_t)row);
    // The runtime carries this value through to the packet, where complete_oldest reads it back as
    // the pts.
    s->Data.TimeStamp = (mfxU64)pts;
    return encode(e, s) < 0 ? -1 : 0;
}

int enc_vpl_submit_gl_frame(VplEncoder *e, u32 gl_buffer, i64 pts)
{
    if (!e)
        return -1;
    if (!e->bridge) {
        set_error(e, "oneVPL: no GPU input");
        return -1;
    }
    mfxFrameSurface1 *s = free_surface(e);
    if (!s)
        return -1;
    // The picture must be in the surface before encode passes it on. MemId is the handle pair that
    // finish_open took from the bridge's allocation.
    if (vpl_bridge_transfer(e->bridge, (const mfxHDLPair *)s->Data.MemId, gl_buffer) < 0) {
        set_error(e, "oneVPL: GL -> VA frame transfer failed");
        return -1;
    }
    s->Data.TimeStamp = (mfxU64)pts;
    return encode(e, s) < 0 ? -1 : 0;
}

int enc_vpl_finish(VplEncoder *e)
{
    if (!e)
        return -1;
    int rc;
    // Each call without a surface draws out one more of the frames the runtime kept back; encode
    // itself completes the oldest slot when all are taken.
    while ((rc = encode(e, nullptr)) == 0) {
    }
    if (rc < 0)
        return -1;
    // The drain ends when no new packets start, yet up to four may still be pending in the slots.
    while (e->in_flight)
        if (complete_oldest(e) < 0)
            return -1;
    return 0;
}

int enc_vpl_next_packet(VplEncoder *e, EncoderPacket *out) { return e ? enc_packets_pop(&e->queue, out) : 0; }

const char *enc_vpl_description(VplEncoder *e) { return e ? e->desc : ""; }
const char *enc_vpl_last_error(VplEncoder *e) { return e ? e->err : ""; }

void enc_vpl_free(VplEncoder *e)
{
    if (!e)
        return;
    // The session goes first because the runtime may still be using the surfaces and packet
    // buffers released below.
    close_session(e);
    if (e->have_resp) {
        // have_resp is set only after the bridge has allocated the surfaces, so the bridge exists
        // here; its allocator must return them before the bridge is freed.
        mfxFrameAllocator *fa = vpl_bridge_allocator(e->bridge);
        fa->Free(fa->pthis, &e->resp);
    }
    vpl_bridge_free(e->bridge); // its surfaces live on the display
    close_display(e);
    if (e->surf_buf)
        for (int i = 0; i < e->count; i++)
            free(e->surf_buf[i]);
    free(e->surf_buf);
    free(e->surf);
    for (VplSlot &sl : e->slot)
        free(sl.buffer);
    enc_packets_clear(&e->queue);
    free(e);
}

// Asks the runtime about each codec and depth without initializing an encoder. Returns 0 when at
// least one is supported, 1 when none is or row is null, and -1 when out of memory; a row without
// support is left zeroed.
int enc_vpl_probe(EncoderInfo *row)
{
    if (!row)
        return 1;
    memset(row, 0, sizeof *row);
    VplEncoder *e = (VplEncoder *)calloc(1, sizeof *e);
    if (!e)
        return -1;
    e->api = vpl_api();
    e->dri_fd = -1;
    if (!vpl_session(e, false)) {
        enc_vpl_free(e);
        return 1;
    }
    struct Config {
        i32 codec, hevc_8bit;
        i32 *flag;
    } configs[] = {{0, 1, &row->h264}, {1, 1, &row->hevc8}, {1, 0, &row->hevc10}};
    for (const Config &c : configs) {
        memset(&e->s, 0, sizeof e->s);
        e->s.codec = c.codec;
        e->s.hevc_8bit = c.hevc_8bit;
        e->s.width = 1920;
        e->s.height = 1080;
        e->s.fps_num = 30;
        e->s.fps_den = 1;
        e->s.quality = 80;
        e->s.gop = 30;
        e->s.bframes = -1;
        // One accepted method is enough, since enc_vpl_open falls back through the same two in
        // quality mode.
        for (mfxU16 method : {(mfxU16)MFX_RATECONTROL_ICQ, (mfxU16)MFX_RATECONTROL_CQP}) {
            vpl_params(e, method);
            mfxVideoParam in = e->par, answer = e->par;
            mfxStatus st = e->api->encode_query(e->session, &in, &answer);
            // Query may succeed with a warning after changing fields it cannot honour, so the
            // codec and pixel format must come back as asked. Without this, a replaced 10-bit
            // format would count as 10-bit support.
            if (st >= 0 && answer.mfx.CodecId == in.mfx.CodecId &&
                answer.mfx.FrameInfo.FourCC == in.mfx.FrameInfo.FourCC) {
                *c.flag = 1;
                break;
            }
        }
    }
    snprintf(row->id, sizeof row->id, "Intel");
    snprintf(row->gpu, sizeof row->gpu, "%s", e->adapter);
    row->api = "oneVPL";
    int rc = row->h264 || row->hevc8 || row->hevc10 ? 0 : 1;
    enc_vpl_free(e);
    if (rc)
        memset(row, 0, sizeof *row);
    return rc;
}

// ---- the facade's table ----

namespace {

// Opens through a typed pointer and stores the result as the facade's opaque handle, which is null
// whenever the open fails.
int vpl_open(void **out, const EncoderSettings *s, char *err, int errlen)
{
    VplEncoder *e = nullptr;
    int rc = enc_vpl_open(&e, s, err, errlen);
    *out = e;
    return rc;
}
// Fills at most the first row, and reports none when there is no room for it.
int vpl_probe(EncoderInfo *rows, int max_rows) { return rows && max_rows > 0 ? enc_vpl_probe(rows) : 1; }
int vpl_gpu(void *b) { return enc_vpl_has_gpu_input((VplEncoder *)b); }
int vpl_submit(void *b, const u8 *f, i64 pts) { return enc_vpl_submit_frame((VplEncoder *)b, f, pts); }
int vpl_submit_gl(void *b, u32 buf, i64 pts) { return enc_vpl_submit_gl_frame((VplEncoder *)b, buf, pts); }
int vpl_next(void *b, EncoderPacket *p) { return enc_vpl_next_packet((VplEncoder *)b, p); }
int vpl_finish(void *b) { return enc_vpl_finish((VplEncoder *)b); }
const char *vpl_desc(void *b) { return enc_vpl_description((VplEncoder *)b); }
const char *vpl_err(void *b) { return enc_vpl_last_error((VplEncoder *)b); }
void vpl_free(void *b) { enc_vpl_free((VplEncoder *)b); }

} // namespace

// Filled by position, so the order here must follow the fields of EncBackendOps.
const EncBackendOps enc_vpl_backend = {"oneVPL", vpl_open, vpl_probe, vpl_gpu, vpl_submit, vpl_submit_gl,
                                       vpl_next, vpl_finish, vpl_desc, vpl_err, vpl_free};
