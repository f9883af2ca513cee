// Gyro logs and lens profiles of .lirvo clips, written through an export
// state into a recording sink: the golden header and rows, runs split at
// slot gaps, speed-changed clips, the lens-profile block and its refusals,
// the halfway rounding of values, late samples, name and header limits, a
// check of every log by Python's csv module, and the lens-profile copies.
#include <cmath>
#include <cstdlib>

#include "core/clip/export/export_internal.h"
#include "core/clip/timeline.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "tests/clip/export/export_test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

using exptest::RecFile;

namespace {

struct Imu {
    u64 t_us;
    float v[6];
};

// A VXPG chunk of IMU samples placed before frame `before`.
void add_gyro(LwClipSpec &s, u32 seq, u32 before, const std::vector<Imu> &samples)
{
    std::vector<u8> recs(samples.size() * 32);
    for (size_t k = 0; k < samples.size(); k++) {
        vx_put_le64(&recs[k * 32], samples[k].t_us * 1000);
        memcpy(&recs[k * 32 + 8], samples[k].v, 24);
    }
    LwExtraChunk x;
    x.before_frame = before;
    x.chunk = lw_gyro_chunk(seq, (u32)samples.size(), 1, 32, recs, samples.empty() ? 0 : samples[0].t_us * 1000);
    s.extras.push_back(x);
}

void add_i64(LwFieldList &f, u16 key, i64 v)
{
    u8 b[8];
    vx_put_le64(b, (u64)v);
    f.add(key, b, 8);
}

std::vector<u8> text_bytes(const std::string &t) { return std::vector<u8>(t.begin(), t.end()); }

std::string file_text(const RecFile *f) { return f ? std::string(f->bytes.begin(), f->bytes.end()) : ""; }

// A clean recording of `frames` frames without sound or gyro chunks.
LwClipSpec plain_spec(u32 frames)
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("clean", &s), 0);
    s.frames = frames;
    s.audio = false;
    s.gyro_every = 0;
    return s;
}

