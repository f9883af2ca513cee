// The developer on both roads: creation and its refusals, slots, the output
// size and alignment crop, the hand-over of rows, the stabilisation
// callback, look changes, hot pixels, the trace table and bad frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/container/source/frame_source.h"
#include "core/develop/cpudev.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/nmodel.h"
#include "platform/vx_cpu.h"
#include "tests/develop/dev_test_util.h"
#include "tests/develop/gldev/developer_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"

using namespace devtest;

namespace {

// Suite for tests that draw on the card and so need the GL context of the fixture. Tests in the
// plain `developer` and `cpu_bands` suites run without one, except that
// NoiseReductionReasonsInOrder asks for GL itself for some of its cases.
class developer_gpu : public vxtest::GlTest {};

// Frames developed one after another (frame numbers 0, 1, ...): each
// result, message and whether its slot hands rows over.
struct FrameCase {
    // Borrowed: the frame must live until develop_in_turn returns.
    Frame *fr;
    int rc;
    // The exact text of dev_last_error after this frame. It is "" for a good frame, so each
    // success must also clear the message a failed frame before it left behind.
    const char *message;
};

// Develops the cases in order and uses the position in the list as the frame number, so the list
// also decides the slots. With three slots, case 4 lands in the slot case 1 used; if case 1 was
// good and case 4 is bad, the old picture must be withdrawn and not handed over as frame 4. The
// number in an expected message is the frame's own index, given when the Frame was built, and not
// its position here.
void develop_in_turn(Developer *d, const std::vector<FrameCase> &cases)
{
    int n = 0;
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(n);
        // EXPECT and not ASSERT, so that a wrong answer for one frame still lets the later ones
        // run; what follows a bad frame is the point of these lists.
        EXPECT_EQ(dev_develop(d, &c.fr->f, n), c.rc);
        EXPECT_STREQ(dev_last_error(d), c.message);
        int rc;
        picture(d, n, &rc);
        EXPECT_EQ(rc, c.rc) << "a failed slot hands nothing over";
        n++;
    }
}

}  // namespace

// Both kinds of refusal happen at creation: make returns null and the reason arrives in the
// caller's string, as there is no developer to ask for its last error. Each row breaks one thing
// only, so the message can come from no other check.
TEST(developer, RefusesFirstFramesItCannotDevelop)
{
    Frame fr(spec(64, 48), 0);
    struct Case {
        const char *name;
        // Colour codes of the 2 by 2 mosaic, row by row: 0 red, 1 green, 2 blue. {0, 1, 1, 2} is a
        // proper Bayer mosaic, while {0, 1, 0, 2} has a second red in place of a second green.
        uint8_t cfa[4];
        int curve;
        const char *message;
    } cases[] = {
        {"not Bayer", {0, 1, 0, 2}, 3, "CFA is not Bayer: the full frame cannot be developed"},
        {"one colour", {1, 1, 1, 1}, 3, "CFA is not Bayer: the full frame cannot be developed"},
        {"unknown curve", {0, 1, 1, 2}, 99, "unknown curve 99"},
        {"negative curve", {0, 1, 1, 2}, -2, "unknown curve -2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so that a changed mosaic does not carry over into the next one.
        DngInfo info = fr.parsed.info;
        memcpy(info.cfa_pattern, c.cfa, 4);
        DevSettings s = cpu_settings();
        s.curve = c.curve;
        std::string err;
        EXPECT_EQ(make(&info, s, &err), nullptr);
        EXPECT_EQ(err, c.message);
    }
}

// Each side is cut down to a whole multiple and half of what is left over goes before the picture.
// For 1080 rows and a multiple of 16, 67 * 16 = 1072 rows remain, 8 are left over and the offset
// is 4. For 1920 columns and a multiple of 7, 274 * 7 = 1918 remain and the offset is 1.
TEST(developer, OutputSizeAndAlignment)
{
    Frame fr(spec(1920, 1080), 0);
    struct Case {
        // Multiples for width and height; 0 and 1 both leave the side as it is.
        int wm, hm;
        // full_w and full_h are the size before the crop. They are reported as 0 when neither side
        // loses anything, and both are filled in when only one side is cut, as in the 16/16 row.
        int w, h, full_w, full_h, off_x, off_y;
    } cases[] = {
        {16, 0, 1920, 1080, 0, 0, 0, 0},
        {16, 16, 1920, 1072, 1920, 1080, 0, 4},
        {0, 1, 1920, 1080, 0, 0, 0, 0},
        {7, 2, 1918, 1080, 1920, 1080, 1, 0},
        {100, 100, 1900, 1000, 1920, 1080, 10, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.wm) + "/" + std::to_string(c.hm));
        DevSettings s = cpu_settings();
        s.width_multiple = c.wm;
        s.height_multiple = c.hm;
        DevPtr d = make(&fr.parsed.info, s);
        ASSERT_NE(d, nullptr);
        int w, h, fw, fh;
        dev_output_size(d.get(), &w, &h, &fw, &fh);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(fw, c.full_w);
        EXPECT_EQ(fh, c.full_h);
        EXPECT_EQ(dev_params(d.get())->crop_offset_x, c.off_x);
        EXPECT_EQ(dev_params(d.get())->crop_offset_y, c.off_y);
        // The source size stays that of the frame, whatever the alignment took away.
        int sw, sh;
        dev_source_size(d.get(), &sw, &sh);
        EXPECT_EQ(sw, 1920);
        EXPECT_EQ(sh, 1080);
        EXPECT_EQ(dev_slot_count(d.get()), 3);
        EXPECT_EQ(dev_is_cpu(d.get()), 1);
    }
}

