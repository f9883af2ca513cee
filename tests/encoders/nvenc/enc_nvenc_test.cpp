// The NVENC backend over the fake NVIDIA runtime (tools/fake_nvidia): the
// version gate, session set-up, codec checks, B-frame and GOP rules, the
// configuration the backend hands the runtime (read back from the fake),
// the ring with held frames and its drain, GL-buffer input, and the probe
// row. The fake's folder is on LD_LIBRARY_PATH (set by the test entry).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/develop/gpu/gl_functions.h"
#include "encoders/enc_backend.h"
#include "encoders/enc_nvenc.h"
#include "tests/encoders/enc_test_settings.h"
#include "tests/support/gl_fixture.h"
#include "tools/fake_nvidia/fake_nvidia.h"

namespace {

// The fake's state, reached by opening the libraries by the names the
// backend uses (our handles also keep them loaded between encoders).
struct Fake {
    // The pointers stay null if a library or symbol is missing. ok is set only when all five were
    // found, so check it before calling through them.
    FakeNvencState *(*nv_state)();
    void (*nv_reset)();
    FakeCudaState *(*cu_state)();
    void (*cu_reset)();
    uint32_t (*hash)(const uint8_t *, uint64_t, uint64_t, uint64_t);
    bool ok;
};

Fake &fake()
{
    // The static is built on the first call and shared by the whole process. Nothing closes the
    // two handles, so the counters can still be read after a test has freed its last encoder.
    static Fake f = [] {
        Fake r{};
        void *nv = dlopen("libnvidia-encode.so.1", RTLD_NOW | RTLD_LOCAL);
        void *cu = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        // Returns the zeroed struct with ok false. SetUp turns that into a test failure instead of
        // a call through a null pointer.
        if (!nv || !cu)
            return r;
        r.nv_state = (FakeNvencState * (*)()) dlsym(nv, "fake_nvenc_state");
        r.nv_reset = (void (*)())dlsym(nv, "fake_nvenc_reset");
        r.cu_state = (FakeCudaState * (*)()) dlsym(cu, "fake_cuda_state");
        r.cu_reset = (void (*)())dlsym(cu, "fake_cuda_reset");
        r.hash = (uint32_t(*)(const uint8_t *, uint64_t, uint64_t, uint64_t))dlsym(nv, "fake_frame_hash");
        r.ok = r.nv_state && r.nv_reset && r.cu_state && r.cu_reset && r.hash;
        return r;
    }();
    return f;
}

// The variables SetUp clears before a test. A test that steers the fake with a new variable needs
// it listed here, or the setting would leak into the tests that follow in the same process.
const char *const kFakeEnv[] = {"VXFAKE_NVENC_VERSION", "VXFAKE_NVENC_CAPS", "VXFAKE_NVENC_HOLD",
                                "VXFAKE_NVENC_IDR",     "VXFAKE_NVENC_FAIL", "VXFAKE_NVENC_MISSING",
                                "VXFAKE_NVENC_SIZE",    "VXFAKE_CUDA_DEVICES", "VXFAKE_CUDA_GL",
                                "VXFAKE_GPU_NAME"};

// Starts a test from a clean environment and zeroed counters, then checks after the body that the
// encoders gave back what they took. The bodies therefore get leak checks for free, also on their
// failure paths.
class enc_nvenc : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : kFakeEnv)
            unsetenv(name);
        // A fatal failure here makes gtest skip the test body, but TearDown still runs, which is
        // why TearDown looks at ok again.
        ASSERT_TRUE(fake().ok) << "the fake NVIDIA runtime is not on LD_LIBRARY_PATH";
        fake().nv_reset();
        fake().cu_reset();
    }
    void TearDown() override
    {
        if (!fake().ok)
            return;
        // Every encoder of the test was freed: nothing of the runtime is left.
        const FakeNvencState *nv = fake().nv_state();
        const FakeCudaState *cu = fake().cu_state();
        // By now the body's locals are gone, so the Opened destructors have freed their encoders.
        // An encoder held in a raw pointer must be closed by the test itself, or these counts stay
        // above zero.
        EXPECT_EQ(nv->sessions_live, 0);
        EXPECT_EQ(nv->registered_live, 0);
        EXPECT_EQ(nv->bitstreams_live, 0);
        EXPECT_EQ(nv->mapped_live, 0);
        EXPECT_EQ(nv->faults, 0) << nv->fault;
        EXPECT_EQ(cu->contexts_live, 0);
        EXPECT_EQ(cu->allocations_live, 0);
        EXPECT_EQ(cu->gl_registered_live, 0);
        EXPECT_EQ(cu->maps_live, 0);
    }
};

// As the tests use them, codec 0 is H.264 and 1 is HEVC; rate_mode 0 is constant quality, 1 is VBR
// and 2 is lossless.
EncoderSettings settings(int codec = 0, int rate_mode = 0) { return enc_test_settings(codec, rate_mode); }

