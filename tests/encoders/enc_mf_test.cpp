// The transform backend over scripted transforms registered through the
// transform layer's seam (ranks, name filter, codec texts, types, pumps,
// stream change, drain, shutdown, probe rows), and over the real libx264 and
// libx265 transforms, read back by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/enc_backend.h"
#include "encoders/enc_mf.h"
#include "platform/transform/vx_transform.h"
#include "tests/support/test_util.h"

// libx265 keeps a few blocks of its own past encoder_close and param_free:
// not ours to fix, so the leak check passes over the library's frames.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}

namespace {

// One bit per property, made with the same shift as in f_set, so a Spec can refuse several at
// once, for example P_Q | P_QP.
enum : u32 { P_RC = 1u << VXT_PROP_RATE_CONTROL, P_MEAN = 1u << VXT_PROP_MEAN_BITRATE, P_Q = 1u << VXT_PROP_QUALITY,
             P_QP = 1u << VXT_PROP_QP, P_B = 1u << VXT_PROP_B_COUNT, P_GOP = 1u << VXT_PROP_GOP_SIZE };

// What a scripted transform is and does.
struct Spec {
    // The defaults give a synchronous hardware transform that accepts everything and turns each
    // frame into one packet. A test changes just the fields it is about.
    const char *name = "Fake";
    const char *vendor = nullptr; // VEN_ string, or none
    bool hardware = true;
    bool async = false;
    bool codec_api = true;
    bool events = true;
    // Two masks because a real encoder may take a property at one stage and not at the other.
    // f_set switches from the first to the second once the output type has been accepted.
    u32 refuse_before = 0;        // properties refused before the types
    u32 refuse_after = 0;         // ... and after them
    bool b_supported = true;
    int32_t out_type_rc = VXT_OK;
    int32_t in_type_rc = VXT_OK;
    bool stream_change = false;   // the first output raises a stream change
    bool hold_all = false;        // every packet held back until the drain
    // Used by asynchronous fakes only, since a synchronous one sends no events.
    int32_t error_event = 0;      // status of a failed event sent after the first input
    bool empty_outputs = false;   // have-output events without a sample / with 0 bytes
    int shutdown_polls = 0;       // shutdown completes after this many status queries
    // An empty list makes describe() leave the attribute out, which is a different case from a
    // list that holds NV12.
    std::vector<u32> inputs = {VXT_SUBTYPE_NV12};
    const char *adapter = nullptr;
};

// What was done to one scripted transform.
struct Log {
    // Counts run over all activations of the same Reg, not one transform. A test that wants to
    // count afresh has to assign a new Log.
    int created = 0;
    int inputs = 0;
    int unrequested_inputs = 0;   // inputs given without an input request (async)
    int stream_changes = 0;
    int output_types_set = 0;
    int shutdown_queries = 0;
    int freed = 0;
    std::vector<std::pair<u32, u32>> props; // (property, value) accepted
};

// Its address goes into the registry as the user pointer and into every transform made from it, so
// a Reg must not move while it is registered.
struct Reg {
    Spec spec;
    Log log;
    VxtCodec codec = VXT_CODEC_H264;
};

// Written by create() and cleared by install(). It shows the order in which the backend activates
// transforms, which the separate logs cannot.
std::vector<Reg *> g_order; // creation order across transforms

// The base must stay the first member, because fk() casts the VxtTransform pointer straight back
// to the whole object.
struct MfFake {
    VxtTransform base;
    Reg *reg;
    VxtAttributes *attrs;
    bool types, types_in, draining, shut;
    bool changed;
    // A packet is kept as nothing but its time. f_output makes the eight bytes of data from it
    // when the packet is collected.
    std::vector<i64> pending;  // pts of packets not yet taken
    int requests;              // input requests sent and not used
    VxtEventQueue *q;
    // Have-output events still to be answered with nothing usable; f_output counts it down before
    // it hands out real packets.
    int empty_sent;
};

MfFake *fk(VxtTransform *t) { return (MfFake *)t; }

VxtAttributes *f_attrs(VxtTransform *t) { return fk(t)->attrs; }

// Refuses a property if its bit is in the mask for the current stage. Only accepted values are
// logged, so a value found in the log really took effect.
int32_t f_set(VxtTransform *t, VxtProperty p, u32 v)
{
    MfFake *f = fk(t);
    u32 bit = 1u << p;
    if ((f->types ? f->reg->spec.refuse_after : f->reg->spec.refuse_before) & bit)
        return VXT_E_REFUSED;
    f->reg->log.props.push_back({p, v});
    return VXT_OK;
}

// Only the B-frame count can be reported as unsupported. That separates "NOT SUPPORTED" from "NOT
// ACCEPTED" in the description when the property is refused either way.
int f_supported(VxtTransform *t, VxtProperty p)
{
    return p == VXT_PROP_B_COUNT ? (fk(t)->reg->spec.b_supported ? 1 : 0) : 1;
}

int32_t f_out_type(VxtTransform *t, const VxtAttributes *)
{
    MfFake *f = fk(t);
    // Counted before the scripted refusal, so this is the number of attempts. A stream change
    // raises it to 2.
    f->reg->log.output_types_set++;
    if (f->reg->spec.out_type_rc < 0)
        return f->reg->spec.out_type_rc;
    f->types = true;
    return VXT_OK;
}

int32_t f_in_type(VxtTransform *t, const VxtAttributes *)
{
    MfFake *f = fk(t);
    if (f->reg->spec.in_type_rc < 0)
        return f->reg->spec.in_type_rc;
    f->types_in = true;
    return VXT_OK;
}

// Offers a single type at index 0 and ends the enumeration at index 1, so a caller that loops over
// the types stops.
int32_t f_avail(VxtTransform *, u32 index, VxtAttributes **out)
{
    if (index)
        return VXT_E_NO_MORE_TYPES;
    *out = vxt_attr_create();
    return VXT_OK;
}

int32_t f_info(VxtTransform *t, VxtStreamInfo *out)
{
    out->provides_samples = fk(t)->reg->spec.async ? 1 : 0; // sync fakes take the caller's samples
    // States no buffer size. For a synchronous fake the caller supplies the sample, and f_output
    // turns down one with less than eight bytes.
    out->buffer_bytes = 0;
    return VXT_OK;
}

// An asynchronous transform has to announce each packet. A synchronous one needs nothing here
// because its caller simply asks f_output.
void release_output(MfFake *f)
{
    if (f->reg->spec.async)
        vxt_event_queue_push(f->q, VXT_EV_HAVE_OUTPUT, 0);
}

int32_t f_message(VxtTransform *t, VxtMessage m)
{
    MfFake *f = fk(t);
    // The first input request. Without it an asynchronous pump that waits for permission would
    // have no event to start on.
    if (m == VXT_MSG_START_OF_STREAM && f->reg->spec.async) {
        f->requests++;
        vxt_event_queue_push(f->q, VXT_EV_NEED_INPUT, 0);
    }
    if (m == VXT_MSG_DRAIN) {
        // Opens the gate in f_output that holds packets back when hold_all is set.
        f->draining = true;
        if (f->reg->spec.async) {
            // The held packets are announced before the drain is declared complete. In the other
            // order a pump that stops at the drain event would lose them.
            for (size_t i = 0; i < f->pending.size(); i++)
                release_output(f);
            vxt_event_queue_push(f->q, VXT_EV_DRAIN_COMPLETE, 0);
        }
    }
    if (m == VXT_MSG_FLUSH)
        f->pending.clear();
    return VXT_OK;
}

int32_t f_input(VxtTransform *t, VxtSample *s)
{
    MfFake *f = fk(t);
    const Spec &sp = f->reg->spec;
    // An input without an open request is counted but still accepted, so the run goes on and the
    // test can report the number at the end.
    if (sp.async) {
        if (f->requests <= 0)
            f->reg->log.unrequested_inputs++;
        f->requests--;
    } else if (!sp.hold_all && !f->pending.empty()) {
        // A synchronous fake holds one packet at most. The caller must collect it before the next
        // frame goes in, which forces the pump to alternate between input and output.
        return VXT_E_NOTACCEPTING;
    }
    i64 pts = 0;
    // Only the time is read from the sample, so the picture content does not matter to these
    // fakes.
    vxt_sample_get_time(s, &pts);
    f->pending.push_back(pts);
    f->reg->log.inputs++;
    if (sp.async) {
        // The failed status travels in an ordinary have-output event, and no further input request
        // follows. The submit itself still succeeds, so the backend learns of the error only by
        // reading events.
        if (sp.error_event && f->reg->log.inputs == 1) {
            vxt_event_queue_push(f->q, VXT_EV_HAVE_OUTPUT, sp.error_event);
            return VXT_OK;
        }
        // Puts two events without a packet ahead of the real one. With hold_all off, one frame
        // then gives three have-output events for one packet.
        if (sp.empty_outputs)
            vxt_event_queue_push(f->q, VXT_EV_HAVE_OUTPUT, 0), f->empty_sent += 2;
        if (!sp.hold_all)
            release_output(f);
        f->requests++;
        vxt_event_queue_push(f->q, VXT_EV_NEED_INPUT, 0);
    }
    return VXT_OK;
}

int32_t f_output(VxtTransform *t, VxtOutput *o)
{
    MfFake *f = fk(t);
    const Spec &sp = f->reg->spec;
    // Raised once, after the first input and before its packet is handed over. The packet stays in
    // pending, so the caller gets it by asking again after setting the type.
    if (sp.stream_change && !f->changed && f->reg->log.inputs) {
        f->changed = true;
        f->reg->log.stream_changes++;
        return VXT_E_STREAM_CHANGE;
    }
    // With the counter at 2 the call succeeds and leaves the sample as it was; at 1 it succeeds
    // with a sample of 0 bytes. Both are legal answers that must not end up as packets.
    if (sp.async && f->empty_sent > 0) {
        // Once without a sample, once with an empty one.
        if (f->empty_sent-- == 2)
            return VXT_OK;
        o->sample = vxt_sample_create(0);
        return VXT_OK;
    }
    if (f->pending.empty() || (sp.hold_all && !f->draining))
        return VXT_E_NEED_MORE_INPUT;
    i64 pts = f->pending.front();
    f->pending.erase(f->pending.begin());
    // Matches f_info: an asynchronous fake makes the sample itself, a synchronous one writes into
    // the sample the caller passed and fails without it.
    VxtSample *s = sp.async ? vxt_sample_create(8) : o->sample;
    if (!s)
        return VXT_E_FAIL;
    size_t cap = 0;
    u8 *d = vxt_sample_data(s, &cap, nullptr);
    if (cap < 8)
        return VXT_E_BUFFER_TOO_SMALL;
    // The packet's whole content is its time, eight bytes, which is why the tests expect a size of
    // 8.
    memcpy(d, &pts, 8);
    vxt_sample_set_length(s, 8);
    vxt_sample_set_time(s, pts);
    // Decode time is one test frame, 1000 units, before the presentation time. For the first frame
    // that is -1000, and the cast keeps its bit pattern in the unsigned attribute.
    vxt_attr_set_u64(vxt_sample_attributes(s), VXT_SAMPLE_DECODE_TIME, (u64)(pts - 1000));
    // Only the packet with time 0 is marked as a clean point, so the tests expect a keyframe at
    // index 0 and at no other.
    vxt_attr_set_u32(vxt_sample_attributes(s), VXT_SAMPLE_CLEAN_POINT, pts == 0);
    o->sample = s;
    return VXT_OK;
}

int32_t f_event(VxtTransform *t, VxtEvent *out) { return vxt_event_queue_get(fk(t)->q, out); }

int32_t f_shutdown(VxtTransform *t)
{
    fk(t)->shut = true;
    vxt_event_queue_shutdown(fk(t)->q);
    return VXT_OK;
}

int f_shutdown_done(VxtTransform *t)
{
    MfFake *f = fk(t);
    // Counts first and compares afterwards: with shutdown_polls 0 the first query already reports
    // done, with 5 the sixth does.
    return ++f->reg->log.shutdown_queries > f->reg->spec.shutdown_polls;
}

void f_free(VxtTransform *t)
{
    MfFake *f = fk(t);
    // TearDown compares this with the number created, which catches a transform dropped on any
    // path, refused ones included.
    f->reg->log.freed++;
    vxt_attr_free(f->attrs);
    vxt_event_queue_free(f->q);
    delete f;
}

const VxtTransformOps kFull = {f_attrs, f_set, f_supported, f_out_type, f_in_type, f_avail, f_info,
                               f_message, f_input, f_output, f_event, f_shutdown, f_shutdown_done, f_free};
// Null entries in place of the set and supported operations stand for a transform that has no
// codec API.
const VxtTransformOps kNoApi = {f_attrs, nullptr, nullptr, f_out_type, f_in_type, f_avail, f_info,
                                f_message, f_input, f_output, f_event, f_shutdown, f_shutdown_done, f_free};
// Full except for the event entry. Together with the async flag it makes a transform that
// announces events but cannot deliver them.
const VxtTransformOps kNoEvents = {f_attrs, f_set, f_supported, f_out_type, f_in_type, f_avail, f_info,
                                   f_message, f_input, f_output, nullptr, f_shutdown, f_shutdown_done, f_free};

// Supplies everything known before activation: name, vendor, flags and input types. The probe and
// the ranking can work from this alone, and ProbeRows checks that the probe creates nothing.
int32_t describe(const VxtRegistration *r, VxtAttributes *a)
{
    const Spec &s = ((Reg *)r->user)->spec;
    vxt_attr_set_string(a, VXT_FRIENDLY_NAME, s.name);
    vxt_attr_set_u32(a, VXT_FLAGS, (s.hardware ? (u32)VXT_FLAG_HARDWARE : 0u) | (s.async ? VXT_FLAG_ASYNC : VXT_FLAG_SYNC));
    if (s.vendor)
        vxt_attr_set_string(a, VXT_VENDOR_ID, s.vendor);
    if (s.adapter)
        vxt_attr_set_string(a, VXT_ADAPTER_NAME, s.adapter);
    if (!s.inputs.empty())
        vxt_attr_set_blob(a, VXT_INPUT_SUBTYPES, s.inputs.data(), s.inputs.size() * 4);
    return VXT_OK;
}

int32_t create(const VxtRegistration *r, VxtTransform **out)
{
    Reg *reg = (Reg *)r->user;
    reg->log.created++;
    g_order.push_back(reg);
    MfFake *f = new MfFake{};
    // A missing codec API takes precedence over missing events, so a Spec with both switched off
    // still gets the table that has events.
    f->base.ops = !reg->spec.codec_api ? &kNoApi : !reg->spec.events ? &kNoEvents : &kFull;
    f->reg = reg;
    f->attrs = vxt_attr_create();
    f->q = vxt_event_queue_create();
    // The async flag is given twice, here on the live transform and in describe() on the
    // registration, and both come from the same Spec field so that they agree.
    vxt_attr_set_u32(f->attrs, VXT_ASYNC, reg->spec.async);
    *out = &f->base;
    return VXT_OK;
}

// Registers the scripted transforms (no built-in ones) for one test.
class enc_mf : public ::testing::Test {
protected:
    std::vector<Reg> regs;
    // Registers pointers to the elements of regs, so regs must be complete before this call. After
    // assigning a new list to it, install() has to run again before the next open.
    void install(bool keep_builtin = false)
    {
        std::vector<VxtRegistration> r;
        for (Reg &g : regs)
            r.push_back({g.codec, describe, create, &g});
        vxt_set_registry_for_test(r.data(), (int)r.size(), keep_builtin);
        // The entries point into regs and would dangle once a test replaces that vector.
        g_order.clear();
    }
    void TearDown() override
    {
        // Puts the built-in transforms back, which the enc_mf_real tests depend on. The loop after
        // it sees only the last list a test put into regs.
        vxt_set_registry_for_test(nullptr, 0, 1);
        for (const Reg &g : regs)
            EXPECT_EQ(g.log.created, g.log.freed) << g.spec.name << ": a transform was not freed";
    }
};

// Fields left at 0 by the memset mean quality mode, no B-frames and no name filter.
EncoderSettings mf_settings(int codec = 0, int w = 1920, int h = 1080)
{
    EncoderSettings s;
    memset(&s, 0, sizeof s);
    s.codec = codec;
    s.width = w;
    s.height = h;
    s.fps_num = 30000;
    s.fps_den = 1001;
    s.quality = 70;
    s.gop = 30;
    return s;
}

Reg reg(const char *name, const char *vendor, VxtCodec codec = VXT_CODEC_H264)
{
    Reg r;
    r.spec.name = name;
    r.spec.vendor = vendor;
    r.codec = codec;
    return r;
}

// Feeds n frames and drains; the packets' times.
std::vector<EncoderPacket> feed(MfEncoder *e, int n, std::vector<i64> *dts = nullptr)
{
    // 1920 * 1620 bytes is one 1920x1080 NV12 frame: the full luma plane plus half as much chroma.
    std::vector<u8> frame(1920 * 1620);
    std::vector<EncoderPacket> out;
    EncoderPacket p;
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(enc_mf_submit_frame(e, frame.data(), 1000LL * i), 0) << enc_mf_last_error(e);
        // Packets are taken between frames as well as after the finish. The stored records keep
        // size, time and keyframe flag, but their data pointers are stale after the next call and
        // must not be read.
        while (enc_mf_next_packet(e, &p))
            out.push_back(p);
    }
    EXPECT_EQ(enc_mf_finish(e), 0) << enc_mf_last_error(e);
    while (enc_mf_next_packet(e, &p)) {
        out.push_back(p);
        // Only packets that arrive after the finish add their decode time, so this list can be
        // shorter than the result.
        if (dts)
            dts->push_back(p.dts);
    }
    return out;
}

