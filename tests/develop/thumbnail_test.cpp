// Quick 8-bit pictures of RAW frames: quad colours and green averaging,
// stored strips of every depth against unpacked samples, row jobs on
// threads, gain maps against the full-frame linearisation, the lens warp,
// one picture stored three ways, and damaged frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/cpudev_preview.h"
#include "core/develop/dng_color.h"
#include "platform/vx_thread.h"
#include "tests/develop/dev_test_util.h"
#include "tests/support/test_util.h"
#include "tools/dngbuild/bayer_scene.h"

using devtest::k_phase_names;
using devtest::k_phases;
using devtest::Parsed;

namespace {

// Used both as a synthetic frame's color_matrix and as the input of bayer_d65_neutral, so matrix
// and neutral stay consistent. Changing it changes both together.
const std::vector<double> k_cm = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};

// Identity colour, unit multipliers and gain, knee off, the whole frame.
DevParams plain_params(const DngInfo &info)
{
    DevParams p;
    // Everything not set below stays zero: the crop origin, the highlight knee, and the gain map
    // and warp switches. Tests that need one of these set it on the returned copy.
    memset(&p, 0, sizeof p);
    p.wb_mul[0] = p.wb_mul[1] = p.wb_mul[2] = 1;
    // Entries 0, 4 and 8 are the diagonal of a 3 x 3 matrix stored row by row.
    p.matrix[0] = p.matrix[4] = p.matrix[8] = 1;
    p.exposure_gain = 1;
    // The area starts as the full frame. A test that moves the crop origin must shrink it too,
    // because an area reaching past the frame is refused (see BadInput).
    p.source_size[0] = (int)info.width;
    p.source_size[1] = (int)info.height;
    return p;
}

// Null samples make the thumbnail read the stored strips from the file bytes; otherwise it works
// from the unpacked samples. A caller that expects a refusal passes rc and checks it itself.
// Without rc, a nonzero result fails the test here, but the buffer is still returned.
std::vector<uint8_t> thumb(const Parsed &f, const uint16_t *samples, const DevParams &p, int cols, int rows,
                           const WarpModel *warp = nullptr, int *rc = nullptr)
{
    // The 0xAB fill makes bytes that were never written recognisable in a failing comparison;
    // zeros could pass for black pixels.
    std::vector<uint8_t> out((size_t)cols * rows * 3, 0xAB);
    const int r = cpudev_thumbnail(&f.info, f.file.data(), samples, &p, cols, rows, warp, out.data());
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(0, r);
    return out;
}

// Largest difference between bytes at the same position. Pictures of different size start at 999,
// above the 255 that two bytes can differ by, and the loop stops at the shorter one.
int max_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int worst = a.size() == b.size() ? 0 : 999;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs((int)a[i] - b[i]));
    return worst;
}

}  // namespace

