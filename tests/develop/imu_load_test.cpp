// imu_load's source steps on clips made by the test writers: the flags and
// the record's start, the lens-profile choice, sidecar entries that cannot
// be read, many sidecars, damaged .lirvo recordings, a clip without frames,
// and every allocation failing in turn. The scenario-driven checks of the
// sources' values are in imu_load_check.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu_clock.h"
#include "core/develop/imu_load.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace {

// An opened clip with its shot timeline.
struct OpenClip {
    // Stays -1 when open() fails, which tells the destructor that there is no descriptor to close.
    int fd = -1;
    // Zeroed, like tl below, because the destructor hands both to their free functions even when
    // the constructor stopped at its first step.
    ClipContext clip = {};
    Timeline tl = {};
    bool ok = false;
    explicit OpenClip(const std::string &path)
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The chain stops at the first failure, so no timeline is built from a clip that did not
        // open. GoogleTest's ASSERT macros cannot be used in a constructor; the outcome goes into
        // ok instead, and a test has to assert it before it touches clip or tl.
        ok = fd >= 0 && clip_open(&clip, fd, CLIP_OPEN_LIRVO, nullptr) == 0 &&
             timeline_build(&tl, &clip, TIMELINE_SHOT) == 0;
    }
    ~OpenClip()
    {
        // Teardown runs in the reverse order of the constructor: the timeline built from the clip
        // goes first, then the clip, and last the descriptor the clip was opened on.
        timeline_free(&tl);
        clip_close(&clip);
        if (fd >= 0)
            close(fd);
    }
};

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A lens profile whose fx tells which one was read.
std::string lens_profile(double fx)
{
    char t[256];
    // The same fx fills both focal entries of the matrix. %g prints six significant digits, enough
    // for whole values such as 100 or 777 to come back exactly, so the tests can compare fx
    // without a tolerance.
    snprintf(t, sizeof t,
             "{\"calib_dimension\":{\"w\":64,\"h\":32},\"fisheye_params\":{\"camera_matrix\":"
             "[[%g,0,32],[0,%g,16],[0,0,1]],\"distortion_coeffs\":[0.1,0.2,0,0]}}",
             fx, fx);
    return t;
}

// A lens profile blob (kind 4, id 1) at the start of the recording.
void add_lens_blob(LwClipSpec &s, const std::string &text)
{
    LwBlobSpec b;
    b.kind = 4;
    b.id = 1;
    // The payload is the text's own bytes with no NUL behind them, so a reader has to go by the
    // blob's length. The case "lens blob without NUL, text cut" builds on this.
    b.payload.assign(text.begin(), text.end());
    s.blobs.push_back(b);
}

// A .jsonl sidecar of n frames 33 ms apart from t0, each with one sample
// (none with imu false), and the intrinsics fx 777.
std::string jsonl(int n, int64_t t0 = 1000000, bool imu = true)
{
    std::string s = "{\"header\":{\"camera\":{\"cameraBrand\":\"B\"},\"clip\":{\"frameWidth\":64}}}\n";
    for (int i = 0; i < n; i++) {
        // Frame i starts at t0 + 33,333 i, near 30 fps: with the default t0, frame 2 starts at
        // 1,066,666 us. The LL constant keeps the product in 64 bits.
        const long long t = t0 + 33333LL * i;
        char line[512];
        // k is the length written so far, and the frame object is left open here. The optional imu
        // array and the closing braces are then appended at line + k, which makes a line valid
        // JSON with or without samples.
        int k = snprintf(line, sizeof line,
                         "{\"frame\":{\"startTimestampUs\":%lld,\"exposureTimeUs\":8000,\"lens\":[{"
                         "\"cameraIntrinsicMatrix\":[777,0,32,0,777,16,0,0,1]}]",
                         t);
        if (imu)
            k += snprintf(line + k, sizeof line - (size_t)k, ",\"imu\":[{\"sampleTimestampUs\":%lld,\"gyroscopeX\":1}]", t);
        snprintf(line + k, sizeof line - (size_t)k, "}}\n");
        s += line;
    }
    return s;
}

// A .gcsv log of rows ms apart from 0 (33 ms a frame at 30 fps).
std::string gcsv(int rows)
{
    // With tscale 0.001 the first column counts milliseconds, and at 30 fps row i falls on frame
    // position i x 0.001 x 30. The scales of 1 pass the gyro columns on unchanged and make the
    // accelerometer column of 1 stand for 1 g.
    std::string s = "GYROFLOW IMU LOG\nversion,1.3\ntscale,0.001\ngscale,1\nascale,1\nfps,30\nt,gx,gy,gz,ax,ay,az\n";
    for (int i = 0; i < rows; i++)
        s += std::to_string(i) + ",0.5,0.25,0,0,1,0\n";
    return s;
}

RzExtra extra(const std::string &name, const std::string &data, int method = 0)
{
    // The method is the ZIP compression number: 0 stores the bytes and 8 deflates them. Callers
    // that need a damaged entry alter the o fields of the result afterwards.
    RzExtra x;
    x.name = name;
    x.data = bytes(data);
    x.o.method = method;
    return x;
}