// Four frames at 30 fps from t = 1 s, exposure 2 ms and skew 10 ms on every
// frame (frame times 1006000, 1039333, 1072666, 1106000 us), the recorder's
// texts, buffer 48x24 of a 64x32 stream, optical stabilisation on.
LwClipSpec golden_spec()
{
    LwClipSpec s = plain_spec(4);
    s.preview = false;
    s.hdr.v112[2] = 48;
    s.hdr.v112[3] = 24;
    s.hdr.b106 = 2;
    s.hdr.crop[0] = 2;
    s.hdr.crop[1] = 2;
    s.hdr.crop[2] = 62;
    s.hdr.crop[3] = 30;
    s.header_fields.add_text(4098, std::string("Pix,el\n8\r\0\0", 11));
    s.header_fields.add_text(4102, "0");
    s.header_fields.add_text(4161, "XyZ");
    s.header_fields.add_text(4101, "OrviStudio 2.4.1 (build 7)");
    add_i64(s.meta_fields, 1, 2000000);
    add_i64(s.meta_fields, 12, 10000000);
    const u8 modes[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    s.meta_fields.add(21, modes, 8);
    add_gyro(s, 0, 0,
             {{990000, {0, 0, 0, 0, 0, 0}},
              {1010000, {1, -1, 0.5f, 10, -10, 5}},
              {1020000, {0.0000025f, -0.0000025f, 0.25f, 9.80665f, -0.5f, 0}},
              {1040000, {0.125f, 0, 0, 0, 0, 1}}});
    add_gyro(s, 1, 3, {{1090000, {0, 1, 0, 0, 0, 0}}, {1120000, {0, 0, 1, 0, 0, 0}}, {1200000, {1, 1, 1, 1, 1, 1}}});
    return s;
}

// A lens profile with a full matrix and five coefficients.
const char FULL_PROFILE[] =
    "{\"note\":\"principal point from Android is implausible\",\"fisheye_params\":{\"camera_matrix\":"
    "[[1500.5,0,960.25],[0,1501.75,540.125],[0,0,1]],\"distortion_coeffs\":[0.1,-0.02,0.003,-0.0004,0.5]}}";

// An opened .lirvo clip with an export state on a recording sink.
struct LExport {
    vxtest::TempDir dir;
    std::string path;
    LwManifest m;
    int fd = -1;
    ClipContext ctx{};
    exptest::RecordingSink rec;
    ExportSink sink{};
    ExportReport rep{};
    ExportState st{};
    std::vector<i64> slots;
    LirvoImuSample *samples = nullptr;
    i64 n_samples = 0;

    explicit LExport(const LwClipSpec &s, const char *base = "clip")
    {
        path = dir.file("clip.lirvo");
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        fd = vxtest::open_read(path);
        EXPECT_EQ(clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr), 0) << ctx.error;
        sink = rec.sink();
        st.clip = &ctx;
        st.sink = &sink;
        st.rep = &rep;
        st.clip_name = "clip";
        snprintf(st.naming.base, sizeof st.naming.base, "%s", base);
        st.naming.separator = '_';
        st.naming.digits = 6;
        memcpy(st.naming.suffix, ".dng", 5);
        slots.assign((size_t)std::max(ctx.frame_count, 1), 0);
        if (ctx.frame_count > 0)
            export_slot_map(&ctx, slots.data());
        if (ctx.lirvo)
            samples = lirvo_imu_samples(ctx.lirvo, &n_samples);
    }
    LExport(const LExport &) = delete;
    ~LExport()
    {
        free(samples);
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
    int gcsv() { return export_gcsv(&st, slots.data(), samples, n_samples); }
};

const char GOLDEN_HEAD[] =
    "GYROFLOW IMU LOG\n"
    "version,1.3\n"
    "id,Pix el 8 \n"
    "vendor,orvistudio\n"
    "tscale,0.000001\n"
    "gscale,1.0\n"
    "ascale,0.101971621\n"
    "orientation,XyZ\n"
    "frame_readout_time,7.500\n"
    "frame_readout_direction,0\n"
    "fps,30.000\n"
    "camera_id,0\n"
    "ois,on\n";

const char GOLDEN_TAIL[] =
    "app_version,2.4.1\n"
    "timestamp_source,2\n"
    "t,gx,gy,gz,ax,ay,az\n"
    "0,0.800000,-0.800000,0.400000,8.00000,-8.00000,4.00000\n"
    "4000,1.000000,-1.000000,0.500000,10.00000,-10.00000,5.00000\n"
    "14000,0.000003,-0.000003,0.250000,9.80665,-0.50000,0.00000\n"
    "34000,0.125000,0.000000,0.000000,0.00000,0.00000,1.00000\n"
    "84000,0.000000,1.000000,0.000000,0.00000,0.00000,0.00000\n"
    "114000,0.000000,0.000000,1.000000,0.00000,0.00000,0.00000\n";

}  // namespace

// The whole text of a small clip's log, byte for byte.
TEST(export_gcsv, Golden)
{
    LExport e(golden_spec());
    ASSERT_EQ(e.ctx.frame_count, 4);
    ASSERT_EQ(e.n_samples, 7);
    EXPECT_EQ(lirvo_frame_mid_time(&e.ctx, 0), 1006000);
    EXPECT_EQ(lirvo_frame_mid_time(&e.ctx, 3), 1106000);
    ASSERT_EQ(e.gcsv(), 0) << e.rep.err;
    ASSERT_EQ(e.rec.files.size(), 1u);
    const RecFile &f = e.rec.files[0];
    EXPECT_EQ(f.name, "clip_000000.gcsv");
    EXPECT_EQ(f.mime, "application/octet-stream");
    EXPECT_EQ(file_text(&f), std::string(GOLDEN_HEAD) + GOLDEN_TAIL);
    EXPECT_EQ(f.info.kind, EXPORT_FILE_SIDECAR);
    EXPECT_EQ(f.info.slot, 0);
    EXPECT_EQ(f.info.source_index, -1);
    EXPECT_EQ(f.info.bytes, f.bytes.size());
    EXPECT_EQ(e.rep.gcsv, 1);
    EXPECT_EQ(e.rep.imu_rows, 6);
    EXPECT_EQ(e.rep.imu_late, 0);
    EXPECT_EQ(e.rep.sidecars, 1);
}