// Each quad's colours land by the CFA pattern counted from the active
// origin; the two greens of a quad are averaged; colours 3 and above are
// ignored.
TEST(thumbnail, QuadColoursAndGreens)
{
    struct Case {
        const char *name;
        int phase;
        int crop_x;         // crop origin x (active origin 0)
        uint8_t pattern3;   // replaces cfa_pattern[3] when not 0
    } cases[] = {
        {"RGGB", 0, 0, 0}, {"BGGR", 1, 0, 0}, {"GRBG", 2, 0, 0}, {"GBRG", 3, 0, 0},
        {"RGGB from an odd column", 0, 1, 0}, {"one green ignored", 0, 0, 7},
    };
    // Quad samples: top-left 4000, top-right 10000, bottom-left 30000,
    // bottom-right 50000 (16 bits, black 0, white 65535).
    const uint16_t v[4] = {4000, 10000, 30000, 50000};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngbSpec s;
        s.width = 10;
        s.height = 6;
        s.bits = 16;
        s.cfa_pattern.assign(k_phases[c.phase], k_phases[c.phase] + 4);
        s.black_level = {0};
        s.white_level = 65535;
        s.samples.resize(60);
        // The four values are laid out from the crop origin, not from the frame's corner. With
        // crop_x = 1, column 1 gives (1 + 1) & 1 = 0 and holds 4000, so the first quad inside the
        // crop again reads 4000, 10000, 30000, 50000.
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 10; x++)
                s.samples[(size_t)y * 10 + x] = v[(y & 1) * 2 + ((x + c.crop_x) & 1)];
        Parsed f(s);
        ASSERT_EQ(0, f.rc);
        if (c.pattern3)
            f.info.cfa_pattern[3] = c.pattern3;
        DevParams p = plain_params(f.info);
        p.crop_origin[0] = c.crop_x;
        // 8 columns still fit in the 10 after a crop by 1. The 8 x 6 area to 4 x 3 pixels is one
        // quad a pixel, so nothing is scaled and all twelve pixels must be equal.
        p.source_size[0] = 8;
        const std::vector<uint8_t> out = thumb(f, nullptr, p, 4, 3);
        // The slot colours as the frame's pattern gives them for a quad
        // starting at crop_x.
        double sum[3] = {0, 0, 0};
        int count[3] = {0, 0, 0};
        for (int k = 0; k < 4; k++) {
            // k counts the quad's samples from the crop, pos is the matching slot of the frame's
            // pattern. With crop_x = 1, k = 0 gives slot 1 and k = 1 gives slot 0: the columns
            // swap while the rows keep their order.
            const int pos = (k >> 1) * 2 + ((k + c.crop_x) & 1);
            const int colour = f.info.cfa_pattern[pos];
            if (colour > 2)
                continue;
            sum[colour] += v[k] / 65535.0;
            count[colour]++;
        }
        for (int ch = 0; ch < 3; ch++) {
            // The expected mean goes through the same curve function as the thumbnail, with knee 0
            // and gain 1. An error here therefore points at the colour sorting or averaging, not
            // at the curve.
            const int want = cpudev_code8((float)(sum[ch] / count[ch]), 0, 1);
            for (size_t i = 0; i < 12; i++)
                ASSERT_EQ(want, out[3 * i + ch]) << "channel " << ch;
        }
        // The plain case is also checked against a fixed number, so a mistake shared with the slot
        // lookup above can't hide.
        if (c.phase == 0 && !c.crop_x && !c.pattern3) {
            EXPECT_EQ(cpudev_code8(20000 / 65535.0f, 0, 1), out[1]);  // (10000 + 30000) / 2
        }
    }
}

// Stored strips of 8 to 16 bits in both byte orders, several strips a frame,
// give the thumbnail of the same frame unpacked, scaled or not; a 16-bit
// big-endian frame equals its little-endian twin.
TEST(thumbnail, StoredEqualsUnpacked)
{
    // At 10 bits a row takes 660 bits, or 82.5 bytes, and at 14 bits 115.5 bytes, so these depths
    // also exercise rows that end inside a byte.
    const int w = 66, h = 46;
    std::vector<uint8_t> be16, le16;
    for (int bits : {8, 10, 12, 14, 16})
        for (bool be : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (be ? " bits big-endian" : " bits little-endian"));
            BayerRaw r;
            r.bits = (uint16_t)bits;
            r.color_matrix = k_cm;
            bayer_d65_neutral(k_cm, r.neutral);
            const double top = (double)((1u << bits) - 1);
            // Black lies at a sixteenth of the range and white at 95 % of it. At 10 bits that is
            // about 63.9 and 971.9, so noise over 0 to 1023 also lands below black and above
            // white.
            for (double &b : r.black)
                b = top / 16;
            r.white = top * 0.95;
            // Gain maps run at 12 bits and the linearisation table at 14, so each is tried in both
            // byte orders while the other depths stay plain.
            r.gain_maps = bits == 12;
            // One table entry for each possible 14-bit code.
            if (bits == 14)
                r.linearization = bayer_linearization(1u << 14, r.white);
            DngbSpec s = bayer_dng(BAYER_EDGES, w, h, r);
            // Must come after bayer_dng, whose scene samples it replaces. Both byte orders pass
            // the same arguments, because the final comparison needs the same samples in both
            // 16-bit frames.
            s.samples = dngb_pattern(w, h, 1, (uint16_t)bits, 5);  // noise over the whole range
            // An odd strip height splits quads between strips: rows 6 and 7 form one quad row but
            // lie in the first and second strip. 46 rows make seven strips, the last with 4 rows.
            s.rows_per_strip = 7;
            s.big_endian = be;
            Parsed f(s);
            ASSERT_EQ(0, f.rc);
            ASSERT_GT(f.info.strip_count, 1u);
            DevParams p;
            dng_color_compute(&f.info, 0, 1, nullptr, &p);
            const std::vector<uint16_t> px = f.samples();
            // 33 x 23 is exactly half the frame, one quad a pixel. 20 x 13 shrinks further, and 50
            // x 40 asks for more pixels than there are quads.
            for (const auto &size : {std::pair<int, int>{33, 23}, {20, 13}, {50, 40}}) {
                const std::vector<uint8_t> stored = thumb(f, nullptr, p, size.first, size.second);
                const std::vector<uint8_t> unpacked = thumb(f, px.data(), p, size.first, size.second);
                EXPECT_EQ(stored, unpacked) << size.first << "x" << size.second;
                // The two 16-bit pictures come from different passes of the loop, so they are kept
                // until both exist.
                if (bits == 16 && size.first == 33)
                    (be ? be16 : le16) = stored;
            }
        }
    EXPECT_EQ(be16, le16);
}

