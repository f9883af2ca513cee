// The transform layer: attributes, the registry and its enumeration, the
// event queue, and the libx264 / libx265 transforms driven the way the
// transform backend drives them (types, properties, samples, drain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/transform/vx_transform.h"
#include "platform/transform/vxt_soft.h"

// libx265 keeps a few blocks of its own past encoder_close and param_free:
// not ours to fix, so the leak check passes over the library's frames.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its name. The pattern matches a leak with the library
    // anywhere in its allocation stack, so a block allocated in a callback from libx265 would be
    // passed over too.
    return "leak:libx265.so\n";
}

namespace {

// Compared as whole strings with the friendly names the registry reports, so a renamed transform
// has to be renamed here as well.
const char *kX264 = "libx264 H.264 Encoder";
const char *kX265 = "libx265 HEVC Encoder";

// Holds the result of one enumeration and frees the array with its activates at the end of the
// scope. The constructor uses EXPECT because a fatal gtest assertion cannot return from a
// constructor; tests therefore check n themselves before they index acts.
struct Enum {
    VxtActivate **acts = nullptr;
    uint32_t n = 0;
    Enum(VxtCodec c, uint32_t kinds) { EXPECT_EQ(vxt_enum(c, kinds, &acts, &n), VXT_OK); }
    ~Enum() { vxt_enum_free(acts, n); }
    // The text is copied into the returned string, so a name may be kept after the activates are
    // freed.
    std::string name(uint32_t i) const
    {
        const char *s = "";
        vxt_attr_get_string(vxt_activate_attributes(acts[i]), VXT_FRIENDLY_NAME, &s);
        return s;
    }
};

// One activated transform of a codec, freed at the end.
struct Xform {
    VxtActivate **acts = nullptr;
    uint32_t n = 0;
    // Stays null when nothing was enumerated, and the constructor only records failures, so each
    // test asserts t before it uses it.
    VxtTransform *t = nullptr;
    explicit Xform(VxtCodec c)
    {
        EXPECT_EQ(vxt_enum(c, VXT_ENUM_ALL, &acts, &n), VXT_OK);
        EXPECT_EQ(n, 1u);
        if (n) {
            EXPECT_EQ(vxt_activate_object(acts[0], &t), VXT_OK);
        }
    }
    ~Xform()
    {
        // The transform belongs to its activate: it is shut down here but freed through
        // vxt_activate_shutdown, and the array goes last because acts[0] is needed until then. A
        // test may already have shut the transform down, so a second shutdown must work and still
        // report done.
        if (t) {
            vxt_transform_shutdown(t);
            EXPECT_EQ(vxt_transform_shutdown_done(t), 1);
        }
        if (n)
            vxt_activate_shutdown(acts[0]);
        vxt_enum_free(acts, n);
    }
};

// Builds a video type that the caller must free. Nothing is checked here, so the tests can ask for
// odd sizes or a zero rate and see the transform refuse them. A profile of 0 leaves the key out
// instead of storing 0.
VxtAttributes *make_type(uint32_t subtype, int w, int h, uint32_t profile = 0, uint32_t fps_num = 30,
                         uint32_t fps_den = 1)
{
    VxtAttributes *t = vxt_attr_create();
    vxt_attr_set_u32(t, VXT_MT_MAJOR, VXT_MAJOR_VIDEO);
    vxt_attr_set_u32(t, VXT_MT_SUBTYPE, subtype);
    vxt_attr_set_u64(t, VXT_MT_FRAME_SIZE, vxt_pack((uint32_t)w, (uint32_t)h));
    vxt_attr_set_u64(t, VXT_MT_FRAME_RATE, vxt_pack(fps_num, fps_den));
    vxt_attr_set_u64(t, VXT_MT_PIXEL_ASPECT, vxt_pack(1, 1));
    vxt_attr_set_u32(t, VXT_MT_INTERLACE, VXT_PROGRESSIVE);
    vxt_attr_set_u32(t, VXT_MT_NOMINAL_RANGE, VXT_RANGE_16_235);
    if (profile)
        vxt_attr_set_u32(t, VXT_MT_PROFILE, profile);
    return t;
}

// Sets the output and then the input type; VXT_OK or the first failure.
int32_t set_types(VxtTransform *t, VxtCodec c, int w, int h, bool ten_bit = false)
{
    // The ten_bit choice has to agree on both sides: Main10 for the HEVC output goes with P010
    // input, and Main with NV12. A P010 input against an 8-bit output is refused.
    VxtAttributes *o = make_type(c == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC, w, h,
                                 c == VXT_CODEC_H264 ? VXT_PROFILE_H264_HIGH
                                 : ten_bit           ? VXT_PROFILE_HEVC_MAIN10
                                                     : VXT_PROFILE_HEVC_MAIN);
    VxtAttributes *i = make_type(ten_bit ? VXT_SUBTYPE_P010 : VXT_SUBTYPE_NV12, w, h);
    // The output type goes first, because an input type set before it gets VXT_E_TYPE_NOT_SET. If
    // the output is refused, the input is not tried and the caller sees the output's status.
    int32_t rc = vxt_transform_set_output_type(t, o);
    if (rc == VXT_OK)
        rc = vxt_transform_set_input_type(t, i);
    // Both sets are released whether or not they were accepted, so callers have nothing to free.
    vxt_attr_free(o);
    vxt_attr_free(i);
    return rc;
}

// A moving NV12 picture: a diagonal ramp shifted by i pixels.
std::vector<uint8_t> nv12_frame(int w, int h, int i)
{
    // NV12 is a full luma plane and then interleaved chroma of half that size: 64 x 64 gives 4096
    // + 2048 = 6144 bytes, which the tests also write as 64 * 96.
    std::vector<uint8_t> f((size_t)w * h * 3 / 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f[(size_t)y * w + x] = (uint8_t)(16 + ((x + y + 2 * i) * 3) % 220);
    for (size_t k = (size_t)w * h; k < f.size(); k++)
        f[k] = (uint8_t)(128 + (int)(k % 7) * 4 - 12);
    return f;
}

// One 64 x 64 frame in at time t; the transform's status.
int32_t feed_one(VxtTransform *tr, int64_t t)
{
    // The picture is the same at each call, so only the time tells frames apart. The transform
    // must already be set to 64 x 64 NV12, or the length will not fit its type.
    std::vector<uint8_t> f = nv12_frame(64, 64, 0);
    VxtSample *s = vxt_sample_create(f.size());
    memcpy(vxt_sample_data(s, nullptr, nullptr), f.data(), f.size());
    // The size given at creation is the capacity; the length is what the transform compares with a
    // whole frame.
    vxt_sample_set_length(s, f.size());
    vxt_sample_set_time(s, t);
    int32_t rc = vxt_transform_process_input(tr, s);
    // Input samples stay the caller's, so the sample is freed for refused input too.
    vxt_sample_free(s);
    return rc;
}

// What the tests keep of a packet once its sample is freed: presentation and decode time in the
// units of the input times, the clean point flag (1 for a key frame) and the coded size in bytes.
struct Out {
    int64_t pts, dts;
    uint32_t key;
    size_t size;
};

// Takes every ready packet; false on a failure other than need-more-input.
bool take(VxtTransform *t, std::vector<Out> *out)
{
    for (;;) {
        // The sample starts null because these transforms supply their own output samples, as
        // provides_samples reports. Each one received is then ours to free.
        VxtOutput o = {nullptr};
        int32_t rc = vxt_transform_process_output(t, &o);
        if (rc == VXT_E_NEED_MORE_INPUT)
            return true;
        // A success without a sample counts as a failure too, as the lines below would otherwise
        // read through a null pointer.
        if (rc != VXT_OK || !o.sample)
            return false;
        Out p = {};
        uint64_t dts = 0;
        EXPECT_EQ(vxt_sample_get_time(o.sample, &p.pts), VXT_OK);
        EXPECT_EQ(vxt_attr_get_u64(vxt_sample_attributes(o.sample), VXT_SAMPLE_DECODE_TIME, &dts), VXT_OK);
        EXPECT_EQ(vxt_attr_get_u32(vxt_sample_attributes(o.sample), VXT_SAMPLE_CLEAN_POINT, &p.key), VXT_OK);
        // The decode time travels as an unsigned attribute; the cast back restores the sign of a
        // time below 0, which reordered streams can have at their start.
        p.dts = (int64_t)dts;
        vxt_sample_data(o.sample, nullptr, &p.size);
        out->push_back(p);
        vxt_sample_free(o.sample);
    }
}

// Feeds n frames with 100-ns times 10,000,000 x i / 30 and drains.
std::vector<Out> run(VxtTransform *t, int w, int h, int n, std::vector<int64_t> *times)
{
    std::vector<Out> out;
    // Both messages need the types to be set already. They are sent here in full, while other
    // tests begin with just the second one or straight with a frame.
    EXPECT_EQ(vxt_transform_process_message(t, VXT_MSG_BEGIN_STREAMING), VXT_OK);
    EXPECT_EQ(vxt_transform_process_message(t, VXT_MSG_START_OF_STREAM), VXT_OK);
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> f = nv12_frame(w, h, i);
        VxtSample *s = vxt_sample_create(f.size());
        memcpy(vxt_sample_data(s, nullptr, nullptr), f.data(), f.size());
        vxt_sample_set_length(s, f.size());
        // Multiplying before dividing keeps rounding from adding up: frames 1, 2 and 3 get 333333,
        // 666666 and 1000000. The LL matters from i = 215 on, where the product passes 32 bits.
        int64_t pts = 10000000LL * i / 30;
        times->push_back(pts);
        vxt_sample_set_time(s, pts);
        vxt_sample_set_duration(s, 333333);
        int32_t rc;
        // VXT_E_NOTACCEPTING means finished packets must be taken first, so the same sample is
        // offered again after each take. Treating it as an error would lose the frame.
        while ((rc = vxt_transform_process_input(t, s)) == VXT_E_NOTACCEPTING)
            EXPECT_TRUE(take(t, &out));
        EXPECT_EQ(rc, VXT_OK);
        vxt_sample_free(s);
        EXPECT_TRUE(take(t, &out));
    }
    EXPECT_EQ(vxt_transform_process_message(t, VXT_MSG_END_OF_STREAM), VXT_OK);
    // The drain makes the encoder give up the frames it holds for look-ahead and B-frames; without
    // it and the last take, the list would miss the tail of the stream.
    EXPECT_EQ(vxt_transform_process_message(t, VXT_MSG_DRAIN), VXT_OK);
    EXPECT_TRUE(take(t, &out));
    return out;
}

TEST(transform_layer, Enumeration)
{
    const struct {
        VxtCodec codec;
        const char *name;
        size_t n_subtypes; // NV12, and P010 for the HEVC transform
    } rows[] = {{VXT_CODEC_H264, kX264, 1}, {VXT_CODEC_HEVC, kX265, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Enum all(r.codec, VXT_ENUM_ALL);
        // Later tests activate acts[0] without searching, so they rely on there being just one
        // built-in transform for each codec.
        ASSERT_EQ(all.n, 1u);
        EXPECT_EQ(all.name(0), r.name);
        VxtAttributes *a = vxt_activate_attributes(all.acts[0]);
        uint32_t flags = 0;
        EXPECT_EQ(vxt_attr_get_u32(a, VXT_FLAGS, &flags), VXT_OK);
        EXPECT_EQ(flags & VXT_FLAG_HARDWARE, 0u);
        const char *ven = nullptr;
        // Software has no vendor, and the key is absent, not stored as empty text.
        EXPECT_EQ(vxt_attr_get_string(a, VXT_VENDOR_ID, &ven), VXT_E_NOT_FOUND);
        const void *subs = nullptr;
        size_t n_bytes = 0;
        ASSERT_EQ(vxt_attr_get_blob(a, VXT_INPUT_SUBTYPES, &subs, &n_bytes), VXT_OK);
        // The blob is an array of 4-byte subtype codes with no count of its own, so the number of
        // formats comes from its size: 4 bytes for H.264 and 8 for HEVC.
        ASSERT_EQ(n_bytes, r.n_subtypes * 4);
        uint32_t first;
        // Copied out, as a blob pointer carries no promise of being aligned for a uint32_t.
        memcpy(&first, subs, 4);
        EXPECT_EQ(first, VXT_SUBTYPE_NV12);
        Enum hw(r.codec, VXT_ENUM_HARDWARE);
        EXPECT_EQ(hw.n, 0u);
        Enum sw(r.codec, VXT_ENUM_SOFTWARE);
        EXPECT_EQ(sw.n, 1u);
        // No transform here is asynchronous or takes a Direct3D device.
        Xform x(r.codec);
        ASSERT_TRUE(x.t);
        // Starts at 1 so that the 0 expected below has to come from the call and not from the
        // initial value.
        uint32_t v = 1;
        vxt_attr_get_u32(vxt_transform_attributes(x.t), VXT_ASYNC, &v);
        EXPECT_EQ(v, 0u);
        EXPECT_EQ(vxt_attr_get_u32(vxt_transform_attributes(x.t), VXT_D3D11_AWARE, &v), VXT_E_NOT_FOUND);
        EXPECT_FALSE(vxt_transform_has_event_generator(x.t));
        VxtEvent ev;
        // A synchronous transform has no event queue, so asking for an event returns an error at
        // once and does not wait.
        EXPECT_EQ(vxt_transform_get_event(x.t, &ev), VXT_E_NO_INTERFACE);
        EXPECT_TRUE(vxt_transform_has_codec_api(x.t));
    }
    VxtActivate **acts;
    uint32_t n;
    // Each call leaves out one of the two result pointers. Both must fail, so acts and n are not
    // read or freed afterwards.
    EXPECT_EQ(vxt_enum(VXT_CODEC_H264, VXT_ENUM_ALL, nullptr, &n), VXT_E_INVALIDARG);
    EXPECT_EQ(vxt_enum(VXT_CODEC_H264, VXT_ENUM_ALL, &acts, nullptr), VXT_E_INVALIDARG);
}

TEST(transform_layer, FramesComeOutWithTheirTimes)
{
    // B counts of 0, a usual 3 and the high end, because the delay between input and packet, and
    // so the decode times, depend on the count.
    const struct {
        VxtCodec codec;
        int bframes;
    } rows[] = {{VXT_CODEC_H264, 0}, {VXT_CODEC_H264, 3},  {VXT_CODEC_H264, 16}, {VXT_CODEC_HEVC, 0},
                {VXT_CODEC_HEVC, 3}, {VXT_CODEC_HEVC, 15}, {VXT_CODEC_HEVC, 16}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.codec == VXT_CODEC_H264 ? "h264" : "hevc") + " B " + std::to_string(r.bframes));
        Xform x(r.codec);
        ASSERT_TRUE(x.t);
        ASSERT_EQ(vxt_codec_set_value(x.t, VXT_PROP_B_COUNT, (uint32_t)r.bframes), VXT_OK);
        ASSERT_EQ(set_types(x.t, r.codec, 64, 64), VXT_OK);
        VxtStreamInfo info;
        ASSERT_EQ(vxt_transform_get_output_stream_info(x.t, &info), VXT_OK);
        EXPECT_EQ(info.provides_samples, 1u);
        // The buffer size is that of one raw frame, 64 x 64 x 3 / 2 = 6144 bytes.
        EXPECT_EQ(info.buffer_bytes, 64u * 96u);
        std::vector<int64_t> times;
        std::vector<Out> out = run(x.t, 64, 64, 30, &times);
        ASSERT_EQ(out.size(), 30u);
        // A decoder can only start on a clean point, so the first packet must be one, and it has
        // to be the first picture.
        EXPECT_EQ(out[0].key, 1u);
        EXPECT_EQ(out[0].pts, 0);
        std::vector<int64_t> pts;
        bool reordered = false;
        for (size_t i = 0; i < out.size(); i++) {
            pts.push_back(out[i].pts);
            EXPECT_GT(out[i].size, 0u);
            // Decode order: decode times rise and never pass the picture's time.
            EXPECT_LE(out[i].dts, out[i].pts) << i;
            if (i) {
                EXPECT_GT(out[i].dts, out[i - 1].dts) << i;
                // In decode order a B-frame follows the later picture it refers to, so its time
                // steps back. One such step is enough to show reordering.
                reordered |= out[i].pts < out[i - 1].pts;
            }
        }
        // This works both ways: no step back may occur without B-frames, and one must occur with
        // them, or the count was ignored.
        EXPECT_EQ(reordered, r.bframes > 0);
        // Sorting turns decode order back into display order. Equality with the input times then
        // shows that no frame was lost, doubled or given another time.
        std::sort(pts.begin(), pts.end());
        EXPECT_EQ(pts, times);
        // After the drain nothing is held and no more input is taken.
        VxtOutput o = {nullptr};
        // An emptied transform answers as if it wanted more input, which is why take can use this
        // status as its normal end even after a drain.
        EXPECT_EQ(vxt_transform_process_output(x.t, &o), VXT_E_NEED_MORE_INPUT);
        VxtSample *s = vxt_sample_create(64 * 96);
        vxt_sample_set_length(s, 64 * 96);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_ORDER);
        vxt_sample_free(s);
    }
}