// The lens-profile block: present for a full profile, absent for none, a
// matrix of 8 numbers, the real 4-coefficient profiles, numbers past the
// closing bracket, huge exponents and garbage without an end.
namespace {

struct LensCase {
    const char *what;
    std::string blob;  // "": no blob
    std::string block;
};

void expect_lens_blocks(const std::vector<LensCase> &cases)
{
    for (const LensCase &c : cases) {
        SCOPED_TRACE(c.what);
        LwClipSpec s = golden_spec();
        if (!c.blob.empty()) {
            LwBlobSpec b;
            b.kind = 4;
            b.id = 7;
            b.payload = text_bytes(c.blob);
            b.ts = s.t0_ns;
            s.blobs.push_back(b);
        }
        LExport e(s);
        ASSERT_EQ(e.ctx.first_dng.width, 64u);
        ASSERT_EQ(e.ctx.first_dng.height, 32u);
        ASSERT_EQ(e.gcsv(), 0) << e.rep.err;
        ASSERT_EQ(e.rec.files.size(), 1u);
        EXPECT_EQ(file_text(&e.rec.files[0]), std::string(GOLDEN_HEAD) + c.block + GOLDEN_TAIL);
    }
}

}  // namespace

TEST(export_gcsv, LensBlock)
{
    char scale[64];
    snprintf(scale, sizeof scale, "%.6f %.6f", 64.0 / 48, 32.0 / 24);
    const std::string full_block = std::string("fx,1500.500\nfy,1501.750\ncx,960.250\ncy,540.125\n") +
                                   "k1,0.10000000\nk2,-0.02000000\nk3,0.50000000\np1,0.00300000\np2,-0.00040000\n" +
                                   "crop_region,0 0 60 28\nstream_size,64x32\nbuffer_crop,48x24\nframe_scale," +
                                   scale + "\nintrinsics_source,android_center_substituted\n";
    expect_lens_blocks({
        {"full", FULL_PROFILE, full_block},
        {"none", "", ""},
        {"matrix of 8", "{\"camera_matrix\":[[1,0,2],[0,3,4],[0,0]],\"distortion_coeffs\":[1,2,3,4,5]}", ""},
        {"numbers after the bracket",
         "{\"camera_matrix\":[1,2,3,4,5,6,7,8,9],\"distortion_coeffs\":[1,2,3,4],\"version\":\"1.4.2\"}", ""},
        {"huge exponent", "{\"camera_matrix\":[1e999,2,3,4,5,6,7,8,9],\"distortion_coeffs\":[1,2,3,4,5]}", ""},
        {"no end", "{\"camera_matrix\":[1,2,3,4,5,6,7,8,9],\"distortion_coeffs\":[1,2,3,4,5", ""},
        {"no colon", "{\"camera_matrix\" 1,2,3,4,5,6,7,8,9 \"distortion_coeffs\":[1,2,3,4,5]}", ""},
    });
}

// A real profile (kept outside) with the 4 coefficients of the fisheye model:
// no block.
TEST(export_gcsv, LensBlockRealProfile)
{
    VX_OUTSIDE_FILE(real, "gyro/lensprofiles/bmpcc4k_tamron17-50_4096x2160_note_semicolon.json", 1604);
    expect_lens_blocks({{"real 4 coefficients", std::string(real.begin(), real.end()), ""}});
}

// Slots 0, 1, 2, 5, 6: two logs, the second timed from 0 again; without
// samples no log at all.
TEST(export_gcsv, Runs)
{
    LwClipSpec s = golden_spec();
    s.frames = 5;
    LExport e(s);
    e.slots = {0, 1, 2, 5, 6};
    ASSERT_EQ(e.gcsv(), 0) << e.rep.err;
    ASSERT_EQ(e.rec.names(), (std::vector<std::string>{"clip_000000.gcsv", "clip_000005.gcsv"}));
    EXPECT_EQ(e.rec.files[1].info.slot, 5);
    const std::string second = file_text(&e.rec.files[1]);
    // Frame 3 (1106000) starts the second log: the opening row lies between
    // the samples at 1090000 and 1120000.
    EXPECT_NE(second.find("t,gx,gy,gz,ax,ay,az\n0,0.000000,0.466667,0.533333,"), std::string::npos) << second;
    EXPECT_EQ(e.rep.gcsv, 2);
    EXPECT_EQ(e.rep.sidecars, 2);

    LExport none(s);
    ASSERT_EQ(export_gcsv(&none.st, none.slots.data(), nullptr, 0), 0);
    EXPECT_TRUE(none.rec.files.empty());
    EXPECT_EQ(none.rep.gcsv, 0);
}