// One job is shared by four threads, each filling its own rows of a common picture, and the result
// must equal the single call byte for byte.
TEST(thumbnail, RowJobsOnThreads)
{
    BayerRaw r;
    r.color_matrix = k_cm;
    bayer_d65_neutral(k_cm, r.neutral);
    r.gain_maps = true;
    DngbSpec s = bayer_dng(BAYER_SMOOTH, 160, 120, r);
    s.rows_per_strip = 16;
    Parsed f(s);
    ASSERT_EQ(0, f.rc);
    DevParams p;
    dng_color_compute(&f.info, 0, 1, nullptr, &p);
    const int cols = 57, rows = 43;
    const std::vector<uint8_t> one = thumb(f, nullptr, p, cols, rows);
    CpudevRowsJob *job = cpudev_rows_job_create(&f.info, f.file.data(), nullptr, &p, cols, rows);
    ASSERT_NE(nullptr, job);
    // Carries a thread's arguments through the void pointer, since the thread function below
    // captures nothing.
    struct Range {
        const CpudevRowsJob *job;
        int first, end;
        uint8_t *out;
    };
    std::vector<uint8_t> four((size_t)cols * rows * 3, 0);
    // Declared outside the loop because each thread holds a pointer to its entry until it is
    // joined.
    Range ranges[4];
    VxThread threads[4];
    for (int k = 0; k < 4; k++) {
        // The end row is exclusive, and neighbouring ranges share the same formula, so they
        // neither overlap nor leave a gap: 43 rows split into 0-10, 10-21, 21-32 and 32-43. Each
        // range gets the start of the whole picture, not of its own rows.
        ranges[k] = {job, rows * k / 4, rows * (k + 1) / 4, four.data()};
        ASSERT_EQ(0, vx_thread_start(&threads[k], 0,
                                     [](void *a) -> void * {
                                         const Range *r = (const Range *)a;
                                         cpudev_rows_job_run(r->job, r->first, r->end, r->out);
                                         return nullptr;
                                     },
                                     &ranges[k]));
    }
    // All threads must finish before the picture is compared and before the job is freed.
    for (VxThread &t : threads)
        vx_thread_join(&t);
    EXPECT_EQ(one, four);
    // Ranges beyond the picture are clamped to it.
    std::vector<uint8_t> clamped((size_t)cols * rows * 3, 0);
    // Asks for rows -5 to 52 of a 43-row picture; the buffer has room for the real rows alone, so
    // an unclamped range would write outside it.
    cpudev_rows_job_run(job, -5, rows + 9, clamped.data());
    EXPECT_EQ(one, clamped);
    // Freed after the last run, as every range reads through this job. Freeing null is tried too;
    // BadInput relies on it for refused jobs.
    cpudev_rows_job_free(job);
    cpudev_rows_job_free(nullptr);
}

