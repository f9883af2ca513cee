// The importer's pixel layouts: row sizes, row order, the edge values of
// each kind, v210 padding and repeated pixels, the quarter level, strips, and
// the refusals of bad records.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "core/base/worker_pool.h"
#include "importer/imp_convert.h"
#include "importer/imp_convert_internal.h"

namespace {

// Builds a tight w x h frame of one colour: three 16-bit samples per pixel in r, g, b order with
// no gap between rows. That is the source layout the other tests hand to the converter.
std::vector<uint16_t> flat(int w, int h, uint16_t r, uint16_t g, uint16_t b)
{
    std::vector<uint16_t> v((size_t)w * h * 3);
    for (size_t i = 0; i < v.size(); i += 3) {
        v[i] = r;
        v[i + 1] = g;
        v[i + 2] = b;
    }
    return v;
}

// The sequence of mt19937 is fixed by the standard, so a seed gives the same frame on every run
// and a failing pixel can be reproduced. Samples keep the low 16 bits of each draw.
std::vector<uint16_t> random_frame(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint16_t> v((size_t)w * h * 3);
    for (auto &x : v)
        x = (uint16_t)rng();
    return v;
}

// The frame in the kind's layout, rows tight; rc gets the job results.
std::vector<uint8_t> convert(const std::vector<uint16_t> &src, int w, int h, int kind, int quarter = 0,
                             int strips = 4, int *rc = nullptr)
{
    // The kind and width must be ones imp_row_bytes accepts: its -1 would turn into a huge size_t
    // here and the allocation would fail.
    const size_t rb = (size_t)imp_row_bytes(kind, w);
    // The fill makes an unwritten byte visible as 0xEE. Two results of this helper still compare
    // equal where both leave the same bytes alone, as with the last pixel of an odd-width UYVY
    // row.
    std::vector<uint8_t> out(rb * h, 0xEE);
    ImpConvertJob job{src.data(), w, h, kind, rb, strips, out.data(), quarter};
    int r = 0;
    // The strips run one after another on this thread. The results are ORed, so one failing strip
    // is enough to make r nonzero.
    for (int i = 0; i < strips; i++)
        r |= imp_convert_rows(&job, i);
    // A caller that passes rc takes over judging the result; otherwise a nonzero one fails the
    // test here.
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0);
    return out;
}

uint32_t le16(const uint8_t *p) { return p[0] | p[1] << 8; }
// The top byte is widened to unsigned before the shift, because a value of 128 or more shifted by
// 24 would not fit in a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
float lef(const uint8_t *p)
{
    // Copied rather than cast, since a float pointer into a byte buffer would break the aliasing
    // rules. The bytes are taken in the host's own order.
    float f;
    memcpy(&f, p, 4);
    return f;
}

// The samples of v210 group k: Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5.
std::vector<uint32_t> v210_codes(const uint8_t *row, int k)
{
    std::vector<uint32_t> c;
    // A group is 16 bytes: four little-endian words with three 10-bit codes each, lowest bits
    // first. Field j of word i lands at index 3i + j, so Y3 (index 7) is the middle field of word
    // 2. Luma therefore sits at the odd indices and chroma at the even ones; the top two bits of a
    // word are dropped.
    for (int i = 0; i < 4; i++) {
        const uint32_t w = le32(row + 16 * k + 4 * i);
        for (int j = 0; j < 3; j++)
            c.push_back(w >> (10 * j) & 1023);
    }
    return c;
}

TEST(imp_convert, RowBytesAndFormatCodes)
{
    struct Case {
        int kind, width, bytes, code, bottom_up;
    };
    // v210 rows grow in blocks of 48 pixels and 128 bytes: 1920 is 40 blocks or 5120 bytes, 1280
    // needs 27 or 3456, and a single pixel still takes 128. Unknown kinds are sized at 6 bytes per
    // pixel here, though the converter refuses them. The limit rows sit on both sides of INT_MAX:
    // kind 3 at INT_MAX / 16 + 1 needs exactly 2^31 bytes and gives -1, while kind 5 at INT_MAX /
    // 2 needs INT_MAX - 1 and fits.
    const Case cases[] = {
        {1, 1920, 15360, 2, 1}, {2, 1920, 7680, 1, 1},  {3, 1920, 30720, 3, 1}, {4, 1920, 11520, 0, 0},
        {5, 1920, 3840, 5, 0},  {6, 1920, 5120, 6, 0},  {6, 1280, 3456, 6, 0},  {6, 1, 128, 6, 0},
        {6, 0, 0, 6, 0},        {7, 1920, 30720, 7, 1}, {0, 10, 60, 0, 0},      {9, 10, 60, 0, 0},
        {-1, 10, 60, 0, 0},     {1, -1, -1, 2, 1},      {3, INT_MAX / 16 + 1, -1, 3, 1},
        {6, INT_MAX, -1, 6, 0}, {5, INT_MAX / 2, INT_MAX - 1, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " width " + std::to_string(c.width));
        EXPECT_EQ(imp_row_bytes(c.kind, c.width), c.bytes);
        EXPECT_EQ(imp_gpu_format_code(c.kind), c.code);
        EXPECT_EQ(imp_kind_bottom_up(c.kind), c.bottom_up);
    }
}