// Owns one encoder and the outcome of opening it. The destructor also runs when an ASSERT leaves
// the test early, and it passes null after a refused open, so enc_nvenc_free has to accept null.
// Hand it on by pointer or reference: a copy would free the same encoder twice.
struct Opened {
    NvencEncoder *enc = nullptr;
    int rc = 0;
    std::string err;
    ~Opened() { enc_nvenc_free(enc); }
};

// err starts as an empty string, so after a successful open o->err compares equal to "" unless the
// backend wrote something.
void open(Opened *o, const EncoderSettings &s)
{
    char err[512] = "";
    o->rc = enc_nvenc_open(&o->enc, &s, err, (int)sizeof err);
    o->err = err;
}

std::string desc(const Opened &o) { return enc_nvenc_description(o.enc); }

// A frame whose bytes depend on its number.
std::vector<uint8_t> frame(const EncoderSettings &s, int n)
{
    // Samples take two bytes only for HEVC with hevc_8bit off; H.264 ignores that flag.
    int bytes_per = s.codec == 1 && !s.hevc_8bit ? 2 : 1;
    // Full-height luma rows are followed by half as many chroma rows of the same length, with no
    // padding. At 64 x 48 in 8 bits that is 64 * (48 + 24) = 4608 bytes, and twice that in 10
    // bits.
    std::vector<uint8_t> f((size_t)s.width * bytes_per * (size_t)(s.height + (s.height + 1) / 2));
    // Frames with neighbouring numbers differ by 13 in each byte, so a swapped frame changes the
    // hash. Without i / 97 the pattern would repeat after 256 bytes, which is four rows of 64, and
    // misplaced rows could go unseen.
    for (size_t i = 0; i < f.size(); i++)
        f[i] = (uint8_t)(i * 7 + (size_t)n * 13 + i / 97);
    return f;
}

// Computes the value the fake should report for this frame. The row length is passed twice because
// frame() leaves no padding, and 48 * 3 / 2 = 72 rows matches what frame() wrote for that height.
uint32_t frame_hash(const EncoderSettings &s, const std::vector<uint8_t> &f)
{
    uint64_t row = (uint64_t)s.width * (s.codec == 1 && !s.hevc_8bit ? 2 : 1);
    return fake().hash(f.data(), row, row, (uint64_t)s.height * 3 / 2);
}

// Holds its own copy of the packet's bytes, so checks made after later encoder calls do not depend
// on how long p.data stays valid.
struct Picture {
    std::vector<uint8_t> bytes;
    int64_t pts, dts;
    int key;
};

// Takes packets until the backend returns something other than 1. An error ends the loop just like
// "nothing ready", so callers compare the number of pictures afterwards. The ASSERT leaves only
// this helper, not the calling test.
void drain(NvencEncoder *e, std::vector<Picture> *out)
{
    EncoderPacket p;
    while (enc_nvenc_next_packet(e, &p) == 1) {
        ASSERT_NE(p.data, nullptr);
        out->push_back(Picture{std::vector<uint8_t>(p.data, p.data + p.size), p.pts, p.dts, p.keyframe});
    }
}