// Several obstacles can hold at once and only the first is reported, so the rows remove them one
// by one. The "processor" row also has the wrong debayer, no model and a small frame, yet must
// name the GPU; the "bilinear" row still lacks a model and is too small, yet must name the
// debayer. A strength of 0 gives no reason at all, whatever else is in the way.
TEST(developer, NoiseReductionReasonsInOrder)
{
    // A zeroed model is enough: the last row expects no reason with it, so these checks go by
    // whether a model is set.
    NoiseModel model{};
    struct Case {
        const char *name;
        int gpu, demosaic, w, h;
        float strength;
        bool model;
        const char *reason;
    } cases[] = {
        {"off", 0, 2, 64, 48, 0, false, nullptr},
        {"processor", 0, 2, 64, 48, 0.5f, false, "noise reduction needs the GPU"},
        {"bilinear", 1, 2, 64, 48, 0.5f, false, "noise reduction needs the MHC or AHD debayer"},
        {"no model", 1, 1, 64, 48, 0.5f, false, "this clip has no noise model"},
        {"511 wide", 1, 0, 511, 600, 0.5f, true, "the frame is too small for noise reduction"},
        {"511 high", 1, 0, 600, 511, 0.5f, true, "the frame is too small for noise reduction"},
        {"fine", 1, 0, 512, 512, 0.5f, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Asked inside the loop and only for rows on the card, so the first two rows are checked
        // even on a machine without GL.
        if (c.gpu && vxtest::gl_unavailable())
            GTEST_SKIP() << vxtest::gl_unavailable();
        Frame fr(spec((uint32_t)c.w, (uint32_t)c.h), 0);
        DevSettings s = c.gpu ? gpu_settings() : cpu_settings();
        s.demosaic = c.demosaic;
        s.nr_strength = c.strength;
        s.noise_model = c.model ? &model : nullptr;
        DevPtr d = make(&fr.parsed.info, s);
        ASSERT_NE(d, nullptr);
        const char *r = dev_nr_unavailable_reason(d.get());
        // Null means that nothing stands in the way. It is spelled out on both sides so that it
        // compares as an ordinary expected value.
        EXPECT_STREQ(r ? r : "(null)", c.reason ? c.reason : "(null)");
    }
}

// The processor road has no place for the stabilisation callback, and queries about the card must
// give empty answers there. Negative frame numbers are refused everywhere: slots are chosen by the
// remainder of the frame number, and in C++ the remainder of a negative number is negative, so -4
// would point before the first slot.
TEST(developer, CpuCallbackRefusedAndNegativeFrames)
{
    Frame fr(spec(64, 48), 0);
    DevPtr d = make(&fr.parsed.info, cpu_settings());
    ASSERT_NE(d, nullptr);
    auto cb = [](void *, uint32_t, const DevParams *, int32_t, int32_t, float[16][9]) { return 0; };
    // Setting a callback is refused, while clearing one is accepted, so a caller may clear it
    // without knowing which road it is on.
    EXPECT_EQ(dev_set_frame_callback(d.get(), cb, nullptr), -1);
    EXPECT_EQ(dev_set_frame_callback(d.get(), nullptr, nullptr), 0);
    EXPECT_EQ(dev_develop(d.get(), &fr.f, -1), -1);
    EXPECT_NE(dev_last_error(d.get())[0], 0);
    std::vector<uint16_t> px(64 * 48 * 3);
    EXPECT_EQ(dev_output_rows_rgb48(d.get(), -4, px.data(), 0, 1), -1);
    EXPECT_EQ(dev_slot_pixels(d.get(), -1), nullptr);
    EXPECT_EQ(dev_slot_texture(d.get(), -1), 0u);
    EXPECT_EQ(dev_slot_pack_buffer(d.get(), 0), 0u);
    EXPECT_STREQ(dev_gpu_name(d.get()), "");
}

// Rows can be had only from a slot that was developed, and ranges are half open. The test goes
// from an empty developer through range checks to whole, striped and one-call reads of the same
// frame, which must all agree.
TEST(developer, CpuRowsHandOver)
{
    Frame fr(spec(64, 48), 0);
    DevSettings s = cpu_settings();
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    int w, h;
    dev_output_size(d.get(), &w, &h, nullptr, nullptr);
    std::vector<uint16_t> px((size_t)w * h * 3, 7);
    // Nothing developed yet: no rows.
    EXPECT_EQ(dev_output_rows_rgb48(d.get(), 0, px.data(), 0, h), -1);
    // Frame 4 of three slots goes into slot 1, which leaves slots 0 and 2 empty for the checks
    // below.
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 4), 0) << dev_last_error(d.get());
    EXPECT_STREQ(dev_last_error(d.get()), "");
    // There is nothing to read back on this road, but the call succeeds, so callers can use the
    // same sequence for both roads.
    EXPECT_EQ(dev_read_output(d.get(), 4), 0);
    struct Rows {
        // An empty range is fine anywhere from 0 to h, including h..h. A start below 0, an end
        // past h and an end before the start are refused.
        int first, end, rc;
    } rows[] = {{0, 0, 0}, {5, 5, 0}, {0, h, 0}, {-1, 3, -1}, {0, h + 1, -1}, {10, 9, -1}, {h, h, 0}};
    for (const Rows &r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + ".." + std::to_string(r.end));
        EXPECT_EQ(dev_output_rows_rgb48(d.get(), 4, px.data(), r.first, r.end), r.rc);
        EXPECT_EQ(dev_output_rows_rgb48(d.get(), 1, px.data(), r.first, r.end), r.first < r.end ? r.rc : r.rc)
            << "frame 1 shares frame 4's slot";
    }
    // Stripes give the whole picture.
    std::vector<uint16_t> whole((size_t)w * h * 3), stripes((size_t)w * h * 3);
    ASSERT_EQ(dev_output_rows_rgb48(d.get(), 4, whole.data(), 0, h), 0);
    // The same base pointer is passed for every stripe, so the call must put row y at row y of the
    // buffer and not at its start. With 48 rows, nine stripes of 5 leave 45..48, which is why the
    // end is capped at h.
    for (int y = 0; y < h; y += 5)
        ASSERT_EQ(dev_output_rows_rgb48(d.get(), 4, stripes.data(), y, std::min(y + 5, h)), 0);
    EXPECT_EQ(whole, stripes);
    // dev_develop_read gives the same picture.
    std::vector<uint16_t> read((size_t)w * h * 3);
    // This call goes through slot 0 and so does not disturb the frame 4 picture it is compared
    // with.
    ASSERT_EQ(dev_develop_read(d.get(), &fr.f, read.data()), 0);
    EXPECT_EQ(read, whole);
    // Other slots were never developed.
    EXPECT_EQ(dev_output_rows_rgb48(d.get(), 5, px.data(), 0, 1), -1);
}

// Tests only the step from the developed floats to 16-bit codes. It writes known values straight
// into a slot, since a developed frame would not hit the limits and the half-way case exactly.
TEST(developer, CpuLinearCurveQuantises)
{
    Frame fr(spec(64, 48), 0);
    DevSettings s = cpu_settings();
    s.curve = CURVE_LINEAR_REC2020;
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    int w, h;
    dev_output_size(d.get(), &w, &h, nullptr, nullptr);
    const float values[] = {1.5f, -0.2f, 0.5f, 1.0f, 0.0f};
    // Values are clamped to 0..1, scaled by 65535 and rounded: 1.5 gives 65535, -0.2 gives 0, and
    // 0.5 gives 32767.5, which goes up to 32768.
    const uint16_t codes[] = {65535, 0, 32768, 65535, 0};
    const int n = (int)(sizeof values / sizeof values[0]);
    for (int i = 0; i < w * h; i++)
        for (int c = 0; c < 3; c++)
            d->cpu_frame[1][3 * i + c] = values[i % n];
    // Stands in for a development: without the mark the slot counts as empty and gives no rows.
    d->slot_ready[1] = 1;
    std::vector<uint16_t> px((size_t)w * h * 3);
    ASSERT_EQ(dev_output_rows_rgb48(d.get(), 1, px.data(), 0, h), 0);
    for (int i = 0; i < w * h; i++)
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(px[3 * i + c], codes[i % n]) << "pixel " << i << " value " << values[i % n];
    std::vector<float> f((size_t)w * h * 3);
    // Float rows are not clamped: the first two pixels keep 1.5 and -0.2, which the 16-bit rows of
    // the same slot cut to the limits.
    ASSERT_EQ(dev_output_rows_float(d.get(), 1, f.data(), 0, h), 0);
    EXPECT_NEAR(f[0], 1.5f, 1e-5);
    EXPECT_NEAR(f[3], -0.2f, 1e-5);
}

