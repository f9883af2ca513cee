// The synchronous software transform over one engine (libx264 or libx265):
// media types, codec properties, messages, and one packet queue. Input is
// encoded as it arrives; output comes out one packet per process_output.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/transform/vxt_soft.h"

namespace {

// The largest side in pixels. size_ok and vxt_frame_bytes both use it, which bounds a P010 frame
// at 8192 x 12288 x 2 = 201326592 bytes, so frame sizes fit in 32 bits.
constexpr int kMaxSide = 8192;

// The bytes are a malloc copy owned by the queue. They are freed when t_process_output has turned
// the packet into a sample, or by drop_queue.
struct Packet {
    uint8_t *data;
    size_t size;
    int64_t pts, dts;
    int key;
};

struct Soft {
    // Must stay the first member: soft() casts the base pointer straight back to Soft.
    VxtTransform base;
    const VxtSoftEngine *engine;
    int ten_bit_ok;
    VxtAttributes *attrs;
    // Private copies, null until set. An input type exists only beside an output type, because it
    // is checked against that one and is dropped when the output type is cleared.
    VxtAttributes *out_type, *in_type;
    // codec properties; *_set: given by the user
    bool rc_set, mean_set, b_set, gop_set;
    uint32_t rc_mode, mean_bps, bframes, gop, low_latency;
    int q_kind; // 0 none, 1 quality, 2 QP: the one set last
    uint32_t quality, qp;
    // stream state
    void *enc;       // engine, opened at the first input
    // eos and draining both stop input, but only draining makes t_process_output pull held
    // pictures. drained records that the engine has none left. shut is final: nothing resets it.
    bool eos, draining, drained, shut;
    Packet *queue;   // ring of packets, oldest at head
    uint32_t head, n, cap;
};

Soft *soft(VxtTransform *t) { return (Soft *)t; }

// The size is one 64-bit value, width in the high half and height in the low: 1920x1080 is 1920 <<
// 32 | 1080. Returns 0 and leaves w and h untouched when the attribute is absent, so callers set
// them beforehand.
uint64_t type_size(const VxtAttributes *type, int *w, int *h)
{
    uint64_t v = 0;
    if (vxt_attr_get_u64(type, VXT_MT_FRAME_SIZE, &v) != VXT_OK)
        return 0;
    *w = (int)(v >> 32);
    *h = (int)(uint32_t)v;
    return v;
}

bool size_ok(int w, int h)
{
    // Odd sides are refused because 4:2:0 chroma has half the luma's width and height. A side too
    // big for int turns negative in type_size and fails the first tests.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && !(w & 1) && !(h & 1);
}

void drop_queue(Soft *s)
{
    // With no ring allocated yet n is 0, so the loop does not run and the modulo by a zero cap is
    // not reached.
    for (uint32_t i = 0; i < s->n; i++)
        free(s->queue[(s->head + i) % s->cap].data);
    s->head = s->n = 0;
}

void close_engine(Soft *s)
{
    if (s->enc)
        s->engine->close(s->enc);
    s->enc = nullptr;
}

// Copies the packet, since the engine's bytes last only until its next call. Both callers push
// only while the queue is empty.
int32_t push_packet(Soft *s, const VxtSoftPacket *p)
{
    if (s->n == s->cap) {
        uint32_t cap = s->cap ? s->cap * 2 : 8;
        Packet *q = (Packet *)malloc(sizeof *q * cap);
        if (!q)
            return VXT_E_OUTOFMEMORY;
        // Unrolls the ring so the oldest packet lands at index 0. With cap 8 and head 6, old slots
        // 6, 7, 0, 1 become 0, 1, 2, 3. A plain realloc would leave the wrapped part in the wrong
        // place.
        for (uint32_t i = 0; i < s->n; i++)
            q[i] = s->queue[(s->head + i) % s->cap];
        free(s->queue);
        s->queue = q;
        s->head = 0;
        s->cap = cap;
    }
    // malloc(0) may return null, which would look like a failed allocation, so an empty packet
    // asks for one byte.
    uint8_t *data = (uint8_t *)malloc(p->size ? p->size : 1);
    if (!data)
        return VXT_E_OUTOFMEMORY;
    memcpy(data, p->data, p->size);
    s->queue[(s->head + s->n) % s->cap] = Packet{data, p->size, p->pts, p->dts, p->key};
    s->n++;
    return VXT_OK;
}

// Colour attributes are optional: an absent one passes here, and resolve later fills in BT.709 and
// limited range. Only a code that is present and not listed fails.
bool colour_ok(const VxtAttributes *t)
{
    uint32_t v;
    if (vxt_attr_get_u32(t, VXT_MT_PRIMARIES, &v) == VXT_OK && v != VXT_PRIMARIES_BT709 && v != VXT_PRIMARIES_BT2020)
        return false;
    if (vxt_attr_get_u32(t, VXT_MT_TRANSFER, &v) == VXT_OK && v != VXT_TRANSFER_BT709 && v != VXT_TRANSFER_PQ &&
        v != VXT_TRANSFER_HLG)
        return false;
    if (vxt_attr_get_u32(t, VXT_MT_MATRIX, &v) == VXT_OK && v != VXT_MATRIX_BT709 && v != VXT_MATRIX_BT2020)
        return false;
    if (vxt_attr_get_u32(t, VXT_MT_NOMINAL_RANGE, &v) == VXT_OK && v != VXT_RANGE_0_255 && v != VXT_RANGE_16_235)
        return false;
    return true;
}

// Checks the parts both types share: video, a size the encoders take, a
// positive rate, progressive, square pixels, known colour codes.
int32_t check_common(const VxtAttributes *t, int *w, int *h)
{
    uint32_t v = 0;
    uint64_t r = 0;
    if (vxt_attr_get_u32(t, VXT_MT_MAJOR, &v) != VXT_OK || v != VXT_MAJOR_VIDEO)
        return VXT_E_INVALID_TYPE;
    if (!type_size(t, w, h) || !size_ok(*w, *h))
        return VXT_E_INVALID_TYPE;
    // The rate is numerator over denominator, packed like the size: 30000/1001 has 30000 in the
    // high half. Either half being zero is refused.
    if (vxt_attr_get_u64(t, VXT_MT_FRAME_RATE, &r) != VXT_OK || !(r >> 32) || !(uint32_t)r)
        return VXT_E_INVALID_TYPE;
    if (vxt_attr_get_u32(t, VXT_MT_INTERLACE, &v) == VXT_OK && v != VXT_PROGRESSIVE)
        return VXT_E_INVALID_TYPE;
    // Compares the two halves with each other, so 1:1 passes and 4:3 does not.
    if (vxt_attr_get_u64(t, VXT_MT_PIXEL_ASPECT, &r) == VXT_OK && (r >> 32) != (uint32_t)r)
        return VXT_E_INVALID_TYPE;
    return colour_ok(t) ? VXT_OK : VXT_E_INVALID_TYPE;
}

// 1 for a Main 10 output type, 0 for 8 bits, -1 for a profile this transform lacks.
int out_ten_bit(const Soft *s, const VxtAttributes *t)
{
    uint32_t prof = 0;
    bool has = vxt_attr_get_u32(t, VXT_MT_PROFILE, &prof) == VXT_OK;
    // A type without a profile counts as the codec's 8-bit one, High here and Main for HEVC below.
    if (s->engine->codec == VXT_CODEC_H264)
        return !has || prof == VXT_PROFILE_H264_HIGH ? 0 : -1;
    if (!has || prof == VXT_PROFILE_HEVC_MAIN)
        return 0;
    return prof == VXT_PROFILE_HEVC_MAIN10 && s->ten_bit_ok ? 1 : -1;
}

VxtAttributes *t_attributes(VxtTransform *t) { return soft(t)->attrs; }

int t_supported(VxtTransform *, VxtProperty p)
{
    // A range test, so it depends on the order of the enum: the properties between these two must
    // all be ones that t_codec_set handles.
    return p >= VXT_PROP_RATE_CONTROL && p <= VXT_PROP_LOW_LATENCY;
}

// Each value is checked before it is stored, so a refused call leaves the earlier setting in
// place. After the engine has opened, a flush is what makes properties settable again.
int32_t t_codec_set(VxtTransform *t, VxtProperty p, uint32_t v)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    if (!t_supported(t, p))
        return VXT_E_UNSUPPORTED;
    // The encoder is opened with the values at the first input; what would
    // change its structure afterwards is refused.
    if (s->enc)
        return VXT_E_REFUSED;
    switch (p) {
    case VXT_PROP_RATE_CONTROL:
        if (v > VXT_RC_QUALITY)
            return VXT_E_REFUSED;
        s->rc_set = true;
        s->rc_mode = v;
        break;
    case VXT_PROP_MEAN_BITRATE:
        if (!v)
            return VXT_E_REFUSED;
        s->mean_set = true;
        s->mean_bps = v;
        break;
    // Quality and QP exclude each other through q_kind: setting one overrides the other, and
    // resolve reads only the later one.
    case VXT_PROP_QUALITY:
        if (v > 100)
            return VXT_E_REFUSED;
        s->quality = v;
        s->q_kind = 1;
        break;
    case VXT_PROP_QP:
        if (v > 51)
            return VXT_E_REFUSED;
        s->qp = v;
        s->q_kind = 2;
        break;
    case VXT_PROP_B_COUNT:
        if (v > 16)
            return VXT_E_REFUSED;
        s->b_set = true;
        s->bframes = v;
        break;
    case VXT_PROP_GOP_SIZE:
        if (v > 100000)
            return VXT_E_REFUSED;
        s->gop_set = true;
        s->gop = v;
        break;
    case VXT_PROP_LOW_LATENCY:
        s->low_latency = v != 0;
        break;
    }
    return VXT_OK;
}