// With four per-CFA gain maps and no scaling, the thumbnail is the half-size
// mean of the full-frame linearisation through the same matrix and curve.
TEST(thumbnail, GainMapsMatchLinearisation)
{
    for (int phase = 0; phase < 4; phase++) {
        SCOPED_TRACE(k_phase_names[phase]);
        BayerRaw r;
        memcpy(r.cfa, k_phases[phase], 4);
        r.color_matrix = k_cm;
        bayer_d65_neutral(k_cm, r.neutral);
        r.gain_maps = true;
        r.level = 0.6;
        const int w = 96, h = 64;
        DngbSpec s = bayer_dng(BAYER_SMOOTH, w, h, r);
        // 64 rows in strips of 9 leave row 63 alone in the last strip, while row 62 of the same
        // quad row ends the strip before it.
        s.rows_per_strip = 9;
        Parsed f(s);
        ASSERT_EQ(0, f.rc);
        // The comparison is meant for one map per CFA position, so a frame parsed with fewer maps
        // must stop the test here.
        ASSERT_EQ(4u, f.info.gain_maps.n_maps);
        DevParams p;
        dng_color_compute(&f.info, 0.5f, 1, nullptr, &p);
        std::vector<uint16_t> lin((size_t)w * h);
        // The reference takes the other route: unpacked samples, linearised at full size with the
        // same parameters, and averaged to half size below.
        ASSERT_EQ(0, cpudev_linearize(&f.info, f.samples().data(), &p, lin.data()));
        const std::vector<uint8_t> out = thumb(f, nullptr, p, w / 2, h / 2);
        int worst = 0;
        for (int b = 0; b < h / 2; b++)
            for (int a = 0; a < w / 2; a++) {
                double sum[3] = {0, 0, 0};
                int count[3] = {0, 0, 0};
                for (int k = 0; k < 4; k++) {
                    // For output pixel a = 3, b = 2, the last sample k = 3 is x = 7, y = 5, which
                    // takes pattern slot 1 * 2 + 1 = 3.
                    const int x = 2 * a + (k & 1), y = 2 * b + (k >> 1);
                    const int colour = f.info.cfa_pattern[(y & 1) * 2 + (x & 1)];
                    sum[colour] += lin[(size_t)y * w + x] / 65535.0;
                    count[colour]++;
                }
                float rgb[3];
                for (int c = 0; c < 3; c++)
                    rgb[c] = (float)(sum[c] / count[c]);
                for (int c = 0; c < 3; c++) {
                    // Matrix and gain act on the averaged linear values and the curve comes last.
                    // Averaging codes after the curve would give a different result.
                    const float v = (p.matrix[3 * c] * rgb[0] + p.matrix[3 * c + 1] * rgb[1] +
                                     p.matrix[3 * c + 2] * rgb[2]) *
                                    p.exposure_gain;
                    const int want = cpudev_code8(v, p.highlight_knee, p.exposure_gain);
                    worst = std::max(worst, std::abs(want - out[((size_t)b * (w / 2) + a) * 3 + c]));
                }
            }
        // The reference passes through 16-bit values, so rounding may tip a pixel into the
        // neighbouring code.
        EXPECT_LE(worst, 1);
        // Gain maps off: a different picture.
        p.gain_maps_on = 0;
        // Shows that the maps really change this scene. Without it, the match above could also
        // hold if both routes ignored them.
        EXPECT_GT(max_difference(thumb(f, nullptr, p, w / 2, h / 2), out), 10);
    }
}