// The processor developer is sized by its first frame: one that is wider or taller is refused, a
// smaller one develops. Each bad frame has one defect, and good frames in between show that
// nothing of it is left behind.
TEST(developer, CpuBadFramesLeaveItUsable)
{
    Frame first(spec(64, 48), 0);
    Frame larger(spec(80, 48, 2), 1);
    Frame taller(spec(64, 50, 3), 2);
    Frame smaller(spec(48, 40, 4), 3);
    Frame no_samples(spec(64, 48, 5), 4);
    // This road works on the unpacked samples; the test for the card takes away raw_data instead.
    no_samples.f.samples = nullptr;
    Frame not_bayer(spec(64, 48, 6), 5);
    // The description is reachable both through f.dng and through parsed.info, so both are damaged
    // and the two cannot contradict each other.
    not_bayer.f.dng.cfa_pattern[2] = 0;
    not_bayer.parsed.info.cfa_pattern[2] = 0;
    DevPtr d = make(&first.parsed.info, cpu_settings());
    ASSERT_NE(d, nullptr);
    // The list has seven entries for three slots: the frame without samples is number 4 and falls
    // into slot 1, where number 1 left a good picture that must not be handed over again.
    develop_in_turn(d.get(), {
                                 {&larger, -1, "frame 1: CPU development failed"},
                                 {&first, 0, ""},
                                 {&taller, -1, "frame 2: CPU development failed"},
                                 {&smaller, 0, ""},
                                 {&no_samples, -1, "frame 4: CPU development failed"},
                                 {&not_bayer, -1, "frame 5: CPU development failed"},
                                 {&first, 0, ""},
                             });
}