int32_t t_set_output_type(VxtTransform *t, const VxtAttributes *type)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    // Clearing the output type takes the input type with it, and is refused while an engine is
    // open. The streaming branch below can therefore count on out_type being there.
    if (!type) {
        if (s->enc)
            return VXT_E_ORDER;
        vxt_attr_free(s->out_type);
        vxt_attr_free(s->in_type);
        s->out_type = s->in_type = nullptr;
        return VXT_OK;
    }
    int w = 0, h = 0;
    uint32_t sub = 0;
    int32_t rc = check_common(type, &w, &h);
    if (rc != VXT_OK)
        return rc;
    uint32_t want = s->engine->codec == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC;
    if (vxt_attr_get_u32(type, VXT_MT_SUBTYPE, &sub) != VXT_OK || sub != want || out_ten_bit(s, type) < 0)
        return VXT_E_INVALID_TYPE;
    // The library's own lower limit, which check_common does not know.
    if (w < s->engine->min_side || h < s->engine->min_side)
        return VXT_E_INVALID_TYPE;
    // While streaming only the same stream may be set again.
    if (s->enc) {
        int ow = 0, oh = 0;
        type_size(s->out_type, &ow, &oh);
        if (ow != w || oh != h || out_ten_bit(s, type) != out_ten_bit(s, s->out_type))
            return VXT_E_INVALID_TYPE;
    }
    // The copy is made before the old type is freed, so running out of memory leaves the current
    // type in force.
    VxtAttributes *copy = vxt_attr_copy(type);
    if (!copy)
        return VXT_E_OUTOFMEMORY;
    vxt_attr_free(s->out_type);
    s->out_type = copy;
    // An input type that no longer fits goes.
    if (s->in_type && !s->enc) {
        int iw = 0, ih = 0;
        uint64_t r1 = 0, r2 = 0;
        type_size(s->in_type, &iw, &ih);
        vxt_attr_get_u64(s->in_type, VXT_MT_FRAME_RATE, &r1);
        vxt_attr_get_u64(type, VXT_MT_FRAME_RATE, &r2);
        if (iw != w || ih != h || r1 != r2) {
            vxt_attr_free(s->in_type);
            s->in_type = nullptr;
        }
    }
    return VXT_OK;
}

