// The transform backend: choice of transform by rank and name, codec
// properties with their description texts, media types, the synchronous
// and asynchronous pumps, drain, packet queue, probe rows and the listing.
#include "encoders/enc_mf.h"

#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "encoders/enc_backend.h"
#include "encoders/enc_packets.h"
#include "platform/transform/vx_transform.h"

namespace {

// Opens one video transform, feeds it raw frames from memory and queues the packets it returns.
// enc_mf_open walks the enumerated descriptors in rank order until configure accepts one. A
// submitted frame then takes one of two paths: a synchronous transform is fed and drained on the
// spot, an asynchronous one is fed only after pump has read an input request. Both paths meet in
// take_output, which fills the queue that enc_mf_next_packet empties. The caller opens, submits,
// finishes and frees in that order; probing and listing need no open encoder.
constexpr u32 kDefaultMeanBps = 50000000;
// Goes into the output media type when the rate mode is not 1 or the bitrate is below 1 kbit/s.
// The constant above serves the codec property instead.
constexpr u32 kDefaultAvgBps = 100000000;

} // namespace

// Allocated with calloc, so pointers, flags and counters start at zero. release_transform puts the
// transform fields back to that state, which lets one struct serve several candidates in turn.
struct MfEncoder {
    EncoderSettings s;
    u64 frame_bytes;
    // Taken out of the enumeration array by enc_mf_open; from then on release_transform frees it.
    VxtActivate *act;
    VxtTransform *t;
    // The output type the transform last accepted, owned here. take_output sets it again when a
    // stream change comes without a new type on offer.
    VxtAttributes *out_type;
    // provides_samples decides who allocates output: when it is false, take_output has to offer a
    // sample of out_bytes.
    bool async, provides_samples;
    u32 out_bytes;
    u32 pending_inputs; // input requests of an asynchronous transform not yet served
    EncPacketQueue queue;
    char name[160];
    char desc[512];
    char err[256];
};

// Works from the descriptor alone, before anything is activated. The vendor text is searched for a
// known id and the index of the hit is the rank, so a text containing 8086 gives 2. Hardware with
// no vendor text or an unlisted one gets 8, still ahead of software.
int mf_vendor_rank(VxtAttributes *attrs)
{
    u32 flags = 0;
    vxt_attr_get_u32(attrs, VXT_FLAGS, &flags);
    if (!(flags & VXT_FLAG_HARDWARE))
        return 9;
    const char *ven = nullptr;
    if (vxt_attr_get_string(attrs, VXT_VENDOR_ID, &ven) != VXT_OK || !ven)
        return 8;
    static const char *const kVendors[] = {"10DE", "1002", "8086", "1414"};
    for (int i = 0; i < 4; i++)
        if (strstr(ven, kVendors[i]))
            return i;
    return 8;
}