TEST(transform_layer, TenBitHevc)
{
    Xform x(VXT_CODEC_HEVC);
    ASSERT_TRUE(x.t);
    ASSERT_EQ(set_types(x.t, VXT_CODEC_HEVC, 64, 32, true), VXT_OK);
    VxtStreamInfo info;
    ASSERT_EQ(vxt_transform_get_output_stream_info(x.t, &info), VXT_OK);
    // 32 rows of luma and 16 of chroma make 48 rows of 64 values, each two bytes wide.
    EXPECT_EQ(info.buffer_bytes, 64u * 48u * 2u);
    ASSERT_EQ(vxt_transform_process_message(x.t, VXT_MSG_START_OF_STREAM), VXT_OK);
    std::vector<Out> out;
    for (int i = 0; i < 3; i++) {
        VxtSample *s = vxt_sample_create(64 * 48 * 2);
        uint8_t *d = vxt_sample_data(s, nullptr, nullptr);
        for (int k = 0; k < 64 * 48; k++) {
            // P010 keeps its ten bits at the top of a 16-bit word, hence the shift by 6. The
            // values run from 64 to 863; the first one of frame 0 is 64 << 6 = 4096.
            uint16_t v = (uint16_t)((64 + (k + i) % 800) << 6);
            memcpy(d + 2 * k, &v, 2);
        }
        vxt_sample_set_length(s, 64 * 48 * 2);
        vxt_sample_set_time(s, i * 1000);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_OK);
        // One byte short of a frame: refused, nothing read past the end.
        vxt_sample_set_length(s, 64 * 48 * 2 - 1);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_BUFFER_TOO_SMALL);
        vxt_sample_free(s);
        EXPECT_TRUE(take(x.t, &out));
    }
    vxt_transform_process_message(x.t, VXT_MSG_DRAIN);
    EXPECT_TRUE(take(x.t, &out));
    // The three refused short samples must not count as frames: six inputs were offered and three
    // packets come out.
    EXPECT_EQ(out.size(), 3u);
}