int32_t t_set_input_type(VxtTransform *t, const VxtAttributes *type)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    // The output type has to be set first, as the size, rate and bit depth of the input are
    // measured against it.
    if (!s->out_type)
        return VXT_E_TYPE_NOT_SET;
    if (!type) {
        if (s->enc)
            return VXT_E_ORDER;
        vxt_attr_free(s->in_type);
        s->in_type = nullptr;
        return VXT_OK;
    }
    int w = 0, h = 0, ow = 0, oh = 0;
    int32_t rc = check_common(type, &w, &h);
    if (rc != VXT_OK)
        return rc;
    type_size(s->out_type, &ow, &oh);
    uint64_t r1 = 0, r2 = 0;
    vxt_attr_get_u64(type, VXT_MT_FRAME_RATE, &r1);
    vxt_attr_get_u64(s->out_type, VXT_MT_FRAME_RATE, &r2);
    // Rates are compared as packed values, not as fractions: 60/2 does not match 30/1.
    if (w != ow || h != oh || r1 != r2)
        return VXT_E_INVALID_TYPE;
    uint32_t sub = 0, stride = 0;
    int ten = out_ten_bit(s, s->out_type);
    if (vxt_attr_get_u32(type, VXT_MT_SUBTYPE, &sub) != VXT_OK)
        return VXT_E_INVALID_TYPE;
    if (sub != (ten ? VXT_SUBTYPE_P010 : VXT_SUBTYPE_NV12))
        return VXT_E_INVALID_TYPE;
    // A stride is optional, but if given it must mean rows without padding: for width 1920 that is
    // 1920 bytes in NV12 and 3840 in P010. The length check in t_process_input assumes the same
    // layout.
    if (vxt_attr_get_u32(type, VXT_MT_DEFAULT_STRIDE, &stride) == VXT_OK && stride != (uint32_t)w * (ten ? 2 : 1))
        return VXT_E_INVALID_TYPE;
    if (s->enc && s->in_type)
        return VXT_OK; // the same stream again
    VxtAttributes *copy = vxt_attr_copy(type);
    if (!copy)
        return VXT_E_OUTOFMEMORY;
    vxt_attr_free(s->in_type);
    s->in_type = copy;
    return VXT_OK;
}

