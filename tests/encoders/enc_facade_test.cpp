// The encoder facade over scripted backends: the backend choice as one table,
// the encoder list, the quality rule, and forwarding to the one open backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/enc_backend.h"

namespace {

// What one scripted backend answers, and what was asked of it.
struct Script {
    // From the Choice table: 0 opens, 1 lets the facade go on to its next candidate, and -1 from
    // NVENC or oneVPL ends the search with that backend's own message.
    int open_rc = 1;
    const char *open_msg = "";   // null: "<codec> encoder not available: no encoder"
    bool open_no_object = false; // claims success without an object
    int probe_rc = 1;            // NVENC/oneVPL: 0 row, 1 none; transforms: row count
    std::vector<EncoderInfo> rows;
    int n_packets = 0;           // packets queued at open
};

// ForwardingReachesTheOpenBackendOnly fills this struct by position and compares it with memcmp. A
// new counter must therefore be an int, to leave no padding, and the expected list there must
// follow the same order.
struct Counts {
    int open, probe, gpu, submit, submit_gl, next, finish, desc, err, free;
};

// The object behind the void pointer that the facade holds. It records the backend that made it,
// so fake() can tell when a call arrives at another backend's table.
struct Fake {
    int which;
    int next_packet;  // packets handed out so far
    int n_packets;
    u8 *last;         // the packet handed out last (freed by the next call)
};

// Scripts and counters are globals indexed by backend id because the operations are plain function
// pointers: fake_open and fake_probe receive no object from which they could find their script.
Script g_script[ENC_BACKEND_COUNT];
Counts g_counts[ENC_BACKEND_COUNT];
std::string g_mf_name;  // the name filter the transforms were opened with
// Kept beside the string because a std::string cannot tell a null name from an empty one, and
// Choice has to see that no filter was passed.
bool g_mf_name_null;
// fake_open adds one and fake_free takes one away, so a value above 0 after a close, or after a
// failed open, is a leaked backend object.
int g_live;             // fake objects not yet freed

// Builds one probe row. The card text is derived from the id ("AMD" gives "AMD card"), so List can
// check that the id and the gpu text stayed together in the same row.
EncoderInfo row(const char *id, const char *api, int h264 = 1, int hevc8 = 1, int hevc10 = 1)
{
    EncoderInfo r;
    // The lossless flags are not set below, so they stay 0 unless a test raises them.
    memset(&r, 0, sizeof r);
    snprintf(r.id, sizeof r.id, "%s", id);
    snprintf(r.gpu, sizeof r.gpu, "%s card", id);
    r.api = api;
    r.h264 = h264;
    r.hevc8 = hevc8;
    r.hevc10 = hevc10;
    return r;
}

// One instance per backend: the template argument is the only thing that tells the function which
// script and counters are its own.
template <int W>
int fake_open(void **out, const EncoderSettings *s, char *err, int errlen)
{
    g_counts[W].open++;
    // Recorded before the scripted result is looked at, so the filter is known even for an open
    // that fails, such as "oneVPL named, runtime absent".
    if (W == ENC_BACKEND_MF) {
        g_mf_name_null = !s->encoder_name;
        g_mf_name = s->encoder_name ? s->encoder_name : "";
    }
    const Script &sc = g_script[W];
    *out = nullptr;
    // A failing open leaves the output null and makes no object. With a null message the text
    // comes from the settings, so H.264 gives "H.264 encoder not available: no encoder".
    if (sc.open_rc != 0) {
        if (sc.open_msg)
            vx_err(err, errlen, "%s", sc.open_msg);
        else
            vx_err(err, errlen, "%s encoder not available: no encoder", enc_codec_text(s));
        return sc.open_rc;
    }
    // Returns success while the output is still null, the contradiction that
    // OpenMessagesAndBadBackends expects the facade to report.
    if (sc.open_no_object)
        return 0;
    Fake *f = new Fake{W, 0, sc.n_packets, nullptr};
    g_live++;
    *out = f;
    return 0;
}

// The return value has two meanings. The transform backend returns how many rows it wrote, while
// NVENC and oneVPL return a status where 0 means that one row was written.
template <int W>
int fake_probe(EncoderInfo *rows, int max_rows)
{
    g_counts[W].probe++;
    const Script &sc = g_script[W];
    if (W == ENC_BACKEND_MF) {
        // Rows beyond max_rows are dropped and not counted, so the result is at most max_rows.
        int n = 0;
        for (const EncoderInfo &r : sc.rows)
            if (n < max_rows)
                rows[n++] = r;
        return n;
    }
    // A probe that finds nothing may still have written into its row.
    if (sc.probe_rc != 0) {
        memset(rows, 0x5a, sizeof *rows);
        return sc.probe_rc;
    }
    // at() throws on an empty vector, so a test that sets probe_rc to 0 for NVENC or oneVPL must
    // also script a row.
    rows[0] = sc.rows.at(0);
    return 0;
}

Fake *fake(void *b, int w)
{
    Fake *f = (Fake *)b;
    // The expectation does not stop the call. The pointer is still used afterwards, so the object
    // must be a live Fake even when the check fails.
    EXPECT_EQ(f->which, w) << "an operation reached the wrong backend";
    return f;
}

// Only the NVENC fake answers 1, which lets the forwarding test see that the answer comes from the
// open backend and is not a constant of the facade.
template <int W> int fake_gpu(void *b) { fake(b, W); g_counts[W].gpu++; return W == ENC_BACKEND_NVENC; }
template <int W> int fake_submit(void *b, const u8 *, i64) { fake(b, W); g_counts[W].submit++; return 0; }
// Fails on purpose, unlike fake_submit, so a facade that swallowed the backend's result would be
// noticed.
template <int W> int fake_submit_gl(void *b, u32, i64) { fake(b, W); g_counts[W].submit_gl++; return -1; }
template <int W> int fake_finish(void *b) { fake(b, W); g_counts[W].finish++; return 0; }
template <int W> const char *fake_desc(void *b) { fake(b, W); g_counts[W].desc++; return "fake description"; }
template <int W> const char *fake_err(void *b) { fake(b, W); g_counts[W].err++; return "fake error"; }

// Packet i holds i + 1 bytes of value i; the previous packet's bytes are
// freed first, so a caller that kept them reads freed memory (ASan).
template <int W>
int fake_next(void *b, EncoderPacket *out)
{
    Fake *f = fake(b, W);
    g_counts[W].next++;
    delete[] f->last;
    // Cleared because the next branch may return without a new packet. Otherwise the following
    // call or fake_free would delete the same bytes twice.
    f->last = nullptr;
    // Returns before touching the output record, which the forwarding test checks byte for byte.
    if (f->next_packet >= f->n_packets)
        return 0;
    int i = f->next_packet++;
    // Each packet has its own size and value: packet 2 is three bytes of value 2. A lost, repeated
    // or swapped packet then shows in both length and content.
    f->last = new u8[i + 1];
    memset(f->last, i, (size_t)i + 1);
    out->data = f->last;
    out->size = (u64)i + 1;
    out->pts = 1000 * i;
    out->dts = INT64_MIN;
    out->keyframe = i == 0;
    return 1;
}

template <int W>
void fake_free(void *b)
{
    Fake *f = fake(b, W);
    g_counts[W].free++;
    // Frees the bytes of the last packet too, since no further fake_next call will come to do it.
    delete[] f->last;
    delete f;
    g_live--;
}

// Filled by position, so the order must follow EncBackendOps. The first entry is the name that
// appears in messages such as "the oneVPL backend opened no encoder". Being constexpr variables at
// namespace scope, the tables outlive each test that installs their address.
template <int W>
constexpr EncBackendOps fake_ops = {
    W == ENC_BACKEND_NVENC ? "NVENC" : W == ENC_BACKEND_VPL ? "oneVPL" : "transform",
    fake_open<W>, fake_probe<W>, fake_gpu<W>, fake_submit<W>, fake_submit_gl<W>,
    fake_next<W>, fake_finish<W>, fake_desc<W>, fake_err<W>, fake_free<W>};

// Installs the fakes for one test and restores the built backends after it.
class enc_facade : public ::testing::Test {
protected:
    // The table tests also call this at the start of each row, so counters and scripts begin
    // afresh. It sets g_live to 0 without freeing anything, which means a leak in an earlier row
    // must be caught inside that row.
    void SetUp() override
    {
        for (int w = 0; w < ENC_BACKEND_COUNT; w++) {
            g_script[w] = Script();
            memset(&g_counts[w], 0, sizeof g_counts[w]);
        }
        g_mf_name.clear();
        g_mf_name_null = true;
        g_live = 0;
        enc_backend_set_for_test(ENC_BACKEND_NVENC, &fake_ops<ENC_BACKEND_NVENC>);
        enc_backend_set_for_test(ENC_BACKEND_VPL, &fake_ops<ENC_BACKEND_VPL>);
        enc_backend_set_for_test(ENC_BACKEND_MF, &fake_ops<ENC_BACKEND_MF>);
    }
    void TearDown() override
    {
        // A null table takes the fake out again. This matters for tests outside the fixture, which
        // expect to reach the built backends in the same process.
        for (int w = 0; w < ENC_BACKEND_COUNT; w++)
            enc_backend_set_for_test((EncBackendId)w, nullptr);
        EXPECT_EQ(g_live, 0) << "a backend object was not freed";
    }
};

// Defaults describe a 1920x1080 H.264 stream at 30000/1001 frames per second in quality mode. A
// call with no arguments names no encoder, which lets the facade choose freely.
EncoderSettings settings(const char *name = nullptr, int rate_mode = 0, int codec = 0, int hevc_8bit = 0)
{
    EncoderSettings s;
    memset(&s, 0, sizeof s);
    s.codec = codec;
    s.hevc_8bit = hevc_8bit;
    s.width = 1920;
    s.height = 1080;
    s.fps_num = 30000;
    s.fps_den = 1001;
    s.rate_mode = rate_mode;
    s.quality = 70;
    s.bframes = 0;
    s.gop = 30;
    s.encoder_name = name;
    return s;
}

// Stands in the chosen column of rows that fail. It is not a valid index, and the loop leaves such
// a row before using it on g_counts.
constexpr int NONE = -1;
constexpr int NV = ENC_BACKEND_NVENC, VPL = ENC_BACKEND_VPL, MF = ENC_BACKEND_MF;

// One case of the choice: settings first, then what each backend answers, then what must come out.
// Rows are filled by position, so a new field needs a value in each of them.
struct ChoiceRow {
    const char *what;
    const char *name;
    int rate_mode, codec, hevc_8bit;
    int nv_rc; const char *nv_msg;
    int vpl_rc; const char *vpl_msg;
    int mf_rc;                        // message: the "not available" text
    std::vector<const char *> mf_ids; // hardware transform rows of the probe
    int rc, chosen;
    const char *msg;
    // Shows the path as well as the result: {1, 0, 1} means that NVENC was tried, oneVPL was
    // passed over and the transforms were opened.
    int opened[3];                    // open calls of NVENC, oneVPL, transforms
    const char *mf_name;              // name filter seen by the transforms (null: none)
};

// Without a name NVENC comes first. If it is absent, an AMD row in the transform probe leads
// straight to the transforms; otherwise oneVPL is tried and then the transforms. A name containing
// "NVENC" selects NVENC, "Intel" and "oneVPL" try oneVPL and then the transforms, and other names
// go to the transforms. Lossless is refused unless NVENC opens.
TEST_F(enc_facade, Choice)
{
    const char *drv = "no NVIDIA driver";
    const char *vpl = "oneVPL: no Intel hardware implementation";
    const char *none = "H.264 encoder not available: no encoder";
    const ChoiceRow rows[] = {
        {"NVIDIA present, Intel and AMD too", nullptr, 0, 0, 0, 0, "", 0, "", 0, {"Intel", "AMD"},
         0, NV, "", {1, 0, 0}, nullptr},
        {"no NVIDIA, an AMD transform", nullptr, 0, 0, 0, 1, drv, 0, "", 0, {"Intel", "AMD"},
         0, MF, "", {1, 0, 1}, nullptr},
        {"no NVIDIA, no AMD, Intel runtime", nullptr, 0, 0, 0, 1, drv, 0, "", 0, {"Intel"},
         0, VPL, "", {1, 1, 0}, nullptr},
        {"no NVIDIA, no Intel runtime, a transform", nullptr, 0, 0, 0, 1, drv, 1, vpl, 0, {},
         0, MF, "", {1, 1, 1}, nullptr},
        {"nothing anywhere, H.264", nullptr, 0, 0, 0, 1, drv, 1, vpl, -1, {},
         -1, NONE, none, {1, 1, 1}, nullptr},
        {"nothing anywhere, HEVC 8-bit", nullptr, 0, 1, 1, 1, drv, 1, vpl, -1, {},
         -1, NONE, "HEVC 8-bit hardware encoder not available: no encoder", {1, 1, 1}, nullptr},
        {"nothing anywhere, HEVC 10-bit", nullptr, 0, 1, 0, 1, drv, 1, vpl, -1, {},
         -1, NONE, "HEVC 10-bit hardware encoder not available: no encoder", {1, 1, 1}, nullptr},
        {"AMD named, lossless", "AMD", 2, 0, 0, 0, "", 0, "", 0, {"AMD"},
         -1, NONE, "lossless needs NVIDIA NVENC", {0, 0, 0}, nullptr},
        {"lossless, no name, no runtime", nullptr, 2, 0, 0, 1, drv, 0, "", 0, {"AMD"},
         -1, NONE, "lossless needs NVIDIA NVENC: no NVIDIA driver", {1, 0, 0}, nullptr},
        {"lossless, no name, NVIDIA present", nullptr, 2, 1, 0, 0, "", 0, "", 0, {},
         0, NV, "", {1, 0, 0}, nullptr},
        {"NVENC named, no NVIDIA", "NVENC", 0, 0, 0, 1, drv, 0, "", 0, {"AMD"},
         -1, NONE, drv, {1, 0, 0}, nullptr},
        {"NVENC named, lossless, no NVIDIA", "NVENC", 2, 0, 0, 1, drv, 0, "", 0, {},
         -1, NONE, "lossless needs NVIDIA NVENC: no NVIDIA driver", {1, 0, 0}, nullptr},
        {"a name containing NVENC", "My NVENC card", 0, 0, 0, 0, "", 0, "", 0, {},
         0, NV, "", {1, 0, 0}, nullptr},
        {"NVENC hard error", nullptr, 0, 0, 0, -1, "NVENC initialize: -5", 0, "", 0, {"AMD"},
         -1, NONE, "NVENC initialize: -5", {1, 0, 0}, nullptr},
        {"NVENC named, hard error", "NVENC", 0, 0, 0, -1, "NVENC preset: -3", 0, "", 0, {},
         -1, NONE, "NVENC preset: -3", {1, 0, 0}, nullptr},
        {"oneVPL named, runtime absent", "oneVPL", 0, 0, 0, 0, "", 1, vpl, -1, {},
         -1, NONE, none, {0, 1, 1}, "oneVPL"},
        {"oneVPL named, present", "oneVPL", 0, 0, 0, 0, "", 0, "", 0, {},
         0, VPL, "", {0, 1, 0}, nullptr},
        {"Intel named exactly", "Intel", 0, 0, 0, 0, "", 0, "", 0, {"Intel"},
         0, VPL, "", {0, 1, 0}, nullptr},
        {"Intel named, runtime absent", "Intel", 0, 0, 0, 0, "", 1, vpl, 0, {"Intel"},
         0, MF, "", {0, 1, 1}, "Intel"},
        {"Intelx named", "Intelx", 0, 0, 0, 0, "", 0, "", 0, {"Intel"},
         0, MF, "", {0, 0, 1}, "Intelx"},
        {"intel in lower case", "intel", 0, 0, 0, 0, "", 0, "", -1, {},
         -1, NONE, none, {0, 0, 1}, "intel"},
        {"AMD named", "AMD", 0, 0, 0, 0, "", 0, "", 0, {"AMD"},
         0, MF, "", {0, 0, 1}, "AMD"},
        {"oneVPL hard error", nullptr, 0, 0, 0, 1, drv, -1, "oneVPL: input textures not allocated", 0, {},
         -1, NONE, "oneVPL: input textures not allocated", {1, 1, 0}, nullptr},
        {"oneVPL lossless refusal", "Intel", 2, 0, 0, 0, "", 1, "oneVPL: no lossless", 0, {},
         -1, NONE, "lossless needs NVIDIA NVENC", {0, 0, 0}, nullptr},
    };
    for (const ChoiceRow &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        g_script[NV].open_rc = r.nv_rc;
        g_script[NV].open_msg = r.nv_msg;
        g_script[VPL].open_rc = r.vpl_rc;
        g_script[VPL].open_msg = r.vpl_msg;
        g_script[MF].open_rc = r.mf_rc;
        // Null makes the fake write the "not available" text for the codec in the settings, so the
        // same script serves the H.264 and both HEVC rows.
        g_script[MF].open_msg = nullptr;
        for (const char *id : r.mf_ids)
            g_script[MF].rows.push_back(row(id, "Media Foundation"));
        EncoderSettings s = settings(r.name, r.rate_mode, r.codec, r.hevc_8bit);
        HwEncoder *enc = (HwEncoder *)&s; // must be overwritten
        char err[256];
        // Zeroed so that a successful open, which is expected to leave no message, compares equal
        // to the empty text.
        memset(err, 0, sizeof err);
        int rc = enc_open(&enc, &s, err, (int)sizeof err);
        EXPECT_EQ(rc, r.rc);
        EXPECT_STREQ(err, r.msg);
        EXPECT_EQ(g_counts[NV].open, r.opened[0]);
        EXPECT_EQ(g_counts[VPL].open, r.opened[1]);
        EXPECT_EQ(g_counts[MF].open, r.opened[2]);
        // Three cases: a filter is expected, the transforms were opened without one, or they were
        // not opened at all. In the last case nothing was recorded and there is nothing to check.
        if (r.mf_name) {
            EXPECT_FALSE(g_mf_name_null);
            EXPECT_EQ(g_mf_name, r.mf_name);
        } else if (r.opened[2]) {
            EXPECT_TRUE(g_mf_name_null);
        }
        // The transform probe is asked only when nothing was named and NVENC is absent.
        EXPECT_EQ(g_counts[MF].probe, !r.name && r.nv_rc == 1 && r.rate_mode != 2 ? 1 : 0);
        // enc started as a non-null pointer to the settings, so finding null here proves that a
        // failed open wrote the output.
        if (r.rc != 0) {
            EXPECT_EQ(enc, nullptr);
            EXPECT_EQ(g_live, 0);
            continue;
        }
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(g_live, 1);
        // The chosen backend answers.
        EXPECT_STREQ(enc_description(enc), "fake description");
        // The description text is the same in all three fakes, so the counter is what identifies
        // the backend that answered.
        EXPECT_EQ(g_counts[r.chosen].desc, 1);
        enc_close(enc);
        EXPECT_EQ(g_counts[r.chosen].free, 1);
        EXPECT_EQ(g_live, 0);
    }
}

TEST_F(enc_facade, OpenMessagesAndBadBackends)
{
    // err null, 0 bytes or negative: nothing written, the result unchanged.
    g_script[NV].open_msg = "no NVIDIA driver";
    // Not reached by the calls below, since lossless ends at NVENC. Their -1 comes from the absent
    // driver, whose script has the default result 1.
    g_script[MF].open_rc = -1;
    EncoderSettings s = settings(nullptr, 2);
    char err[8];
    memset(err, 'x', sizeof err);
    HwEncoder *enc = nullptr;
    EXPECT_EQ(enc_open(&enc, &s, nullptr, 100), -1);
    EXPECT_EQ(enc_open(&enc, &s, err, 0), -1);
    EXPECT_EQ(enc_open(&enc, &s, err, -5), -1);
    // Compares all eight bytes, so even a lone terminator written to the buffer would be seen.
    EXPECT_EQ(std::string(err, sizeof err), std::string(sizeof err, 'x'));
    // A short buffer holds the start of the text.
    EXPECT_EQ(enc_open(&enc, &s, err, (int)sizeof err), -1);
    // Seven characters and the terminator fill the eight bytes; the full text goes on with "s
    // needs NVIDIA NVENC".
    EXPECT_STREQ(err, "lossles");
    // Null settings and a null output pointer are both refused with -1 rather than dereferenced.
    EXPECT_EQ(enc_open(&enc, nullptr, err, (int)sizeof err), -1);
    EXPECT_EQ(enc_open(nullptr, &s, err, (int)sizeof err), -1);

    // A backend that claims success without an object is a hard error.
    const struct {
        int backend;
        const char *name;
        const char *msg;
    } rows[] = {
        {NV, nullptr, "internal error: the NVENC backend opened no encoder"},
        {VPL, "Intel", "internal error: the oneVPL backend opened no encoder"},
        {MF, "AMD", "internal error: the transform backend opened no encoder"},
    };
    // Each name leads directly to the backend under test: no name to NVENC, "Intel" to oneVPL and
    // "AMD" to the transforms.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        SetUp();
        g_script[r.backend].open_rc = 0;
        g_script[r.backend].open_no_object = true;
        s = settings(r.name);
        char buf[128] = "";
        enc = (HwEncoder *)&s;
        EXPECT_EQ(enc_open(&enc, &s, buf, (int)sizeof buf), -1);
        EXPECT_STREQ(buf, r.msg);
        EXPECT_EQ(enc, nullptr);
        // For the first two rows this shows that the search stops at the faulty backend and does
        // not fall back to the transforms.
        EXPECT_EQ(g_counts[MF].open, r.backend == MF ? 1 : 0);
    }
}