// Properties each transform takes, before the types, after them, and once
// streaming has begun.
TEST(transform_layer, Properties)
{
    // One property, one value, and the status expected at each of three moments in the transform's
    // life.
    struct Row {
        VxtProperty p;
        uint32_t value;
        int32_t before, after, streaming;
    };
    // Three patterns: a good value is taken until streaming begins, a value out of range (quality
    // 101, QP 52, bitrate 0) is refused throughout, and an unknown property is unsupported even
    // while streaming, so the property is judged before the state.
    const Row rows[] = {
        {VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_RATE_CONTROL, VXT_RC_VBR, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_RATE_CONTROL, 7, VXT_E_REFUSED, VXT_E_REFUSED, VXT_E_REFUSED},
        {VXT_PROP_MEAN_BITRATE, 50000000, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_MEAN_BITRATE, 0, VXT_E_REFUSED, VXT_E_REFUSED, VXT_E_REFUSED},
        {VXT_PROP_QUALITY, 70, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_QUALITY, 101, VXT_E_REFUSED, VXT_E_REFUSED, VXT_E_REFUSED},
        {VXT_PROP_QP, 24, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_QP, 52, VXT_E_REFUSED, VXT_E_REFUSED, VXT_E_REFUSED},
        {VXT_PROP_B_COUNT, 2, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_GOP_SIZE, 30, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {VXT_PROP_LOW_LATENCY, 0, VXT_OK, VXT_OK, VXT_E_REFUSED},
        {(VxtProperty)99, 1, VXT_E_UNSUPPORTED, VXT_E_UNSUPPORTED, VXT_E_UNSUPPORTED},
    };
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        SCOPED_TRACE(codec);
        Xform x(codec);
        ASSERT_TRUE(x.t);
        for (const Row &r : rows) {
            SCOPED_TRACE(r.p);
            EXPECT_EQ(vxt_codec_set_value(x.t, r.p, r.value), r.before);
            // Support is a matter of the property, not the value: QP counts as supported although
            // 52 was just refused.
            EXPECT_EQ(vxt_codec_is_supported(x.t, r.p), r.p == 99 ? 0 : 1);
        }
        // Whatever was set last, the transform opens with valid settings.
        vxt_codec_set_value(x.t, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
        vxt_codec_set_value(x.t, VXT_PROP_QUALITY, 70);
        ASSERT_EQ(set_types(x.t, codec, 64, 64), VXT_OK);
        for (const Row &r : rows)
            EXPECT_EQ(vxt_codec_set_value(x.t, r.p, r.value), r.after) << r.p;
        // The loop above ended with VBR and a QP among the accepted values, so the rate control is
        // put back to a known one before the encoder has to open with it.
        vxt_codec_set_value(x.t, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
        vxt_codec_set_value(x.t, VXT_PROP_QUALITY, 70);
        // The first accepted frame starts streaming without any message; from here on the settings
        // are fixed.
        ASSERT_EQ(feed_one(x.t, 0), VXT_OK);
        for (const Row &r : rows)
            EXPECT_EQ(vxt_codec_set_value(x.t, r.p, r.value), r.streaming) << r.p;
    }
}

// The rate control each set of properties gives, in the library's terms.
TEST(transform_layer, RateControlMapping)
{
    struct Prop {
        VxtProperty p;
        uint32_t v;
    };
    // The properties are applied in list order, which matters where quality and QP are both given.
    // The last two fields are pieces of the rate text, one for each library.
    struct Row {
        const char *what;
        std::vector<Prop> props;
        uint32_t avg_bitrate; // of the output type (0: none)
        // A closing semicolon in the wanted text pins the end of a number, so "crf 12;" cannot
        // match a longer value such as 12.5.
        const char *x264, *x265;
    };
    // Quality 70, 80 and 100 lie on crf = 52 - 0.4 x quality: 24, 20 and 12; the lowest quality
    // gives 50. Of quality and QP the later one wins. The vbv rate is 1.5 times the mean for VBR
    // and equal to it for CBR, so 5,000,000 bit/s gives 7500 or 5000 kbit/s.
    const Row rows[] = {
        {"library default", {}, 0, "crf 23; B 3", "crf 28; B 4"},
        {"quality 70", {{VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY}, {VXT_PROP_QUALITY, 70}}, 0, "crf 24;", "crf 24;"},
        {"quality 100", {{VXT_PROP_QUALITY, 100}}, 0, "crf 12;", "crf 12;"},
        {"quality 0 as 1", {{VXT_PROP_QUALITY, 0}}, 0, "crf 50;", "crf 50;"},
        {"QP after quality", {{VXT_PROP_QUALITY, 70}, {VXT_PROP_QP, 30}}, 0, "cqp 30;", "cqp 30;"},
        {"quality after QP", {{VXT_PROP_QP, 30}, {VXT_PROP_QUALITY, 80}}, 0, "crf 20;", "crf 20;"},
        {"VBR 5 Mbit/s",
         {{VXT_PROP_RATE_CONTROL, VXT_RC_VBR}, {VXT_PROP_MEAN_BITRATE, 5000000}},
         0,
         "abr 5000 kbit/s vbv 7500 kbit/s;",
         "abr 5000 kbit/s vbv 7500 kbit/s;"},
        {"CBR 5 Mbit/s",
         {{VXT_PROP_RATE_CONTROL, VXT_RC_CBR}, {VXT_PROP_MEAN_BITRATE, 5000000}},
         0,
         "abr 5000 kbit/s vbv 5000 kbit/s;",
         "abr 5000 kbit/s vbv 5000 kbit/s;"},
        // 1.5 x 4,000 Mbit/s passes 32 bits (computed in 32 it would wrap to
        // 1,705 Mbit/s); both libraries stop at 2,000,000 kbit/s.
        {"VBR 4,000 Mbit/s",
         {{VXT_PROP_RATE_CONTROL, VXT_RC_VBR}, {VXT_PROP_MEAN_BITRATE, 4000000000u}},
         0,
         "abr 2000000 kbit/s vbv 2000000 kbit/s;",
         "abr 2000000 kbit/s vbv 2000000 kbit/s;"},
        {"VBR 1,000 Mbit/s",
         {{VXT_PROP_RATE_CONTROL, VXT_RC_VBR}, {VXT_PROP_MEAN_BITRATE, 1000000000u}},
         0,
         "abr 1000000 kbit/s vbv 1500000 kbit/s;",
         "abr 1000000 kbit/s vbv 1500000 kbit/s;"},
        {"VBR from the output type", {{VXT_PROP_RATE_CONTROL, VXT_RC_VBR}}, 8000000, "abr 8000 kbit/s vbv 12000 kbit/s;",
         "abr 8000 kbit/s vbv 12000 kbit/s;"},
        {"B and GOP", {{VXT_PROP_B_COUNT, 2}, {VXT_PROP_GOP_SIZE, 10}}, 0, "; B 2; GOP 10", "; B 2; GOP 10"},
        {"low latency", {{VXT_PROP_B_COUNT, 2}, {VXT_PROP_LOW_LATENCY, 1}}, 0, "; B 0;", "; B 0;"},
    };
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (codec == VXT_CODEC_H264 ? " x264" : " x265"));
            Xform x(codec);
            ASSERT_TRUE(x.t);
            for (const Prop &p : r.props)
                ASSERT_EQ(vxt_codec_set_value(x.t, p.p, p.v), VXT_OK);
            VxtAttributes *o = make_type(codec == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC, 64, 64);
            // Used by the one row that sets VBR without a mean bitrate: the type's 8,000,000 then
            // gives 8000 kbit/s, and 12000 for the vbv. With 0 the key is left out.
            if (r.avg_bitrate)
                vxt_attr_set_u32(o, VXT_MT_AVG_BITRATE, r.avg_bitrate);
            VxtAttributes *i = make_type(VXT_SUBTYPE_NV12, 64, 64);
            ASSERT_EQ(vxt_transform_set_output_type(x.t, o), VXT_OK);
            ASSERT_EQ(vxt_transform_set_input_type(x.t, i), VXT_OK);
            vxt_attr_free(o);
            vxt_attr_free(i);
            // Properties can change until the first frame goes in, so the text is read after it,
            // when the settings are final.
            ASSERT_EQ(feed_one(x.t, 0), VXT_OK);
            char text[160];
            vxt_soft_rate_text(x.t, text, sizeof text);
            const char *want = codec == VXT_CODEC_H264 ? r.x264 : r.x265;
            EXPECT_NE(strstr(text, want), nullptr) << text << " lacks " << want;
        }
    }
}