// A RAW-ZIP of 10 frames (30 fps) with these extra entries.
std::string write_zip(const vxtest::TempDir &dir, const std::string &name, const std::vector<RzExtra> &extras,
                      int frames = 10)
{
    RzSpec s;
    s.count = frames;
    // Frame names share the stem "clip-" and the eight-digit number with the per-frame lens
    // profiles used below, such as clip-00000003.lensprofile.json.
    s.pattern = "clip-%08lld.dng";
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.extras = extras;
    RzResult r;
    std::string err;
    const std::string path = dir.file(name);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After
    // a failed write the path is still returned, and the caller's check of OpenClip::ok is what
    // stops the test.
    EXPECT_EQ(rz_write(path, s, &r, &err), 0) << err;
    return path;
}

// A .lirvo clip of 12 frames with gyro chunks and metadata, changed by the
// caller.
std::string write_lirvo(const vxtest::TempDir &dir, const std::string &name, void (*change)(LwClipSpec &))
{
    LwClipSpec s;
    s.frames = 12;
    s.frame.width = 64;
    s.frame.height = 32;
    s.hdr.sensor_w = 64;
    s.hdr.sensor_h = 32;
    // A gyro chunk with every frame, six records in each, gives 12 x 6 = 72 samples. The damage
    // cases below count against that total.
    s.gyro_every = 1;
    s.gyro_records = 6;
    // Runs after the defaults so that a case can override them. It is a plain function pointer,
    // which means that the lambdas passed in cannot capture anything.
    if (change)
        change(s);
    LwManifest m;
    char err[256] = "";
    const std::string path = dir.file(name);
    EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
    return path;
}

bool all_zero(const ImuData &d)
{
    // Comparing the raw bytes covers pointers, counts and texts at once, and a field added to
    // ImuData later is checked without a change here. Padding bytes are compared too.
    static const ImuData zero = {};
    return memcmp(&d, &zero, sizeof d) == 0;
}