// A first frame whose active area does not lie inside its image (damage:
// no frame with one develops) makes a processor developer sized for its
// image, whatever the area claims: the damaged frame is refused, frames of
// the image's size develop and a larger one is refused.
TEST(developer, CpuFirstActiveAreaOutsideItsImage)
{
    Frame good(spec(64, 48, 2), 1);
    Frame larger(spec(80, 48, 3), 2);
    const struct Case {
        const char *name;
        // The areas cover different ways to go wrong: 1 << 30 on both sides makes 2^60 pixels, far
        // beyond 32 bits; one side alone can be too long; the top can be negative; and the bottom
        // (8) can lie above the top (40).
        i32 area[4];  // top, left, bottom, right
    } cases[] = {
        {"far beyond", {0, 0, 1 << 30, 1 << 30}},
        {"past the corner", {10, 0, 16384, 24576}},
        {"one side beyond", {0, 0, 48, 1 << 30}},
        {"above the image", {-4, 0, 48, 64}},
        {"upside down", {40, 0, 8, 64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame damaged(spec(64, 48), 0);
        memcpy(damaged.parsed.info.active_area, c.area, sizeof c.area);
        memcpy(damaged.f.dng.active_area, c.area, sizeof c.area);
        std::string err;
        // Creation has to succeed here although the same description makes development fail, so
        // the area may be used neither to size the buffers nor to refuse the clip.
        DevPtr d = make(&damaged.parsed.info, cpu_settings(), &err);
        ASSERT_NE(d, nullptr) << err;
        // The size is taken from the 64 by 48 image, which is why the good frame fits and the 80
        // wide one does not.
        develop_in_turn(d.get(), {
                                     {&damaged, -1, "frame 0: CPU development failed"},
                                     {&good, 0, ""},
                                     {&larger, -1, "frame 2: CPU development failed"},
                                 });
    }
}

// Frames of one developer whose levels, CFA, active area, storage bits,
// linearisation table, gain maps or white balance differ from the frame
// before (each in one of them), and settings changed between frames: each
// picture is the one a new developer gives that frame, with the processor's
// vector kernels and without, on a pool and without.
TEST(developer, CpuFramesOfChangingLevelsEqualNewDevelopers)
{
    const uint32_t w = 64, h = 48;
    // Builds a rising table whose entries above 2000 are lifted by twist. Entry 2000 is 488 + 500
    // = 988 with any twist; entry 2001 is 988 with twist 0 and 1688 with twist 700. So "table
    // values" differs from "table" only in the upper part and not in length, and a comparison of
    // the length or the first entries would miss it.
    auto table = [](size_t n, int twist) {
        std::vector<uint16_t> t(n);
        for (size_t v = 0; v < n; v++)
            t[v] = (uint16_t)std::min<size_t>(4095, v * v / 8192 + v / 4 + (v > 2000 ? (size_t)twist : 0));
        return t;
    };
    // Builds an opcode list with one 3 by 3 gain map. The gain grows with column plus row, from 1
    // at the first point to 1 + 4 * slope at the last: 2 for a slope of 0.25 and 3 for 0.5. A
    // horizontal spacing of 0.5 spans the full width with three points, 0.25 only half of it, so
    // placement and gains can be changed apart from each other.
    auto gain_map = [](uint32_t left, double spacing_h, float slope) {
        DngbGainMap m;
        m.left = left;
        m.bottom = 48;
        m.right = 64;
        m.row_pitch = m.col_pitch = 1;
        m.points_v = m.points_h = 3;
        m.spacing_v = 0.5;
        m.spacing_h = spacing_h;
        for (int k = 0; k < 9; k++)
            m.gains.push_back(1.0f + slope * (float)(k % 3 + k / 3));
        DngbOpcodes ops;
        dngb_op_gain_map(ops, m);
        return dngb_op_list(ops);
    };
    // Each step changes the frame (or the settings) of the step before.
    struct Step {
        const char *name;
        // Edits the one description that is carried through all steps, so a change stays in force
        // until a later step overrides it.
        std::function<void(DngbSpec &)> frame;
        // Empty when the step leaves the settings alone; then dev_set_look is not called at all.
        std::function<void(DevSettings &)> look;
    };
    const std::vector<Step> steps = {
        {"first", [](DngbSpec &) {}, nullptr},
        {"black levels", [](DngbSpec &s) { s.black_level = {60, 72, 84, 96}; }, nullptr},
        {"white level", [](DngbSpec &s) { s.white_level = 3000; }, nullptr},
        {"CFA", [](DngbSpec &s) { s.cfa_pattern = {1, 0, 2, 1}; }, nullptr},
        {"active area", [](DngbSpec &s) { s.active_area = {2, 2, 48, 64}; }, nullptr},
        {"own profile and neutral", [](DngbSpec &s) {
             // A changed matrix and neutral alter the white balance that comes from the frame
             // itself. This has to be tested before the next step, as manual white balance stays
             // on from there to the end.
             s.color_matrix[0][0] = 0.65;
             s.as_shot_neutral = {0.8, 1, 0.4};
         }, nullptr},
        {"manual white balance", [](DngbSpec &) {}, [](DevSettings &l) {
             l.wb_manual = 1;
             l.wb_x = 0.33;
             l.wb_y = 0.35;
         }},
        {"table", [&](DngbSpec &s) { s.linearization = table(4096, 0); }, nullptr},
        {"table values", [&](DngbSpec &s) { s.linearization = table(4096, 700); }, nullptr},
        {"table length", [&](DngbSpec &s) { s.linearization = table(2500, 700); }, nullptr},
        {"gain map", [&](DngbSpec &s) { s.opcode_list[1] = gain_map(0, 0.5, 0.25f); }, nullptr},
        {"gain map placement", [&](DngbSpec &s) { s.opcode_list[1] = gain_map(16, 0.25, 0.25f); }, nullptr},
        {"gains", [&](DngbSpec &s) { s.opcode_list[1] = gain_map(16, 0.25, 0.5f); }, nullptr},
        {"vignette half", [](DngbSpec &) {}, [](DevSettings &l) { l.vignette = 0.5f; }},
        {"vignette off", [](DngbSpec &) {}, [](DevSettings &l) { l.vignette = 0; }},
        {"14 bits", [](DngbSpec &s) {
             // The samples are made anew along with the depth, since the earlier pattern was made
             // for 12 bits.
             s.bits = 14;
             s.samples = dngb_pattern(64, 48, 1, 14, 9);
         }, nullptr},
        {"16 bits", [](DngbSpec &s) {
             s.bits = 16;
             s.samples = dngb_pattern(64, 48, 1, 16, 9);
         }, nullptr},
        {"no table", [](DngbSpec &s) { s.linearization.clear(); }, nullptr},
        {"table again", [&](DngbSpec &s) { s.linearization = table(4096, 300); }, nullptr},
        // Refused: its active area reaches past its side.
        {"image narrower than its area", [](DngbSpec &s) {
             s.width = 60;
             s.samples = dngb_pattern(60, 48, 1, 16, 9);
         }, nullptr},
    };
    DngbSpec s = spec(w, h);
    s.samples = dngb_pattern(w, h, 1, 12, 9);
    // Held by pointer so that a Frame stays at its address while the vector grows.
    std::vector<std::unique_ptr<Frame>> frames;
    for (const Step &st : steps) {
        st.frame(s);
        // The size is read before the frame is added, so the first frame gets index 0 and each
        // index equals its step.
        frames.push_back(std::make_unique<Frame>(s, (int)frames.size()));
        ASSERT_EQ(frames.back()->parsed.rc, 0) << st.name;
    }
    WorkerPool *pool = pool_create(3);
    ASSERT_NE(pool, nullptr);
    // All four combinations of vector kernels off or on and pool absent or present run the full
    // list. Each has its own developer, so no state passes from one combination to the next.
    for (uint32_t mask : {0u, ~0u})
        for (WorkerPool *p : {(WorkerPool *)nullptr, pool}) {
            SCOPED_TRACE(mask ? "every feature" : "no feature");
            SCOPED_TRACE(p ? "pool" : "no pool");
            // Set before either developer is made, so the old and the fresh one run with the same
            // features. The earlier mask is kept and put back after the steps, as the setting
            // outlives this test's objects.
            const uint32_t prev = vx_cpu_set_mask(mask);
            DevSettings look = cpu_settings();
            DevPtr d = make(&frames[0]->parsed.info, look);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(dev_set_cpu_pool(d.get(), p), 0);
            int ow = 0, oh = 0;
            dev_output_size(d.get(), &ow, &oh, nullptr, nullptr);
            // Taken before any development, to prove later that a frame's own neutral really
            // replaces the value from the first frame.
            const float first_wb = d->params.wb_mul[0];
            for (size_t k = 0; k < steps.size(); k++) {
                SCOPED_TRACE(steps[k].name);
                char err[256];
                if (steps[k].look) {
                    // look is changed in place and is also what the fresh developer gets, so both
                    // have the same settings at every step.
                    steps[k].look(look);
                    ASSERT_EQ(dev_set_look(d.get(), &look, err, sizeof err), 0) << err;
                }
                std::vector<uint16_t> got((size_t)ow * oh * 3), want(got.size());
                const int rc = dev_develop_read(d.get(), &frames[k]->f, got.data());
                if (std::string(steps[k].name) == "own profile and neutral") {
                    // Without this check the comparison could pass with both developers ignoring
                    // the neutral in the same way.
                    EXPECT_NE(d->params.wb_mul[0], first_wb) << "the frame's neutral is not taken";
                }
                // Made from the first frame's description, like the old developer, so both have
                // the same output size and differ only in what they developed before. It is given
                // no pool, so in the pool rounds the comparison also covers the split into bands.
                DevPtr fresh = make(&frames[0]->parsed.info, look);
                ASSERT_NE(fresh, nullptr);
                const int want_rc = dev_develop_read(fresh.get(), &frames[k]->f, want.data());
                EXPECT_EQ(rc, want_rc);
                // Every step must develop except the last, whose image is 60 wide while its active
                // area still ends at column 64.
                EXPECT_EQ(want_rc, k + 1 < steps.size() ? 0 : -1);
                if (rc == 0 && want_rc == 0) {
                    EXPECT_EQ(got, want);
                }
            }
            vx_cpu_set_mask(prev);
        }
    // The developers that used the pool are gone by now, as they live inside the loop.
    pool_destroy(pool);
}

// A processor developer on a worker pool gives the pictures it gives on
// its own, for every demosaic, both output transfers, resampling, a hot
// list and a pool set and unset between frames.
TEST(cpu_bands, ProcessorDeveloper)
{
    // 131 rows do not divide evenly among four threads, so bands cannot all have the same height.
    Frame fr(spec(200, 131, 7), 0);
    Frame second(spec(200, 131, 8), 1);
    // A position is x in the low 16 bits and y in the high ones; the last entry, 199 and 130, is
    // the very last pixel of the 200 by 131 frame.
    const std::vector<u32> hot = {10u | 20u << 16, 101u | 64u << 16, 199u | 130u << 16};
    ModelPtr model = flat_model(fr.parsed.info, 1e-4, 1e-6, hot);
    struct Case {
        const char *name;
        void (*set)(DevSettings *s);
    };
    const Case cases[] = {
        {"MHC", [](DevSettings *) {}},
        {"AHD", [](DevSettings *s) { s->demosaic = 1; }},
        {"bilinear", [](DevSettings *s) { s->demosaic = 2; }},
        {"AHD with refinement", [](DevSettings *s) { s->demosaic = 3; }},
        {"linear curve", [](DevSettings *s) { s->curve = CURVE_LINEAR_REC2020; }},
        {"aligned, Catmull-Rom", [](DevSettings *s) {
             // Both sides are really cut here: 200 becomes 192 and 131 becomes 128.
             s->width_multiple = 16;
             s->height_multiple = 4;
             s->filter = 1;
         }},
        {"hot pixels", [](DevSettings *s) { s->hot_pixels = 1; }},
    };
    WorkerPool *pools[2] = {pool_create(0), pool_create(4)};
    ASSERT_TRUE(pools[0] && pools[1]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevSettings s = cpu_settings();
        s.noise_model = model.get();
        c.set(&s);
        // The reference never gets a pool. Both frames go through it, so the second is also
        // developed after another one, as in the pooled runs.
        DevPtr alone = make(&fr.parsed.info, s);
        ASSERT_NE(alone, nullptr);
        int w = 0, h = 0;
        dev_output_size(alone.get(), &w, &h, nullptr, nullptr);
        std::vector<uint16_t> want[2];
        for (int k = 0; k < 2; k++) {
            want[k].resize((size_t)w * h * 3);
            ASSERT_EQ(dev_develop_read(alone.get(), k ? &second.f : &fr.f, want[k].data()), 0)
                << dev_last_error(alone.get());
        }
        for (WorkerPool *pool : pools) {
            DevPtr d = make(&fr.parsed.info, s);
            ASSERT_NE(d, nullptr);
            for (int round = 0; round < 2; round++) {
                // On the pool, then unset again: the same pictures.
                ASSERT_EQ(dev_set_cpu_pool(d.get(), round == 0 ? pool : nullptr), 0);
                for (int k = 0; k < 2; k++) {
                    std::vector<uint16_t> got((size_t)w * h * 3);
                    ASSERT_EQ(dev_develop_read(d.get(), k ? &second.f : &fr.f, got.data()), 0)
                        << dev_last_error(d.get());
                    EXPECT_EQ(got, want[k]) << pool_thread_count(pool) << " threads, frame " << k;
                    // Through a slot of its own as well.
                    ASSERT_EQ(dev_develop(d.get(), k ? &second.f : &fr.f, 2), 0);
                    int rc;
                    EXPECT_EQ(picture(d.get(), 2, &rc), want[k]);
                    EXPECT_EQ(rc, 0);
                }
            }
        }
    }
    // A null developer is refused, even with a valid pool.
    EXPECT_EQ(dev_set_cpu_pool(nullptr, pools[1]), -1);
    for (WorkerPool *pool : pools)
        pool_destroy(pool);
}

// Compares the repair with a plain version of the same rule, written out below, on a small 9 by 7
// picture where most pixels are near an edge.
TEST(developer, HotPixelMedian)
{
    const int w = 9, h = 7;
    std::vector<uint16_t> base((size_t)w * h);
    for (int i = 0; i < w * h; i++)
        base[i] = (uint16_t)(100 + 10 * i);
    auto at = [&](const std::vector<uint16_t> &v, int x, int y) { return v[(size_t)y * w + x]; };
    // The median of the eight same-colour neighbours, a neighbour beyond an
    // edge moved back onto the nearest index of its parity (its colour).
    auto inside = [](int v, int n) { return v < 0 ? v & 1 : v >= n ? n - 1 - ((v - n + 1) & 1) : v; };
    // With eight values the median is the mean of the fourth and fifth, a half rounded up before
    // the cast. At (4, 3) these are 390 and 430, so the hot pixel becomes 410, its own value in
    // the ramp.
    auto median = [&](const std::vector<uint16_t> &v, int x, int y) {
        std::vector<int> n;
        for (int dy = -2; dy <= 2; dy += 2)
            for (int dx = -2; dx <= 2; dx += 2)
                if (dx || dy)
                    n.push_back(at(v, inside(x + dx, w), inside(y + dy, h)));
        std::sort(n.begin(), n.end());
        return (uint16_t)((n[3] + n[4] + 1) / 2);
    };
    struct Case {
        const char *name;
        std::vector<uint32_t> list;
    } cases[] = {
        {"middle", {4u | 3u << 16}},
        {"corner", {0u | 0u << 16}},
        {"last", {8u | 6u << 16}},
        {"two neighbours", {4u | 3u << 16, 6u | 3u << 16}},
        {"outside", {9u | 3u << 16, 4u | 7u << 16, 0xFFFFu | 0xFFFFu << 16}},
        {"outside and inside", {200u | 3u << 16, 2u | 2u << 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> px = base;
        // The hot value is there in every case, also when the list does not name it; then it must
        // stay as it is.
        px[(size_t)3 * w + 4] = 60000;  // a hot value the neighbours' median replaces
        const std::vector<uint16_t> before = px;
        // Positions outside the picture are skipped and are no error, so the call returns 0 even
        // when the list holds nothing else.
        ASSERT_EQ(dev_repair_hot_pixels(px.data(), w, h, c.list.data(), (int)c.list.size()), 0);
        // Medians are taken from the untouched copy, because a repaired pixel must not feed into
        // the next. In "two neighbours", (6, 3) sees the hot 60000 at (4, 3): the middle values
        // are 450 and 590, which gives 520. With the repaired 410 in its place the result would be
        // 430.
        std::vector<uint16_t> want = before;
        for (uint32_t pos : c.list) {
            const int x = (int)(pos & 0xFFFF), y = (int)(pos >> 16);
            // Both coordinates must be tested by themselves: x = 9 in row 3 would otherwise fall
            // on the first pixel of row 4.
            if (x < w && y < h)
                want[(size_t)y * w + x] = median(before, x, y);
        }
        EXPECT_EQ(px, want);
    }
}

// Covers both pieces of the curve and the clamps. Up to 0.0031308 the value is multiplied by
// 12.92, so 0.001 gives 0.01292; above it the power curve takes over. Inputs below 0 give 0, those
// above 1 give 1, and NaN gives 0, so it cannot reach a conversion to integer.
TEST(developer, SrgbEncode)
{
    const struct {
        float x, y;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.001f, 0.01292f}, {0.0031308f, 0.04045f},
                 {0.5f, 0.735357f}, {1.0f, 1.0f}, {7.0f, 1.0f}, {NAN, 0.0f}};
    for (const auto &c : cases)
        EXPECT_NEAR(dev_srgb_encode(c.x), c.y, 2e-5) << c.x;
}

// The trace table is shared by the whole process and lives from dev_trace_begin to
// dev_trace_write. The steps below therefore depend on their order: each begin needs the write
// before it to have ended the last table.
TEST(developer, TraceTable)
{
    // An array and not a pointer to a literal, since mkstemp writes the chosen name over the X's.
    char path[] = "/tmp/vx_dev_traceXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Reads the file back as one string per line; a file that cannot be opened gives an empty
    // list.
    auto lines = [&]() {
        std::vector<std::string> out;
        FILE *f = fopen(path, "r");
        char buf[256];
        while (f && fgets(buf, sizeof buf, f))
            out.push_back(buf);
        if (f)
            fclose(f);
        return out;
    };
    // No table: marks and writes do nothing.
    dev_trace_mark(1, 2, 0);
    EXPECT_EQ(dev_trace_write(path), -1);
    // A full table drops marks silently: 0 frames give 64 entries.
    ASSERT_EQ(dev_trace_begin(0), 0);
    // Of the 100 marks only the first 64 find room. Every seventh passes -1 for the frame: mark 0
    // comes before any frame was named, and mark 7 follows frame 6.
    for (int i = 0; i < 100; i++)
        dev_trace_mark(i % 7 == 0 ? -1 : i, i % 7, 0);
    ASSERT_EQ(dev_trace_write(path), 0);
    std::vector<std::string> l = lines();
    ASSERT_EQ(l.size(), 64u);
    long long frame;
    int stage;
    double wall, gpu;
    ASSERT_EQ(sscanf(l[0].c_str(), "%lld %d %lf %lf", &frame, &stage, &wall, &gpu), 4);
    EXPECT_EQ(frame, 0);  // -1 before any frame: the last frame marked, 0
    EXPECT_EQ(stage, 0);
    EXPECT_GE(wall, 0);
    EXPECT_EQ(gpu, -1);
    ASSERT_EQ(sscanf(l[7].c_str(), "%lld %d", &frame, &stage), 2);
    EXPECT_EQ(frame, 6);  // -1 names the last frame marked
    // A huge timeline is bounded, not refused.
    ASSERT_EQ(dev_trace_begin(100000000ll), 0);
    for (int i = 0; i < 3; i++)
        dev_trace_mark(i, 3, 0);
    ASSERT_EQ(dev_trace_write(path), 0);
    // Three lines and not 67: a write replaces what the file held from the table before.
    EXPECT_EQ(lines().size(), 3u);
    // An unwritable path still ends the table.
    ASSERT_EQ(dev_trace_begin(2), 0);
    dev_trace_mark(0, 1, 0);
    EXPECT_EQ(dev_trace_write("/nonexistent-dir/trace.txt"), -1);
    // The path is good this time, so the refusal shows that the failed write had already ended the
    // table.
    EXPECT_EQ(dev_trace_write(path), -1);
    unlink(path);
}

// Slot counts of 0 or less fall back to 3 and those above 64 are cut to 64. The second half shows
// how a frame number finds its slot and which slots have pixels.
TEST_F(developer_gpu, SlotCounts)
{
    Frame fr(spec(64, 48), 0);
    struct Case {
        int asked, slots;
    } cases[] = {{0, 3}, {-7, 3}, {1, 1}, {5, 5}, {64, 64}, {100, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        DevSettings s = gpu_settings();
        s.slots = c.asked;
        DevPtr d = make(&fr.parsed.info, s);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dev_slot_count(d.get()), c.slots);
        EXPECT_EQ(dev_is_cpu(d.get()), 0);
        // 1 is neither success (0) nor an error (-1): the call is understood, but a developer on
        // the card has no use for a pool.
        EXPECT_EQ(dev_set_cpu_pool(d.get(), nullptr), 1) << "the card has no processor stages";
        EXPECT_NE(strstr(dev_gpu_name(d.get()), " | "), nullptr);
    }
    // Frame 130 of 3 slots goes into slot 1.
    DevSettings s = gpu_settings();
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    // 130 = 43 * 3 + 1, so frame 130 and frame 1 name the same slot.
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 130), 0) << dev_last_error(d.get());
    // On the card, developing and reading back are separate steps, and the slot has pixels only
    // after this call.
    ASSERT_EQ(dev_read_output(d.get(), 130), 0);
    EXPECT_NE(dev_slot_pixels(d.get(), 130), nullptr);
    EXPECT_EQ(dev_slot_pixels(d.get(), 1), dev_slot_pixels(d.get(), 130));
    EXPECT_EQ(dev_slot_pixels(d.get(), 0), nullptr);
    EXPECT_EQ(dev_slot_pixels(d.get(), 2), nullptr);
    EXPECT_NE(dev_slot_pack_buffer(d.get(), 1), 0u);
    // The developer was not asked for texture output, so the slot has a pack buffer but no texture
    // to give out.
    EXPECT_EQ(dev_slot_texture(d.get(), 1), 0u);
    EXPECT_EQ(dev_slot_pack_buffer(d.get(), -1), 0u);
}

// Both roads develop the same frames. The processor's pictures serve as the reference for the
// card's, and then the life of a slot is followed until the next frame takes it over.
TEST_F(developer_gpu, SlotsStayReadableAndAgreeWithTheProcessor)
{
    std::vector<std::unique_ptr<Frame>> frames;
    // Each frame gets its own seed and therefore its own content, which makes a mix-up of slots
    // visible.
    for (int i = 0; i < 4; i++)
        frames.emplace_back(new Frame(spec(64, 48, 10 + i), 100 + i));
    DevPtr g = make(&frames[0]->parsed.info, gpu_settings());
    DevPtr c = make(&frames[0]->parsed.info, cpu_settings());
    ASSERT_NE(g, nullptr);
    ASSERT_NE(c, nullptr);
    std::vector<std::vector<uint16_t>> want;
    for (int n = 0; n < 3; n++) {
        ASSERT_EQ(dev_develop(g.get(), &frames[n]->f, n), 0) << dev_last_error(g.get());
        ASSERT_EQ(dev_develop(c.get(), &frames[n]->f, n), 0) << dev_last_error(c.get());
        int rc;
        want.push_back(picture(c.get(), n, &rc));
        ASSERT_EQ(rc, 0);
    }
    // Frames 0..2 are all readable after frame 2 developed, each its own.
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        int rc;
        const std::vector<uint16_t> px = picture(g.get(), n, &rc);
        ASSERT_EQ(rc, 0) << dev_last_error(g.get());
        // The roads may differ by one code of 65535 through rounding.
        EXPECT_LE(max_code_difference(px, want[n]), 1);
        if (n) {
            // Shows that the tolerance above means something: neighbouring frames lie more than
            // 1000 codes apart, so a picture from the wrong slot could not pass.
            EXPECT_GT(max_code_difference(px, want[n - 1]), 1000);
        }
    }
    // dev_develop_read: slot 0, read back, the whole picture.
    std::vector<uint16_t> read(64 * 48 * 3);
    ASSERT_EQ(dev_develop_read(g.get(), &frames[2]->f, read.data()), 0);
    int rc;
    EXPECT_EQ(read, picture(g.get(), 2, &rc));
    // Frame 2 is now in slot 2 from its own development and in slot 0 from dev_develop_read, and
    // both must give the same picture.
    EXPECT_EQ(read, picture(g.get(), 0, &rc));
    // Frame 3 takes slot 0: its old pixels are gone.
    ASSERT_EQ(dev_develop(g.get(), &frames[3]->f, 3), 0);
    // The old pixels go as soon as the new frame is developed and not only when it is read back;
    // otherwise a caller could take frame 0's picture for frame 3's.
    EXPECT_EQ(dev_slot_pixels(g.get(), 0), nullptr);
    std::vector<uint16_t> px(64 * 48 * 3);
    EXPECT_EQ(dev_output_rows_rgb48(g.get(), 3, px.data(), 0, 48), -1) << "not read yet";
    // Only the slot that was taken over loses its pixels.
    EXPECT_NE(dev_slot_pixels(g.get(), 1), nullptr);
}