// Walks one transform per codec through its whole life: no types, refused types, good types,
// streaming, end of stream, flush and shutdown. Each step builds on the state the one before it
// left, so the order of the blocks matters.
TEST(transform_layer, OutOfOrderAndBadTypes)
{
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        SCOPED_TRACE(codec);
        uint32_t enc_sub = codec == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC;
        Xform x(codec);
        ASSERT_TRUE(x.t);
        VxtSample *s = vxt_sample_create(64 * 96);
        // A whole frame, so that the refusals below come from the transform's state and not from
        // the length.
        vxt_sample_set_length(s, 64 * 96);
        VxtOutput o = {nullptr};
        VxtStreamInfo info;
        // Nothing before the types.
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_TYPE_NOT_SET);
        EXPECT_EQ(vxt_transform_process_output(x.t, &o), VXT_E_TYPE_NOT_SET);
        EXPECT_EQ(vxt_transform_get_output_stream_info(x.t, &info), VXT_E_TYPE_NOT_SET);
        EXPECT_EQ(vxt_transform_process_message(x.t, VXT_MSG_START_OF_STREAM), VXT_E_TYPE_NOT_SET);
        VxtAttributes *in = make_type(VXT_SUBTYPE_NV12, 64, 64);
        EXPECT_EQ(vxt_transform_set_input_type(x.t, in), VXT_E_TYPE_NOT_SET);
        vxt_attr_free(in);
        // Refused as unsupported, not for the missing types, since a software transform has no use
        // for a device at any time.
        EXPECT_EQ(vxt_transform_process_message(x.t, VXT_MSG_SET_D3D_MANAGER), VXT_E_UNSUPPORTED);
        // Output types refused.
        struct Bad {
            const char *what;
            uint32_t sub;
            int w, h;
            uint32_t fps_num;
            uint32_t profile;
        } bad[] = {
            {"odd width", enc_sub, 63, 64, 30, 0},  {"odd height", enc_sub, 64, 63, 30, 0},
            {"zero width", enc_sub, 0, 64, 30, 0},  {"above 8192", enc_sub, 8194, 64, 30, 0},
            {"zero rate", enc_sub, 64, 64, 0, 0},   {"other codec", enc_sub == 1 ? 2u : 1u, 64, 64, 30, 0},
            {"raw subtype", VXT_SUBTYPE_NV12, 64, 64, 30, 0},
            {"other profile", enc_sub, 64, 64, 30, codec == VXT_CODEC_H264 ? 77u : 3u},
            {"below the library's smallest", enc_sub, codec == VXT_CODEC_H264 ? 0 : 14, 64, 30, 0},
        };
        // Each row spoils one thing in a type that is otherwise good, so the refusal can be traced
        // to it. For HEVC a width of 14 is even and not zero and fails only on the library's own
        // limit; the H.264 row falls back to width 0.
        for (const Bad &b : bad) {
            SCOPED_TRACE(b.what);
            VxtAttributes *t = make_type(b.sub, b.w, b.h, b.profile, b.fps_num);
            EXPECT_EQ(vxt_transform_set_output_type(x.t, t), VXT_E_INVALID_TYPE);
            vxt_attr_free(t);
        }
        VxtAttributes *t = make_type(enc_sub, 64, 64);
        vxt_attr_set_u32(t, VXT_MT_INTERLACE, 3);
        EXPECT_EQ(vxt_transform_set_output_type(x.t, t), VXT_E_INVALID_TYPE);
        // The interlace value is made good again before the transfer is spoiled, so each refusal
        // has one cause. The same set passes once the transfer is PQ, and that gives the 64 x 64
        // output the input checks below compare with.
        vxt_attr_set_u32(t, VXT_MT_INTERLACE, VXT_PROGRESSIVE);
        vxt_attr_set_u32(t, VXT_MT_TRANSFER, 4);
        EXPECT_EQ(vxt_transform_set_output_type(x.t, t), VXT_E_INVALID_TYPE);
        vxt_attr_set_u32(t, VXT_MT_TRANSFER, VXT_TRANSFER_PQ);
        EXPECT_EQ(vxt_transform_set_output_type(x.t, t), VXT_OK);
        vxt_attr_free(t);
        // Input types that do not match the output.
        struct BadIn {
            const char *what;
            uint32_t sub;
            int w, h;
            uint32_t stride;
        } bad_in[] = {
            {"other size", VXT_SUBTYPE_NV12, 32, 64, 0},
            {"P010 for 8 bits", VXT_SUBTYPE_P010, 64, 64, 0},
            {"coded subtype", enc_sub, 64, 64, 0},
            {"padded rows", VXT_SUBTYPE_NV12, 64, 64, 128},
        };
        for (const BadIn &b : bad_in) {
            SCOPED_TRACE(b.what);
            VxtAttributes *t2 = make_type(b.sub, b.w, b.h);
            // A stride of 0 leaves the key out, which means packed rows. 128 for a width of 64
            // would be padded rows, which are not accepted.
            if (b.stride)
                vxt_attr_set_u32(t2, VXT_MT_DEFAULT_STRIDE, b.stride);
            EXPECT_EQ(vxt_transform_set_input_type(x.t, t2), VXT_E_INVALID_TYPE);
            vxt_attr_free(t2);
        }
        // The available output type is the one set.
        VxtAttributes *avail = nullptr;
        // The call hands out a set that the caller frees.
        ASSERT_EQ(vxt_transform_get_output_available_type(x.t, 0, &avail), VXT_OK);
        uint64_t size = 0;
        EXPECT_EQ(vxt_attr_get_u64(avail, VXT_MT_FRAME_SIZE, &size), VXT_OK);
        EXPECT_EQ(size, vxt_pack(64, 64));
        vxt_attr_free(avail);
        EXPECT_EQ(vxt_transform_get_output_available_type(x.t, 1, &avail), VXT_E_NO_MORE_TYPES);
        // The pointer must be cleared on failure: it still held the set freed just above, and a
        // caller that frees it again would free it twice.
        EXPECT_EQ(avail, nullptr);
        // Without look-ahead each input gives its packet at once.
        ASSERT_EQ(vxt_codec_set_value(x.t, VXT_PROP_LOW_LATENCY, 1), VXT_OK);
        // Replaces the PQ output type, which is allowed as no frame has gone in yet.
        ASSERT_EQ(set_types(x.t, codec, 64, 64), VXT_OK);
        // A short buffer is refused; so is input after the end of stream.
        vxt_sample_set_length(s, 64 * 96 - 1);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_BUFFER_TOO_SMALL);
        vxt_sample_set_length(s, 64 * 96);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_OK);
        // The first frame's packet is still waiting, and a second input is turned away until it is
        // taken. With look-ahead on, the first frame might give no packet and this status would
        // not be certain.
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_NOTACCEPTING);
        std::vector<Out> out;
        EXPECT_TRUE(take(x.t, &out));
        // Another size while streaming is refused; the same type again is taken.
        VxtAttributes *t3 = make_type(enc_sub, 128, 64);
        EXPECT_EQ(vxt_transform_set_output_type(x.t, t3), VXT_E_INVALID_TYPE);
        vxt_attr_free(t3);
        // Setting equal types again must not disturb the running stream, so a caller may repeat
        // its setup.
        ASSERT_EQ(set_types(x.t, codec, 64, 64), VXT_OK);
        EXPECT_EQ(vxt_transform_process_message(x.t, VXT_MSG_END_OF_STREAM), VXT_OK);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_ORDER);
        // A flush drops what is held and takes input again.
        EXPECT_EQ(vxt_transform_process_message(x.t, VXT_MSG_FLUSH), VXT_OK);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_OK);
        // After shutdown every call says so.
        EXPECT_EQ(vxt_transform_shutdown(x.t), VXT_OK);
        // Software shutdown is finished by the time the call returns, so there is no waiting loop
        // here.
        EXPECT_EQ(vxt_transform_shutdown_done(x.t), 1);
        EXPECT_EQ(vxt_transform_process_input(x.t, s), VXT_E_SHUTDOWN);
        EXPECT_EQ(vxt_transform_process_output(x.t, &o), VXT_E_SHUTDOWN);
        EXPECT_EQ(vxt_codec_set_value(x.t, VXT_PROP_QP, 20), VXT_E_SHUTDOWN);
        // The sample outlives the transform's shutdown because the caller still owns it.
        vxt_sample_free(s);
    }
    // Null arguments.
    VxtOutput o = {nullptr};
    // The answers to null differ by call: taking output reports a missing interface, giving input
    // and activating report a bad argument, and the support query just says no.
    EXPECT_EQ(vxt_transform_process_output(nullptr, &o), VXT_E_NO_INTERFACE);
    EXPECT_EQ(vxt_transform_process_input(nullptr, nullptr), VXT_E_INVALIDARG);
    EXPECT_EQ(vxt_codec_is_supported(nullptr, VXT_PROP_QP), 0);
    EXPECT_EQ(vxt_activate_object(nullptr, nullptr), VXT_E_INVALIDARG);
}