// Drives one complete session on each backend in turn, then compares all counters of all three, so
// a call that went astray is found on either side.
TEST_F(enc_facade, ForwardingReachesTheOpenBackendOnly)
{
    const struct {
        int backend;
        const char *name;
    } rows[] = {{NV, nullptr}, {VPL, "Intel"}, {MF, "AMD"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.backend);
        SetUp();
        // The other two answer 1, "absent", so the facade can settle only on the backend of this
        // row.
        for (int w = 0; w < ENC_BACKEND_COUNT; w++)
            g_script[w].open_rc = w == r.backend ? 0 : 1;
        g_script[r.backend].n_packets = 3;
        EncoderSettings s = settings(r.name);
        HwEncoder *enc = nullptr;
        char err[64] = "";
        ASSERT_EQ(enc_open(&enc, &s, err, (int)sizeof err), 0) << err;
        u8 frame[16] = {};
        EXPECT_EQ(enc_has_gpu_input(enc), r.backend == NV ? 1 : 0);
        EXPECT_EQ(enc_submit_frame(enc, frame, 0), 0);
        EXPECT_EQ(enc_submit_frame(enc, frame, 333667), 0);
        EXPECT_EQ(enc_submit_gl_frame(enc, 7, 667333), -1);
        EXPECT_STREQ(enc_last_error(enc), "fake error");
        EXPECT_STREQ(enc_description(enc), "fake description");
        EXPECT_EQ(enc_finish(enc), 0);
        // Each packet's bytes are read before the next call frees them.
        EncoderPacket pkt;
        // The byte check comes before the next enc_next_packet, because that call makes the fake
        // delete them.
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(enc_next_packet(enc, &pkt), 1);
            ASSERT_EQ(pkt.size, (u64)i + 1);
            for (u64 k = 0; k < pkt.size; k++)
                EXPECT_EQ(pkt.data[k], i);
            EXPECT_EQ(pkt.pts, 1000 * i);
            EXPECT_EQ(pkt.keyframe, i == 0);
        }
        // An empty queue leaves the caller's record byte for byte.
        memset(&pkt, 0xa5, sizeof pkt);
        EncoderPacket before;
        // Copied with memcpy so that padding bytes match too; the memcmp below looks at the whole
        // record.
        memcpy(&before, &pkt, sizeof pkt);
        EXPECT_EQ(enc_next_packet(enc, &pkt), 0);
        EXPECT_EQ(memcmp(&pkt, &before, sizeof pkt), 0);
        enc_close(enc);
        // In the order of Counts: one open, no probe, one GPU query, two frames, one GL frame,
        // four packet calls (three packets and the empty answer), then one each of finish,
        // description, error and free.
        const Counts want = {1, 0, 1, 2, 1, 4, 1, 1, 1, 1};
        for (int w = 0; w < ENC_BACKEND_COUNT; w++) {
            SCOPED_TRACE(w);
            const Counts &c = g_counts[w];
            Counts other = {};
            // Takes over the actual open count, so that field cannot fail here. Everything else
            // must be 0 for a backend that was not chosen.
            other.open = g_counts[w].open; // the choice may try a backend that is absent
            const Counts &expect = w == r.backend ? want : other;
            EXPECT_EQ(memcmp(&c, &expect, sizeof c), 0)
                << "open " << c.open << " gpu " << c.gpu << " submit " << c.submit << " gl " << c.submit_gl
                << " next " << c.next << " finish " << c.finish << " desc " << c.desc << " err " << c.err
                << " free " << c.free;
        }
    }
}