TEST(imu_load, FlagsAndStart)
{
    vxtest::TempDir dir;
    OpenClip c(write_zip(dir, "a.zip", {}));
    ASSERT_TRUE(c.ok) << c.clip.error;
    // The rows spell out when rate_real is set: with IMU_LOAD_RATE_REAL, even if
    // IMU_LOAD_NO_RATE_REAL is given as well, or with IMU_LOAD_CLOCK when the speed changed or the
    // timing is TIMELINE_IGNORE, unless IMU_LOAD_NO_RATE_REAL holds it back. The clock field
    // follows IMU_LOAD_CLOCK alone.
    const struct {
        unsigned flags;
        uint32_t speed_changed;
        uint32_t timing;
        int clock, rate_real;
    } cases[] = {
        {0, 1, TIMELINE_SHOT, 0, 0},
        {IMU_LOAD_CLOCK, 0, TIMELINE_SHOT, 1, 0},
        {IMU_LOAD_CLOCK, 1, TIMELINE_SHOT, 1, 1},
        {IMU_LOAD_CLOCK, 0, TIMELINE_IGNORE, 1, 1},
        {IMU_LOAD_CLOCK | IMU_LOAD_NO_RATE_REAL, 1, TIMELINE_SHOT, 1, 0},
        {IMU_LOAD_CLOCK | IMU_LOAD_NO_RATE_REAL, 0, TIMELINE_IGNORE, 1, 0},
        {IMU_LOAD_RATE_REAL, 0, TIMELINE_SHOT, 0, 1},
        {IMU_LOAD_RATE_REAL | IMU_LOAD_NO_RATE_REAL, 0, TIMELINE_GRID, 0, 1},
        {IMU_LOAD_NO_RATE_REAL, 1, TIMELINE_IGNORE, 0, 0},
    };
    for (const auto &k : cases) {
        // A plain struct copy: two fields are changed for the case, while the frame data still
        // belongs to c.tl. The copy is therefore not passed to timeline_free.
        Timeline tl = c.tl;
        tl.speed_changed = k.speed_changed;
        tl.timing = k.timing;
        // Declared without an initialiser, so the values checked below have to come from imu_load.
        ImuData d;
        ASSERT_EQ(imu_load(&d, &c.clip, &tl, k.flags), 0);
        EXPECT_EQ(d.clock, k.clock) << k.flags;
        EXPECT_EQ(d.rate_real, k.rate_real) << k.flags << " " << k.speed_changed << " " << k.timing;
        EXPECT_EQ(d.frames, 10);
        EXPECT_EQ(d.slots, tl.slots);
        EXPECT_DOUBLE_EQ(d.fps_out, 30.0);
        EXPECT_DOUBLE_EQ(d.capture_fps, 30.0);
        ASSERT_NE(d.frame_recs, nullptr);
        EXPECT_EQ(d.frame_recs[9].timed, 0u);
        // An exact comparison, not a search: for an archive without sidecars this message ("no
        // gyro data in the archive") has to be the whole text under every flag combination of the
        // table.
        EXPECT_STREQ(d.warnings, "в архиве нет гироданных (.jsonl/.gcsv)");
        EXPECT_EQ(d.src, IMU_SRC_NONE);
        imu_free(&d);
    }
    // Rates from the timeline: a fraction, the rate value without a
    // numerator, the output rate standing in for a capture rate.
    Timeline tl = c.tl;
    tl.fps_num = 30000;
    tl.fps_den = 1001;
    tl.capture_fps = 60;
    ImuData d;
    ASSERT_EQ(imu_load(&d, &c.clip, &tl, 0), 0);
    EXPECT_DOUBLE_EQ(d.fps_out, 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(d.capture_fps, 60.0);
    imu_free(&d);
    // fps_den still holds 1001 here, so the expected 25 shows that the denominator plays no part
    // once the numerator is 0. The capture rate of 0 then takes over that same 25.
    tl.fps_num = 0;
    tl.fps = 25;
    tl.capture_fps = 0;
    ASSERT_EQ(imu_load(&d, &c.clip, &tl, 0), 0);
    EXPECT_DOUBLE_EQ(d.fps_out, 25.0);
    EXPECT_DOUBLE_EQ(d.capture_fps, 25.0);
    imu_free(&d);
}

// The fx value identifies the profile that won. A per-clip profile beats a per-frame one in either
// archive order; of two per-frame profiles the first listed wins, and of the two per-clip ones the
// second, whose capital letters also show that the suffix is matched without regard to case.
// Intrinsics from a .jsonl source beat a profile.
TEST(imu_load, LensProfileChoice)
{
    vxtest::TempDir dir;
    const std::string per_frame_a = "clip-00000003.lensprofile.json", per_frame_b = "clip-00000007.lensprofile.json";
    const struct {
        const char *what;
        std::vector<RzExtra> lenses;
        bool with_jsonl;
        double fx;
        const char *from;
    } cases[] = {
        {"per-frame, then per-clip", {extra(per_frame_a, lens_profile(100)), extra("clip.lensprofile.json", lens_profile(200))},
         false, 200, "lensprofile"},
        {"per-clip, then per-frame", {extra("clip.lensprofile.json", lens_profile(200)), extra(per_frame_a, lens_profile(100))},
         false, 200, "lensprofile"},
        {"two per-frame", {extra(per_frame_a, lens_profile(100)), extra(per_frame_b, lens_profile(300))}, false, 100,
         "lensprofile"},
        {"two per-clip", {extra("a.lensprofile.json", lens_profile(200)), extra("B.LENSPROFILE.JSON", lens_profile(400))},
         false, 400, "lensprofile"},
        {"with .jsonl", {extra("clip.lensprofile.json", lens_profile(200))}, true, 777, "jsonl"},
    };
    int k = 0;
    for (const auto &c : cases) {
        std::vector<RzExtra> ex = c.lenses;
        // The log is in every archive, so a lens case has samples to go with it. It becomes the
        // source unless the .jsonl added below takes precedence.
        ex.push_back(extra("clip.gcsv", gcsv(200), 8));
        if (c.with_jsonl)
            ex.push_back(extra("clip.jsonl", jsonl(10)));
        OpenClip o(write_zip(dir, "l" + std::to_string(k++) + ".zip", ex));
        ASSERT_TRUE(o.ok) << c.what;
        ImuData d;
        ASSERT_EQ(imu_load(&d, &o.clip, &o.tl, 0), 0);
        EXPECT_EQ(d.src, c.with_jsonl ? IMU_SRC_JSONL : IMU_SRC_GCSV) << c.what;
        EXPECT_EQ(d.lens_ok, 1) << c.what;
        EXPECT_DOUBLE_EQ(d.fx, c.fx) << c.what;
        EXPECT_STREQ(d.lens_from, c.from) << c.what;
        // pseudo goes with the source: 1 when the sample times were derived from a log's rows, 0
        // when the .jsonl supplied them.
        EXPECT_EQ(d.pseudo, c.with_jsonl ? 0 : 1) << c.what;
        imu_free(&d);
    }
}

TEST(imu_load, EntriesThatDoNotRead)
{
    vxtest::TempDir dir;
    RzExtra huge;  // 512 MiB + 1, stored, a hole in the file
    huge.name = "huge.jsonl";
    // One byte over the limit is the smallest size that has to be refused.
    huge.hole_bytes = IMU_ENTRY_MAX_BYTES + 1;
    RzExtra lying = extra("lying.jsonl", jsonl(3), 8);
    // The deflated text unpacks to less than 1 KB while the entry claims 200,000 bytes, so the
    // mismatch shows up when the data is unpacked.
    lying.o.declared_usize = 200000;
    RzExtra corrupt = extra("corrupt.jsonl", "this is no deflate stream at all", 8);
    corrupt.o.raw = true;
    corrupt.o.raw_usize = 4000;
    RzExtra stored_lie = extra("cut.jsonl", jsonl(3));
    // 300 << 20 is 314,572,800 bytes, which is below the 512 MiB limit. The size check alone lets
    // the entry pass, and it has to fail because the file ends first.
    stored_lie.o.declared_csize = 300 << 20;
    stored_lie.o.declared_usize = 300 << 20;
    const struct {
        const char *what;
        RzExtra bad;
    } cases[] = {{"over 512 MiB", huge},
                 {"size that lies", lying},
                 {"does not decompress", corrupt},
                 {"stored beyond the file", stored_lie}};
    int k = 0;
    for (const auto &c : cases) {
        // The bad entry comes first and a good one second: reading must go on after the failure.
        // Since the bad entry adds neither to files nor to the samples, the counts below are those
        // of good.jsonl alone.
        OpenClip o(write_zip(dir, "e" + std::to_string(k++) + ".zip", {c.bad, extra("good.jsonl", jsonl(10), 93)}));
        ASSERT_TRUE(o.ok) << c.what << ": " << o.clip.error;
        ImuData d;
        ASSERT_EQ(imu_load(&d, &o.clip, &o.tl, 0), 0) << c.what;
        // The source's warnings come first; the final defaults add theirs.
        EXPECT_EQ(std::string(d.warnings).rfind(c.bad.name + " не прочитан; ", 0), 0u) << c.what << ": " << d.warnings;
        EXPECT_EQ(d.files, 1) << c.what;
        EXPECT_EQ(d.src, IMU_SRC_JSONL) << c.what;
        EXPECT_EQ(d.sample_count, 10) << c.what;
        imu_free(&d);
    }
}

TEST(imu_load, ManySidecarsAndUnparsedLines)
{
    vxtest::TempDir dir;
    std::vector<RzExtra> ex;
    // Sidecar i starts 100 ms after the one before, and its two frames span 33 ms, so the files do
    // not overlap in time. Stored and deflated entries alternate, and each text ends in one broken
    // line.
    for (int i = 0; i < 100; i++)
        ex.push_back(extra("part" + std::to_string(i) + ".jsonl", jsonl(2, 1000000 + 100000 * i) + "{oops\n", i % 2 ? 8 : 0));
    OpenClip o(write_zip(dir, "many.zip", ex));
    ASSERT_TRUE(o.ok);
    ImuData d;
    ImuGather g;
    // imu_load_sources stops after the gathering step and leaves the ImuGather to the caller,
    // which makes the raw frame count visible. Both structs then need freeing.
    ASSERT_EQ(imu_load_sources(&d, &g, &o.clip, &o.tl, 0), 0);
    EXPECT_EQ(d.files, 100);
    EXPECT_EQ(d.src, IMU_SRC_JSONL);
    EXPECT_EQ(d.sample_count, 200);
    EXPECT_EQ(g.n_frames, 200);
    // The broken lines of the 100 files are summed into one message instead of one message per
    // file, which would overrun the warning text.
    EXPECT_STREQ(d.warnings, "jsonl: строк не разобрано 100");
    imu_free(&d);
    imu_gather_free(&g);
}

// Frames without samples make the .jsonl unusable, and its fx of 777 must not survive: the
// profile's 250 is expected. Row 40 of the log shows the time mapping: 0.040 s x 30 fps = 1.2, so
// it lies on frame 1, a fifth of the way to frame 2.
TEST(imu_load, SidecarWithoutSamplesFallsBackToTheLog)
{
    vxtest::TempDir dir;
    OpenClip o(write_zip(dir, "f.zip", {extra("clip.jsonl", jsonl(7, 1000000, false)), extra("clip.gcsv", gcsv(300)),
                                        extra("clip.lensprofile.json", lens_profile(250))}));
    ASSERT_TRUE(o.ok);
    ImuData d;
    ASSERT_EQ(imu_load(&d, &o.clip, &o.tl, 0), 0);
    EXPECT_EQ(std::string(d.warnings).rfind("jsonl без кадров или IMU (кадров 7, сэмплов 0); ", 0), 0u) << d.warnings;
    EXPECT_EQ(d.src, IMU_SRC_GCSV);
    EXPECT_EQ(d.pseudo, 1);
    // The rejected .jsonl still counts as a file read, next to the log; the lens profile does not.
    EXPECT_EQ(d.files, 2);
    EXPECT_EQ(d.sample_count, 300);  // rows 0..299 ms: frames 0..8
    EXPECT_STREQ(d.lens_from, "lensprofile");
    EXPECT_DOUBLE_EQ(d.fx, 250);
    // A row's time: the frame's presentation time plus its fraction of the
    // step to the next one.
    EXPECT_EQ(d.samples[40].t_us, o.tl.frame_us[1] + std::llround((o.tl.frame_us[2] - o.tl.frame_us[1]) * 0.2));
    // With gscale 1 the gyro value passes through unchanged, while the accelerometer's 1 g is
    // stored in m/s2.
    EXPECT_FLOAT_EQ(d.samples[40].gyro[0], 0.5f);
    EXPECT_FLOAT_EQ(d.samples[40].accel[1], 9.80665f);
    imu_free(&d);
}

// Damage is expected to cost the damaged part and no more. A gyro chunk whose record count exceeds
// its payload is dropped whole, leaving 11 x 6 = 66 samples, and the load still returns 0.
TEST(imu_load, LirvoDamage)
{
    vxtest::TempDir dir;
    const struct {
        const char *what;
        void (*change)(LwClipSpec &);
        void (*check)(const ImuData &, const ImuGather &);
    } cases[] = {
        {"record count beyond the payload",
         [](LwClipSpec &s) { s.gyro_overcount_at = 2; },
         [](const ImuData &d, const ImuGather &) { EXPECT_EQ(d.sample_count, 11 * 6); }},
        {"metadata on every fourth frame", [](LwClipSpec &s) { s.meta_every = 4; },
         [](const ImuData &d, const ImuGather &g) {
             // 12 frames with metadata on every fourth leave 3 records, still enough for the
             // recording to be a source.
             EXPECT_EQ(g.n_frames, 3);
             EXPECT_EQ(d.src, IMU_SRC_VXPG);
         }},
        {"no metadata", [](LwClipSpec &s) { s.meta_every = 0; },
         [](const ImuData &d, const ImuGather &g) {
             // The 72 samples are read, but without a frame record they cannot be tied to the
             // clip, so no source is reported and the warning gives both counts.
             EXPECT_EQ(g.n_frames, 0);
             EXPECT_EQ(d.src, IMU_SRC_NONE);
             EXPECT_STREQ(d.warnings, ".lirvo: кадров с метаданными 0, сэмплов 72");
         }},
        {"lens blob of garbage", [](LwClipSpec &s) { add_lens_blob(s, std::string(300, '\xC3')); },
         [](const ImuData &d, const ImuGather &) {
             EXPECT_STREQ(d.warnings, "lensprofile.json не разобран");
             EXPECT_EQ(d.lens_ok, 0);
             EXPECT_STREQ(d.lens_from, "");
         }},
        {"lens blob without NUL, text cut",
         [](LwClipSpec &s) {
             // Dropping the last byte removes the closing brace. A parser that looked past the
             // payload for the end of the text would read foreign memory; one that goes by the
             // length reports the profile as unparsed.
             const std::string t = lens_profile(500);
             add_lens_blob(s, t.substr(0, t.size() - 1));
         },
         [](const ImuData &d, const ImuGather &) { EXPECT_STREQ(d.warnings, "lensprofile.json не разобран"); }},
        {"header texts without terminator and rates out of range",
         [](LwClipSpec &s) {
             s.header_fields.add_text(4161, "ABCDEFGHI");
             s.header_fields.add_text(4102, std::string(20, 'c'));
             const float rate = NAN;
             u8 v[8] = {};
             memcpy(v, &rate, 4);
             s.header_fields.add(4160, v, 8);
         },
         [](const ImuData &d, const ImuGather &) {
             // Both texts fill their fields without a terminator and come out empty instead of
             // cut, and a NaN rate becomes 0. The next case gives the same fields short texts,
             // which are kept.
             EXPECT_STREQ(d.orientation, "");
             EXPECT_STREQ(d.camera_id, "");
             EXPECT_EQ(d.imu_rate, 0);
         }},
        {"rate 1e30, short texts",
         [](LwClipSpec &s) {
             // The explicit length of 9 keeps the NULs in the string; built from the literal alone
             // it would end after "XyZ".
             s.header_fields.add_text(4161, std::string("XyZ\0\0\0\0\0\0", 9));
             s.header_fields.add_text(4102, "7");
             // A finite float far outside the integer range. It has to become 0 before the
             // conversion, which is undefined in C for such a value.
             const float rate = 1e30f;
             s.header_fields.add(4160, &rate, 4);
         },
         [](const ImuData &d, const ImuGather &) {
             EXPECT_STREQ(d.orientation, "XyZ");
             EXPECT_STREQ(d.camera_id, "7");
             EXPECT_EQ(d.imu_rate, 0);
         }},
        {"recorded rows above the sensor's",
         [](LwClipSpec &s) {
             // 40 recorded rows against a sensor height of 32 cannot be a crop, so the ratio stays
             // 0 and the skew is taken as it is: 1 ms gives 1000 us from first to last row.
             s.hdr.v112[3] = 40;
             s.meta_fields.add(12, std::vector<u8>{0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}.data(), 8);  // 1 ms skew
         },
         [](const ImuData &d, const ImuGather &g) {
             EXPECT_EQ(g.crop_ratio, 0.0);
             // A failing ASSERT leaves just this lambda; the loop below still frees d and g.
             ASSERT_GT(g.n_frames, 0);
             EXPECT_DOUBLE_EQ(g.frames[0].last_row_us - g.frames[0].first_row_us, 1000.0);
             EXPECT_DOUBLE_EQ(d.readout_us, 1000.0);
         }},
    };
    int k = 0;
    for (const auto &c : cases) {
        OpenClip o(write_lirvo(dir, "d" + std::to_string(k++) + ".lirvo", c.change));
        // The damage must not keep the clip from opening, or the IMU code would not be reached at
        // all.
        ASSERT_TRUE(o.ok) << c.what << ": " << o.clip.error;
        ImuData d;
        ImuGather g;
        ASSERT_EQ(imu_load_sources(&d, &g, &o.clip, &o.tl, 0), 0) << c.what;
        SCOPED_TRACE(c.what);
        c.check(d, g);
        imu_free(&d);
        imu_gather_free(&g);
    }
}

TEST(imu_load, ClipWithoutFrames)
{
    vxtest::TempDir dir;
    OpenClip o(write_zip(dir, "z.zip", {extra("clip.gcsv", gcsv(50)), extra("clip.jsonl", jsonl(3))}));
    ASSERT_TRUE(o.ok);
    // The archive does hold frames; the empty timeline alone takes them away. The sources step
    // still chooses the .jsonl, and frame_recs must be non-null even for 0 frames.
    Timeline none = {};
    ImuData d;
    ImuGather g;
    ASSERT_EQ(imu_load_sources(&d, &g, &o.clip, &none, IMU_LOAD_CLOCK), 0);
    EXPECT_EQ(d.frames, 0);
    ASSERT_NE(d.frame_recs, nullptr);
    EXPECT_EQ(d.src, IMU_SRC_JSONL);
    imu_free(&d);
    imu_gather_free(&g);
    // No frame to anchor the clock: no source in the end.
    ASSERT_EQ(imu_load(&d, &o.clip, &none, IMU_LOAD_CLOCK), 0);
    EXPECT_EQ(d.src, IMU_SRC_NONE);
    EXPECT_EQ(d.sample_count, 0);
    // strstr, because other messages may stand around this one, which says that no timeline frame
    // is linked to the .jsonl.
    EXPECT_NE(strstr(d.warnings, "ни один кадр шкалы не связан с jsonl"), nullptr) << d.warnings;
    imu_free(&d);
}

TEST(imu_load, EveryAllocationFailingInTurn)
{
    vxtest::TempDir dir;
    // The clips cover different allocation paths: a .jsonl with a broken line, the fallback to a
    // log with a lens profile, and a recording. The latter holds 12 x 400 = 4800 samples, more
    // than the first sample capacity of 4096, so its array has to grow.
    const std::string clips[] = {
        write_zip(dir, "j.zip", {extra("clip.jsonl", jsonl(40) + "{oops\n", 8)}),
        write_zip(dir, "g.zip",
                  {extra("clip.jsonl", jsonl(3, 1000000, false)), extra("clip.lensprofile.json", lens_profile(90)),
                   extra("clip.gcsv", gcsv(5000), 93)}),
        write_lirvo(dir, "v.lirvo",
                    [](LwClipSpec &s) {
                        s.gyro_records = 400;
                        add_lens_blob(s, lens_profile(500));
                    }),
    };
    for (const std::string &path : clips) {
        OpenClip o(path);
        ASSERT_TRUE(o.ok) << path;
        int failures_seen = 0;
        // The n-th allocation fails in round n, with no upper bound written down. The loop ends at
        // the first n beyond the number of allocations the load makes, where the failure counter
        // does not move.
        for (int n = 1;; n++) {
            const unsigned before = imu_alloc_failures();
            imu_test_fail_alloc(n);
            ImuData d;
            ImuGather g;
            const int rc = imu_load_sources(&d, &g, &o.clip, &o.tl, IMU_LOAD_CLOCK);
            // Switched off before the checks, so that nothing after the load runs with a failure
            // still armed.
            imu_test_fail_alloc(0);
            if (imu_alloc_failures() == before) {
                EXPECT_EQ(rc, 0) << path;
                EXPECT_NE(d.src, IMU_SRC_NONE) << path;
                imu_free(&d);
                imu_gather_free(&g);
                break;
            }
            failures_seen++;
            // A failed load cleans up after itself: d is all zero and g holds no frames, which is
            // why this branch frees nothing.
            EXPECT_EQ(rc, -1) << path << " allocation " << n;
            EXPECT_TRUE(all_zero(d)) << path << " allocation " << n;
            EXPECT_EQ(g.frames, nullptr);
        }
        // Guards against a loop that passes without testing, as it would if the hook were not
        // reached.
        EXPECT_GT(failures_seen, 3) << path;
    }
}

// A .jsonl sidecar of n frames 33,333 us apart from 1 s (exposure 8 ms,
// ISO 100 + i) whose samples, at the given times, ride on the frame lines.
std::string jsonl_samples(int n, const std::vector<int64_t> &times, const char *header_extra = "")
{
    std::string s = std::string("{\"header\":{\"camera\":{\"imuOrientation\":\"YxZ\"},\"clip\":{") + header_extra + "}}}\n";
    // k runs on across the frames, so a sample is written once. The times have to be in ascending
    // order for them to land on the right lines.
    size_t k = 0;
    for (int i = 0; i < n; i++) {
        char line[256];
        snprintf(line, sizeof line, "{\"frame\":{\"startTimestampUs\":%lld,\"exposureTimeUs\":8000,\"iso\":%d,\"imu\":[",
                 1000000LL + 33333LL * i, 100 + i);
        s += line;
        // Frame i takes the times before frame i + 1 starts: 1,033,332 rides on frame 0 and
        // 1,033,333 on frame 1. Times before the first frame also go to frame 0, and the last
        // frame takes whatever is left, such as a sample an hour later.
        for (bool first = true; k < times.size() && (i == n - 1 || times[k] < 1000000LL + 33333LL * (i + 1)); k++) {
            snprintf(line, sizeof line, "%s{\"sampleTimestampUs\":%lld,\"gyroscopeX\":%.9g,\"accelerometerY\":%lld}",
                     first ? "" : ",", (long long)times[k], (double)(k % 7), (long long)k);
            s += line;
            first = false;
        }
        s += "]}}\n";
    }
    return s;
}

TEST(imu_match, ClockMovesAndFillsSamples)
{
    vxtest::TempDir dir;
    std::vector<int64_t> times;
    // 1010 times from 990,000 to 1,999,000. Moving one, erasing two and adding the late one leaves
    // 1009. The erased values exist in the list; erasing the end iterator would be undefined.
    for (int64_t t = 990000; t < 2000000; t += 1000)
        times.push_back(t == 1500000 ? t + 2100 : t);  // 1,499,000 to 1,502,100: one step of 3.1 ms
    times.erase(std::find(times.begin(), times.end(), 1501000));
    times.erase(std::find(times.begin(), times.end(), 1502000));
    times.push_back(1000000 + 3600000000LL);  // an hour later: outside the timeline
    OpenClip o(write_zip(dir, "c.zip", {extra("clip.jsonl", jsonl_samples(30, times))}, 30));
    ASSERT_TRUE(o.ok);
    ImuData plain, clocked;
    ASSERT_EQ(imu_load(&plain, &o.clip, &o.tl, 0), 0);
    EXPECT_EQ(plain.src, IMU_SRC_JSONL);
    EXPECT_EQ(plain.match, IMU_MATCH_ORDER);
    EXPECT_EQ(plain.matched, 30);
    EXPECT_EQ(plain.sample_count, (int32_t)times.size());
    EXPECT_EQ(plain.filled, 0);
    EXPECT_DOUBLE_EQ(plain.dt_med_us, 1000);
    ASSERT_EQ(imu_load(&clocked, &o.clip, &o.tl, IMU_LOAD_CLOCK), 0);
    // Of the 1009 samples the late one is dropped and two are filled in, which makes 1010.
    EXPECT_EQ(clocked.sample_count, (int32_t)times.size() - 1 + 2);
    EXPECT_EQ(clocked.filled, 2);
    EXPECT_GT(clocked.imu_rate, 990);
    EXPECT_LT(clocked.imu_rate, 1010);
    // The two samples of the long step at a third and two thirds, values
    // linear between its ends; every time on the timeline.
    int at = -1;  // the sample read at 1,499,000 us, before the long step
    // Samples carry timeline times after the clock step, so the search converts them back to
    // sensor time. The 1 us tolerance allows for t_us being a whole number.
    for (int i = 0; i < clocked.sample_count && at < 0; i++)
        if (std::fabs(imu_timeline_to_sensor_us(&clocked, (double)clocked.samples[i].t_us) - 1499000) < 1)
            at = i;
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 3, clocked.sample_count);
    const ImuSample &a = clocked.samples[at], &b = clocked.samples[at + 3];
    const double step = (double)(b.t_us - a.t_us);
    EXPECT_NEAR(step, 3100, 2);
    for (int j = 1; j <= 2; j++) {
        const ImuSample &m = clocked.samples[at + j];
        EXPECT_EQ(m.t_us, a.t_us + std::llround(step * j / 3));
        // The weight comes from the rounded time and not from j / 3, as the stored sample has to
        // lie on the line at the time it really carries.
        const double w = (double)(m.t_us - a.t_us) / step;
        EXPECT_NEAR(m.gyro[0], a.gyro[0] + (b.gyro[0] - a.gyro[0]) * w, 1e-5);
        EXPECT_NEAR(m.accel[1], a.accel[1] + (b.accel[1] - a.accel[1]) * w, 1e-3);
    }
    // Frame 0 starts at 1,000,000 with an exposure of 8000; its anchor is 996,000, which must map
    // to the frame's presentation time.
    EXPECT_NEAR(imu_sensor_to_timeline_us(&clocked, 1000000 - 4000), (double)o.tl.frame_us[0], 1e-6);
    imu_free(&plain);
    imu_free(&clocked);
}