// Low latency holds no frame back, whatever B-frame count was asked for:
// every input gives its packet before the next one goes in.
TEST(transform_layer, LowLatencyHoldsNoFrame)
{
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        for (int bframes : {-1, 0, 3, 16}) {
            SCOPED_TRACE(std::string(codec == VXT_CODEC_H264 ? "h264" : "hevc") + " B " + std::to_string(bframes));
            Xform x(codec);
            ASSERT_TRUE(x.t);
            // With -1 the property is not set at all, which covers the library's own default B
            // count.
            if (bframes >= 0)
                ASSERT_EQ(vxt_codec_set_value(x.t, VXT_PROP_B_COUNT, (uint32_t)bframes), VXT_OK);
            // Set after the B count on purpose: low latency has to win over a count that was
            // already accepted.
            ASSERT_EQ(vxt_codec_set_value(x.t, VXT_PROP_LOW_LATENCY, 1), VXT_OK);
            ASSERT_EQ(set_types(x.t, codec, 64, 64), VXT_OK);
            ASSERT_EQ(vxt_transform_process_message(x.t, VXT_MSG_START_OF_STREAM), VXT_OK);
            std::vector<Out> out;
            for (int i = 0; i < 5; i++) {
                ASSERT_EQ(feed_one(x.t, 333333LL * i), VXT_OK) << i;
                ASSERT_TRUE(take(x.t, &out));
                // Counted after each input, not at the end, as a delay of one frame would
                // otherwise be hidden by later packets.
                ASSERT_EQ(out.size(), (size_t)i + 1);
                EXPECT_EQ(out[(size_t)i].pts, 333333LL * i);
                // Without reordering, a picture is decoded at the time it is shown.
                EXPECT_EQ(out[(size_t)i].dts, out[(size_t)i].pts);
            }
        }
    }
}