// Shot at 60 fps and played at 30: the rates scale by 1/2 and the stretch is
// stated.
TEST(export_gcsv, SpeedChanged)
{
    LwClipSpec s = golden_spec();
    s.hdr.capture_num = 60;
    s.hdr.nominal_num = 30;
    LExport e(s);
    ASSERT_EQ(e.ctx.speed_changed, 1);
    ASSERT_EQ(e.gcsv(), 0) << e.rep.err;
    const std::string t = file_text(&e.rec.files.at(0));
    EXPECT_NE(t.find("\ngscale,0.500000000\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nfps,30.000\ntime_stretch,2.000000000\ncamera_id,"), std::string::npos) << t;
}

// Values halfway at the printed precision round away from zero.
TEST(export_gcsv, RowText)
{
    char buf[512];
    GcsvRows rows{buf, 0, sizeof buf};
    const float a[6] = {0.0000025f, -0.0000025f, 0.0000005f, -0.000005f, 1e30f, -0.f};
    ASSERT_EQ(gcsv_row_append(&rows, -12, a), 0);
    const float b[6] = {std::nanf(""), 1.5f, -3.25f, 0.123456f, 2.5e-6f, -1.f};
    ASSERT_EQ(gcsv_row_append(&rows, 9000000000LL, b), 0);
    const std::string want = "-12,0.000003,-0.000003,0.000001,-0.00001,"
                             "1000000015047466219876688855040.00000,-0.00000\n"
                             "9000000000,nan,1.500000,-3.250000,0.12346,0.00000,-1.00000\n";
    EXPECT_EQ(std::string(buf, rows.len), want);
    // A row that does not fit is not added.
    GcsvRows small{buf, 0, 20};
    EXPECT_EQ(gcsv_row_append(&small, 0, b), -1);
    EXPECT_EQ(small.len, 0u);
}

// Samples out of order come behind a frame already passed: not written,
// counted late; frame times that do not grow write nothing.
TEST(export_gcsv, LateSamples)
{
    LExport e(golden_spec());
    std::vector<LirvoImuSample> v;
    for (u64 t : {1010000, 1040000, 1020000, 1020000, 1090000, 5000000}) {
        LirvoImuSample x{};
        x.time_ns = t * 1000;
        x.gyro[0] = (float)t / 1e6f;
        v.push_back(x);
    }
    ASSERT_EQ(export_gcsv(&e.st, e.slots.data(), v.data(), (i64)v.size()), 0) << e.rep.err;
    EXPECT_EQ(e.rep.imu_late, 2);
    EXPECT_EQ(e.rep.imu_rows, 4);  // opening, 1010000, 1040000, 1090000
}

// A header of 8,192 bytes or a name of 1,024 fails before the sink is
// called; failures of the sink end the log.
TEST(export_gcsv, Limits)
{
    {
        LwClipSpec s = golden_spec();
        s.header_fields.add_text(4101, "App " + std::string(8200, 'b'));
        LExport e(s);
        EXPECT_EQ(e.gcsv(), EXPORT_ERR_NAME);
        EXPECT_STREQ(e.rep.err, "gcsv name or header too long");
        EXPECT_TRUE(e.rec.events.empty());
    }
    {
        LExport e(golden_spec(), std::string(500, 'n').c_str());
        e.st.naming.digits = 520;
        EXPECT_EQ(e.gcsv(), EXPORT_ERR_NAME);
        EXPECT_TRUE(e.rec.events.empty());
    }
    {
        LExport e(golden_spec());
        e.rec.full_at = 0;
        EXPECT_EQ(e.gcsv(), EXPORT_ERR_WRITE);
        EXPECT_STREQ(e.rep.err, "writing clip_000000.gcsv");
        EXPECT_EQ(e.rec.files.at(0).ok, 0);
    }
    {
        LExport e(golden_spec());
        e.rec.fail_open_at = 0;
        EXPECT_EQ(e.gcsv(), EXPORT_ERR_SINK);
        EXPECT_STREQ(e.rep.err, "the sink did not open clip_000000.gcsv");
    }
    {
        LExport e(golden_spec());
        e.rec.cancel = 1;
        EXPECT_EQ(e.gcsv(), EXPORT_ERR_CANCELLED);
    }
}