TEST(imp_convert, TablesEndsAndKind1Limit)
{
    const ImpConvTables *t = imp_conv_tables();
    // A second call must hand back the same table, not a fresh one.
    ASSERT_EQ(t, imp_conv_tables());
    EXPECT_EQ(t->t8[0], 0);
    EXPECT_EQ(t->t8[65535], 255);
    EXPECT_EQ(t->t8[128], 0);  // 128 x 255 + 32767 < 65535
    // 129 x 255 + 32767 = 65662 reaches 65535, so this is the first sample that rounds up to 1.
    EXPECT_EQ(t->t8[129], 1);
    EXPECT_EQ(t->t16[0], 0);
    // Full scale for the 16-bit table is 32768, not 32767 or 65535, so one past it would already
    // mean more than 1.0.
    EXPECT_EQ(t->t16[65535], 32768);
    EXPECT_EQ(t->tf[0], 0.0f);
    EXPECT_EQ(t->tf[65535], 1.0f);
    // The counter is 32 bits wide because a uint16_t would wrap after 65535 and the loop would not
    // end.
    for (uint32_t v = 0; v < 65536; v++)
        ASSERT_LE(t->t16[v], 32768u) << v;
    // A row through every sample value: kind 1 keeps to 32768 too.
    std::vector<uint16_t> all(65536 * 3);
    for (uint32_t v = 0; v < 65536; v++)
        all[3 * v] = all[3 * v + 1] = all[3 * v + 2] = (uint16_t)v;
    const std::vector<uint8_t> out = convert(all, 65536, 1, 1);
    for (size_t i = 0; i < out.size(); i += 2)
        ASSERT_LE(le16(&out[i]), 32768u) << i;
}