// A frame read from its slot stays readable while the developer draws for
// display, also into a target larger than its output.
TEST_F(developer_gpu, DisplayKeepsReadSlots)
{
    std::vector<std::unique_ptr<Frame>> frames;
    for (int i = 0; i < 2; i++)
        frames.emplace_back(new Frame(spec(64, 48, 30 + i), i));
    struct Case {
        // Targets smaller than, equal to and larger than the output, and one of quite another
        // shape (5:1 against 4:3).
        int tw, th;
    } cases[] = {{32, 24}, {64, 48}, {128, 96}, {200, 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tw);
        DevPtr d = make(&frames[0]->parsed.info, gpu_settings());
        ASSERT_NE(d, nullptr);
        std::vector<std::vector<uint16_t>> before;
        for (int n = 0; n < 2; n++) {
            ASSERT_EQ(dev_develop(d.get(), &frames[n]->f, n), 0) << dev_last_error(d.get());
            int rc;
            // Reading both frames back before the drawing gives the pictures to compare with, and
            // makes these the read slots that must survive it.
            before.push_back(picture(d.get(), n, &rc));
            ASSERT_EQ(rc, 0);
        }
        GLuint tex = gldev_make_texture(GL_RGBA16, c.tw, c.th), fb = 0;
        vxgl.GenFramebuffers(1, &fb);
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, fb);
        vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        // Draws into a framebuffer the test owns, which stands in for a window.
        EXPECT_EQ(dev_display_output(d.get(), c.tw, c.th, fb, 0, 0), 0) << dev_last_error(d.get());
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        vxgl.DeleteFramebuffers(1, &fb);
        vxgl.DeleteTextures(1, &tex);
        for (int n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            int rc;
            EXPECT_EQ(picture(d.get(), n, &rc), before[n]);
            EXPECT_EQ(rc, 0) << dev_last_error(d.get());
        }
        // The next frame still goes through its slot.
        ASSERT_EQ(dev_develop(d.get(), &frames[0]->f, 2), 0) << dev_last_error(d.get());
        int rc;
        EXPECT_EQ(picture(d.get(), 2, &rc), before[0]);
        EXPECT_EQ(rc, 0);
    }
}