int32_t t_get_output_available_type(VxtTransform *t, uint32_t index, VxtAttributes **out)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    if (index > 0)
        return VXT_E_NO_MORE_TYPES;
    // Before a type is set the caller gets only a start, major type and subtype. It must add a
    // size and a frame rate before t_set_output_type will take it. The returned object is the
    // caller's.
    VxtAttributes *a = s->out_type ? vxt_attr_copy(s->out_type) : vxt_attr_create();
    if (!a)
        return VXT_E_OUTOFMEMORY;
    if (!s->out_type) {
        vxt_attr_set_u32(a, VXT_MT_MAJOR, VXT_MAJOR_VIDEO);
        vxt_attr_set_u32(a, VXT_MT_SUBTYPE, s->engine->codec == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC);
    }
    *out = a;
    return VXT_OK;
}

int32_t t_get_output_stream_info(VxtTransform *t, VxtStreamInfo *out)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    if (!s->out_type)
        return VXT_E_TYPE_NOT_SET;
    int w = 0, h = 0;
    type_size(s->out_type, &w, &h);
    out->provides_samples = 1;
    // The size of one raw frame, 3110400 bytes for 1920x1080 in NV12. out_ten_bit cannot give -1
    // here because t_set_output_type refuses such a type, so nonzero does mean 10 bits.
    out->buffer_bytes = (uint32_t)vxt_frame_bytes(out_ten_bit(s, s->out_type) ? VXT_SUBTYPE_P010 : VXT_SUBTYPE_NV12, w, h);
    return VXT_OK;
}

int32_t t_process_message(VxtTransform *t, VxtMessage m)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    switch (m) {
    case VXT_MSG_BEGIN_STREAMING:
    case VXT_MSG_END_STREAMING:
        return VXT_OK;
    case VXT_MSG_START_OF_STREAM:
        if (!s->out_type || !s->in_type)
            return VXT_E_TYPE_NOT_SET;
        // Lifts the block on input that an end of stream or a drain left behind.
        s->eos = s->draining = s->drained = false;
        return VXT_OK;
    case VXT_MSG_END_OF_STREAM:
        // Only closes the input side. Held pictures come out after a drain message.
        s->eos = true;
        return VXT_OK;
    case VXT_MSG_DRAIN:
        s->draining = true;
        return VXT_OK;
    case VXT_MSG_FLUSH:
        // Held pictures are dropped with the encoder; the next input opens a new one.
        drop_queue(s);
        close_engine(s);
        // Types and properties survive a flush, so input can go on at once and resolve runs again
        // for the new engine.
        s->eos = s->draining = s->drained = false;
        return VXT_OK;
    default:
        return VXT_E_UNSUPPORTED;
    }
}