// Candidates are tried as NVIDIA, AMD, Intel, Microsoft, other hardware, then software. Equal
// ranks keep their order of registration, so "AMD one" comes before "AMD two".
TEST_F(enc_mf, RankOrderAndNameFilter)
{
    // Enumeration: software, Microsoft, other hardware, AMD, Intel, NVIDIA, AMD again.
    regs = {reg("Soft", nullptr), reg("MS", "VEN_1414"), reg("Other", "VEN_1234"), reg("AMD one", "VEN_1002"),
            reg("Intel", "VEN_8086"), reg("NV", "VEN_10DE"), reg("AMD two", "VEN_1002")};
    regs[0].spec.hardware = false;
    for (Reg &r : regs)
        r.spec.out_type_rc = VXT_E_INVALID_TYPE; // each refuses: every one is tried
    install();
    EncoderSettings s = mf_settings();
    char err[256] = "";
    MfEncoder *e = (MfEncoder *)&s;
    EXPECT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), -1);
    EXPECT_EQ(e, nullptr);
    std::vector<std::string> order;
    for (Reg *r : g_order)
        order.push_back(r->spec.name);
    EXPECT_EQ(order, (std::vector<std::string>{"NV", "AMD one", "AMD two", "Intel", "MS", "Other", "Soft"}));
    // When all fail, the message carries the reason of the last one tried, here the software
    // transform.
    EXPECT_STREQ(err, "H.264 encoder not available: Soft: output type 0x8a710007");
    for (const Reg &r : regs)
        EXPECT_GE(r.log.shutdown_queries, 1) << r.spec.name;

    // The name filter is case-sensitive and matches inside the name.
    const struct {
        const char *name;
        const char *chosen; // null: none
    } filters[] = {{"AMD", "AMD one"}, {"two", "AMD two"}, {"amd", nullptr}, {"Intel", "Intel"}, {"Nothing", nullptr}};
    for (Reg &r : regs)
        r.spec.out_type_rc = VXT_OK;
    // "AMD" fits two names and takes the first in rank order, while "two" reaches the second. No
    // match reports the same text as having no transform at all.
    for (const auto &f : filters) {
        SCOPED_TRACE(f.name);
        g_order.clear();
        s.encoder_name = f.name;
        e = nullptr;
        int rc = enc_mf_open(&e, &s, err, (int)sizeof err);
        if (!f.chosen) {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(err, "H.264 encoder not available: no encoder");
            EXPECT_TRUE(g_order.empty()) << "a transform was activated";
            continue;
        }
        ASSERT_EQ(rc, 0) << err;
        // rfind with position 0 tests for a prefix. The text says SW although the registration
        // carries the hardware flag: in these tests a synchronous transform is described as SW and
        // an asynchronous one as HW.
        EXPECT_EQ(std::string(enc_mf_description(e)).rfind(std::string(f.chosen) + ", SW;", 0), 0u)
            << enc_mf_description(e);
        enc_mf_free(e);
    }
}