TEST(imu_match, RatesScaledByTheLocalSlope)
{
    vxtest::TempDir dir;
    std::vector<int64_t> times;
    for (int64_t t = 1000000; t < 2000000; t += 1000)
        times.push_back(t);
    OpenClip o(write_zip(dir, "r.zip", {extra("clip.jsonl", jsonl_samples(30, times))}, 30));
    ASSERT_TRUE(o.ok);
    ImuData plain, real;
    ASSERT_EQ(imu_load(&plain, &o.clip, &o.tl, IMU_LOAD_CLOCK), 0);
    ASSERT_EQ(imu_load(&real, &o.clip, &o.tl, IMU_LOAD_CLOCK | IMU_LOAD_RATE_REAL), 0);
    ASSERT_EQ(plain.sample_count, real.sample_count);
    ASSERT_GE(real.anchors, 2);
    for (int i = 0; i < real.sample_count; i += 97) {
        const double t = imu_timeline_to_sensor_us(&real, (double)real.samples[i].t_us);
        // Outside the anchors the slope is known to be slope0 or slope1; -1 marks the stretch
        // between them, which is not compared. The first anchor lies before the first sample here,
        // so the comparison falls on samples after the last anchor.
        const double k = t <= real.anchor_x[0] ? real.slope0 : t >= real.anchor_x[real.anchors - 1] ? real.slope1 : -1;
        if (k > 0 && k != 1)
            EXPECT_NEAR(real.samples[i].gyro[0], plain.samples[i].gyro[0] / k, 1e-5) << i;
    }
    imu_free(&plain);
    imu_free(&real);
}