// Every log of a clip with generated gyro chunks and a gap read back by
// Python's csv module.
TEST(export_gcsv, CsvReadBack)
{
    LwClipSpec s = plain_spec(40);
    s.gyro_every = 2;
    s.gyro_records = 12;
    s.drop_frames = {17, 18};
    LExport e(s);
    ASSERT_GT(e.n_samples, 100);
    ASSERT_EQ(e.gcsv(), 0) << e.rep.err;
    ASSERT_EQ(e.rec.files.size(), 2u);
    std::string expect = "{\"imuRows\":" + std::to_string(e.rep.imu_rows) + ",\"samples\":[";
    for (i64 k = 0; k < e.n_samples; k++) {
        char item[256];
        const LirvoImuSample &x = e.samples[k];
        snprintf(item, sizeof item, "%s[%.9g,%.9g,%.9g,%.9g,%.9g,%.9g]", k ? "," : "", x.gyro[0], x.gyro[1],
                 x.gyro[2], x.accel[0], x.accel[1], x.accel[2]);
        expect += item;
    }
    expect += "],\"files\":[";
    for (size_t k = 0; k < e.rec.files.size(); k++)
        expect += (k ? ",\"" : "\"") + e.rec.path(k) + "\"";
    expect += "]}";
    const std::string json = e.rec.dir.file("expect.json");
    ASSERT_TRUE(vxtest::write_file(json, expect.data(), expect.size()));
    const char *py = getenv("VX_PYTHON");
    std::string out;
    EXPECT_EQ(vxtest::run(std::string(py && *py ? py : "/usr/bin/python3") + " " +
                              vxtest::source("tests/clip/export/export_gcsv_check.py") + " " + json,
                          &out),
              0)
        << out;
}

// One file per lens-profile change, each equal to its blob and valid JSON;
// planning lists them with their sizes.
TEST(export_lens, Profiles)
{
    VX_OUTSIDE_FILE(a, "gyro/lensprofiles/gopro_hero11mini_maxwide_2704x2028.json", 1491);
    VX_OUTSIDE_FILE(b, "gyro/lensprofiles/sony_a7siii_24-105_1920x1080_readout8.85ms.json", 1464);
    for (bool change : {false, true}) {
        SCOPED_TRACE(change);
        LwClipSpec s = plain_spec(60);
        LwBlobSpec x;
        x.kind = 4;
        x.id = 3;
        x.payload = a;
        x.ts = s.t0_ns - 5;
        s.blobs.push_back(x);
        if (change) {
            x.id = 4;
            x.payload = b;
            x.ts = s.t0_ns + 40ull * 1000000000ull / 30;  // frame 40's time
            s.blobs.push_back(x);
        }
        LExport e(s);
        ExportFileList list{};
        const int planned = export_lens_profiles(&e.st, e.slots.data(), &list);
        ASSERT_EQ(planned, change ? 2 : 1);
        ASSERT_EQ(list.count, planned);
        EXPECT_STREQ(list.names[0], "clip.lensprofile.json");
        EXPECT_STREQ(list.mimes[0], "application/json");
        EXPECT_EQ(list.sizes[0], (i64)a.size());
        if (change) {
            EXPECT_STREQ(list.names[1], "clip_000040.lensprofile.json");
            EXPECT_EQ(list.sizes[1], (i64)b.size());
        }
        export_list_free(&list);
        EXPECT_TRUE(e.rec.events.empty());

        ASSERT_EQ(export_lens_profiles(&e.st, e.slots.data(), nullptr), 0) << e.rep.err;
        ASSERT_EQ(e.rec.files.size(), (size_t)planned);
        EXPECT_EQ(e.rep.lens_profiles, planned);
        EXPECT_EQ(e.rep.sidecars, planned);
        for (size_t k = 0; k < e.rec.files.size(); k++) {
            const RecFile &f = e.rec.files[k];
            EXPECT_EQ(f.mime, "application/json");
            EXPECT_EQ(f.info.kind, EXPORT_FILE_SIDECAR);
            EXPECT_EQ(f.info.slot, k == 0 ? 0 : 40);
            const std::string ref = e.rec.dir.file("ref" + std::to_string(k));
            ASSERT_TRUE(vxtest::write_file(ref, k == 0 ? a : b));
            EXPECT_EQ(vxtest::run("cmp " + ref + " " + e.rec.path(k)), 0);
            EXPECT_EQ(vxtest::run("jq -e . " + e.rec.path(k) + " > /dev/null"), 0);
        }
        EXPECT_EQ(e.rec.files[0].name, "clip.lensprofile.json");
    }
}