// White and black through every kind, at the widths and heights an editor
// asks for and the smallest ones.
TEST(imp_convert, WhiteAndBlack)
{
    // The default four strips meet heights of 1 and 3, so some strips have no rows. The widths
    // cover whole v210 blocks (1920), a partly filled last group (1280, 1000), less than one group
    // (2) and exactly one (6). All are even, so every UYVY pixel has a pair.
    for (int white = 0; white < 2; white++)
        for (int w : {1920, 1280, 1000, 2, 6})
            for (int h : {1, 3}) {
                const uint16_t v = white ? 65535 : 0;
                const std::vector<uint16_t> src = flat(w, h, v, v, v);
                for (int kind = 1; kind <= 7; kind++) {
                    SCOPED_TRACE((white ? "white" : "black") + std::string(" kind ") + std::to_string(kind) +
                                 " " + std::to_string(w) + "x" + std::to_string(h));
                    const std::vector<uint8_t> out = convert(src, w, h, kind);
                    const size_t rb = (size_t)imp_row_bytes(kind, w);
                    for (int r = 0; r < h; r++) {
                        // All rows are alike, so the kinds stored bottom-up need no special
                        // indexing here; RowOrder checks the order.
                        const uint8_t *row = &out[r * rb];
                        for (int x = 0; x < w; x++) {
                            switch (kind) {
                            case 1:
                                // The fourth component is alpha and stays at full scale for black
                                // too.
                                for (int c = 0; c < 4; c++)
                                    ASSERT_EQ(le16(row + 8 * x + 2 * c), c == 3 || white ? 32768u : 0u);
                                break;
                            case 2:
                                for (int c = 0; c < 4; c++)
                                    ASSERT_EQ(row[4 * x + c], c == 3 || white ? 255 : 0);
                                break;
                            case 3:
                                for (int c = 0; c < 4; c++)
                                    ASSERT_EQ(lef(row + 16 * x + 4 * c), c == 3 || white ? 1.0f : 0.0f);
                                break;
                            case 4:
                                // Kind 4 has no alpha and keeps the 16-bit samples unchanged.
                                for (int c = 0; c < 3; c++)
                                    ASSERT_EQ(le16(row + 6 * x + 2 * c), v);
                                break;
                            case 5: {
                                // Two bytes per pixel: the second is luma, 16 for black and 235
                                // for white, and the first is Cb or Cr in turn. Both chroma values
                                // are 128 for a grey, so the check need not tell them apart.
                                const uint8_t *p = row + 2 * x;
                                ASSERT_EQ(p[1], white ? 235 : 16);
                                ASSERT_EQ(p[0], 128);
                                break;
                            }
                            case 7: {
                                // Black and white differ only in the third float; the first two
                                // are zero for any grey tested here and the last is alpha.
                                static const float k_white[4] = {0, 0, 1, 1}, k_black[4] = {0, 0, 0, 1};
                                const float *want = white ? k_white : k_black;
                                // The tolerance is just over one float step above 1.0 (2^-23,
                                // about 1.19e-7), leaving room for rounding in the matrix sums.
                                for (int c = 0; c < 4; c++)
                                    ASSERT_NEAR(lef(row + 16 * x + 4 * c), want[c], 1.2e-7f);
                                break;
                            }
                            }
                        }
                        // Checked by group rather than by pixel, as six pixels share four words.
                        // The bound 6k < w takes in a partly filled last group: for 1280 that is
                        // group 213, which starts at pixel 1278 and must hold valid codes in all
                        // twelve places.
                        if (kind == 6)
                            for (int k = 0; 6 * k < w; k++) {
                                const std::vector<uint32_t> c = v210_codes(row, k);
                                for (int i = 0; i < 12; i++)
                                    ASSERT_EQ(c[i], i % 2 ? (white ? 940u : 64u) : 512u) << "group " << k;
                            }
                    }
                }
            }
}

// Each image row a grey level of its own: where it lands in the buffer.
TEST(imp_convert, RowOrder)
{
    // Five rows do not divide evenly into the default four strips, so a wrong first row for a
    // strip would show up as a misplaced grey. The greys run from 0 to 40000 and fit in 16 bits.
    const int w = 6, h = 5;
    std::vector<uint16_t> src((size_t)w * h * 3);
    for (int r = 0; r < h; r++)
        for (int i = 0; i < 3 * w; i++)
            src[(size_t)r * 3 * w + i] = (uint16_t)(r * 10000);
    for (int kind = 1; kind <= 7; kind++) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const std::vector<uint8_t> out = convert(src, w, h, kind);
        const size_t rb = (size_t)imp_row_bytes(kind, w);
        for (int r = 0; r < h; r++) {
            const std::vector<uint16_t> one = flat(w, 1, (uint16_t)(r * 10000), (uint16_t)(r * 10000),
                                                   (uint16_t)(r * 10000));
            // A frame of one row has nothing to flip, so it gives the expected bytes whichever way
            // the kind is stored.
            const std::vector<uint8_t> want = convert(one, w, 1, kind);
            // For a bottom-up kind, image row 0 is found at buffer row 4 and image row 4 at buffer
            // row 0.
            const int at = imp_kind_bottom_up(kind) ? h - 1 - r : r;
            EXPECT_EQ(0, memcmp(&out[at * rb], want.data(), rb)) << "image row " << r;
        }
        EXPECT_EQ(imp_kind_bottom_up(kind), kind == 1 || kind == 2 || kind == 3 || kind == 7);
    }
}