TEST_F(enc_mf, SizeAndRateChecks)
{
    regs = {reg("AMD", "VEN_1002")};
    install();
    const struct {
        int w, h;
        const char *msg;
    } rows[] = {{1921, 1080, "frame 1921x1080: width and height must be even"},
                {1920, 1081, "frame 1920x1081: width and height must be even"},
                {0, 1080, "frame 0x1080: width and height must be even"},
                {-2, 1080, "frame -2x1080: width and height must be even"}};
    // The pair 0x1080 is even in both numbers and is still refused with the same text, so the
    // check also demands sizes above zero.
    for (const auto &r : rows) {
        EncoderSettings s = mf_settings(0, r.w, r.h);
        MfEncoder *e = nullptr;
        char err[128] = "";
        EXPECT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), -1);
        EXPECT_STREQ(err, r.msg);
    }
    EXPECT_EQ(regs[0].log.created, 0) << "a transform was made before the size check";
    // No positive rate numerator: refused as an output type, before any division.
    for (int num : {0, -30000}) {
        EncoderSettings s = mf_settings();
        s.fps_num = num;
        MfEncoder *e = nullptr;
        char err[128] = "";
        EXPECT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), -1);
        // The fake accepts any output type, so this refusal was not produced by f_out_type.
        EXPECT_STREQ(err, "H.264 encoder not available: AMD: output type 0x8a710002");
    }
}