// Reads an n-byte little-endian number, n at most 8, starting from the highest byte. For example
// 87 1A 06 in hex gives 0x061A87 = 400007, the pts of the second frame in encode_frames().
uint64_t le(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

TEST_F(enc_nvenc, VersionGate)
{
    // A result of 1 means the backend is not available here, while -1 elsewhere in these tests is
    // a hard error. 11.15 is in the table because its minor number is above 1 although its major
    // is too low: the major has to decide first.
    struct Case {
        const char *version;
        int rc;
        const char *err;
    } cases[] = {
        {"12.0", 1, "NVIDIA driver too old for NVENC 12.1 (driver has 12.0)"},
        {"11.15", 1, "NVIDIA driver too old for NVENC 12.1 (driver has 11.15)"},
        {"0.0", 1, "NVIDIA driver too old for NVENC 12.1 (driver has 0.0)"},
        {"12.1", 0, ""},
        {"13.0", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        setenv("VXFAKE_NVENC_VERSION", c.version, 1);
        Opened o;
        open(&o, settings());
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.enc != nullptr, c.rc == 0);
    }
}

// Result 1 from the backend must send the facade to the next one. The test thus needs another
// backend on the machine that can open these settings.
TEST_F(enc_nvenc, OldDriverLetsTheFacadeGoOn)
{
    setenv("VXFAKE_NVENC_VERSION", "12.0", 1);
    EncoderSettings s = settings();
    HwEncoder *h = nullptr;
    char err[512] = "";
    ASSERT_EQ(enc_open(&h, &s, err, (int)sizeof err), 0) << err;
    // rfind with position 0 matches only at the start, so npos means that the description does not
    // begin with NVENC.
    EXPECT_EQ(std::string(enc_description(h)).rfind("NVENC", 0), std::string::npos) << enc_description(h);
    enc_close(h);
    // Lossless has nowhere else to go.
    s.rate_mode = 2;
    EXPECT_EQ(enc_open(&h, &s, err, (int)sizeof err), -1);
    EXPECT_STREQ(err, "lossless needs NVIDIA NVENC: NVIDIA driver too old for NVENC 12.1 (driver has 12.0)");
}

TEST_F(enc_nvenc, SetUpFailures)
{
    // The cases follow the order of set-up. Failures up to opening the session give 1, so another
    // backend may be tried; once a session exists, a refusal gives -1 with the runtime's code and
    // its own text. The escaped bytes are a UTF-8 dash, and the space after them ends the last hex
    // escape, which would otherwise swallow following hex digits.
    struct Case {
        const char *var, *value;
        int rc;
        const char *err;
    } cases[] = {
        {"VXFAKE_NVENC_MISSING", "lock_bitstream", 1, "NVENC interface not created"},
        {"VXFAKE_CUDA_DEVICES", "0", 1, "no NVIDIA GPU for NVENC"},
        {"VXFAKE_NVENC_FAIL", "session", 1, "NVENC session not opened: 1"},
        {"VXFAKE_NVENC_FAIL", "preset", -1, "NVENC preset: 12 \xE2\x80\x94 preset refused"},
        {"VXFAKE_NVENC_FAIL", "initialize", -1, "NVENC initialize: 12 \xE2\x80\x94 initialization refused"},
        {"VXFAKE_NVENC_FAIL", "register", -1, "NVENC buffers: 23 \xE2\x80\x94 registration refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        setenv(c.var, c.value, 1);
        Opened o;
        open(&o, settings());
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.enc, nullptr);
        // Left set, this variable would make the next cases fail at this earlier step. What a
        // half-finished set-up had already created is checked by the counts in TearDown.
        unsetenv(c.var);
    }
}

TEST_F(enc_nvenc, BframesGopAndRing)
{
    // The B-frame count is the request limited by the card's maximum and by 16, with negative
    // values taken as 0, and it drops to 0 when the GOP is 1. The ring has four slots more. Asking
    // for 20 on a card that claims 32 gives 16 B-frames and 20 slots; asking for 7 on a card with
    // 4 gives 4 and 8.
    struct Case {
        const char *card_max;
        int bframes, gop;
        const char *text;
        int ring;
    } cases[] = {
        {"4", 7, 30, "B 4 (max 4); GOP 30", 8},
        {"4", 7, 1, "B 0 (max 4); GOP 1", 4},
        {"32", 20, 30, "B 16 (max 16); GOP 30", 20},
        {"-3", 2, 30, "B 0 (max 0); GOP 30", 4},
        {"4", -1, 12, "B 0 (max 4); GOP 12", 4},
        {"4", 2, 0, "B 2 (max 4); GOP 30", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string caps = std::string("bframes=") + c.card_max;
        setenv("VXFAKE_NVENC_CAPS", caps.c_str(), 1);
        // registered_total is compared exactly, so the state is reset for each case. The previous
        // encoder is already gone, because its Opened ended with the last pass.
        fake().nv_reset();
        EncoderSettings s = settings();
        s.bframes = c.bframes;
        s.gop = c.gop;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_NE(desc(o).find(c.text), std::string::npos) << desc(o);
        const FakeNvencState *st = fake().nv_state();
        EXPECT_EQ(st->registered_total, c.ring);
        // ring - 4 is the number of B-frames, and the distance between P-frames is one more: a
        // ring of 8 means 4 B-frames and an interval of 5. A GOP below 1 becomes 30.
        EXPECT_EQ(st->config.frame_interval_p, c.ring - 4 + 1);
        EXPECT_EQ(st->config.gop_length, (uint32_t)(c.gop < 1 ? 30 : c.gop));
    }
}

TEST_F(enc_nvenc, DescriptionAndInitialisation)
{
    setenv("VXFAKE_GPU_NAME", "Fake RTX 4000", 1);
    EncoderSettings s = settings(1);
    // A fractional rate shows that numerator and denominator reach the runtime unchanged rather
    // than as a rounded 30.
    s.fps_num = 30000;
    s.fps_den = 1001;
    s.hevc_8bit = 0;
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(desc(o), "NVENC 12.1, Fake RTX 4000, HEVC Main10; P5 HQ; quality 70 (CQ 24); B 0 (max 4); GOP 30; "
                       "input CUDA (copy)");
    const FakeNvencState *st = fake().nv_state();
    EXPECT_TRUE(nvenc::guid_equal(st->init.encode_guid, nvenc::kCodecHevc));
    EXPECT_TRUE(nvenc::guid_equal(st->init.preset_guid, nvenc::kPresetP5));
    EXPECT_EQ(st->init.encode_width, 64u);
    EXPECT_EQ(st->init.max_encode_height, 48u);
    EXPECT_EQ(st->init.dar_width, 64u);
    EXPECT_EQ(st->init.frame_rate_num, 30000u);
    EXPECT_EQ(st->init.frame_rate_den, 1001u);
    // The session is synchronous, and with enable_ptd the runtime chooses the picture types, so
    // the backend can submit frames in display order.
    EXPECT_EQ(st->init.enable_encode_async, 0u);
    EXPECT_EQ(st->init.enable_ptd, 1u);
    EXPECT_EQ(st->init.tuning_info, (uint32_t)nvenc::kTuningHighQuality);
    EXPECT_TRUE(nvenc::guid_equal(st->config.profile_guid, nvenc::kProfileHevcMain10));
    EXPECT_EQ(st->config.codec.hevc.chroma_format_idc_and_depth, nvenc::hevc_format_word(1, 2));
    EXPECT_TRUE(st->config.codec.hevc.flags & nvenc::kHevcRepeatSpsPps);
    EXPECT_EQ(st->config.codec.hevc.idr_period, 30u);
    // The test never asks for lookahead. The 7 can only come from the preset, which shows that the
    // backend edits the preset's configuration instead of starting from an empty one.
    EXPECT_EQ(st->config.rc_params.lookahead_depth, 7) << "the preset's other values stay";
}

// A missing lossless capability gives -1, not 1: the request ends with a clear error instead of
// falling to a backend that would lose data.
TEST_F(enc_nvenc, Lossless)
{
    struct Case {
        int codec;
        const char *caps;
        int rc;
        const char *text; // description part, or the error
    } cases[] = {
        {0, "", 0, "H.264 High 4:4:4 Predictive; P5 lossless; lossless (QP 0)"},
        {1, "", 0, "HEVC Main; P5 lossless; lossless (QP 0)"},
        {0, "lossless=0", -1, "Fake NVIDIA GPU: no lossless H.264 encoding"},
        {1, "lossless=0", -1, "Fake NVIDIA GPU: no lossless HEVC encoding"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        setenv("VXFAKE_NVENC_CAPS", c.caps, 1);
        fake().nv_reset();
        Opened o;
        open(&o, settings(c.codec, 2));
        EXPECT_EQ(o.rc, c.rc);
        if (c.rc) {
            EXPECT_EQ(o.err, c.text);
            continue;
        }
        EXPECT_NE(desc(o).find(c.text), std::string::npos) << desc(o);
        const FakeNvencState *st = fake().nv_state();
        const nvenc::RcParams &rc = st->config.rc_params;
        // The tuning is checked both as asked for and as passed to initialisation. If the two
        // differed, the session would run with a preset made for another tuning.
        EXPECT_EQ(st->tuning_asked, (uint32_t)nvenc::kTuningLossless);
        EXPECT_EQ(st->init.tuning_info, (uint32_t)nvenc::kTuningLossless);
        EXPECT_EQ(rc.rate_control_mode, (uint32_t)nvenc::kRcConstQp);
        EXPECT_EQ(rc.const_qp.inter_p + rc.const_qp.inter_b + rc.const_qp.intra, 0u);
        // Bit rates and target quality must be cleared too, so that nothing of a rate-controlled
        // preset remains beside constant QP 0.
        EXPECT_EQ(rc.average_bit_rate + rc.max_bit_rate + rc.target_quality, 0u);
        // H.264 lossless needs the High 4:4:4 Predictive profile even for 4:2:0 input, hence
        // chroma_format_idc 1 next to it. HEVC stays in Main.
        if (c.codec == 0) {
            EXPECT_TRUE(nvenc::guid_equal(st->config.profile_guid, nvenc::kProfileH264High444));
            EXPECT_TRUE(st->config.codec.h264.flags & nvenc::kH264QpPrimeYZeroTransformBypass);
            EXPECT_TRUE(st->config.codec.h264.flags & nvenc::kH264RepeatSpsPps);
            EXPECT_EQ(st->config.codec.h264.chroma_format_idc, 1u);
        }
    }
    // Transform bypass is only for lossless, whatever the preset held.
    fake().nv_reset();
    unsetenv("VXFAKE_NVENC_CAPS");
    Opened o;
    open(&o, settings(0, 0));
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_FALSE(fake().nv_state()->config.codec.h264.flags & nvenc::kH264QpPrimeYZeroTransformBypass);
    EXPECT_TRUE(nvenc::guid_equal(fake().nv_state()->config.profile_guid, nvenc::kProfileH264High));
}

TEST_F(enc_nvenc, NoTenBitIsNotAvailable)
{
    setenv("VXFAKE_NVENC_CAPS", "ten_bit=0", 1);
    EncoderSettings s = settings(1);
    s.hevc_8bit = 0;
    Opened o;
    open(&o, s);
    // Unlike missing lossless, missing 10-bit gives 1, since other backends may be able to encode
    // it.
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.err, "Fake NVIDIA GPU: no HEVC 10-bit encoding");
    // The facade moves on to another backend.
    HwEncoder *h = nullptr;
    char err[512] = "";
    // Whether another backend can do 10-bit HEVC depends on the machine, so both outcomes are
    // accepted. In either one the NVENC name must not show up, neither in the description nor in
    // the error.
    int rc = enc_open(&h, &s, err, (int)sizeof err);
    if (rc == 0)
        EXPECT_EQ(std::string(enc_description(h)).find("NVENC"), std::string::npos);
    else
        EXPECT_EQ(std::string(err).find("NVENC"), std::string::npos) << err;
    enc_close(h);
}

TEST_F(enc_nvenc, RateControl)
{
    // In VBR the average is kbps * 1000 and the maximum one and a half times that: 3 kbit/s gives
    // 3000 and 4500. Both stop at the largest 32-bit value, so 5,000,000 kbit/s gives 4294967295
    // and the text shows the limited rate. A rate of 0 means 50,000 kbit/s. Quality is limited to
    // 1..100 and runs against CQ: 1 gives 50, 70 gives 24 and 100 gives 12.
    struct Case {
        int mode, kbps, quality;
        uint32_t average, maximum;
        int target;
        const char *text;
    } cases[] = {
        {1, 100000, 70, 100000000u, 150000000u, 0, "VBR 100000 kbit/s"},
        {1, 5000000, 70, 4294967295u, 4294967295u, 0, "VBR 4294967 kbit/s"},
        {1, 0, 70, 50000000u, 75000000u, 0, "VBR 50000 kbit/s"},
        {1, 3, 70, 3000u, 4500u, 0, "VBR 3 kbit/s"},
        {0, 0, 70, 0u, 50000000u, 24, "quality 70 (CQ 24)"},
        {0, 0, 0, 0u, 50000000u, 50, "quality 1 (CQ 50)"},
        {0, 0, 250, 0u, 50000000u, 12, "quality 100 (CQ 12)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EncoderSettings s = settings(0, c.mode);
        s.bitrate_kbps = c.kbps;
        s.quality = c.quality;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        const nvenc::RcParams &rc = fake().nv_state()->config.rc_params;
        // Constant quality also runs in VBR mode. What sets it apart is an average of 0 together
        // with a non-zero target_quality.
        EXPECT_EQ(rc.rate_control_mode, (uint32_t)nvenc::kRcVbr);
        EXPECT_EQ(rc.average_bit_rate, c.average);
        EXPECT_EQ(rc.max_bit_rate, c.maximum);
        EXPECT_EQ(rc.target_quality, c.target);
        // The separators on both sides make the whole field match, so a rate or quality that
        // merely contains the expected text does not pass.
        EXPECT_NE(desc(o).find(std::string("; ") + c.text + "; "), std::string::npos) << desc(o);
    }
}

// Submits n frames (pts 400,000 apart from 7), taking packets out after each.
void encode_frames(NvencEncoder *e, const EncoderSettings &s, int n, std::vector<Picture> *out,
                   std::vector<uint32_t> *hashes)
{
    // Numbering restarts at 0 on each call, so a second call on the same encoder repeats contents
    // and pts. f is destroyed at the end of the pass, so the backend may not keep the pointer
    // after submit returns.
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> f = frame(s, i);
        hashes->push_back(frame_hash(s, f));
        ASSERT_EQ(enc_nvenc_submit_frame(e, f.data(), 7 + 400000 * (int64_t)i), 0) << enc_nvenc_last_error(e);
        drain(e, out);
    }
}

TEST_F(enc_nvenc, HeldFramesDrainInOrder)
{
    // hold is how many frames the fake keeps before it gives output, and the cases pair it with
    // different B-frame counts. The last one sends just 2 frames, so the stream ends before the
    // ring has filled.
    struct Case {
        const char *hold;
        int bframes, frames;
    } cases[] = {{"2", 2, 23}, {"0", -1, 9}, {"4", 4, 17}, {"1", 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hold);
        setenv("VXFAKE_NVENC_HOLD", c.hold, 1);
        // Makes the fake mark these pictures as key frames, two of them adjacent, to show that the
        // flag travels with its own picture. Runs shorter than that simply never reach 10 and 11.
        setenv("VXFAKE_NVENC_IDR", "0,10,11", 1);
        fake().nv_reset();
        EncoderSettings s = settings();
        s.bframes = c.bframes;
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        std::vector<Picture> got;
        std::vector<uint32_t> hashes;
        encode_frames(o.enc, s, c.frames, &got, &hashes);
        // Counted before the drain: some pictures must still be inside at this point, otherwise
        // the case would not test enc_nvenc_finish at all.
        int before_finish = (int)got.size();
        EXPECT_LE(fake().nv_state()->max_waiting, 3);
        ASSERT_EQ(enc_nvenc_finish(o.enc), 0) << enc_nvenc_last_error(o.enc);
        drain(o.enc, &got);
        ASSERT_EQ((int)got.size(), c.frames);
        EXPECT_LT(before_finish, c.frames);
        for (int i = 0; i < c.frames; i++) {
            SCOPED_TRACE(i);
            const Picture &p = got[i];
            ASSERT_EQ(p.bytes.size(), (size_t)kFakePictureBytes);
            EXPECT_EQ(p.pts, 7 + 400000 * (int64_t)i);
            // dts is INT64_MIN for each picture, whatever its pts.
            EXPECT_EQ(p.dts, INT64_MIN);
            EXPECT_EQ(p.key, i == 0 || i == 10 || i == 11);
            // The fake writes what it saw into its picture: the pts in bytes 6 to 13 and the hash
            // of the input in bytes 15 to 18, both little-endian. Comparing them with the packet's
            // pts and our own hash catches slots that were mixed up in the ring.
            EXPECT_EQ((int64_t)le(&p.bytes[6], 8), p.pts);
            EXPECT_EQ(le(&p.bytes[15], 4), hashes[i]) << "the frame's rows reached the encoder";
        }
    }
}

TEST_F(enc_nvenc, AtMostThreeFinishedFramesWait)
{
    EncoderSettings s = settings();
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    std::vector<Picture> got;
    std::vector<uint32_t> hashes;
    encode_frames(o.enc, s, 3, &got, &hashes);
    EXPECT_EQ(got.size(), 0u) << "three finished frames stay with the card";
    // From the fourth submit on, each new frame releases the oldest one. After 3 + 5 = 8 submits,
    // 8 - 3 = 5 packets are out, and finish brings the last three.
    encode_frames(o.enc, s, 5, &got, &hashes);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(fake().nv_state()->max_waiting, 3);
    ASSERT_EQ(enc_nvenc_finish(o.enc), 0);
    drain(o.enc, &got);
    EXPECT_EQ(got.size(), 8u);
}

TEST_F(enc_nvenc, BitstreamSizes)
{
    // A picture of any size up to its buffer comes out whole (an empty one
    // with data not null), the bytes after the fake's 19 being zero; one
    // larger than its buffer is an error.
    EncoderSettings s = settings();
    const uint64_t cap = 1057792; // the buffer the backend asks for at 64 x 48
    // A null err means the picture must come out. The sizes sit on both sides of the buffer's
    // limit, and 4000000000 lies above the signed 32-bit range, so a size squeezed through an int
    // would show.
    struct Case {
        const char *size;
        uint64_t bytes;
        const char *err;
    } cases[] = {
        {"0", 0, nullptr},
        {"19", 19, nullptr},
        {"1000", 1000, nullptr},
        {"1057792", cap, nullptr},
        {"1057793", 0, "NVENC lock bitstream: 14 \xE2\x80\x94 a picture of 1057793 bytes in a buffer of 1057792"},
        {"4000000000", 0, "NVENC lock bitstream: 14 \xE2\x80\x94 a picture of 4000000000 bytes in a buffer of 1057792"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        setenv("VXFAKE_NVENC_SIZE", c.size, 1);
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        std::vector<uint8_t> f = frame(s, 0);
        // Submitting succeeds even for an oversized picture: a single frame stays waiting, so its
        // bitstream is first locked in enc_nvenc_finish, and the error appears there.
        ASSERT_EQ(enc_nvenc_submit_frame(o.enc, f.data(), 5), 0);
        if (c.err) {
            EXPECT_EQ(enc_nvenc_finish(o.enc), -1);
            EXPECT_EQ(std::string(enc_nvenc_last_error(o.enc)), c.err);
            continue;
        }
        ASSERT_EQ(enc_nvenc_finish(o.enc), 0) << enc_nvenc_last_error(o.enc);
        EncoderPacket p;
        ASSERT_EQ(enc_nvenc_next_packet(o.enc, &p), 1);
        EXPECT_EQ(p.size, c.bytes);
        EXPECT_NE(p.data, nullptr);
        EXPECT_EQ(p.pts, 5);
        // The empty picture has no bytes to look at, so the contents are read only when the 19
        // bytes are present.
        if (c.bytes >= 19) {
            EXPECT_EQ(p.data[4], 'F');
            EXPECT_EQ(le(&p.data[6], 8), 5u);
            size_t nonzero = 0;
            for (uint64_t i = 19; i < p.size; i++)
                nonzero += p.data[i] != 0;
            EXPECT_EQ(nonzero, 0u);
        }
    }
}

TEST_F(enc_nvenc, LockFailureAndFullRing)
{
    EncoderSettings s = settings();
    {
        setenv("VXFAKE_NVENC_FAIL", "lock_bitstream", 1);
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        std::vector<uint8_t> f = frame(s, 0);
        int rc = 0;
        // Three finished frames may wait, so the fourth submit at the latest has to lock the first
        // bitstream and meet the failure.
        for (int i = 0; i < 4 && rc == 0; i++)
            rc = enc_nvenc_submit_frame(o.enc, f.data(), i);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(std::string(enc_nvenc_last_error(o.enc)), "NVENC lock bitstream: -1 \xE2\x80\x94 fake lock failure");
        unsetenv("VXFAKE_NVENC_FAIL");
    }
    // A runtime that holds more frames than the ring has slots.
    setenv("VXFAKE_NVENC_HOLD", "10", 1);
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    std::vector<uint8_t> f = frame(s, 0);
    // Nothing comes back from the fake, so slots are used up. The sixth frame must be refused with
    // an error, not overwrite a slot still in use or wait forever. The encoder is then freed
    // without finish, and TearDown checks that the held frames leave nothing behind.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(enc_nvenc_submit_frame(o.enc, f.data(), i), 0) << i << enc_nvenc_last_error(o.enc);
    EXPECT_EQ(enc_nvenc_submit_frame(o.enc, f.data(), 5), -1);
    EXPECT_STREQ(enc_nvenc_last_error(o.enc), "NVENC: ring full");
}

TEST_F(enc_nvenc, MemoryRoadTakesNoGlBuffers)
{
    // GL input asked, but the driver shares no device with GL.
    EncoderSettings s = settings();
    // gpu_input is a wish, not a condition: opening still succeeds and the backend falls back to
    // copying, so callers have to ask enc_nvenc_has_gpu_input.
    s.gpu_input = 1;
    Opened o;
    open(&o, s);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(enc_nvenc_has_gpu_input(o.enc), 0);
    EXPECT_NE(desc(o).find("; input CUDA (copy)"), std::string::npos);
    // Buffer name 1 need not exist, because the call is refused before anything is registered, as
    // the zero count below confirms.
    EXPECT_EQ(enc_nvenc_submit_gl_frame(o.enc, 1, 0), -1);
    EXPECT_STREQ(enc_nvenc_last_error(o.enc), "NVENC: no CUDA input");
    EXPECT_EQ(fake().cu_state()->gl_register_calls, 0);
}

// GL buffers holding frame n, as the GPU converter leaves them.
std::vector<uint32_t> gl_frames(const EncoderSettings &s, int n, size_t shrink = 0)
{
    // shrink cuts bytes off the end to make a buffer too small for its frame. The caller deletes
    // the returned names, after the encoder that used them is freed.
    std::vector<uint32_t> names((size_t)n);
    vxgl.GenBuffers(n, names.data());
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> f = frame(s, i);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, names[i]);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(f.size() - shrink), f.data(), GL_STATIC_DRAW);
    }
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // Waits until the uploads are complete, so that the contents are in place before the buffers
    // are read through CUDA.
    vxgl.Finish();
    return names;
}