TEST(transform_layer, Attributes)
{
    VxtAttributes *a = vxt_attr_create();
    ASSERT_TRUE(a);
    uint32_t u = 0;
    uint64_t w = 0;
    const char *s = nullptr;
    EXPECT_EQ(vxt_attr_get_u32(a, VXT_FLAGS, &u), VXT_E_NOT_FOUND);
    EXPECT_EQ(vxt_attr_set_u32(a, VXT_FLAGS, 5), VXT_OK);
    EXPECT_EQ(vxt_attr_set_u64(a, VXT_ADAPTER_LUID, 0x1122334455667788ull), VXT_OK);
    EXPECT_EQ(vxt_attr_set_string(a, VXT_VENDOR_ID, "VEN_1002"), VXT_OK);
    EXPECT_EQ(vxt_attr_set_string(a, VXT_VENDOR_ID, "VEN_8086&DEV_1234"), VXT_OK); // replaced
    // One key holds one kind.
    EXPECT_EQ(vxt_attr_get_u64(a, VXT_FLAGS, &w), VXT_E_NOT_FOUND);
    EXPECT_EQ(vxt_attr_get_string(a, VXT_FLAGS, &s), VXT_E_NOT_FOUND);
    for (int k = 0; k < 40; k++) // growth keeps the values
        EXPECT_EQ(vxt_attr_set_u32(a, (VxtKey)(1000 + k), (uint32_t)k), VXT_OK);
    VxtAttributes *c = vxt_attr_copy(a);
    // The original is freed before the copy is read, so a copy that shared its strings or storage
    // would fail here, above all under a sanitizer.
    vxt_attr_free(a);
    ASSERT_TRUE(c);
    EXPECT_EQ(vxt_attr_get_u32(c, VXT_FLAGS, &u), VXT_OK);
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(vxt_attr_get_u64(c, VXT_ADAPTER_LUID, &w), VXT_OK);
    EXPECT_EQ(w, 0x1122334455667788ull);
    EXPECT_EQ(vxt_attr_get_string(c, VXT_VENDOR_ID, &s), VXT_OK);
    EXPECT_STREQ(s, "VEN_8086&DEV_1234");
    // Key 1039 is the last of the 40 added, stored with k = 39, so it shows that values added
    // during growth reach the copy.
    EXPECT_EQ(vxt_attr_get_u32(c, (VxtKey)1039, &u), VXT_OK);
    EXPECT_EQ(u, 39u);
    EXPECT_EQ(vxt_attr_set_string(c, VXT_VENDOR_ID, nullptr), VXT_E_INVALIDARG);
    EXPECT_EQ(vxt_attr_set_blob(c, VXT_INPUT_SUBTYPES, nullptr, 4), VXT_E_INVALIDARG);
    // A null pointer is fine for an empty blob; with a size of 4 there would be nothing to copy
    // from.
    EXPECT_EQ(vxt_attr_set_blob(c, VXT_INPUT_SUBTYPES, nullptr, 0), VXT_OK);
    vxt_attr_free(c);
    vxt_attr_free(nullptr);
    EXPECT_EQ(vxt_attr_set_u32(nullptr, VXT_FLAGS, 1), VXT_E_INVALIDARG);

    VxtSample *smp = vxt_sample_create(16);
    int64_t t = 0;
    // A sample without a time says so, which keeps "not set" apart from a time of 0.
    EXPECT_EQ(vxt_sample_get_time(smp, &t), VXT_E_NOT_FOUND);
    // The length may reach the capacity of 16 but not pass it.
    EXPECT_EQ(vxt_sample_set_length(smp, 17), VXT_E_INVALIDARG);
    EXPECT_EQ(vxt_sample_set_length(smp, 16), VXT_OK);
    // Times are signed, so a negative one must come back unchanged.
    vxt_sample_set_time(smp, -5);
    EXPECT_EQ(vxt_sample_get_time(smp, &t), VXT_OK);
    EXPECT_EQ(t, -5);
    vxt_sample_free(smp);
    vxt_sample_free(nullptr);
}