// One open with scripted refusals and the exact description it must give. The text is where the
// user sees which settings the encoder really took.
struct TextRow {
    const char *what;
    u32 refuse_before, refuse_after;
    bool codec_api, b_supported;
    int rate_mode, bitrate_kbps, bframes, gop;
    const char *desc;
};

// A refused quality or rate mode falls back to a QP, and quality 70 becomes QP 24. If the QP is
// refused too, the text says so but the open still succeeds. B-frames are tried before the types
// and again after them, and a refused count of 0 is not mentioned.
TEST_F(enc_mf, CodecTexts)
{
    const TextRow rows[] = {
        {"all taken", 0, 0, true, true, 0, 0, 0, 30, "AMD, SW; quality 70; B 0; GOP 30"},
        {"quality refused, QP taken", P_Q, 0, true, true, 0, 0, 0, 30, "AMD, SW; QP 24 (quality 70); B 0; GOP 30"},
        {"rate mode refused", P_RC, 0, true, true, 0, 0, 0, 30, "AMD, SW; QP 24 (quality 70); B 0; GOP 30"},
        {"quality and QP refused", P_Q | P_QP, 0, true, true, 0, 0, 0, 30,
         "AMD, SW; quality 70 NOT ACCEPTED; B 0; GOP 30"},
        {"VBR", 0, 0, true, true, 1, 20000, 0, 30, "AMD, SW; VBR 20000 kbit/s; B 0; GOP 30"},
        {"VBR refused", P_MEAN, 0, true, true, 1, 0, 0, 30, "AMD, SW; VBR 50000 kbit/s (via media type); B 0; GOP 30"},
        {"VBR above 32 bits", 0, 0, true, true, 1, 5000000, 0, 30, "AMD, SW; VBR 4294967 kbit/s; B 0; GOP 30"},
        {"B after types", P_B, 0, true, true, 0, 0, 2, 30, "AMD, SW; quality 70; B 2 (after types); GOP 30"},
        {"B refused, supported", P_B, P_B, true, true, 0, 0, 2, 30, "AMD, SW; quality 70; B 2 NOT ACCEPTED; GOP 30"},
        {"B unsupported", P_B, P_B, true, false, 0, 0, 2, 30, "AMD, SW; quality 70; B 2 NOT SUPPORTED; GOP 30"},
        {"B 0 refused", P_B, P_B, true, true, 0, 0, 0, 30, "AMD, SW; quality 70; B 0; GOP 30"},
        {"GOP refused", P_GOP, 0, true, true, 0, 0, 0, 10, "AMD, SW; quality 70; B 0; GOP 10 NOT ACCEPTED"},
        {"GOP default", 0, 0, true, true, 0, 0, 0, 0, "AMD, SW; quality 70; B 0; GOP default"},
        {"no codec API", 0, 0, false, true, 0, 0, 3, 30,
         "AMD, SW; quality 70 NOT ACCEPTED; B 3 NOT SUPPORTED; GOP 30 NOT ACCEPTED"},
        {"no codec API, VBR", 0, 0, false, true, 1, 1000, 0, 0,
         "AMD, SW; VBR 1000 kbit/s (via media type); B 0; GOP default"},
    };
    for (const TextRow &r : rows) {
        SCOPED_TRACE(r.what);
        regs = {reg("AMD", "VEN_1002")};
        regs[0].spec.refuse_before = r.refuse_before;
        regs[0].spec.refuse_after = r.refuse_after;
        regs[0].spec.codec_api = r.codec_api;
        regs[0].spec.b_supported = r.b_supported;
        install();
        EncoderSettings s = mf_settings();
        s.rate_mode = r.rate_mode;
        // A rate of 0 with VBR becomes 50000 kbit/s. A rate of 5000000 kbit/s would be 5000000000
        // bit/s, more than 32 bits hold, so it is cut to 4294967295 and shown as 4294967.
        s.bitrate_kbps = r.bitrate_kbps;
        s.bframes = r.bframes;
        s.gop = r.gop;
        MfEncoder *e = nullptr;
        char err[128] = "";
        ASSERT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), 0) << err;
        EXPECT_STREQ(enc_mf_description(e), r.desc);
        enc_mf_free(e);
        // Exactly one: the count would also rise if the open had activated and dropped a second
        // transform.
        EXPECT_EQ(regs[0].log.freed, 1);
    }
    // The values reach the transform as set: the clamped mean bit rate, the QP of quality 70.
    regs = {reg("AMD", "VEN_1002")};
    // Refusing quality forces the fallback, so the QP can be looked up among the values the fake
    // accepted.
    regs[0].spec.refuse_before = P_Q;
    install();
    EncoderSettings s = mf_settings();
    MfEncoder *e = nullptr;
    ASSERT_EQ(enc_mf_open(&e, &s, nullptr, 0), 0);
    enc_mf_free(e);
    bool qp24 = false;
    for (auto &p : regs[0].log.props)
        qp24 |= p.first == VXT_PROP_QP && p.second == 24;
    EXPECT_TRUE(qp24);
}