TEST(imu_match, FewOrDegenerateSamples)
{
    vxtest::TempDir dir;
    // In the third case the usual step is 1 us and the gap almost 5,000 s. Filling it at that step
    // would add billions of samples, hence the bounds on sample_count and filled below.
    const std::vector<std::vector<int64_t>> cases = {
        {1500000},                                  // one sample
        {1500000, 1500000, 1500000},                // all at one time
        {1500000, 1500001, 1500002, 1500003, 1500004, 1500005, 5000000000LL},  // a burst, then a long gap
        {-9007199254740000LL, 9007199254740000LL},  // the ends of the time range
    };
    int k = 0;
    for (const auto &times : cases) {
        // k is incremented here, so a failure message below shows one more than the number in the
        // file name.
        OpenClip o(write_zip(dir, "d" + std::to_string(k++) + ".zip", {extra("clip.jsonl", jsonl_samples(30, times))}, 30));
        ASSERT_TRUE(o.ok);
        for (unsigned flags : {0u, IMU_LOAD_CLOCK, IMU_LOAD_CLOCK | IMU_LOAD_RATE_REAL}) {
            ImuData d;
            ASSERT_EQ(imu_load(&d, &o.clip, &o.tl, flags), 0);
            EXPECT_LE(d.sample_count, 64) << k;
            EXPECT_EQ(d.filled, 0) << k;
            char *r = imu_report_json(&d);
            EXPECT_NE(r, nullptr);
            free(r);
            imu_free(&d);
        }
    }
}