// The engine's settings from the types and the properties.
void resolve(const Soft *s, VxtSoftConfig *c)
{
    memset(c, 0, sizeof *c);
    type_size(s->out_type, &c->width, &c->height);
    uint64_t r = 0;
    vxt_attr_get_u64(s->out_type, VXT_MT_FRAME_RATE, &r);
    c->fps_num = (uint32_t)(r >> 32);
    c->fps_den = (uint32_t)r;
    c->ten_bit = out_ten_bit(s, s->out_type) == 1;
    uint32_t avg = 0;
    // An average bit rate of zero counts as not given.
    bool has_avg = vxt_attr_get_u32(s->out_type, VXT_MT_AVG_BITRATE, &avg) == VXT_OK && avg;
    c->crf = -1;
    // An explicit mode decides alone. Without one, a mean bit rate selects ABR only if neither
    // quality nor QP was set; with nothing set at all the result is CRF at the library's default.
    bool bit_rate = s->rc_set ? s->rc_mode != VXT_RC_QUALITY : (!s->q_kind && s->mean_set);
    if (bit_rate) {
        // A mean bit rate, from the property or else the output type.
        c->rate = VXT_SOFT_ABR;
        c->bitrate_bps = s->mean_set ? s->mean_bps : has_avg ? avg : 50000000u;
        // The peak equals the mean for CBR and is half as much again otherwise: 50000000 gives
        // 75000000. The fields are 64 bits wide, so tripling a 32-bit rate does not overflow.
        c->vbv_max_bps = s->rc_set && s->rc_mode == VXT_RC_CBR ? c->bitrate_bps : c->bitrate_bps * 3 / 2;
    } else if (s->q_kind == 2) {
        c->rate = VXT_SOFT_CQP;
        c->qp = (int)s->qp;
    } else {
        c->rate = VXT_SOFT_CRF;
        // Quality 1..100 onto the quantiser scale the way the encoders' users
        // map it: 50 at 1 down to 12 at 100.
        if (s->q_kind == 1) {
            // Quality 0 is accepted by t_codec_set and treated as 1 here.
            int q = s->quality < 1 ? 1 : (int)s->quality;
            // Integer arithmetic, so the result moves in whole steps: quality 50 gives 38 * 49 /
            // 99 = 18, hence 32.
            c->crf = 50 - 38 * (q - 1) / 99;
        }
    }
    // -1 and 0 leave the choice to the library. A B count of 0 is a real request for none, whereas
    // a GOP size of 0 reads the same as no setting.
    c->bframes = s->b_set ? (int)s->bframes : -1;
    c->gop = s->gop_set ? (int)s->gop : 0;
    c->low_latency = (int)s->low_latency;
    uint32_t v = 0;
    c->primaries = vxt_attr_get_u32(s->out_type, VXT_MT_PRIMARIES, &v) == VXT_OK ? v : VXT_PRIMARIES_BT709;
    c->transfer = vxt_attr_get_u32(s->out_type, VXT_MT_TRANSFER, &v) == VXT_OK ? v : VXT_TRANSFER_BT709;
    c->matrix = vxt_attr_get_u32(s->out_type, VXT_MT_MATRIX, &v) == VXT_OK ? v : VXT_MATRIX_BT709;
    c->full_range = vxt_attr_get_u32(s->out_type, VXT_MT_NOMINAL_RANGE, &v) == VXT_OK && v == VXT_RANGE_0_255;
}