// A frame with a WarpRectilinear develops on the card as on the processor
// with either filter, where the warp magnifies (kr1 below 0, kr0 below 1) as
// where it shrinks.
TEST_F(developer_gpu, LensWarpAgreesWithTheProcessor)
{
    // kr0 to kr3, then kt0 and kt1. At radius 1 the first warp reads from 1 - 0.08 = 0.92 of the
    // radius, nearer the centre, and so magnifies. The second magnifies in the middle (0.98) and
    // shrinks at the edge (0.98 + 0.05 = 1.03). The first also has a small tangential part.
    const double warps[][6] = {{1, -0.08, 0, 0, 0.002, 0}, {0.98, 0.05, 0, 0, 0, 0}, {1, 0.03, -0.01, 0, 0, 0}};
    // Bound as a reference to the whole array, so that &coef is a pointer to six doubles, which
    // dngb_op_warp takes as its list of coefficient sets.
    for (const double(&coef)[6] : warps) {
        DngbSpec sp = spec(64, 48, 5);
        DngbOpcodes ops;
        dngb_op_warp(ops, 1, &coef, 0.5, 0.5);
        sp.opcode_list[2] = dngb_op_list(ops);
        Frame fr(sp, 0);
        for (int filter : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "kr0 " << coef[0] << " kr1 " << coef[1] << " filter " << filter);
            DevSettings g = gpu_settings(), c = cpu_settings();
            g.warp = c.warp = 1;
            g.filter = c.filter = filter;
            DevPtr dg = make(&fr.parsed.info, g), dc = make(&fr.parsed.info, c);
            ASSERT_NE(dg, nullptr);
            ASSERT_NE(dc, nullptr);
            // Without this, two developers that both left the warp out would agree and the test
            // would pass.
            ASSERT_EQ(dev_params(dg.get())->warp_on, 1);
            ASSERT_EQ(dev_develop(dg.get(), &fr.f, 0), 0) << dev_last_error(dg.get());
            ASSERT_EQ(dev_develop(dc.get(), &fr.f, 0), 0) << dev_last_error(dc.get());
            int rg, rc;
            const std::vector<uint16_t> a = picture(dg.get(), 0, &rg), b = picture(dc.get(), 0, &rc);
            ASSERT_EQ(rg, 0);
            ASSERT_EQ(rc, 0);
            // Two codes, one more than the unwarped comparison allows.
            EXPECT_LE(max_code_difference(a, b), 2);
        }
    }
}