// A refusal of either type costs only that candidate. A fails at the output type and B at the
// input type, so C is opened although all three rank the same.
TEST_F(enc_mf, TypesRefusedMoveOn)
{
    regs = {reg("Intel A", "VEN_8086"), reg("Intel B", "VEN_8086"), reg("Intel C", "VEN_8086")};
    regs[0].spec.out_type_rc = VXT_E_INVALID_TYPE;
    regs[1].spec.in_type_rc = VXT_E_INVALID_TYPE;
    install();
    EncoderSettings s = mf_settings();
    MfEncoder *e = nullptr;
    char err[128] = "";
    ASSERT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), 0) << err;
    EXPECT_EQ(std::string(enc_mf_description(e)).rfind("Intel C, SW;", 0), 0u);
    enc_mf_free(e);
    // Now none of the three is left, and the text names C with the stage and status at which it
    // failed.
    regs[2].spec.in_type_rc = VXT_E_FAIL;
    install();
    EXPECT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), -1);
    EXPECT_STREQ(err, "H.264 encoder not available: Intel C: input type 0x8a710001");
    // An asynchronous transform without an event generator.
    regs = {reg("AMD async", "VEN_1002")};
    regs[0].spec.async = true;
    // Such a transform could not tell when it wants input or has output, so it is refused at open
    // instead of stalling at the first frame.
    regs[0].spec.events = false;
    install();
    EXPECT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), -1);
    EXPECT_STREQ(err, "H.264 encoder not available: AMD async: no event generator");
    // A friendly name longer than the name buffer is cut and still compared safely.
    std::string longname(300, 'x');
    longname += "AMD";
    regs = {reg(longname.c_str(), "VEN_1002")};
    install();
    s.encoder_name = "AMD";
    // The letters "AMD" stand after 300 others, beyond the part of the name that is kept, so the
    // filter does not find them. The filter "xxxx" matches the kept part.
    EXPECT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), -1);
    EXPECT_STREQ(err, "H.264 encoder not available: no encoder");
    s.encoder_name = "xxxx";
    ASSERT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), 0) << err;
    enc_mf_free(e);
}