int32_t t_process_input(VxtTransform *t, VxtSample *in)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    if (!s->out_type || !s->in_type)
        return VXT_E_TYPE_NOT_SET;
    if (s->eos || s->draining)
        return VXT_E_ORDER;
    // One packet at a time: the caller must fetch the waiting packet before the next frame is
    // taken. This keeps the queue from growing.
    if (s->n)
        return VXT_E_NOTACCEPTING;
    int w = 0, h = 0;
    type_size(s->in_type, &w, &h);
    uint32_t sub = 0;
    vxt_attr_get_u32(s->in_type, VXT_MT_SUBTYPE, &sub);
    size_t length = 0;
    const uint8_t *frame = vxt_sample_data(in, nullptr, &length);
    // A longer buffer is accepted; a shorter one would let the engine read past its end.
    if (!frame || length < vxt_frame_bytes(sub, w, h))
        return VXT_E_BUFFER_TOO_SMALL;
    int64_t pts = 0;
    vxt_sample_get_time(in, &pts);
    // Opening waits for the first frame so that types and properties can still change until then.
    if (!s->enc) {
        VxtSoftConfig cfg;
        resolve(s, &cfg);
        int32_t rc = s->engine->open(&cfg, &s->enc);
        if (rc < 0 || !s->enc) {
            // Keeps a failed open from looking like a running engine; the next input tries to open
            // again.
            s->enc = nullptr;
            return rc < 0 ? rc : VXT_E_FAIL;
        }
    }
    VxtSoftPacket p;
    int32_t rc = s->engine->encode(s->enc, frame, pts, &p);
    if (rc < 0)
        return rc;
    // 0 from the engine means it holds the picture for now, which is success without output.
    return rc == 1 ? push_packet(s, &p) : VXT_OK;
}

int32_t t_process_output(VxtTransform *t, VxtOutput *out)
{
    Soft *s = soft(t);
    if (s->shut)
        return VXT_E_SHUTDOWN;
    if (!s->out_type || !s->in_type)
        return VXT_E_TYPE_NOT_SET;
    // The engine is asked only when the queue is empty, and not again after it has reported that
    // nothing is left.
    if (!s->n && s->draining && !s->drained) {
        // Draining: one held picture per call until none is left.
        VxtSoftPacket p;
        // A drain before any input has no engine to ask and finishes at once.
        int32_t rc = s->enc ? s->engine->encode(s->enc, nullptr, 0, &p) : 0;
        if (rc < 0)
            return rc;
        if (rc == 1) {
            rc = push_packet(s, &p);
            if (rc < 0)
                return rc;
        } else {
            s->drained = true;
        }
    }
    // While draining, this status also tells the caller that the drain is complete.
    if (!s->n)
        return VXT_E_NEED_MORE_INPUT;
    // The packet stays at the head until its sample is fully built, so a failed allocation below
    // loses nothing and the next call can retry.
    Packet &p = s->queue[s->head];
    VxtSample *smp = vxt_sample_create(p.size);
    if (!smp)
        return VXT_E_OUTOFMEMORY;
    size_t cap = 0;
    memcpy(vxt_sample_data(smp, &cap, nullptr), p.data, p.size);
    vxt_sample_set_length(smp, p.size);
    vxt_sample_set_time(smp, p.pts);
    VxtAttributes *a = vxt_sample_attributes(smp);
    // Decode times can be negative when B-frames reorder pictures. The cast keeps the bits, so a
    // reader must convert the value back to int64_t.
    if (vxt_attr_set_u64(a, VXT_SAMPLE_DECODE_TIME, (uint64_t)p.dts) != VXT_OK ||
        vxt_attr_set_u32(a, VXT_SAMPLE_CLEAN_POINT, p.key ? 1 : 0) != VXT_OK) {
        vxt_sample_free(smp);
        return VXT_E_OUTOFMEMORY;
    }
    free(p.data);
    s->head = (s->head + 1) % s->cap;
    s->n--;
    // The caller's sample, if it offered one, is not used: this transform
    // makes its own.
    out->sample = smp;
    return VXT_OK;
}

// Releases the packets and the engine but keeps the object and its types until t_free. A second
// call finds nothing more to release.
int32_t t_shutdown(VxtTransform *t)
{
    Soft *s = soft(t);
    drop_queue(s);
    close_engine(s);
    s->shut = true;
    return VXT_OK;
}

int t_shutdown_done(VxtTransform *t) { return soft(t)->shut ? 1 : 0; }

// Works with or without an earlier shutdown, since close_engine and drop_queue leave an emptied
// state behind. create also uses it to undo a half-built transform.
void t_free(VxtTransform *t)
{
    Soft *s = soft(t);
    if (!s)
        return;
    drop_queue(s);
    close_engine(s);
    free(s->queue);
    vxt_attr_free(s->attrs);
    vxt_attr_free(s->out_type);
    vxt_attr_free(s->in_type);
    free(s);
}