namespace {

// Codec 1 is HEVC. This one answer decides input subtype, profile, stride and frame size, which
// have to agree with each other.
bool ten_bit(const EncoderSettings *s) { return s->codec == 1 && !s->hevc_8bit; }

// bitrate_kbps x 1000 in 64 bits, clamped to the 32-bit property; dflt below 1 kbit/s.
u32 bit_rate(i32 kbps, u32 dflt)
{
    if (kbps < 1)
        return dflt;
    // 5,000,000 kbit/s makes 5,000,000,000, which is above the 32-bit limit and comes out as
    // 4,294,967,295.
    u64 bps = (u64)kbps * 1000;
    return bps > UINT32_MAX ? UINT32_MAX : (u32)bps;
}

// The friendly name of a descriptor, cut to the buffer.
void friendly_name(VxtAttributes *a, char *buf, size_t n)
{
    const char *s = nullptr;
    if (vxt_attr_get_string(a, VXT_FRIENDLY_NAME, &s) != VXT_OK || !s)
        s = "";
    snprintf(buf, n, "%s", s);
    // snprintf cuts by bytes and can split a multi-byte character at the end of the buffer, hence
    // the trim.
    vx_utf8_trim_tail(buf);
}

// Any non-zero hdr selects the BT.2020 primaries and matrix. The transfer curve is picked
// separately, 2 for PQ and 1 for HLG. The range is 16 to 235 in each case, so frames are expected
// in limited range.
void set_colour(VxtAttributes *t, i32 hdr)
{
    vxt_attr_set_u32(t, VXT_MT_PRIMARIES, hdr ? VXT_PRIMARIES_BT2020 : VXT_PRIMARIES_BT709);
    vxt_attr_set_u32(t, VXT_MT_TRANSFER, hdr == 2 ? VXT_TRANSFER_PQ : hdr == 1 ? VXT_TRANSFER_HLG : VXT_TRANSFER_BT709);
    vxt_attr_set_u32(t, VXT_MT_MATRIX, hdr ? VXT_MATRIX_BT2020 : VXT_MATRIX_BT709);
    vxt_attr_set_u32(t, VXT_MT_NOMINAL_RANGE, VXT_RANGE_16_235);
}

// The parts both media types share; null when out of memory.
VxtAttributes *media_type(const EncoderSettings *s, u32 subtype)
{
    VxtAttributes *t = vxt_attr_create();
    if (!t)
        return nullptr;
    // A denominator below 1 becomes 1, so 30/0 is described as 30/1. enc_mf_submit_frame applies
    // the same rule to durations.
    u32 den = s->fps_den > 1 ? (u32)s->fps_den : 1;
    vxt_attr_set_u32(t, VXT_MT_MAJOR, VXT_MAJOR_VIDEO);
    vxt_attr_set_u32(t, VXT_MT_SUBTYPE, subtype);
    vxt_attr_set_u64(t, VXT_MT_FRAME_SIZE, vxt_pack((u32)s->width, (u32)s->height));
    vxt_attr_set_u64(t, VXT_MT_FRAME_RATE, vxt_pack((u32)s->fps_num, den));
    vxt_attr_set_u64(t, VXT_MT_PIXEL_ASPECT, vxt_pack(1, 1));
    vxt_attr_set_u32(t, VXT_MT_INTERLACE, VXT_PROGRESSIVE);
    set_colour(t, s->hdr_transfer);
    return t;
}

// Shuts the transform down (flush, end streaming, shutdown polled every
// 10 ms at most 200 times) and releases it with its descriptor.
void release_transform(MfEncoder *e)
{
    if (e->t) {
        vxt_transform_process_message(e->t, VXT_MSG_FLUSH);
        vxt_transform_process_message(e->t, VXT_MSG_END_STREAMING);
        // The wait runs only if the shutdown was accepted, and it holds the caller for about two
        // seconds at worst.
        if (vxt_transform_shutdown(e->t) == VXT_OK)
            for (int i = 0; i < 200 && !vxt_transform_shutdown_done(e->t); i++)
                usleep(10000);
    }
    if (e->act) {
        vxt_activate_shutdown(e->act);
        vxt_activate_free(e->act);
    }
    vxt_attr_free(e->out_type);
    // Cleared so that the next candidate starts fresh and a second release finds no transform to
    // shut down. The packet queue is not touched here; enc_mf_free empties it.
    e->t = nullptr;
    e->act = nullptr;
    e->out_type = nullptr;
    e->async = e->provides_samples = false;
    e->pending_inputs = 0;
}

// Turns the queue's negative result into a transform status, so that take_output can return it
// like any other failure.
int32_t push_packet(MfEncoder *e, const u8 *data, u64 size, i64 pts, i64 dts, i32 key)
{
    return enc_packets_push(&e->queue, data, size, pts, dts, key) < 0 ? VXT_E_OUTOFMEMORY : VXT_OK;
}

// Runs after both media types are set and again after a stream change, because buffer size and
// sample ownership belong to the current type.
int32_t read_stream_info(MfEncoder *e)
{
    VxtStreamInfo info;
    int32_t rc = vxt_transform_get_output_stream_info(e->t, &info);
    if (rc < 0)
        return rc;
    e->provides_samples = info.provides_samples != 0;
    // When the transform names no size, two bytes per pixel are assumed: 1920 x 1080 gives
    // 4,147,200.
    e->out_bytes = info.buffer_bytes ? info.buffer_bytes : (u32)e->s.width * (u32)e->s.height * 2;
    return VXT_OK;
}

// One process_output. VXT_OK (a sample was taken, perhaps empty),
// VXT_E_NEED_MORE_INPUT, or a failure. A stream change sets the output type
// again; a synchronous transform is then asked again.
int32_t take_output(MfEncoder *e)
{
    for (;;) {
        VxtOutput o = {nullptr};
        if (!e->provides_samples && !(o.sample = vxt_sample_create(e->out_bytes)))
            return VXT_E_OUTOFMEMORY;
        // Remembers our own sample, since the call may leave a different one in o.sample. Each
        // exit below frees both when they differ and just one when they are the same.
        VxtSample *offered = o.sample;
        int32_t rc = vxt_transform_process_output(e->t, &o);
        if (rc == VXT_E_STREAM_CHANGE) {
            if (o.sample != offered)
                vxt_sample_free(o.sample);
            vxt_sample_free(offered);
            // The first type on offer replaces the current one; with none on offer the old type is
            // set again. Once accepted, the new type belongs to e, and the local pointer is nulled
            // so that the free below does not release a type in use.
            VxtAttributes *type = nullptr;
            int32_t r2 = vxt_transform_get_output_available_type(e->t, 0, &type);
            if (r2 == VXT_OK) {
                r2 = vxt_transform_set_output_type(e->t, type);
                if (r2 == VXT_OK) {
                    vxt_attr_free(e->out_type);
                    e->out_type = type;
                    type = nullptr;
                }
            } else {
                r2 = vxt_transform_set_output_type(e->t, e->out_type);
            }
            vxt_attr_free(type);
            if (r2 == VXT_OK)
                r2 = read_stream_info(e);
            if (r2 < 0)
                return r2;
            // An asynchronous transform gives output against an event, so control goes back to
            // pump instead of asking again here.
            if (e->async)
                return VXT_OK;
            continue;
        }
        if (rc < 0) {
            if (o.sample != offered)
                vxt_sample_free(o.sample);
            vxt_sample_free(offered);
            return rc;
        }
        if (o.sample) {
            size_t len = 0;
            const u8 *d = vxt_sample_data(o.sample, nullptr, &len);
            i64 pts = 0;
            u64 dts = 0;
            u32 key = 0;
            vxt_sample_get_time(o.sample, &pts);
            VxtAttributes *a = vxt_sample_attributes(o.sample);
            // INT64_MIN marks a packet without a decode time, which keeps it distinct from a real
            // decode time of 0.
            i64 dts_v = vxt_attr_get_u64(a, VXT_SAMPLE_DECODE_TIME, &dts) == VXT_OK ? (i64)dts : INT64_MIN;
            vxt_attr_get_u32(a, VXT_SAMPLE_CLEAN_POINT, &key);
            // An empty sample is dropped without an error. The push has to come before the frees
            // below, because d points into the sample.
            if (len && d)
                rc = push_packet(e, d, len, pts, dts_v, key ? 1 : 0);
        }
        if (o.sample != offered)
            vxt_sample_free(o.sample);
        vxt_sample_free(offered);
        return rc;
    }
}

// Takes output until the transform stops producing; 0, or -1 with the error text.
int drain_sync(MfEncoder *e)
{
    for (;;) {
        int32_t rc = take_output(e);
        // The request for more input is the normal end of the loop. It is also a negative status,
        // so it must be tested before the general failure check.
        if (rc == VXT_E_NEED_MORE_INPUT)
            return 0;
        if (rc < 0) {
            vx_err(e->err, (int)sizeof e->err, "encoder output failed: 0x%08" PRIx32, (u32)rc);
            return -1;
        }
    }
}

// One blocking event: -1 failure (text set), 1 need input, 2 drain complete, 0 other.
int pump(MfEncoder *e)
{
    VxtEvent ev;
    int32_t rc = vxt_transform_get_event(e->t, &ev);
    if (rc < 0) {
        vx_err(e->err, (int)sizeof e->err, "encoder event 0x%08" PRIx32, (u32)rc);
        return -1;
    }
    // An event can be read successfully and still carry a failure of the encoder in its own
    // status.
    if (ev.status < 0) {
        vx_err(e->err, (int)sizeof e->err, "encoder error event %lu: 0x%08lx", (unsigned long)ev.type,
               (unsigned long)(u32)ev.status);
        return -1;
    }
    switch (ev.type) {
    case VXT_EV_NEED_INPUT:
        // Requests are counted rather than answered here, as several can arrive before the next
        // frame. enc_mf_submit_frame spends one per frame.
        e->pending_inputs++;
        return 1;
    case VXT_EV_HAVE_OUTPUT:
        rc = take_output(e);
        if (rc < 0 && rc != VXT_E_NEED_MORE_INPUT) {
            vx_err(e->err, (int)sizeof e->err, "encoder output failed: 0x%08" PRIx32, (u32)rc);
            return -1;
        }
        return 0;
    case VXT_EV_DRAIN_COMPLETE:
        return 2;
    default:
        return 0;
    }
}

// Codec properties in order, with their description texts.
struct CodecTexts {
    char rate[64], b[48], gop[48];
    // Tells configure to offer the B-frame count once more after the media types are set.
    bool b_refused;
};

// A transform without the codec API counts as refusing the property and is not called, so callers
// need a single test.
bool set_prop(VxtTransform *t, bool api, VxtProperty p, u32 v)
{
    return api && vxt_codec_set_value(t, p, v) == VXT_OK;
}

void set_codec_values(MfEncoder *e, bool api, CodecTexts *tx)
{
    const EncoderSettings *s = &e->s;
    VxtTransform *t = e->t;
    if (s->rate_mode != 0) {
        u32 mean = bit_rate(s->bitrate_kbps, kDefaultMeanBps);
        bool ok = set_prop(t, api, VXT_PROP_RATE_CONTROL, VXT_RC_VBR);
        // The call stands before "&& ok" so that the bitrate is still offered when the rate
        // control mode was refused. A refusal is not fatal; it only changes the text.
        ok = set_prop(t, api, VXT_PROP_MEAN_BITRATE, mean) && ok;
        snprintf(tx->rate, sizeof tx->rate, "VBR %lu kbit/s%s", (unsigned long)(mean / 1000),
                 ok ? "" : " (via media type)");
    } else {
        int q = s->quality < 1 ? 1 : s->quality > 100 ? 100 : s->quality;
        bool ok = set_prop(t, api, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
        ok = set_prop(t, api, VXT_PROP_QUALITY, (u32)q) && ok;
        // Three outcomes: the quality is taken, or a QP derived from it is taken, or the text says
        // that neither was accepted. The open goes on in all three.
        if (ok) {
            snprintf(tx->rate, sizeof tx->rate, "quality %d", q);
        } else {
            set_prop(t, api, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
            unsigned long qp = (unsigned long)enc_quality_qp(q);
            if (set_prop(t, api, VXT_PROP_QP, (u32)qp))
                snprintf(tx->rate, sizeof tx->rate, "QP %lu (quality %d)", qp, q);
            else
                snprintf(tx->rate, sizeof tx->rate, "quality %d NOT ACCEPTED", q);
        }
    }
    // Zero is sent explicitly too, and a negative count is sent as zero. A refusal of zero is left
    // out of the text, while a refused 2 reads "B 2 NOT ACCEPTED" until configure tries again.
    bool b_ok = set_prop(t, api, VXT_PROP_B_COUNT, s->bframes > 0 ? (u32)s->bframes : 0);
    tx->b_refused = !b_ok;
    snprintf(tx->b, sizeof tx->b, "B %d%s", s->bframes, b_ok || s->bframes == 0 ? "" : " NOT ACCEPTED");
    if (s->gop >= 1)
        snprintf(tx->gop, sizeof tx->gop, "GOP %d%s", s->gop,
                 set_prop(t, api, VXT_PROP_GOP_SIZE, (u32)s->gop) ? "" : " NOT ACCEPTED");
    else
        snprintf(tx->gop, sizeof tx->gop, "GOP default");
    set_prop(t, api, VXT_PROP_LOW_LATENCY, 0);
}

// Configures one activated transform. 0 accepted; -1 given up with its
// reason in why.
int configure(MfEncoder *e, char *why, size_t why_n, CodecTexts *tx)
{
    const EncoderSettings *s = &e->s;
    VxtTransform *t = e->t;
    u32 v = 0;
    // The unlock is set before the media types. The async flag then routes submit, finish and the
    // stream-change case of take_output to the event-driven path.
    if (vxt_attr_get_u32(vxt_transform_attributes(t), VXT_ASYNC, &v) == VXT_OK && v) {
        vxt_attr_set_u32(vxt_transform_attributes(t), VXT_ASYNC_UNLOCK, 1);
        e->async = true;
    }
    bool api = vxt_transform_has_codec_api(t);
    set_codec_values(e, api, tx);

    // Output type. A rate without a positive numerator is refused here,
    // before any time is divided by it.
    u32 profile = s->codec != 1 ? VXT_PROFILE_H264_HIGH : ten_bit(s) ? VXT_PROFILE_HEVC_MAIN10 : VXT_PROFILE_HEVC_MAIN;
    VxtAttributes *ot = media_type(s, s->codec == 1 ? VXT_SUBTYPE_HEVC : VXT_SUBTYPE_H264);
    int32_t rc = ot ? VXT_OK : VXT_E_OUTOFMEMORY;
    if (ot) {
        vxt_attr_set_u32(ot, VXT_MT_AVG_BITRATE, s->rate_mode == 1 ? bit_rate(s->bitrate_kbps, kDefaultAvgBps) : kDefaultAvgBps);
        vxt_attr_set_u32(ot, VXT_MT_PROFILE, profile);
        rc = s->fps_num <= 0 ? VXT_E_INVALIDARG : vxt_transform_set_output_type(t, ot);
    }
    if (rc < 0) {
        vxt_attr_free(ot);
        snprintf(why, why_n, "%s: output type 0x%08lx", e->name, (unsigned long)(u32)rc);
        return -1;
    }
    // Stored only after the transform accepted it. From here release_transform frees it, which is
    // why the later failures return without doing so.
    e->out_type = ot;

    VxtAttributes *it = media_type(s, ten_bit(s) ? VXT_SUBTYPE_P010 : VXT_SUBTYPE_NV12);
    rc = it ? VXT_OK : VXT_E_OUTOFMEMORY;
    if (it) {
        // The stride is in bytes: a width of 1920 gives 1920 for NV12 and 3840 for P010, which has
        // two bytes per sample.
        vxt_attr_set_u32(it, VXT_MT_DEFAULT_STRIDE, (u32)s->width * (ten_bit(s) ? 2 : 1));
        rc = vxt_transform_set_input_type(t, it);
        vxt_attr_free(it);
    }
    if (rc < 0) {
        snprintf(why, why_n, "%s: input type 0x%08lx", e->name, (unsigned long)(u32)rc);
        return -1;
    }

    // B-frames refused before the types: once more now that they are set.
    if (s->bframes >= 1 && tx->b_refused) {
        // The suffix separates accepted now, supported but refused, and not supported, the last
        // also covering a transform without the codec API. None of these makes configure fail.
        const char *suffix = " (after types)";
        if (!set_prop(t, api, VXT_PROP_B_COUNT, (u32)s->bframes))
            suffix = api && vxt_codec_is_supported(t, VXT_PROP_B_COUNT) ? " NOT ACCEPTED" : " NOT SUPPORTED";
        snprintf(tx->b, sizeof tx->b, "B %d%s", s->bframes, suffix);
    }

    rc = read_stream_info(e);
    if (rc < 0) {
        snprintf(why, why_n, "%s: output stream info 0x%08lx", e->name, (unsigned long)(u32)rc);
        return -1;
    }
    // Without events there would be no input requests, and a submit could not get its frame in.
    if (e->async && !vxt_transform_has_event_generator(t)) {
        snprintf(why, why_n, "%s: no event generator", e->name);
        return -1;
    }
    return 0;
}

// 1 when the environment lifts the rule that HEVC takes no software encoder.
bool software_hevc_allowed()
{
    const char *v = getenv("VXENC_SOFTWARE_HEVC");
    return v && !strcmp(v, "1");
}

} // namespace

int enc_mf_open(MfEncoder **out, const EncoderSettings *settings, char *err, int errlen)
{
    if (!out || !settings) {
        vx_err(err, errlen, "no encoder settings");
        return -1;
    }
    *out = nullptr;
    const EncoderSettings *s = settings;
    // NV12 and P010 halve the chroma in both directions, so an odd side would leave half a chroma
    // sample.
    if (s->width < 1 || s->height < 1 || (s->width & 1) || (s->height & 1)) {
        vx_err(err, errlen, "frame %dx%d: width and height must be even", s->width, s->height);
        return -1;
    }
    vxt_startup();
    MfEncoder *e = (MfEncoder *)calloc(1, sizeof *e);
    if (!e) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    e->s = *s;
    // Luma rows plus half as many chroma rows: 1920 x 1080 has 1620 rows, so 3,110,400 bytes, or
    // 6,220,800 in ten bits. Submit reads exactly this many bytes, so the caller's frame must be
    // tightly packed and at least that large.
    e->frame_bytes = (u64)s->width * (u64)(s->height + s->height / 2) * (ten_bit(s) ? 2 : 1);

    VxtActivate **acts = nullptr;
    u32 n_acts = 0;
    char why[256] = "no encoder";
    CodecTexts tx;
    bool found = false;
    if (vxt_enum(s->codec == 1 ? VXT_CODEC_HEVC : VXT_CODEC_H264, VXT_ENUM_ALL, &acts, &n_acts) < 0) {
        // A failed enumeration is treated as an empty list and ends in the common "not available"
        // error.
        acts = nullptr;
        n_acts = 0;
    }
    bool sw_hevc = s->codec == 1 && software_hevc_allowed();
    // One pass per rank gives the vendor order without sorting and keeps the enumeration order
    // within a rank. The first accepted transform ends both loops.
    for (int rank = 0; rank <= 9 && !found; rank++) {
        for (u32 i = 0; i < n_acts && !found; i++) {
            VxtAttributes *a = vxt_activate_attributes(acts[i]);
            if (mf_vendor_rank(a) != rank)
                continue;
            friendly_name(a, e->name, sizeof e->name);
            // A requested name matches as a case-sensitive part of the friendly name; null means
            // no filter.
            if (s->encoder_name && !strstr(e->name, s->encoder_name))
                continue;
            if (s->codec == 1 && rank == 9 && !sw_hevc)
                continue; // no software HEVC unless asked for
            if (vxt_activate_object(acts[i], &e->t) < 0 || !e->t) {
                e->t = nullptr;
                continue;
            }
            // Ownership moves from the array to e. The entry is nulled so that vxt_enum_free does
            // not release a descriptor that release_transform will free.
            e->act = acts[i];
            acts[i] = nullptr;
            memset(&tx, 0, sizeof tx);
            if (configure(e, why, sizeof why, &tx) == 0)
                found = true;
            else
                release_transform(e);
        }
    }
    vxt_enum_free(acts, n_acts); // the other descriptors
    if (!found) {
        vx_err(err, errlen, "%s encoder not available: %s", enc_codec_text(s), why);
        enc_mf_free(e);
        return -1;
    }
    vxt_transform_process_message(e->t, VXT_MSG_BEGIN_STREAMING);
    vxt_transform_process_message(e->t, VXT_MSG_START_OF_STREAM);
    // No graphics device is handed to a transform here: the device text is empty.
    snprintf(e->desc, sizeof e->desc, "%s, %s%s; %s; %s; %s", e->name, e->async ? "HW" : "SW", "", tx.rate, tx.b, tx.gop);
    *out = e;
    return 0;
}

int enc_mf_submit_frame(MfEncoder *e, const u8 *frame, i64 pts)
{
    if (!e || !frame) {
        if (e)
            vx_err(e->err, (int)sizeof e->err, "no frame");
        return -1;
    }
    VxtSample *smp = vxt_sample_create(e->frame_bytes);
    if (!smp) {
        vx_err(e->err, (int)sizeof e->err, "out of memory");
        return -1;
    }
    memcpy(vxt_sample_data(smp, nullptr, nullptr), frame, e->frame_bytes);
    vxt_sample_set_length(smp, e->frame_bytes);
    vxt_sample_set_time(smp, pts);
    // 10,000,000 x max(fps_den, 1) / fps_num in 64 bits (about 10^10 for
    // 30000/1001); the open refused rates without a positive numerator.
    i64 den = e->s.fps_den > 1 ? e->s.fps_den : 1;
    // For 30000/1001 this is 10,010,000,000 / 30,000, which truncates to 333,666.
    vxt_sample_set_duration(smp, 10000000LL * den / (e->s.fps_num > 0 ? e->s.fps_num : 1));
    int32_t rc = VXT_OK;
    int result = 0;
    if (e->async) {
        // Input only against a request of the transform.
        while (!e->pending_inputs) {
            if (pump(e) < 0) {
                result = -1;
                break;
            }
        }
        if (result == 0) {
            e->pending_inputs--;
            rc = vxt_transform_process_input(e->t, smp);
        }
    } else {
        // A full synchronous transform must give output before it takes more, so the same sample
        // is offered again after each output taken.
        while ((rc = vxt_transform_process_input(e->t, smp)) == VXT_E_NOTACCEPTING) {
            int32_t o = take_output(e);
            if (o == VXT_E_NEED_MORE_INPUT)
                break; // takes nothing, gives nothing: the not-accepting status stands
            if (o < 0) {
                rc = o;
                break;
            }
        }
        if (rc == VXT_OK && drain_sync(e) < 0)
            result = -1;
    }
    // A result of -1 means pump or drain_sync has already written the error text, which must not
    // be overwritten here.
    if (result == 0 && rc < 0) {
        vx_err(e->err, (int)sizeof e->err, "encoder input 0x%08lx", (unsigned long)(u32)rc);
        result = -1;
    }
    vxt_sample_free(smp);
    return result;
}

int enc_mf_finish(MfEncoder *e)
{
    if (!e)
        return -1;
    vxt_transform_process_message(e->t, VXT_MSG_END_OF_STREAM);
    vxt_transform_process_message(e->t, VXT_MSG_DRAIN);
    if (!e->async)
        return drain_sync(e);
    // Packets are queued by pump as their events arrive. Input requests that still come in are
    // counted but not served.
    for (;;) {
        int r = pump(e);
        if (r < 0)
            return -1;
        if (r == 2)
            return 0;
    }
}

int enc_mf_next_packet(MfEncoder *e, EncoderPacket *out)
{
    if (!e || !out)
        return 0;
    return enc_packets_pop(&e->queue, out);
}

const char *enc_mf_description(MfEncoder *e) { return e ? e->desc : ""; }
const char *enc_mf_last_error(MfEncoder *e) { return e ? e->err : ""; }

void enc_mf_free(MfEncoder *e)
{
    if (!e)
        return;
    release_transform(e);
    enc_packets_clear(&e->queue);
    free(e);
}

int enc_mf_probe(EncoderInfo *rows, int max_rows)
{
    if (!rows || max_rows <= 0)
        return 0;
    vxt_startup();
    int n = 0;
    // Descriptors are only read here, not activated. Both codec passes share the rows, so one
    // vendor's H.264 and HEVC transforms end up in the same row.
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        VxtActivate **acts = nullptr;
        u32 n_acts = 0;
        if (vxt_enum(codec, VXT_ENUM_HARDWARE, &acts, &n_acts) < 0)
            continue;
        for (u32 i = 0; i < n_acts; i++) {
            VxtAttributes *a = vxt_activate_attributes(acts[i]);
            int rank = mf_vendor_rank(a);
            if (rank != 1 && rank != 2)
                continue;
            const char *id = rank == 1 ? "AMD" : "Intel";
            int row = -1;
            for (int k = 0; k < n; k++)
                if (!strcmp(rows[k].id, id))
                    row = k;
            if (row < 0) {
                // A full array blocks only new rows; the loop goes on because a later transform
                // may still add to an existing one.
                if (n >= max_rows)
                    continue;
                row = n++;
                EncoderInfo *r = &rows[row];
                memset(r, 0, sizeof *r);
                snprintf(r->id, sizeof r->id, "%s", id);
                r->api = "Media Foundation";
                const char *gpu = nullptr;
                if (vxt_attr_get_string(a, VXT_ADAPTER_NAME, &gpu) != VXT_OK || !gpu || !*gpu)
                    gpu = id;
                snprintf(r->gpu, sizeof r->gpu, "%s", gpu);
                vx_utf8_trim_tail(r->gpu);
            }
            // The input types it takes; an unreadable list counts as NV12 only.
            bool nv12 = true, p010 = false;
            const void *blob = nullptr;
            size_t n_bytes = 0;
            if (vxt_attr_get_blob(a, VXT_INPUT_SUBTYPES, &blob, &n_bytes) == VXT_OK && n_bytes >= 4) {
                nv12 = false;
                // Reads whole 4-byte codes and ignores a remainder, so 10 bytes yield two codes.
                // memcpy avoids relying on the alignment of the blob.
                for (size_t k = 0; k + 4 <= n_bytes; k += 4) {
                    u32 sub;
                    memcpy(&sub, (const u8 *)blob + k, 4);
                    nv12 |= sub == VXT_SUBTYPE_NV12;
                    p010 |= sub == VXT_SUBTYPE_P010;
                }
            }
            EncoderInfo *r = &rows[row];
            if (codec == VXT_CODEC_H264) {
                r->h264 |= nv12;
            } else {
                r->hevc8 |= nv12;
                r->hevc10 |= p010;
            }
        }
        vxt_enum_free(acts, n_acts);
    }
    return n;
}

// Passes one text per transform to the callback, software ones included, in enumeration order
// rather than by rank. The text lives in a local buffer, so the callback must copy what it wants
// to keep.
int enc_mf_list_transforms(void (*line)(const char *text, void *user), void *user)
{
    vxt_startup();
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        VxtActivate **acts = nullptr;
        u32 n_acts = 0;
        if (vxt_enum(codec, VXT_ENUM_ALL, &acts, &n_acts) < 0)
            continue;
        for (u32 i = 0; i < n_acts; i++) {
            VxtAttributes *a = vxt_activate_attributes(acts[i]);
            char name[160], text[256];
            friendly_name(a, name, sizeof name);
            int rank = mf_vendor_rank(a);
            snprintf(text, sizeof text, "%s %s rank %d: %s", codec == VXT_CODEC_H264 ? "h264" : "hevc",
                     rank < 9 ? "HW" : "SW", rank, name);
            if (line)
                line(text, user);
        }
        vxt_enum_free(acts, n_acts);
    }
    return 1;
}