// A checkerboard seen through a WarpRectilinear with tangential terms comes
// back straight within one half-resolution pixel.
TEST(thumbnail, WarpStraightensCheckerboard)
{
    const int w = 192, h = 144, side = 24;
    // Four radial terms, then two tangential ones. At radius 1 the radial factor is 1.0 - 0.1 +
    // 0.03 - 0.01 = 0.92.
    const double coef[1][6] = {{1.0, -0.1, 0.03, -0.01, 0.004, -0.003}};
    // The centre is off the middle and differs in x and y, so a swapped or ignored centre would
    // show in the result.
    const WarpParams wp = devtest::warp_params(coef[0], 0.52, 0.47);
    WarpModel model;
    warp_model_init(&wp, w, h, &model);
    const std::vector<double> grey = devtest::warped_checker(&model, w, h, side);
    DngbSpec s;
    s.width = w;
    s.height = h;
    s.bits = 16;
    s.black_level = {0};
    s.white_level = 65535;
    s.rows_per_strip = 32;
    // Each site stores the grey value itself, whatever its CFA colour.
    for (double v : grey)
        s.samples.push_back((uint16_t)std::lround(v * 65535));
    DngbOpcodes l3;
    dngb_op_warp(l3, 1, coef, wp.cx, wp.cy);
    // Index 2 is the third opcode list. It carries the same coefficients and centre that bent the
    // picture, so the parsed warp should undo exactly that bend.
    s.opcode_list[2] = dngb_op_list(l3);
    Parsed f(s);
    ASSERT_EQ(0, f.rc);
    DevParams p;
    dng_color_compute(&f.info, -1, 1, nullptr, &p);
    ASSERT_EQ(1, p.warp_on);
    // The model built from the file must equal the one used to draw the checkerboard; otherwise
    // the edge errors below would measure two different warps.
    ASSERT_EQ(0, memcmp(&model, &p.warp, sizeof model));
    // The unwarped pass is the control: an error of at least 2 proves the picture is bent enough
    // for the limit of 1 to mean something.
    for (bool warp : {true, false}) {
        SCOPED_TRACE(warp ? "warp" : "no warp");
        const std::vector<uint8_t> out = thumb(f, nullptr, p, w / 2, h / 2, warp ? &p.warp : nullptr);
        std::vector<double> g((size_t)w / 2 * h / 2);
        // Green stands for the whole pixel, as the picture is grey.
        for (size_t i = 0; i < g.size(); i++)
            g[i] = out[3 * i + 1];
        const double err = devtest::checker_edge_error(g, w / 2, h / 2, side / 2, 2);
        if (warp)
            EXPECT_LE(err, 1.0);
        else
            EXPECT_GE(err, 2.0);
        RecordProperty(warp ? "edge_error_warp" : "edge_error_no_warp", std::to_string(err));
    }
    // The warp switch of the parameters off: no warp.
    p.warp_on = 0;
    EXPECT_EQ(thumb(f, nullptr, p, w / 2, h / 2), thumb(f, nullptr, p, w / 2, h / 2, nullptr));
}

// One picture stored three ways (10-bit packed, 12-bit big-endian in two
// strips, lossless-JPEG tiles unpacked first): each file's thumbnail is the
// thumbnail of the reference samples at the file's depth, and the three agree
// within 2 codes wherever one step of the coarsest depth is not magnified
// beyond that (the 10-bit step, through the red multiplier of 2.5, the matrix
// and the gain of 2, is a dozen codes in the Rec.709 toe).
TEST(thumbnail, DerivedFilesAgree)
{
    VX_REAL_FILE(pgm, "dng/derived/ml_crop_512x256_reference_16bit.pgm", 262161);
    // The samples are the last 262144 bytes, so the header length follows from the size, 262161 -
    // 262144 = 17, without parsing the header.
    const size_t head = pgm.size() - 512 * 256 * 2;
    ASSERT_EQ(0, memcmp(pgm.data(), "P5", 2));
    // shift takes a reference sample down to the file's depth: 8191 becomes 511 with shift 4 for
    // 10 bits and 2047 with shift 2 for 12 bits.
    const struct {
        const char *name;
        uint64_t size;
        int shift;
    } files[3] = {{"ml_crop_512x256_10bit_packed_1strip.dng", 164352, 4},
                  {"ml_crop_512x256_12bit_packed_bigendian_2strips.dng", 197134, 2},
                  {"ml_crop_512x256_lj92_tiles_256x128.dng", 138808, 0}};
    std::vector<uint8_t> pics[3];
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(files[i].name);
        VX_REAL_FILE(bytes, std::string("dng/derived/") + files[i].name, files[i].size);
        Parsed f(bytes);
        ASSERT_EQ(0, f.rc);
        ASSERT_EQ(512u, f.info.width);
        DevParams p;
        dng_color_compute(&f.info, 0, 1, nullptr, &p);
        // Compression 1 is uncompressed data, which can be read in place. Other files need their
        // samples unpacked first.
        const bool stored = f.info.compression == 1;
        const std::vector<uint16_t> px = stored ? std::vector<uint16_t>() : f.samples();
        pics[i] = thumb(f, stored ? nullptr : px.data(), p, 256, 128);
        std::vector<uint16_t> ref(512 * 256);
        // Binary PGM stores 16-bit samples with the high byte first.
        for (size_t k = 0; k < ref.size(); k++)
            ref[k] = (uint16_t)(vx_be16(&pgm[head + 2 * k]) >> files[i].shift);
        EXPECT_EQ(pics[i], thumb(f, ref.data(), p, 256, 128));
        if (!stored) {
            int rc = 0;
            // Passing rc keeps the expected refusal from failing the test inside thumb.
            thumb(f, nullptr, p, 256, 128, nullptr, &rc);
            EXPECT_EQ(-1, rc);  // lossless-JPEG tiles are not read in place
        }
    }
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++) {
            int worst = 0;
            // A byte counts when both pictures reach code 100. Darker codes lie on the steep part
            // of the curve, where one 10-bit step, worth 16 steps of the reference, spreads over
            // many codes.
            for (size_t k = 0; k < pics[i].size(); k++)
                if (pics[i][k] >= 100 && pics[j][k] >= 100)
                    worst = std::max(worst, std::abs((int)pics[i][k] - pics[j][k]));
            EXPECT_LE(worst, 2) << i << " " << j;
        }
}