// Covers the pump that alternates input and output, a type change in the middle of the stream, and
// a transform that gives nothing before the drain.
TEST_F(enc_mf, SynchronousPumpAndQueue)
{
    const struct {
        const char *what;
        bool stream_change, hold_all;
        int frames;
    } rows[] = {{"one packet per frame", false, false, 10},
                {"stream change", true, false, 10},
                {"100 held back until the drain", false, true, 100}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        regs = {reg("AMD", "VEN_1002")};
        regs[0].spec.stream_change = r.stream_change;
        // With 100 frames held, the finish has to collect them all, so the backend's packet queue
        // must be able to grow to that length.
        regs[0].spec.hold_all = r.hold_all;
        install();
        EncoderSettings s = mf_settings();
        MfEncoder *e = nullptr;
        ASSERT_EQ(enc_mf_open(&e, &s, nullptr, 0), 0);
        std::vector<i64> dts;
        std::vector<EncoderPacket> out = feed(e, r.frames, &dts);
        ASSERT_EQ((int)out.size(), r.frames);
        for (int i = 0; i < r.frames; i++) {
            EXPECT_EQ(out[i].pts, 1000LL * i);
            EXPECT_EQ(out[i].size, 8u);
            EXPECT_EQ(out[i].keyframe, i == 0);
        }
        // The fake writes each decode time 1000 below the presentation time, so even the last one
        // stays under the end of the stream.
        for (i64 d : dts)
            EXPECT_LT(d, 1000LL * r.frames);
        EXPECT_EQ(regs[0].log.stream_changes, r.stream_change ? 1 : 0);
        // Two after a stream change, because the backend must set an output type again before the
        // transform goes on.
        EXPECT_EQ(regs[0].log.output_types_set, r.stream_change ? 2 : 1);
        // The last packet's bytes are valid until the next call.
        EncoderPacket p;
        memset(&p, 0x5a, sizeof p);
        EncoderPacket before = p;
        // An empty queue returns 0 and leaves the record as the caller had it.
        EXPECT_EQ(enc_mf_next_packet(e, &p), 0);
        EXPECT_EQ(memcmp(&p, &before, sizeof p), 0);
        enc_mf_free(e);
    }
}