// A null handle is a legal argument to each call here. Submitting and finishing report -1, asking
// for a packet reports an empty queue and leaves the record alone, and the texts are empty
// strings, not null.
TEST_F(enc_facade, NullHandle)
{
    enc_close(nullptr);
    u8 frame[4] = {};
    EncoderPacket pkt;
    memset(&pkt, 0x3c, sizeof pkt);
    EncoderPacket before = pkt;
    EXPECT_EQ(enc_has_gpu_input(nullptr), 0);
    EXPECT_EQ(enc_submit_frame(nullptr, frame, 0), -1);
    EXPECT_EQ(enc_submit_gl_frame(nullptr, 1, 0), -1);
    EXPECT_EQ(enc_next_packet(nullptr, &pkt), 0);
    EXPECT_EQ(memcmp(&pkt, &before, sizeof pkt), 0);
    EXPECT_EQ(enc_finish(nullptr), -1);
    EXPECT_STREQ(enc_description(nullptr), "");
    EXPECT_STREQ(enc_last_error(nullptr), "");
}

// One enc_list case. The last column counts oneVPL probes, because a list already full after NVENC
// must not go on to ask the next backend.
struct ListRow {
    const char *what;
    bool nvenc, vpl;
    std::vector<const char *> mf_ids;
    int max_rows;
    std::vector<std::pair<const char *, const char *>> want; // id, api
    int vpl_probes;
};