// No lens blob: nothing planned or written; a long name fails the write.
TEST(export_lens, NoneAndLongName)
{
    LwClipSpec s = plain_spec(4);
    {
        LExport e(s);
        ExportFileList list{};
        EXPECT_EQ(export_lens_profiles(&e.st, e.slots.data(), &list), 0);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(export_lens_profiles(&e.st, e.slots.data(), nullptr), 0);
        EXPECT_TRUE(e.rec.files.empty());
    }
    LwBlobSpec x;
    x.kind = 4;
    x.id = 1;
    x.payload = text_bytes("{}");
    x.ts = s.t0_ns + 2ull * 1000000000ull / 30;  // from frame 2 on
    s.blobs.push_back(x);
    LExport e(s, std::string(500, 'n').c_str());
    e.st.naming.digits = 520;
    ExportFileList list{};
    EXPECT_EQ(export_lens_profiles(&e.st, e.slots.data(), &list), 0);
    export_list_free(&list);
    EXPECT_EQ(export_lens_profiles(&e.st, e.slots.data(), nullptr), EXPORT_ERR_NAME);
    EXPECT_STREQ(e.rep.err, "clip name too long");
}

// A clip with many frames and many lens-profile blobs: the profiles and the
// logs (every frame its own run) look the blobs up once per frame and once
// per run. Each lookup walked every blob, 3 x 1,500 x 1,500 blob visits
// here (6,750,000); one list ordered by time keeps it near frames + blobs.
// The files are those the walk gives: lirvo_blob_latest is the control.
TEST(export_lens, ManyBlobsCostFramesPlusBlobs)
{
    constexpr u32 FRAMES = 1500, BLOBS = 1500;
    LwClipSpec s = plain_spec(FRAMES);
    s.preview = false;
    add_gyro(s, 0, 0, {{990000, {0, 0, 0, 0, 0, 0}}, {1010000, {1, 0, 0, 0, 0, 0}}});
    const u64 frame_ns = 1000000000ull / 30;
    for (u32 j = 0; j < BLOBS; j++) {
        LwBlobSpec x;
        x.kind = 4;
        x.id = (j * 7919u) % BLOBS + 1;  // ids out of time order
        x.payload = text_bytes("{\"n\":" + std::to_string(x.id) + "}");
        x.ts = s.t0_ns - 5 + (j / 2) * frame_ns;  // two blobs per time: the larger id applies
        s.blobs.push_back(x);
    }
    LExport e(s);
    ASSERT_EQ(e.ctx.frame_count, (int)FRAMES);
    for (u32 i = 0; i < FRAMES; i++)
        e.slots[i] = 2 * (i64)i;

    const u64 before = lirvo_blob_steps;
    ExportFileList list{};
    const int planned = export_lens_profiles(&e.st, e.slots.data(), &list);
    ASSERT_EQ(export_lens_profiles(&e.st, e.slots.data(), nullptr), 0) << e.rep.err;
    ASSERT_EQ(e.gcsv(), 0) << e.rep.err;
    const u64 steps = lirvo_blob_steps - before;
    EXPECT_LT(steps, 40u * (FRAMES + BLOBS)) << "blob visits";

    // The control: the walk, frame by frame.
    std::vector<std::string> want;
    int prev = -1;
    for (u32 i = 0; i < FRAMES; i++) {
        int id = -1;
        if (!lirvo_blob_latest(e.ctx.lirvo, 4, e.ctx.frames[i].sensor_ts, &id) || id == prev)
            continue;
        prev = id;
        want.push_back("{\"n\":" + std::to_string(id) + "}");
    }
    ASSERT_EQ(planned, (int)want.size());
    EXPECT_GT(planned, (int)BLOBS / 4);
    std::vector<std::string> lens, logs;
    for (const RecFile &f : e.rec.files)
        (f.mime == "application/json" ? lens : logs).push_back(file_text(&f));
    EXPECT_EQ(lens, want);
    EXPECT_EQ(logs.size(), (size_t)FRAMES);
    export_list_free(&list);
}