// Damaged frames and parameters are refused (-1, output untouched, no job)
// or give defined pixels; nothing outside the record is read.
TEST(thumbnail, BadInput)
{
    // 34 columns of 10 bits leave half a byte at the end of each row; strips
    // of 5 rows, the last one 4 rows long, at the end of the file.
    BayerRaw r;
    r.bits = 10;
    // The cases below depend on white 1000 and black 64: one lowers white to 64, leaving no range
    // to divide by, another raises one black to 2000, above white.
    r.white = 1000;
    for (double &b : r.black)
        b = 64;
    r.gain_maps = true;
    DngbSpec s = bayer_dng(BAYER_RAMPS, 34, 24, r);
    s.rows_per_strip = 5;
    Parsed f(s);
    ASSERT_EQ(0, f.rc);
    ASSERT_EQ(5u, f.info.strip_count);
    DevParams base;
    dng_color_compute(&f.info, 0, 1, nullptr, &base);
    const std::vector<uint16_t> px = f.samples();
    std::vector<float> nan_gains(25, NAN);
    struct Case {
        const char *name;
        int rc;
        // Changes the case's own copies, in this order: frame, parameters, columns, rows, whether
        // unpacked samples are passed, and whether the file bytes are withheld.
        std::function<void(DngInfo &, DevParams &, int &, int &, bool &, bool &)> edit;
    };
    // Broken storage, impossible sizes or areas and unusable levels expect -1; odd gains, a NaN
    // exposure or a tiny table expect 0. Areas are judged by origin plus size: an origin of 2 with
    // 34 columns ends at 36, past the edge. Compression 7 appears twice because the stored form
    // stops mattering once samples are supplied.
    const Case cases[] = {
        {"as built", 0, [](DngInfo &, DevParams &, int &, int &, bool &, bool &) {}},
        {"strips not covering the rows", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.strip_count = 4; }},
        {"strip shorter than its rows", -1,
         [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.strip_byte_counts[2] -= 1; }},
        {"last strip short", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.strip_byte_counts[4] -= 1; }},
        {"rows per strip 0", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.rows_per_strip = 0; }},
        {"0 bits", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.bits_per_sample = 0; }},
        {"17 bits", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.bits_per_sample = 17; }},
        {"compression 7 without samples", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.compression = 7; }},
        {"compression 7 with samples", 0,
         [](DngInfo &d, DevParams &, int &, int &, bool &unpacked, bool &) { d.compression = 7; unpacked = true; }},
        {"tiles", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.tile_width = d.tile_length = 16; }},
        {"two samples a pixel", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.samples_per_pixel = 2; }},
        {"no frame at all", -1, [](DngInfo &, DevParams &, int &, int &, bool &, bool &none) { none = true; }},
        {"columns 0", -1, [](DngInfo &, DevParams &, int &c, int &, bool &, bool &) { c = 0; }},
        {"rows -2", -1, [](DngInfo &, DevParams &, int &, int &r, bool &, bool &) { r = -2; }},
        {"area beyond the right edge", -1, [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.crop_origin[0] = 2; }},
        {"area beyond the bottom", -1, [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.source_size[1] = 26; }},
        {"another frame's area", -1,
         [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.source_size[0] = 4000; p.source_size[1] = 3000; }},
        {"negative crop origin", -1, [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.crop_origin[1] = -2; }},
        {"area 1 wide", -1, [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.source_size[0] = 1; }},
        {"area 2 x 2", 0, [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.source_size[0] = p.source_size[1] = 2; }},
        {"white at black", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.white_level = 64; }},
        {"white below one black", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.black_level[3] = 2000; }},
        {"NaN white", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.white_level = NAN; }},
        {"infinite black", -1, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.black_level[0] = -INFINITY; }},
        {"one-entry linearisation table", 0,
         [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.n_linearization = 1; }},
        {"NaN gains", 0, [&](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.gain_maps.maps[0].gains = nan_gains.data(); }},
        {"gains missing", 0, [](DngInfo &d, DevParams &, int &, int &, bool &, bool &) { d.gain_maps.maps[1].gains = nullptr; }},
        {"NaN exposure", 0, [](DngInfo &, DevParams &p, int &, int &, bool &, bool &) { p.exposure_gain = NAN; }},
        {"upscaled", 0, [](DngInfo &, DevParams &, int &c, int &r, bool &, bool &) { c = 100; r = 70; }},
    };
    // Lives outside the loop so that the frame copy can point at it.
    uint16_t lin1[1] = {500};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo d = f.info;
        // The strip tables are the parsed frame's: edit copies.
        std::vector<u64> offsets(f.info.strip_offsets, f.info.strip_offsets + 5);
        // Both tables hold five entries, the strip count asserted above; a different strip layout
        // must change these numbers too.
        std::vector<u64> counts(f.info.strip_byte_counts, f.info.strip_byte_counts + 5);
        d.strip_offsets = offsets.data();
        d.strip_byte_counts = counts.data();
        // The case's edit sets the length, and the table is attached here by matching the name, so
        // renaming the case means changing both places.
        if (std::string(c.name) == "one-entry linearisation table")
            d.linearization = lin1;
        DevParams p = base;
        int cols = 9, rows = 6;
        bool unpacked = false, none = false;
        c.edit(d, p, cols, rows, unpacked, none);
        // Allocated after the edit, which may change the size. The lower limit of 1 keeps a column
        // count of 0 or a row count of -2 from giving an empty or enormous buffer: 0 x 6 becomes 1
        // x 6 x 3 = 18 bytes.
        std::vector<uint8_t> out((size_t)std::max(cols, 1) * std::max(rows, 1) * 3, 0xAB);
        const uint8_t *bytes = none ? nullptr : f.file.data();
        const uint16_t *samples = unpacked ? px.data() : nullptr;
        EXPECT_EQ(c.rc, cpudev_thumbnail(&d, bytes, samples, &p, cols, rows, nullptr, out.data()));
        // The job must accept and refuse the same inputs as the direct call, signalling refusal
        // with null.
        CpudevRowsJob *job = cpudev_rows_job_create(&d, bytes, samples, &p, cols, rows);
        EXPECT_EQ(c.rc == 0, job != nullptr);
        cpudev_rows_job_free(job);
        if (c.rc != 0) {
            for (uint8_t v : out)
                ASSERT_EQ(0xAB, v);
        }
    }

    // Warps mapping far outside are clamped to the area.
    for (double k : {1e6 - 1, -(1e6 - 1)}) {
        // A constant radial factor of 999999 throws nearly every position far outside the 34 x 24
        // frame; the negative one also mirrors it through the centre. The last tangential term is
        // just as large.
        const double coef[6] = {k, 0, 0, 0, 0, -k};
        const WarpParams wp = devtest::warp_params(coef, 0.2, 0.7);
        DevParams p = base;
        warp_model_init(&wp, 34, 24, &p.warp);
        p.warp_on = 1;
        // -9 is neither success nor refusal, so the check can't pass on a leftover value. Success
        // is all that is required here; the pixels are not compared.
        int rc = -9;
        thumb(f, nullptr, p, 17, 12, &p.warp, &rc);
        EXPECT_EQ(0, rc) << k;
    }

    // An 8000-pixel-wide frame to 2x2.
    DngbSpec wide;
    // Each of the two output columns stands for 2000 quads side by side, and each output row for a
    // single quad row, which stretches the horizontal reduction far beyond the other cases.
    wide.width = 8000;
    wide.height = 4;
    wide.bits = 12;
    Parsed fw(wide);
    ASSERT_EQ(0, fw.rc);
    DevParams pw = plain_params(fw.info);
    int rc = -9;
    thumb(fw, nullptr, pw, 2, 2, nullptr, &rc);
    EXPECT_EQ(0, rc);
}