// A scripted transform registered by a test: described as hardware of a
// vendor, counting the transforms it makes.
struct Scripted {
    const char *name;
    const char *vendor;
    bool hardware;
    // Raised by scripted_create through the registration's user pointer, so the test can tell a
    // new transform from a repeated answer.
    int made;
};

// Fills in what an enumeration can see before anything is activated. The hardware flag decides
// which filter finds the entry, and a null vendor leaves the key out.
int32_t scripted_describe(const VxtRegistration *r, VxtAttributes *a)
{
    Scripted *s = (Scripted *)r->user;
    vxt_attr_set_string(a, VXT_FRIENDLY_NAME, s->name);
    vxt_attr_set_u32(a, VXT_FLAGS, s->hardware ? VXT_FLAG_HARDWARE | VXT_FLAG_ASYNC : VXT_FLAG_SYNC);
    if (s->vendor)
        vxt_attr_set_string(a, VXT_VENDOR_ID, s->vendor);
    return VXT_OK;
}

// Together with scripted_free the only operation this transform has; the null entries of the table
// stand for interfaces it lacks.
VxtAttributes *scripted_attrs(VxtTransform *) { return nullptr; }
// Pairs with the new in scripted_create, so the two must change together.
void scripted_free(VxtTransform *t) { delete t; }
// Filled by position: the attributes come first and free comes last, with twelve nulls between
// them. A member added to or moved in VxtTransformOps has to be matched here.
const VxtTransformOps kScriptedOps = {scripted_attrs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr,        nullptr, nullptr, nullptr, nullptr, nullptr, scripted_free};