// Rows come in the order NVENC, oneVPL, transforms. An Intel transform is left out when oneVPL
// already gave an Intel row, so one card is not listed twice, and is kept when oneVPL gave none.
TEST_F(enc_facade, List)
{
    const char *mfa = "Media Foundation";
    const ListRow rows[] = {
        {"NVENC, oneVPL Intel, AMD and Intel transforms", true, true, {"AMD", "Intel"}, 8,
         {{"NVENC", "NVENC"}, {"Intel", "oneVPL"}, {"AMD", mfa}}, 1},
        {"without the oneVPL row the Intel transform stays", true, false, {"AMD", "Intel"}, 8,
         {{"NVENC", "NVENC"}, {"AMD", mfa}, {"Intel", mfa}}, 1},
        {"one row asked", true, true, {"AMD", "Intel"}, 1, {{"NVENC", "NVENC"}}, 0},
        {"two rows asked", true, true, {"AMD"}, 2, {{"NVENC", "NVENC"}, {"Intel", "oneVPL"}}, 1},
        {"no NVENC: oneVPL first", false, true, {"Intel", "AMD"}, 8, {{"Intel", "oneVPL"}, {"AMD", mfa}}, 1},
        {"transforms only", false, false, {"Intel"}, 8, {{"Intel", mfa}}, 1},
        {"nothing", false, false, {}, 8, {}, 1},
    };
    for (const ListRow &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        g_script[NV].probe_rc = r.nvenc ? 0 : 1;
        g_script[NV].rows = {row("NVENC", "NVENC")};
        // Set on the NVENC row alone, so the loop below can check that this flag is copied with
        // its row and does not appear on another.
        g_script[NV].rows[0].lossless_h264 = 1;
        g_script[VPL].probe_rc = r.vpl ? 0 : 1;
        g_script[VPL].rows = {row("Intel", "oneVPL", 1, 1, 0)};
        for (const char *id : r.mf_ids)
            g_script[MF].rows.push_back(row(id, mfa));
        // Rows are zeroed first, also those that stay unfilled.
        EncoderInfo out[9];
        // A non-zero fill makes the later zero check meaningful. The array has nine rows and the
        // cases ask for at most eight, which leaves a guard row behind the list.
        memset(out, 0xee, sizeof out);
        int n = enc_list(out, r.max_rows);
        ASSERT_EQ(n, (int)r.want.size());
        EXPECT_EQ(g_counts[VPL].probe, r.vpl_probes);
        for (int i = 0; i < n; i++) {
            EXPECT_STREQ(out[i].id, r.want[i].first);
            EXPECT_STREQ(out[i].api, r.want[i].second);
            EXPECT_EQ(std::string(out[i].gpu), std::string(r.want[i].first) + " card");
            EXPECT_EQ(out[i].lossless_h264, !strcmp(out[i].id, "NVENC"));
        }
        EncoderInfo zero;
        memset(&zero, 0, sizeof zero);
        // A failing fake probe has put 0x5a into the row it was given, so this also proves that
        // such leftovers are cleared or kept away from the caller.
        for (int i = n; i < r.max_rows; i++)
            EXPECT_EQ(memcmp(&out[i], &zero, sizeof zero), 0) << "row " << i;
        EXPECT_EQ((u8)((const u8 *)&out[r.max_rows])[0], 0xee) << "written past max_rows";
    }
    // No array, or no room in it, gives an empty list rather than an error code.
    EXPECT_EQ(enc_list(nullptr, 8), 0);
    EncoderInfo one;
    EXPECT_EQ(enc_list(&one, 0), 0);
    EXPECT_EQ(enc_list(&one, -1), 0);
}