// The entries are positional and must follow the order of VxtTransformOps. The table's address
// also identifies this kind of transform in vxt_soft_rate_text.
const VxtTransformOps kSoftOps = {
    t_attributes, t_codec_set, t_supported, t_set_output_type, t_set_input_type, t_get_output_available_type,
    t_get_output_stream_info, t_process_message, t_process_input, t_process_output,
    nullptr, // synchronous: no events
    t_shutdown, t_shutdown_done, t_free,
};

// Registration callbacks: user points at the engine; the 10-bit flag of the
// HEVC engine is kept in the registry slot's codec-specific user data.
struct BuiltIn {
    const VxtSoftEngine *engine;
    int ten_bit;
};
// Static because each registration's user pointer refers to an entry here, and describe and create
// read it later.
BuiltIn g_builtins[2];

int32_t describe(const VxtRegistration *r, VxtAttributes *a)
{
    const BuiltIn *b = (const BuiltIn *)r->user;
    // NV12 has to stay first: an 8-bit engine publishes only the first entry.
    uint32_t subs[2] = {VXT_SUBTYPE_NV12, VXT_SUBTYPE_P010};
    int32_t rc = vxt_attr_set_string(a, VXT_FRIENDLY_NAME, b->engine->name);
    if (rc == VXT_OK)
        rc = vxt_attr_set_u32(a, VXT_FLAGS, VXT_FLAG_SYNC);
    if (rc == VXT_OK)
        rc = vxt_attr_set_blob(a, VXT_INPUT_SUBTYPES, subs, sizeof subs[0] * (b->ten_bit ? 2 : 1));
    return rc;
}

int32_t create(const VxtRegistration *r, VxtTransform **out)
{
    const BuiltIn *b = (const BuiltIn *)r->user;
    // The zeroed memory is the starting state: no types, no engine, an empty ring with cap 0, and
    // all flags false.
    Soft *s = (Soft *)calloc(1, sizeof *s);
    VxtAttributes *a = s ? vxt_attr_create() : nullptr;
    if (!a) {
        free(s);
        return VXT_E_OUTOFMEMORY;
    }
    s->base.ops = &kSoftOps;
    s->engine = b->engine;
    s->ten_bit_ok = b->ten_bit;
    // Set before the next failure point, so that t_free releases the attributes too.
    s->attrs = a;
    if (vxt_attr_set_u32(a, VXT_ASYNC, 0) != VXT_OK) {
        t_free(&s->base);
        return VXT_E_OUTOFMEMORY;
    }
    *out = &s->base;
    return VXT_OK;
}

} // namespace

uint64_t vxt_frame_bytes(uint32_t subtype, int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return 0;
    // Luma rows plus half as many rows of interleaved chroma, rounded up: 1080 + 540 = 1620 rows
    // of 1920 samples. P010 doubles that to 6220800 bytes.
    uint64_t samples = (uint64_t)width * (uint64_t)(height + (height + 1) / 2);
    return subtype == VXT_SUBTYPE_P010 ? samples * 2 : samples;
}

int vxt_soft_builtin(VxtRegistration *regs, int max_regs)
{
    int n = 0;
    const VxtSoftEngine *h264 = vxt_x264_engine();
    int ten = 0;
    const VxtSoftEngine *hevc = vxt_x265_engine(&ten);
    g_builtins[0] = BuiltIn{h264, 0};
    g_builtins[1] = BuiltIn{hevc, ten};
    // Unusable engines and those beyond max_regs are skipped. n counts filled slots while i picks
    // the entry, so HEVC alone lands in regs[0] but still points at g_builtins[1].
    for (int i = 0; i < 2; i++)
        if (g_builtins[i].engine && n < max_regs)
            regs[n++] = VxtRegistration{g_builtins[i].engine->codec, describe, create, &g_builtins[i]};
    return n;
}

void vxt_soft_rate_text(VxtTransform *t, char *buf, size_t n)
{
    if (!buf || !n)
        return;
    // The text is empty unless an engine is open. The ops test below must come before soft(), as
    // the cast holds only for transforms made by create.
    buf[0] = 0;
    if (t && t->ops == &kSoftOps && soft(t)->enc && soft(t)->engine->rate_text)
        soft(t)->engine->rate_text(soft(t)->enc, buf, n);
}