TEST(imp_convert, V210PaddingAndRepeatedPixel)
{
    // 1920: 320 groups, none of them padding.
    const std::vector<uint8_t> a = convert(flat(1920, 1, 0, 0, 0), 1920, 1, 6);
    ASSERT_EQ(a.size(), 5120u);
    // Black is not zero in v210: the first word holds 512, 64 and 512. A zero word can therefore
    // only be padding.
    for (int k = 0; k < 320; k++)
        EXPECT_NE(le32(&a[16 * k]), 0u) << k;
    // 1280: 216 groups; the last two (pixels 1284 and 1290) are zero words.
    const std::vector<uint8_t> b = convert(flat(1280, 1, 0, 0, 0), 1280, 1, 6);
    ASSERT_EQ(b.size(), 3456u);
    for (int k = 0; k < 216; k++)
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(le32(&b[16 * k + 4 * i]) == 0, k >= 214) << "group " << k << " word " << i;
    // 1000: the group at pixel 996 repeats pixel 999 for 1000 and 1001, the
    // same as a 6-pixel row whose last three pixels are pixel 999.
    const std::vector<uint16_t> src = random_frame(1000, 1, 5);
    const std::vector<uint8_t> c = convert(src, 1000, 1, 6);
    // Pixels 996 to 999 give 12 samples, and the loop below adds pixel 999 twice more to reach the
    // 18 of a full group.
    std::vector<uint16_t> tail(src.begin() + 3 * 996, src.end());
    for (int i = 0; i < 2; i++)
        tail.insert(tail.end(), src.end() - 3, src.end());
    ASSERT_EQ(tail.size(), 18u);
    const std::vector<uint8_t> d = convert(tail, 6, 1, 6);
    EXPECT_EQ(0, memcmp(&c[16 * 166], d.data(), 16));
    // The rest of the 48-pixel block is padding.
    for (int k = 167; k < 168; k++)
        EXPECT_EQ(le32(&c[16 * k]), 0u);
}

TEST(imp_convert, QuarterLevel)
{
    // The job's width and rows are those of the output; with the quarter flag the source is twice
    // as large each way, here 1920 x 1080.
    const int w = 960, h = 540;
    const std::vector<uint16_t> half = random_frame(2 * w, 2 * h, 7);
    const std::vector<uint8_t> q = convert(half, w, h, 4, 1, 16);
    ASSERT_EQ(q.size(), (size_t)w * h * 6);
    auto s = [&](int x, int y, int c) { return (uint32_t)half[((size_t)y * 2 * w + x) * 3 + c]; };
    std::mt19937 rng(3);
    // The first round pins the top left pixel and the others sample the frame at random.
    for (int i = 0; i < 2000; i++) {
        const int x = i ? (int)(rng() % w) : 0, y = i ? (int)(rng() % h) : 0;
        for (int c = 0; c < 3; c++) {
            // Adding 2 before the shift rounds halves up: 1, 2, 2, 1 sum to 6, and (6 + 2) >> 2 is
            // 2. Four samples of 65535 still give 65535, and the 32-bit sum cannot overflow.
            const uint32_t want = (s(2 * x, 2 * y, c) + s(2 * x + 1, 2 * y, c) + s(2 * x, 2 * y + 1, c) +
                                   s(2 * x + 1, 2 * y + 1, c) + 2) >> 2;
            ASSERT_EQ(le16(&q[((size_t)y * w + x) * 6 + 2 * c]), want) << x << "," << y;
        }
    }
    // Every other kind from the quarter level equals its conversion of the
    // kind-4 result (a smaller frame, odd width).
    const int sw = 101, sh = 6;
    const std::vector<uint16_t> small = random_frame(2 * sw, 2 * sh, 8);
    const std::vector<uint8_t> sq = convert(small, sw, sh, 4, 1, 3);
    std::vector<uint16_t> boxed(sq.size() / 2);
    for (size_t i = 0; i < boxed.size(); i++)
        boxed[i] = (uint16_t)le16(&sq[2 * i]);
    for (int kind = 1; kind <= 7; kind++) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        EXPECT_EQ(convert(small, sw, sh, kind, 1, 3), convert(boxed, sw, sh, kind));
    }
}

TEST(imp_convert, StripCountsGiveTheSameBytes)
{
    // 17 rows make the strips uneven at 3, 8 and 16, one row each at 17, and partly empty at 40.
    const int w = 1000, h = 17;
    // Sized for the quarter runs. The plain runs read the start of the same buffer as tight rows
    // of w pixels.
    const std::vector<uint16_t> src = random_frame(2 * w, 2 * h, 11);
    for (int quarter = 0; quarter < 2; quarter++)
        for (int kind = 1; kind <= 7; kind++) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " quarter " + std::to_string(quarter));
            const std::vector<uint8_t> one = convert(src, w, h, kind, quarter, 1);
            for (int strips : {3, 8, 16, 17, 40})
                EXPECT_EQ(convert(src, w, h, kind, quarter, strips), one) << strips << " strips";
        }
    // Through the worker pool as the importer runs it.
    WorkerPool *pool = pool_create(4);
    ASSERT_NE(pool, nullptr);
    const size_t rb = (size_t)imp_row_bytes(6, w);
    std::vector<uint8_t> out(rb * h);
    // The strip count in the job must match the count given to pool_run, or rows would be left out
    // or indices refused.
    ImpConvertJob job{src.data(), w, h, 6, rb, 16, out.data(), 0};
    EXPECT_EQ(pool_run(pool, 16, imp_convert_rows, &job), 0);
    pool_destroy(pool);
    // The buffer started as zeros and the reference as 0xEE, so a byte that neither run wrote
    // would make them differ.
    EXPECT_EQ(out, convert(src, w, h, 6, 0, 1));
}