// Here the events lead: a frame may go in only against a request, and a packet is fetched only
// after it was announced. The five frames must give five packets however the events are mixed.
TEST_F(enc_mf, AsynchronousPump)
{
    const struct {
        const char *what;
        int32_t error_event;
        bool empty_outputs, hold_all;
        int rc_submit;
        const char *msg;
        int packets;
    } rows[] = {
        {"inputs against requests", 0, false, false, 0, "", 5},
        {"have-output without a sample or with 0 bytes", 0, true, false, 0, "", 5},
        {"held until the drain", 0, false, true, 0, "", 5},
        {"error event", (int32_t)0x8a710001, false, false, -1, "encoder error event 602: 0x8a710001", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        regs = {reg("AMD async", "VEN_1002")};
        regs[0].spec.async = true;
        regs[0].spec.error_event = r.error_event;
        regs[0].spec.empty_outputs = r.empty_outputs;
        regs[0].spec.hold_all = r.hold_all;
        install();
        EncoderSettings s = mf_settings();
        MfEncoder *e = nullptr;
        char err[128] = "";
        ASSERT_EQ(enc_mf_open(&e, &s, err, (int)sizeof err), 0) << err;
        EXPECT_EQ(std::string(enc_mf_description(e)).rfind("AMD async, HW;", 0), 0u);
        std::vector<u8> frame(1920 * 1620);
        int failed = 0;
        std::vector<EncoderPacket> out;
        EncoderPacket p;
        // Stops at the first failed submit, so the error text read below belongs to that failure.
        for (int i = 0; i < 5 && !failed; i++) {
            int rc = enc_mf_submit_frame(e, frame.data(), 1000LL * i);
            if (rc)
                failed = rc;
            while (enc_mf_next_packet(e, &p))
                out.push_back(p);
        }
        if (r.rc_submit) {
            // The error shows at the next event read: the second submit.
            EXPECT_EQ(failed, -1);
            EXPECT_STREQ(enc_mf_last_error(e), r.msg);
        } else {
            EXPECT_EQ(failed, 0) << enc_mf_last_error(e);
            EXPECT_EQ(enc_mf_finish(e), 0) << enc_mf_last_error(e);
            while (enc_mf_next_packet(e, &p))
                out.push_back(p);
            // With empty outputs the fake sent ten extra events for the five frames, and none of
            // them may show up as a packet.
            ASSERT_EQ((int)out.size(), r.packets);
            for (int i = 0; i < r.packets; i++)
                EXPECT_EQ(out[i].pts, 1000LL * i);
        }
        // The fake accepts inputs it did not ask for, so only this counter reveals a backend that
        // does not wait for the request.
        EXPECT_EQ(regs[0].log.unrequested_inputs, 0);
        enc_mf_free(e);
    }
}

TEST_F(enc_mf, SlowShutdownIsWaitedFor)
{
    regs = {reg("AMD", "VEN_1002")};
    regs[0].spec.shutdown_polls = 5;
    install();
    EncoderSettings s = mf_settings();
    MfEncoder *e = nullptr;
    ASSERT_EQ(enc_mf_open(&e, &s, nullptr, 0), 0);
    enc_mf_free(e);
    // Five queries answer "not yet" and the sixth answers "done". Freeing earlier would release a
    // transform that is still shutting down.
    EXPECT_EQ(regs[0].log.shutdown_queries, 6);
    // One that never reports done is given up after 200 polls.
    regs[0].spec.shutdown_polls = 1000;
    // Resets created and freed together, so the comparison in TearDown still balances.
    regs[0].log = Log();
    install();
    ASSERT_EQ(enc_mf_open(&e, &s, nullptr, 0), 0);
    enc_mf_free(e);
    // The script would need 1001 queries, so exactly 200 shows that the limit ended the wait, and
    // TearDown shows that the transform was freed all the same.
    EXPECT_EQ(regs[0].log.shutdown_queries, 200);
}

// Intel's H.264 and HEVC registrations merge into one row. NVIDIA, Microsoft and software
// transforms give no row, which leaves two from six registrations.
TEST_F(enc_mf, ProbeRows)
{
    regs = {reg("Intel H.264", "VEN_8086"), reg("Intel HEVC", "VEN_8086", VXT_CODEC_HEVC),
            reg("AMD H.264", "VEN_1002"), reg("NV H.264", "VEN_10DE"), reg("MS H.264", "VEN_1414"),
            reg("Soft", nullptr)};
    // The input types decide the HEVC depths: with NV12 and P010 both listed, the Intel row
    // reports 8-bit and 10-bit.
    regs[1].spec.inputs = {VXT_SUBTYPE_NV12, VXT_SUBTYPE_P010};
    regs[0].spec.adapter = "Intel(R) Arc(TM) A380 Graphics";
    regs[2].spec.inputs = {};  // no list: NV12 only
    regs[5].spec.hardware = false;
    install();
    EncoderInfo rows[8];
    memset(rows, 0, sizeof rows);
    ASSERT_EQ(enc_mf_probe(rows, 8), 2);
    EXPECT_STREQ(rows[0].id, "Intel");
    EXPECT_STREQ(rows[0].gpu, "Intel(R) Arc(TM) A380 Graphics");
    EXPECT_STREQ(rows[0].api, "Media Foundation");
    EXPECT_EQ(rows[0].h264 + rows[0].hevc8 + rows[0].hevc10, 3);
    EXPECT_EQ(rows[0].lossless_h264 + rows[0].lossless_hevc, 0);
    EXPECT_STREQ(rows[1].id, "AMD");
    // Without an adapter name the vendor's name fills the gpu field.
    EXPECT_STREQ(rows[1].gpu, "AMD");
    EXPECT_EQ(rows[1].h264, 1);
    EXPECT_EQ(rows[1].hevc8 + rows[1].hevc10, 0);
    // Room for one row gives one row, not an error or the full count.
    EXPECT_EQ(enc_mf_probe(rows, 1), 1);
    for (const Reg &r : regs)
        EXPECT_EQ(r.log.created, 0) << "the probe activated " << r.spec.name;
    // Through the facade: the rows follow the absent NVENC and oneVPL.
    EncoderInfo list[8];
    // Passes through the real NVENC and oneVPL probes, so the count of two holds only where
    // neither runtime is present.
    ASSERT_EQ(enc_list(list, 8), 2);
    EXPECT_STREQ(list[0].id, "Intel");
    EXPECT_STREQ(list[1].id, "AMD");
}

// Each line is copied into a std::string at once, so nothing depends on how long the text pointer
// stays valid.
void collect(const char *text, void *user) { ((std::vector<std::string> *)user)->push_back(text); }

// H.264 lines come before HEVC lines, and within a codec the better rank comes first. At equal
// rank the scripted HEVC transform precedes the built-in one. The return value is 1 although four
// lines are written, so it is not the line count.
TEST_F(enc_mf, ListLines)
{
    regs = {reg("AMD H.264", "VEN_1002"), reg("Soft HEVC", nullptr, VXT_CODEC_HEVC)};
    regs[1].spec.hardware = false;
    install(true);
    std::vector<std::string> lines;
    EXPECT_EQ(enc_mf_list_transforms(collect, &lines), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"h264 HW rank 1: AMD H.264", "h264 SW rank 9: libx264 H.264 Encoder",
                                               "hevc SW rank 9: Soft HEVC", "hevc SW rank 9: libx265 HEVC Encoder"}));
}

// ---- the real transforms ----

std::vector<u8> moving_frame(int w, int h, int i, bool p010)
{
    // Samples of a 4:2:0 frame, luma and then interleaved chroma: 320x180 gives 57600 + 28800 =
    // 86400. P010 uses two bytes for each sample.
    size_t n = (size_t)w * (h + h / 2);
    std::vector<u8> f(n * (p010 ? 2 : 1));
    for (size_t k = 0; k < n; k++) {
        int x = (int)(k % w), y = (int)(k / w);
        // Luma runs from 16 to 234 and shifts with i, so successive frames differ. The top left
        // sample is 16 in frame 0 and 23 in frame 1. Chroma stays within 120 to 135 and does not
        // move.
        int v = k < (size_t)w * h ? 16 + ((x / 4 + y / 4 + i) * 7) % 219 : 128 + (x % 16) - 8;
        if (p010) {
            // P010 holds ten bits at the top of a 16-bit word. Value 23 becomes 92 in ten bits and
            // 5888 in the word; the largest, 234, gives 59904 and still fits.
            u16 s = (u16)((v * 4) << 6);
            memcpy(&f[2 * k], &s, 2);
        } else {
            f[k] = (u8)v;
        }
    }
    return f;
}

// Times and flags are in the order in which the packets arrived. With B-frames that is decode
// order, so pts need not rise.
struct RealRun {
    std::vector<i64> pts, dts;
    std::vector<int> keys;
    std::string path;
};