TEST_F(enc_nvenc, GlBuffersRegisteredOnce)
{
    VX_REQUIRE_GL();
    setenv("VXFAKE_CUDA_GL", "1", 1);
    EncoderSettings s = settings();
    s.gpu_input = 1;
    // Created outside the block below, so the encoder drops its registrations before the GL
    // buffers are deleted.
    std::vector<uint32_t> names = gl_frames(s, 2);
    {
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(enc_nvenc_has_gpu_input(o.enc), 1);
        EXPECT_NE(desc(o).find("; input CUDA (no copy)"), std::string::npos) << desc(o);
        std::vector<Picture> got;
        // Seven frames alternate between two buffers. Registration is kept per buffer name, so the
        // count stays at 2, not 7, while the hashes show that each picture still came from the
        // right buffer.
        for (int i = 0; i < 7; i++) {
            ASSERT_EQ(enc_nvenc_submit_gl_frame(o.enc, names[i % 2], i), 0) << enc_nvenc_last_error(o.enc);
            drain(o.enc, &got);
        }
        ASSERT_EQ(enc_nvenc_finish(o.enc), 0);
        drain(o.enc, &got);
        ASSERT_EQ(got.size(), 7u);
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(le(&got[i].bytes[15], 4), frame_hash(s, frame(s, i % 2))) << i;
        EXPECT_EQ(fake().cu_state()->gl_register_calls, 2);
    }
    vxgl.DeleteBuffers(2, names.data());
}