// The new object is just the table pointer and has no state of its own; the count lives in the
// Scripted record.
int32_t scripted_create(const VxtRegistration *r, VxtTransform **out)
{
    ((Scripted *)r->user)->made++;
    *out = new VxtTransform{&kScriptedOps};
    return VXT_OK;
}

TEST(transform_layer, RegistrySeam)
{
    Scripted amd = {"AMD HW H.264 Encoder", "VEN_1002", true, 0};
    Scripted intel = {"Intel Quick Sync H.265 Encoder", "VEN_8086", true, 0};
    // The registrations point at the two records above, which must live as long as the registry
    // uses them.
    VxtRegistration regs[] = {{VXT_CODEC_H264, scripted_describe, scripted_create, &amd},
                              {VXT_CODEC_HEVC, scripted_describe, scripted_create, &intel}};
    // The last argument says whether the built-in transforms stay: 1 lists them after the test's
    // own, 0 leaves the test's own alone.
    vxt_set_registry_for_test(regs, 2, 1);
    {
        Enum hw(VXT_CODEC_H264, VXT_ENUM_HARDWARE);
        ASSERT_EQ(hw.n, 1u);
        EXPECT_EQ(hw.name(0), amd.name);
        Enum all(VXT_CODEC_H264, VXT_ENUM_ALL);
        ASSERT_EQ(all.n, 2u); // the tests' transforms first
        EXPECT_EQ(all.name(0), amd.name);
        EXPECT_EQ(all.name(1), kX264);
        // Activation makes the transform once; shutdown frees it.
        VxtTransform *t1 = nullptr, *t2 = nullptr;
        ASSERT_EQ(vxt_activate_object(all.acts[0], &t1), VXT_OK);
        ASSERT_EQ(vxt_activate_object(all.acts[0], &t2), VXT_OK);
        EXPECT_EQ(t1, t2);
        // Two activations, one creation: the activate keeps its transform and hands out the same
        // pointer.
        EXPECT_EQ(amd.made, 1);
        // A transform without codec properties or events answers so.
        EXPECT_FALSE(vxt_transform_has_codec_api(t1));
        EXPECT_EQ(vxt_codec_set_value(t1, VXT_PROP_QP, 20), VXT_E_NO_INTERFACE);
        EXPECT_FALSE(vxt_transform_has_event_generator(t1));
        // This frees the transform, so neither t1 nor t2 may be used after it.
        EXPECT_EQ(vxt_activate_shutdown(all.acts[0]), VXT_OK);
    }
    vxt_set_registry_for_test(regs, 2, 0);
    {
        Enum h264(VXT_CODEC_H264, VXT_ENUM_ALL);
        ASSERT_EQ(h264.n, 1u);
        EXPECT_EQ(h264.name(0), amd.name);
        Enum hevc(VXT_CODEC_HEVC, VXT_ENUM_SOFTWARE);
        // The only HEVC entry is flagged as hardware, so a software search finds nothing.
        EXPECT_EQ(hevc.n, 0u);
    }
    vxt_set_registry_for_test(nullptr, 0, 0);
    {
        Enum none(VXT_CODEC_H264, VXT_ENUM_ALL);
        // An empty registry is not an error: the Enum constructor still expects VXT_OK, with a
        // count of 0.
        EXPECT_EQ(none.n, 0u);
    }
    // The registry is shared by the whole process, so the built-in transforms are put back for the
    // tests that follow, and the last check confirms it.
    vxt_set_registry_for_test(nullptr, 0, 1);
    Enum back(VXT_CODEC_H264, VXT_ENUM_ALL);
    ASSERT_EQ(back.n, 1u);
    EXPECT_EQ(back.name(0), kX264);
}

TEST(transform_layer, EventQueue)
{
    VxtEventQueue *q = vxt_event_queue_create();
    ASSERT_TRUE(q);
    // Growth keeps the order, also when the ring has wrapped.
    for (int round = 0; round < 2; round++) {
        // Types starting at 600 and at 1000 tell the two batches apart, and the falling status
        // shows that both values of an event stay together.
        for (uint32_t i = 0; i < 100; i++)
            ASSERT_EQ(vxt_event_queue_push(q, 600 + i, -(int32_t)i), VXT_OK);
        for (uint32_t i = 0; i < 50; i++) {
            VxtEvent ev;
            ASSERT_EQ(vxt_event_queue_get(q, &ev), VXT_OK);
            EXPECT_EQ(ev.type, 600 + i);
            EXPECT_EQ(ev.status, -(int32_t)i);
        }
        // Pushed with 50 events still waiting, so 80 are held and the new ones must come out after
        // the old. Each round takes out all 130 it put in, and the second starts with the read
        // position moved on.
        for (uint32_t i = 0; i < 30; i++)
            ASSERT_EQ(vxt_event_queue_push(q, 1000 + i, 0), VXT_OK);
        for (uint32_t i = 50; i < 100; i++) {
            VxtEvent ev;
            ASSERT_EQ(vxt_event_queue_get(q, &ev), VXT_OK);
            EXPECT_EQ(ev.type, 600 + i);
        }
        for (uint32_t i = 0; i < 30; i++) {
            VxtEvent ev;
            ASSERT_EQ(vxt_event_queue_get(q, &ev), VXT_OK);
            EXPECT_EQ(ev.type, 1000 + i);
        }
    }
    // A waiting reader gets an event pushed from another thread.
    std::thread th([q] { vxt_event_queue_push(q, VXT_EV_DRAIN_COMPLETE, 0); });
    VxtEvent ev;
    EXPECT_EQ(vxt_event_queue_get(q, &ev), VXT_OK);
    EXPECT_EQ(ev.type, (uint32_t)VXT_EV_DRAIN_COMPLETE);
    // Joined before the shutdown, so the thread is done with the queue by the time it is closed
    // and freed.
    th.join();
    vxt_event_queue_shutdown(q);
    // The queue is empty here, so without the shutdown this call would wait for an event that
    // never comes.
    EXPECT_EQ(vxt_event_queue_get(q, &ev), VXT_E_SHUTDOWN);
    EXPECT_EQ(vxt_event_queue_push(q, 1, 0), VXT_E_SHUTDOWN);
    vxt_event_queue_free(q);
}

} // namespace