// The callback shifts the picture by whole pixels, so the result can be checked exactly against an
// unwarped one. Afterwards a callback that declines and a cleared one must both give the plain
// picture.
TEST_F(developer_gpu, CallbackWarpsAndGetsTheFrame)
{
    Frame fr(spec(64, 48), 41);
    DevSettings s = gpu_settings();
    // No alignment crop, so the callback must be told the frame's full 64 by 48.
    s.width_multiple = 1;
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    int rc;
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 0), 0);
    const std::vector<uint16_t> plain = picture(d.get(), 0, &rc);
    ASSERT_EQ(rc, 0);
    struct Seen {
        int calls = 0;
        uint32_t index = 0;
        int w = 0, h = 0;
        // What the callback returns: 0 has its matrices used, anything else declines.
        int result = 0;
    } seen;
    // The lambda captures nothing, as it has to turn into a plain function pointer; its state
    // travels through the user pointer.
    auto cb = [](void *user, uint32_t index, const DevParams *, int32_t w, int32_t h, float m[16][9]) {
        Seen *s = (Seen *)user;
        s->calls++;
        s->index = index;
        s->w = w;
        s->h = h;
        for (int b = 0; b < 16; b++) {
            // Maps an output position to the place it is read from: (x, y) reads (x + 3, y + 2),
            // so output pixel (0, 0) shows plain pixel (3, 2). All 16 matrices are the same, so
            // the picture moves as one piece.
            const float t[9] = {1, 0, 3, 0, 1, 2, 0, 0, 1};
            memcpy(m[b], t, sizeof t);
        }
        return s->result;
    };
    ASSERT_EQ(dev_set_frame_callback(d.get(), cb, &seen), 0);
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 1), 0);
    const std::vector<uint16_t> moved = picture(d.get(), 1, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(seen.calls, 1);
    // The index is the one the frame was built with, 41, and not the frame number 1 passed to
    // dev_develop.
    EXPECT_EQ(seen.index, 41u);
    EXPECT_EQ(seen.w, 64);
    EXPECT_EQ(seen.h, 48);
    int w, h;
    dev_output_size(d.get(), &w, &h, nullptr, nullptr);
    long wrong = 0;
    // The last two rows and three columns are left out, as they would read from beyond the plain
    // picture.
    for (int y = 0; y + 2 < h; y++)
        for (int x = 0; x + 3 < w; x++)
            for (int c = 0; c < 3; c++)
                wrong += moved[((size_t)y * w + x) * 3 + c] != plain[((size_t)(y + 2) * w + x + 3) * 3 + c];
    EXPECT_EQ(wrong, 0);
    // A callback that declines leaves the frame unwarped; so does clearing it.
    seen.result = 1;
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 2), 0);
    EXPECT_EQ(picture(d.get(), 2, &rc), plain);
    // Set back to 0 so that a callback still in place after the clearing would shift the picture
    // and be noticed.
    seen.result = 0;
    ASSERT_EQ(dev_set_frame_callback(d.get(), nullptr, &seen), 0);
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 0), 0);
    EXPECT_EQ(picture(d.get(), 0, &rc), plain);
    // One call each for frames 1 and 2; the count must not rise once the callback is cleared.
    EXPECT_EQ(seen.calls, 2);
}

// A developer that has already worked with one look and then takes another must give exactly the
// picture of one created with the second look. The test then checks that a refused look leaves no
// trace.
TEST_F(developer_gpu, LookChangeEqualsANewDeveloper)
{
    Frame fr(spec(64, 48), 0);
    // The smallest cube, red running fastest. Seven corners map to themselves and only white is
    // moved, to 0.9 0.8 1.
    const char *cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n0.9 0.8 1\n";
    CubeLut lut{};
    char err[256];
    ASSERT_EQ(lut_parse_cube(cube, strlen(cube), &lut, err, sizeof err), 0) << err;
    DevSettings before = gpu_settings();
    DevSettings after = before;
    after.ev = 1;
    after.lut = &lut;
    after.demosaic = 1;
    DevPtr live = make(&fr.parsed.info, before);
    ASSERT_NE(live, nullptr);
    // Develops once with the old look, so that whatever depends on it exists and has to be
    // replaced.
    ASSERT_EQ(dev_develop(live.get(), &fr.f, 0), 0);
    ASSERT_EQ(dev_set_look(live.get(), &after, err, sizeof err), 0) << err;
    ASSERT_EQ(dev_develop(live.get(), &fr.f, 1), 0);
    int rc;
    const std::vector<uint16_t> a = picture(live.get(), 1, &rc);
    ASSERT_EQ(rc, 0);
    DevPtr fresh = make(&fr.parsed.info, after);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(dev_develop(fresh.get(), &fr.f, 1), 0);
    EXPECT_EQ(picture(fresh.get(), 1, &rc), a);
    // A look that changes the output size is refused and the old one kept.
    DevSettings other = after;
    // The change of size mode is accepted with 0 and ignored.
    other.size_mode = 2;  // not taken from a look
    ASSERT_EQ(dev_set_look(live.get(), &other, err, sizeof err), 0);
    other.curve = 77;
    // The refused look also drops the cube. As the next picture must still equal the one made with
    // it, a refusal may not apply even the valid part of a look.
    other.lut = nullptr;
    EXPECT_EQ(dev_set_look(live.get(), &other, err, sizeof err), -1);
    EXPECT_STREQ(err, "unknown curve 77");
    ASSERT_EQ(dev_develop(live.get(), &fr.f, 2), 0) << dev_last_error(live.get());
    EXPECT_EQ(picture(live.get(), 2, &rc), a);
    lut_clear(&lut);
}