TEST_F(enc_nvenc, GlBufferFailures)
{
    VX_REQUIRE_GL();
    setenv("VXFAKE_CUDA_GL", "1", 1);
    EncoderSettings s = settings();
    s.gpu_input = 1;
    // One buffer more than the eight an encoder can keep registered. The ninth is refused; no
    // earlier one is dropped to make room.
    std::vector<uint32_t> names = gl_frames(s, 9);
    {
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        for (int i = 0; i < 8; i++) {
            ASSERT_EQ(enc_nvenc_submit_gl_frame(o.enc, names[i], i), 0) << enc_nvenc_last_error(o.enc);
            std::vector<Picture> got;
            drain(o.enc, &got);
        }
        EXPECT_EQ(enc_nvenc_submit_gl_frame(o.enc, names[8], 8), -1);
        EXPECT_EQ(std::string(enc_nvenc_last_error(o.enc)),
                  "CUDA: GL buffer " + std::to_string(names[8]) + " not registered");
        // Still 8: the refused buffer never reached the runtime's register call.
        EXPECT_EQ(fake().cu_state()->gl_register_calls, 8);
    }
    vxgl.DeleteBuffers(9, names.data());
    // A buffer smaller than a frame is never read past its end.
    std::vector<uint32_t> small = gl_frames(s, 1, 1);
    {
        Opened o;
        open(&o, s);
        ASSERT_EQ(o.rc, 0) << o.err;
        // The buffer is one byte short, so the refusal comes from its size, when the pointer is
        // fetched, and not from registration.
        EXPECT_EQ(enc_nvenc_submit_gl_frame(o.enc, small[0], 0), -1);
        EXPECT_STREQ(enc_nvenc_last_error(o.enc), "CUDA: GL buffer pointer");
    }
    vxgl.DeleteBuffers(1, small.data());
}