// ---- the facade's table ----

namespace {

int mf_open(void **out, const EncoderSettings *s, char *err, int errlen)
{
    MfEncoder *e = nullptr;
    int rc = enc_mf_open(&e, s, err, errlen);
    *out = e;
    return rc;
}
// This backend takes frames from memory only, so the query answers 0 and mf_submit_gl refuses
// without setting an error text.
int mf_gpu(void *) { return 0; }
int mf_submit(void *b, const u8 *f, i64 pts) { return enc_mf_submit_frame((MfEncoder *)b, f, pts); }
int mf_submit_gl(void *, u32, i64) { return -1; }
int mf_next(void *b, EncoderPacket *p) { return enc_mf_next_packet((MfEncoder *)b, p); }
int mf_finish(void *b) { return enc_mf_finish((MfEncoder *)b); }
const char *mf_desc(void *b) { return enc_mf_description((MfEncoder *)b); }
const char *mf_err(void *b) { return enc_mf_last_error((MfEncoder *)b); }
void mf_free(void *b) { enc_mf_free((MfEncoder *)b); }

} // namespace

// Filled by position, so the entries must keep the order of the fields in EncBackendOps.
const EncBackendOps enc_mf_backend = {"transform", mf_open, enc_mf_probe, mf_gpu, mf_submit, mf_submit_gl,
                                      mf_next, mf_finish, mf_desc, mf_err, mf_free};