// The rows agree with 50 - (quality - 1) * 38 / 99 in integer division, with quality first held to
// 1..100. Quality 70 gives 2622 / 99 = 26 and so QP 24. The INT32 limits show that the clamp must
// come before any arithmetic, which would overflow.
TEST(enc_facade_quality, Rule)
{
    const struct {
        int quality, qp;
    } rows[] = {{1, 50}, {50, 32}, {70, 24}, {80, 20}, {100, 12}, {0, 50}, {-7, 50}, {101, 12}, {INT32_MAX, 12},
                {INT32_MIN, 50}, {2, 50}, {4, 49}, {99, 13}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.quality);
        EXPECT_EQ(enc_quality_qp(r.quality), r.qp);
    }
}

// Uses no fixture, so the real backends answer. The expectations hold only on a machine without
// those runtimes and hardware transforms; elsewhere this test fails although the facade is in
// order.
TEST(enc_facade_built, AbsentBackendsOnThisMachine)
{
    // Without the NVIDIA and Intel runtimes and with no hardware transform the
    // list is empty and every open names why.
    EncoderInfo rows[8];
    EXPECT_EQ(enc_list(rows, 8), 0);
    const struct {
        const char *name;
        int rate_mode, codec, hevc_8bit;
        const char *msg;
    } cases[] = {
        {"NVENC", 0, 0, 0, "no NVIDIA driver"},
        {nullptr, 2, 0, 0, "lossless needs NVIDIA NVENC: no NVIDIA driver"},
        {"Intel", 0, 1, 0, "HEVC 10-bit hardware encoder not available: no encoder"},
        {"AMD", 2, 0, 0, "lossless needs NVIDIA NVENC"},
    };
    // The two lossless cases differ in their text: without a name NVENC was tried and its reason
    // is appended, while "AMD" rules NVENC out before anything is opened.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        EncoderSettings s = settings(c.name, c.rate_mode, c.codec, c.hevc_8bit);
        HwEncoder *enc = nullptr;
        char err[128] = "";
        EXPECT_EQ(enc_open(&enc, &s, err, (int)sizeof err), -1);
        EXPECT_STREQ(err, c.msg);
        EXPECT_EQ(enc, nullptr);
    }
}

} // namespace