TEST_F(enc_nvenc, ProbeRow)
{
    // The probe returns 0 while at least one codec is left and 1 when both are gone. Losing a
    // codec also clears what depends on it: without HEVC, 10-bit and lossless HEVC are 0 as well.
    struct Case {
        const char *caps;
        int rc, h264, hevc8, hevc10, lossless_h264, lossless_hevc;
    } cases[] = {
        {"", 0, 1, 1, 1, 1, 1},
        {"ten_bit=0,lossless=0", 0, 1, 1, 0, 0, 0},
        {"h264=0", 0, 0, 1, 1, 0, 1},
        {"hevc=0", 0, 1, 0, 0, 1, 0},
        {"h264=0,hevc=0", 1, 0, 0, 0, 0, 0},
    };
    setenv("VXFAKE_GPU_NAME", "Fake RTX 4000", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caps);
        setenv("VXFAKE_NVENC_CAPS", c.caps, 1);
        EncoderInfo row;
        ASSERT_EQ(enc_nvenc_probe(&row), c.rc);
        // These fields are compared also when the probe returned 1, so it must have zeroed them by
        // then.
        EXPECT_EQ(row.h264, c.h264);
        EXPECT_EQ(row.hevc8, c.hevc8);
        EXPECT_EQ(row.hevc10, c.hevc10);
        EXPECT_EQ(row.lossless_h264, c.lossless_h264);
        EXPECT_EQ(row.lossless_hevc, c.lossless_hevc);
        if (c.rc == 0) {
            EXPECT_STREQ(row.id, "NVENC");
            EXPECT_STREQ(row.gpu, "Fake RTX 4000");
            EXPECT_STREQ(row.api, "NVENC");
            EncoderInfo rows[8];
            ASSERT_GE(enc_list(rows, 8), 1);
            // NVENC has to be listed first among the encoders whenever it is available.
            EXPECT_STREQ(rows[0].id, "NVENC");
        }
    }
}