// Once each slot has been used, further frames must run on the objects already there, or a long
// clip would keep creating them.
TEST_F(developer_gpu, FramesAfterTheFirstMakeNoObjects)
{
    std::vector<std::unique_ptr<Frame>> frames;
    for (int i = 0; i < 5; i++)
        frames.emplace_back(new Frame(spec(64, 48, 20 + i), i));
    DevPtr d = make(&frames[0]->parsed.info, gpu_settings());
    ASSERT_NE(d, nullptr);
    int rc;
    ASSERT_EQ(dev_develop(d.get(), &frames[0]->f, 0), 0);
    picture(d.get(), 0, &rc);
    // Every slot once, so that each has its pack buffer.
    for (int n = 1; n < 3; n++)
        ASSERT_EQ(dev_develop(d.get(), &frames[n]->f, n), 0);
    // Started only after the first three frames, since what they create is expected.
    gltest::GlCounter count;
    for (int n = 3; n < 8; n++) {
        // Five frames go through three slots, so slots and contents meet in new pairs and reuse
        // does not rest on a slot seeing the same frame again.
        ASSERT_EQ(dev_develop(d.get(), &frames[n % 5]->f, n), 0) << dev_last_error(d.get());
        picture(d.get(), n, &rc);
        ASSERT_EQ(rc, 0);
    }
    EXPECT_EQ(count.live_objects, 0);
    // A texture made and deleted within one frame would leave the live count at 0, so creations
    // are checked as well.
    EXPECT_EQ(count.textures_made, 0);
    EXPECT_EQ(count.programs_made, 0);
}

// The same idea as on the processor, with other limits: the card takes a frame larger than the
// first but refuses one of 6 by 6. The second part follows the buffer an upload thread hands over,
// which belongs to one development only, even if that one fails.
TEST_F(developer_gpu, BadFramesLeaveItUsable)
{
    Frame first(spec(64, 48), 0);
    Frame not_bayer(spec(64, 48, 2), 1);
    not_bayer.parsed.info.cfa_pattern[2] = 0;
    Frame no_data(spec(64, 48, 3), 2);
    // The card reads the frame's raw bytes, where the processor road reads the unpacked samples.
    no_data.f.raw_data = nullptr;
    Frame larger(spec(96, 64, 4), 3);
    Frame tiny(spec(6, 6, 5), 4);
    DevPtr d = make(&first.parsed.info, gpu_settings());
    ASSERT_NE(d, nullptr);
    develop_in_turn(d.get(), {
                                 {&not_bayer, -1, "frame 1: GPU development failed"},
                                 {&first, 0, ""},
                                 {&no_data, -1, "frame 2: GPU development failed"},
                                 {&larger, 0, ""},
                                 {&tiny, -1, "frame 4: GPU development failed"},
                                 {&first, 0, ""},
                             });
    // A buffer name from an upload thread that holds nothing usable.
    dev_use_uploaded_buffer(d.get(), 0);
    EXPECT_EQ(dev_develop(d.get(), &first.f, 9), 0);
    int rc;
    const std::vector<uint16_t> plain = picture(d.get(), 9, &rc);
    EXPECT_EQ(rc, 0);

    // A buffer named for a development that fails before the card is given
    // up with it: the next frame reads its own bytes, not the stale buffer
    // (here zeros).
    char err[256];
    DevSettings look = gpu_settings();
    // Turns on the use of gain maps, without which the damaged maps below would not be looked at.
    // The first frame still has to match the picture made before this change.
    look.vignette = 0.5f;
    ASSERT_EQ(dev_set_look(d.get(), &look, err, sizeof err), 0) << err;
    Frame bad_gains(spec(64, 48), 5);
    GainMap &m = bad_gains.parsed.info.gain_maps.maps[0];
    // 2^31 by 2^31 points are 2^62 gains, or 2^64 bytes as floats, one more than a 64-bit size can
    // hold, so the development has to give up before it reaches the card.
    m.map_points_v = m.map_points_h = 1u << 31;
    m.map_planes = 1;
    m.gains = (float *)calloc(1, sizeof(float));  // freed with the frame's description
    bad_gains.parsed.info.gain_maps.n_maps = 1;
    GLuint junk = 0;
    vxgl.GenBuffers(1, &junk);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, junk);
    // As long as the first frame's file, so a development that wrongly used this buffer would read
    // zeros and give another picture, and not merely fail for lack of bytes.
    const std::vector<uint8_t> zeros(first.parsed.file.size());
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)zeros.size(), zeros.data(), GL_STATIC_DRAW);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    struct Stale {
        const char *name;
        // One signature for both entry points, so dev_develop is wrapped to fix its frame number
        // and dev_develop_for_display fits as it is.
        int (*fail)(Developer *, const SourceFrame *);
        const SourceFrame *f;
        const char *message;
    } stale[] = {
        {"negative frame number", [](Developer *dv, const SourceFrame *f) { return dev_develop(dv, f, -1); },
         &first.f, "frame -1: no such frame"},
        {"gain maps", [](Developer *dv, const SourceFrame *f) { return dev_develop(dv, f, 1); }, &bad_gains.f,
         "out of memory (GainMap)"},
        {"gain maps for display", dev_develop_for_display, &bad_gains.f, "out of memory (GainMap)"},
        {"no frame for display", dev_develop_for_display, nullptr, "display failed"},
    };
    int n = 10;
    for (const Stale &c : stale) {
        SCOPED_TRACE(c.name);
        // Named anew for each case, as the failed call that follows is expected to use the name
        // up.
        dev_use_uploaded_buffer(d.get(), junk);
        EXPECT_EQ(c.fail(d.get(), c.f), -1);
        EXPECT_STREQ(dev_last_error(d.get()), c.message);
        ASSERT_EQ(dev_develop(d.get(), &first.f, n), 0) << dev_last_error(d.get());
        // Equal to the picture from before the buffer existed, so the zeros were not read.
        EXPECT_EQ(picture(d.get(), n, &rc), plain);
        EXPECT_EQ(rc, 0);
        n++;
    }
    // The developer only borrows the buffer: after all the failures it is still the test's to
    // delete.
    vxgl.DeleteBuffers(1, &junk);
}

// With texture output the picture stays on the card: the developed slot has a texture, and both
// ways of getting pixels back to the processor are refused.
TEST_F(developer_gpu, TextureOutput)
{
    Frame fr(spec(64, 48), 0);
    DevSettings s = gpu_settings();
    s.texture_output = 1;
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 4), 0);
    EXPECT_NE(dev_slot_texture(d.get(), 4), 0u);
    // Frame 4 went into slot 1; frame 5 names slot 2, which holds nothing.
    EXPECT_EQ(dev_slot_texture(d.get(), 5), 0u);
    EXPECT_EQ(dev_read_output(d.get(), 4), -1);
    EXPECT_STREQ(dev_last_error(d.get()), "reading the GPU output failed");
    std::vector<uint16_t> px(64 * 48 * 3);
    EXPECT_EQ(dev_output_rows_rgb48(d.get(), 4, px.data(), 0, 48), -1);
}