// Bad records are refused before any write; odd and tiny sizes write what
// the layout holds and nothing past the job's rows.
TEST(imp_convert, BadRecords)
{
    const std::vector<uint16_t> src = random_frame(64, 8, 13);
    struct Case {
        const char *name;
        int width, rows, kind, strips, index, quarter;
        long stride_delta;  // added to the row bytes
        int rc;
    };
    // The short v210 stride is 128 - 16 = 112 bytes, ample for the two groups that 7 pixels need,
    // yet refused because the whole padded row must fit.
    const Case cases[] = {
        {"stride below the row bytes", 8, 4, 2, 1, 0, 0, -1, -1},
        {"v210 stride below the padded row", 7, 4, 6, 1, 0, 0, -16, -1},
        {"unknown kind 0", 8, 4, 0, 1, 0, 0, 0, -1},
        {"unknown kind 8", 8, 4, 8, 1, 0, 0, 0, -1},
        {"negative width", -2, 4, 2, 1, 0, 0, 0, -1},
        {"negative rows", 8, -1, 2, 1, 0, 0, 0, -1},
        {"no strips", 8, 4, 2, 0, 0, 0, 0, -1},
        {"index past the strips", 8, 4, 2, 2, 2, 0, 0, -1},
        {"negative index", 8, 4, 2, 2, -1, 0, 0, -1},
        {"width 0", 0, 4, 2, 1, 0, 0, 0, 0},
        {"rows 0", 8, 0, 2, 1, 0, 0, 0, 0},
        {"more strips than rows", 8, 2, 2, 5, 3, 0, 0, 0},
        {"width 1", 1, 4, 5, 1, 0, 0, 0, 0},
        {"quarter", 8, 4, 1, 1, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A negative width is sized as 0 so that the stride stays valid and the width itself is
        // what gets refused.
        const long rb = imp_row_bytes(c.kind, c.width < 0 ? 0 : c.width);
        const size_t stride = (size_t)(rb + c.stride_delta < 0 ? 0 : rb + c.stride_delta);
        // Room for more rows than any case has, plus 64 bytes so that the buffer is not empty even
        // when the stride is 0.
        std::vector<uint8_t> dst(stride * 8 + 64, 0xAB);
        ImpConvertJob job{src.data(), c.width, c.rows, c.kind, stride, c.strips, dst.data(), c.quarter};
        EXPECT_EQ(imp_convert_rows(&job, c.index), c.rc);
        if (c.rc) {
            for (uint8_t b : dst)
                ASSERT_EQ(b, 0xAB);
        }
        // Nothing past the frame's rows.
        const size_t end = c.rows > 0 ? stride * c.rows : 0;
        for (size_t i = end; i < dst.size(); i++)
            ASSERT_EQ(dst[i], 0xAB) << i;
    }
    EXPECT_EQ(imp_convert_rows(nullptr, 0), -1);
    // A width whose row bytes pass INT_MAX.
    uint8_t one = 0xAB;
    // At 8 bytes per pixel this width needs exactly 2^31 bytes. The stride of SIZE_MAX keeps the
    // stride check from being the cause of the refusal.
    ImpConvertJob big{src.data(), INT_MAX / 8 + 1, 1, 1, SIZE_MAX, 1, &one, 0};
    EXPECT_EQ(imp_convert_rows(&big, 0), -1);
    // The output row, 357913942 bytes, would fit. The source row does not: twice the width at 6
    // bytes per pixel is 12 bytes per output pixel, or 2147483652.
    ImpConvertJob big_quarter{src.data(), INT_MAX / 12 + 1, 1, 5, SIZE_MAX, 1, &one, 1};
    EXPECT_EQ(imp_convert_rows(&big_quarter, 0), -1);
    EXPECT_EQ(one, 0xAB);
}

// UYVY of an odd width: the last pixel has no pair and its two bytes stay
// as they were; width 1 writes nothing.
TEST(imp_convert, UyvyOddWidth)
{
    for (int w : {1, 7, 1001}) {
        SCOPED_TRACE(w);
        const std::vector<uint16_t> src = random_frame(w, 2, 17);
        const size_t rb = (size_t)imp_row_bytes(5, w);
        std::vector<uint8_t> dst(rb * 2, 0xAB);
        ImpConvertJob job{src.data(), w, 2, 5, rb, 1, dst.data(), 0};
        ASSERT_EQ(imp_convert_rows(&job, 0), 0);
        // The pairs as an even width one pixel narrower gives them.
        std::vector<uint16_t> even;
        // Each row is copied without its last three samples, that is, without the unpaired pixel.
        for (int r = 0; r < 2; r++)
            even.insert(even.end(), src.begin() + (size_t)r * 3 * w, src.begin() + (size_t)(r + 1) * 3 * w - 3);
        const std::vector<uint8_t> want = convert(even, w - 1, 2, 5);
        for (int r = 0; r < 2; r++) {
            EXPECT_EQ(dst[r * rb + rb - 1], 0xAB);
            EXPECT_EQ(dst[r * rb + rb - 2], 0xAB);
            // At width 1 the narrower frame is empty, and indexing want would be out of range.
            if (rb > 2) {
                EXPECT_EQ(0, memcmp(&dst[r * rb], &want[r * (rb - 2)], rb - 2));
            }
        }
    }
}

TEST(imp_convert, QuarterScratchFailure)
{
    const std::vector<uint16_t> src = random_frame(16, 4, 19);
    std::vector<uint8_t> dst(imp_row_bytes(2, 8) * 2, 0xAB);
    ImpConvertJob job{src.data(), 8, 2, 2, (size_t)imp_row_bytes(2, 8), 1, dst.data(), 1};
    // The switch is not part of the job, so it stays on until it is cleared and would reach later
    // tests. The checks made while it is on are EXPECT, since an ASSERT would leave the test
    // before the reset.
    imp_conv_fail_scratch(1);
    EXPECT_EQ(imp_convert_rows(&job, 0), -1);
    imp_conv_fail_scratch(0);
    for (uint8_t b : dst)
        ASSERT_EQ(b, 0xAB);
    // The same job succeeds once scratch is available again, so the failure left nothing behind
    // that blocks a retry.
    EXPECT_EQ(imp_convert_rows(&job, 0), 0);
    // Without the quarter flag no scratch is needed.
    job.quarter = 0;
    imp_conv_fail_scratch(1);
    EXPECT_EQ(imp_convert_rows(&job, 0), 0);
    imp_conv_fail_scratch(0);
}

TEST(imp_convert, CopyRows)
{
    const int rows = 9;
    // The source rows are tight at 37 bytes while the target rows start every 48, which leaves 11
    // bytes per row that the copy must not touch.
    const size_t rb = 37, stride = 48;
    std::vector<uint8_t> src(rb * rows);
    // Each row starts 3 higher than the one before (37 x 7 = 259, or 3 modulo 256), so a row
    // copied to the wrong place does not match.
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (uint8_t)(i * 7 + 1);
    for (int strips : {1, 3, 9, 16}) {
        SCOPED_TRACE(strips);
        std::vector<uint8_t> dst(stride * rows, 0xAB);
        ImpCopyJob job{src.data(), dst.data(), rows, rb, stride, strips};
        for (int i = 0; i < strips; i++)
            ASSERT_EQ(imp_copy_rows(&job, i), 0);
        for (int r = 0; r < rows; r++) {
            EXPECT_EQ(0, memcmp(&dst[r * stride], &src[r * rb], rb));
            for (size_t i = rb; i < stride; i++)
                ASSERT_EQ(dst[r * stride + i], 0xAB);
        }
    }
    std::vector<uint8_t> dst(stride * rows, 0xAB);
    ImpCopyJob narrow{src.data(), dst.data(), rows, rb, rb - 1, 1};
    EXPECT_EQ(imp_copy_rows(&narrow, 0), -1);
    // With two strips the valid indices are 0 and 1.
    ImpCopyJob past{src.data(), dst.data(), rows, rb, stride, 2};
    EXPECT_EQ(imp_copy_rows(&past, 2), -1);
    EXPECT_EQ(imp_copy_rows(nullptr, 0), -1);
    for (uint8_t b : dst)
        ASSERT_EQ(b, 0xAB);
}

}  // namespace