TEST_F(enc_nvenc, FacadeEncodesThroughNvenc)
{
    // Lossless has no other backend to fall back to, so a successful open can only mean NVENC.
    EncoderSettings s = settings(0, 2);
    HwEncoder *h = nullptr;
    char err[512] = "";
    ASSERT_EQ(enc_open(&h, &s, err, (int)sizeof err), 0) << err;
    EXPECT_EQ(std::string(enc_description(h)).rfind("NVENC 12.1", 0), 0u);
    std::vector<uint8_t> f = frame(s, 0);
    ASSERT_EQ(enc_submit_frame(h, f.data(), 11), 0);
    // One frame alone would stay waiting in the ring; finish is what makes its packet available.
    ASSERT_EQ(enc_finish(h), 0);
    EncoderPacket p;
    ASSERT_EQ(enc_next_packet(h, &p), 1);
    EXPECT_EQ(p.pts, 11);
    EXPECT_EQ(p.keyframe, 1);
    enc_close(h);
}

// Run by its own test entry with the runtime that lacks NvEncodeAPICreateInstance.
TEST(enc_nvenc_nocreate, TooOldWithUnknownVersion)
{
    // A plain TEST without the fixture, so it neither needs the fake's helper symbols nor checks
    // its counters. The variable keeps it from running against the normal fake, where opening
    // would succeed.
    if (!getenv("VXFAKE_NOCREATE"))
        GTEST_SKIP() << "needs the runtime without NvEncodeAPICreateInstance on LD_LIBRARY_PATH";
    Opened o;
    open(&o, settings());
    EXPECT_EQ(o.rc, 1);
    // With no entry point to ask, the version is reported as 0.0, and the result is the same 1 as
    // for a driver that is merely too old.
    EXPECT_EQ(o.err, "NVIDIA driver too old for NVENC 12.1 (driver has 0.0)");
    EncoderInfo row;
    EXPECT_EQ(enc_nvenc_probe(&row), 1);
    EXPECT_EQ(row.h264 + row.hevc8, 0);
}

} // namespace