// A failed ASSERT leaves only this function, not the test that called it. The callers therefore
// check the packet count themselves.
void encode_real(HwEncoder *enc, int w, int h, int n, bool p010, const std::string &path, RealRun *run)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    EncoderPacket p;
    // Writes each packet to the file before asking for the next, because its bytes are valid only
    // until then.
    auto take = [&] {
        while (enc_next_packet(enc, &p)) {
            fwrite(p.data, 1, p.size, f);
            run->pts.push_back(p.pts);
            run->dts.push_back(p.dts);
            run->keys.push_back(p.keyframe);
        }
    };
    for (int i = 0; i < n; i++) {
        std::vector<u8> frame = moving_frame(w, h, i, p010);
        // Times are in units of 100 ns. Frame 1 is 10010000000 / 30000 = 333666, rounded down.
        // Multiplying first keeps the rounding from adding up over the frames, and the LL is
        // needed because the product exceeds 32 bits.
        ASSERT_EQ(enc_submit_frame(enc, frame.data(), 10000000LL * 1001 * i / 30000), 0) << enc_last_error(enc);
        take();
    }
    ASSERT_EQ(enc_finish(enc), 0) << enc_last_error(enc);
    take();
    // Closing flushes the stream, so ffmpeg and ffprobe later read the complete file.
    fclose(f);
    run->path = path;
}

// No name is given, so the facade must find NVENC and oneVPL absent and come down to the software
// transform. Two B-frame settings are run because they change the packet order and the decode
// times.
TEST(enc_mf_real, H264ThroughTheFacade)
{
    vxtest::TempDir d;
    for (int b : {0, 2}) {
        SCOPED_TRACE(b);
        EncoderSettings s = mf_settings(0, 320, 180);
        s.bframes = b;
        HwEncoder *enc = nullptr;
        char err[256] = "";
        ASSERT_EQ(enc_open(&enc, &s, err, (int)sizeof err), 0) << err;
        EXPECT_EQ(std::string(enc_description(enc)),
                  "libx264 H.264 Encoder, SW; quality 70; B " + std::to_string(b) + "; GOP 30");
        EXPECT_EQ(enc_has_gpu_input(enc), 0);
        EXPECT_EQ(enc_submit_gl_frame(enc, 1, 0), -1);
        RealRun run;
        encode_real(enc, 320, 180, 60, false, d.file("out.h264"), &run);
        enc_close(enc);
        ASSERT_EQ(run.pts.size(), 60u);
        std::vector<i64> sorted = run.pts;
        // Sorting removes the decode order, after which each input time must be present exactly
        // once and unchanged.
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 60; i++)
            EXPECT_EQ(sorted[i], 10000000LL * 1001 * i / 30000);
        EXPECT_EQ(run.keys[0], 1);
        bool below = false;
        for (size_t i = 0; i < run.pts.size(); i++) {
            EXPECT_NE(run.dts[i], INT64_MIN);
            EXPECT_LE(run.dts[i], run.pts[i]);
            below |= run.dts[i] < run.pts[i];
        }
        // Without B-frames decode and presentation times are equal throughout. With them some
        // packet must be decoded before it is shown, so at least one time lies below.
        EXPECT_EQ(below, b > 0);
        std::string out;
        // The error output is joined to the captured text, and at this log level ffmpeg prints
        // errors only, so an empty text means the stream was decoded without complaint.
        EXPECT_EQ(vxtest::run("ffmpeg -v error -f h264 -i " + run.path + " -f null - 2>&1", &out), 0);
        EXPECT_EQ(out, "");
        // Counts decoded frames rather than packets, which proves that all 60 inputs are in the
        // file.
        EXPECT_EQ(vxtest::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 -f h264 " +
                                  run.path, &out), 0);
        EXPECT_EQ(out, "60\n");
    }
}

TEST(enc_mf_real, HevcOnlyWhenAskedFor)
{
    // A value inherited from the shell would enable the software HEVC encoder and turn the
    // refusals expected below into successful opens.
    unsetenv("VXENC_SOFTWARE_HEVC");
    for (int eight : {0, 1}) {
        EncoderSettings s = mf_settings(1, 320, 180);
        s.hevc_8bit = eight;
        HwEncoder *enc = nullptr;
        char err[256] = "";
        EXPECT_EQ(enc_open(&enc, &s, err, (int)sizeof err), -1);
        EXPECT_STREQ(err, eight ? "HEVC 8-bit hardware encoder not available: no encoder"
                                : "HEVC 10-bit hardware encoder not available: no encoder");
    }
    setenv("VXENC_SOFTWARE_HEVC", "1", 1);
    vxtest::TempDir d;
    EncoderSettings s = mf_settings(1, 320, 180);
    HwEncoder *enc = nullptr;
    char err[256] = "";
    int rc = enc_open(&enc, &s, err, (int)sizeof err);
    // Removed before the assertion, since a failed ASSERT returns from the test and would leave
    // the variable set for the tests that follow.
    unsetenv("VXENC_SOFTWARE_HEVC");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_STREQ(enc_description(enc), "libx265 HEVC Encoder, SW; quality 70; B 0; GOP 30");
    RealRun run;
    // The frames are P010 because hevc_8bit is 0 in these settings, which asks for a 10-bit
    // stream.
    encode_real(enc, 320, 180, 60, true, d.file("out.hevc"), &run);
    enc_close(enc);
    EXPECT_EQ(run.pts.size(), 60u);
    std::string out;
    EXPECT_EQ(vxtest::run("ffprobe -v error -count_frames -show_entries stream=codec_name,profile,pix_fmt,nb_read_frames "
                          "-of default=nw=1 -f hevc " + run.path, &out), 0);
    // The profile and pixel format show that ten bits really reached the stream, which the
    // encoder's description does not tell.
    EXPECT_EQ(out, "codec_name=hevc\nprofile=Main 10\npix_fmt=yuv420p10le\nnb_read_frames=60\n");
}

} // namespace