TEST(imu_match, RecordsAndAnchors)
{
    vxtest::TempDir dir;
    // Frame 3 twice (one record survives), frame 6 with a long exposure (its
    // anchor would go back in time), and IMU samples throughout.
    std::string text = "{\"header\":{\"camera\":{\"imuOrientation\":\"YxZ\"}}}\n";
    for (int i = 0; i < 12; i++) {
        const long long t = 1000000 + 33333LL * i;
        char line[256];
        // Frame 6 starts at 1,199,998. Less its own exposure of 50,000 plus 4000, its anchor would
        // be 1,153,998, which is before frame 5's 1,162,665, so it is left out.
        snprintf(line, sizeof line,
                 "{\"frame\":{\"startTimestampUs\":%lld,\"exposureTimeUs\":%d,\"imu\":[{\"sampleTimestampUs\":%lld}]}}\n",
                 t, i == 6 ? 50000 : 8000, t);
        text += line;
        if (i == 3)
            text += line;
    }
    OpenClip o(write_zip(dir, "a.zip", {extra("clip.jsonl", text)}, 12));
    ASSERT_TRUE(o.ok);
    ImuData d;
    ASSERT_EQ(imu_load(&d, &o.clip, &o.tl, 0), 0);
    // 13 lines were written, but the repeated frame 3 counts once. Frame 6 stays matched and loses
    // just its anchor, hence 12 matched and 11 anchors.
    EXPECT_EQ(d.src_frames, 12);
    EXPECT_EQ(d.match, IMU_MATCH_ORDER);
    EXPECT_EQ(d.matched, 12);
    EXPECT_EQ(d.anchors, 11);
    EXPECT_NE(strstr(d.warnings, "точек времени не по возрастанию — пропущено 1"), nullptr) << d.warnings;
    EXPECT_DOUBLE_EQ(d.e0_us, 8000);
    EXPECT_DOUBLE_EQ(d.anchor_x[0], 1000000 - 8000 + 4000);
    EXPECT_DOUBLE_EQ(d.anchor_y[0], (double)o.tl.frame_us[0]);
    imu_free(&d);
}

}  // namespace
