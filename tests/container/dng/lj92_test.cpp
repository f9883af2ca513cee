// Lossless JPEG decoding: round trips through the test encoder over every
// component count, predictor and several precisions, restarts, long codes,
// category 16, the stream errors, real streams from another encoder, and the
// strip/tile drivers with the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "core/base/worker_pool.h"
#include "core/container/dng/dng_info.h"
#include "core/container/dng/lj92.h"
#include "tests/support/test_util.h"
#include "tools/dngbuild/dngbuild.h"
#include "tools/lj92enc/lj92enc.h"

namespace {

// Fill value for output buffers, so that a sample the decoder should not touch still reads 0xBEEF.
// It needs 16 bits: at precisions up to 14 the largest sample is 16383, so there a decoded sample
// cannot pass for it.
constexpr uint16_t GUARD = 0xBEEF;

// Samples below 2^precision: a ramp with noise, plus the extremes.
std::vector<uint16_t> samples_for(int X, int Y, int nc, int precision, uint32_t seed)
{
    // A fixed seed repeats the same samples on each run, so a failing case can be reproduced.
    std::mt19937 rng(seed);
    const int maxv = (1 << precision) - 1;
    std::vector<uint16_t> v((size_t)X * Y * nc);
    for (size_t i = 0; i < v.size(); i++) {
        // The ramp wraps at the sample range and the noise adds -4 to 4. At 12 bits, i = 150 gives
        // 5550 % 4096 = 1454, so a value from 1450 to 1458.
        int s = (int)((i * 37) % (maxv + 1)) + (int)(rng() % 9) - 4;
        // The forced extremes give jumps across the full range. Where both tests hit, as at i =
        // 135, the second wins and the sample is 0.
        if (i % 11 == 3)
            s = maxv;
        if (i % 13 == 5)
            s = 0;
        // Near either end of the ramp the noise can leave the range, down to -4 or up to maxv + 4,
        // so the value is clamped before it is narrowed to 16 bits.
        v[i] = (uint16_t)std::min(std::max(s, 0), maxv);
    }
    return v;
}

// Everything one decode call gave back. The tests look at info only once rc is known to be 0.
struct Decoded {
    int rc;
    Lj92Info info;
    // The whole buffer of stride x rows samples, including the parts the call was not asked to
    // write.
    std::vector<uint16_t> px;
};

// Decodes into a buffer of `rows` x stride samples pre-filled with GUARD.
Decoded decode(const std::vector<uint8_t> &stream, int width, int height, size_t stride, size_t rows)
{
    Decoded d;
    d.px.assign(stride * rows, GUARD);
    // An exact-size copy, so that a read past the end is caught.
    std::vector<uint8_t> copy(stream);
    copy.shrink_to_fit();
    // Width and stride both count samples, not pixels: a frame of 13 pixels with 3 components is
    // 39 wide here.
    d.rc = lj92_decode(copy.data(), copy.size(), d.px.data(), stride, width, height, &d.info);
    return d;
}

}  // namespace

TEST(lj92, RoundTripEveryLayout)
{
    const int X = 13, Y = 6;
    for (int nc = 1; nc <= 4; nc++) {
        for (int pred = 1; pred <= 7; pred++) {
            // 2 and 16 bits are the ends of the range the format allows. At 16 bits differences
            // wrap modulo 65536.
            for (int precision : {2, 8, 12, 14, 16}) {
                SCOPED_TRACE(testing::Message() << "Nc " << nc << " predictor " << pred << " P " << precision);
                std::vector<uint16_t> in = samples_for(X, Y, nc, precision, nc * 100 + pred * 10 + precision);
                Lj92EncOptions o;
                o.precision = precision;
                o.components = nc;
                o.predictor = pred;
                // Only the two-component streams set this, so the loop runs with the option both
                // on and off.
                o.table_per_component = nc == 2;
                const std::vector<uint8_t> s = lj92_encode(in.data(), X, Y, o);
                // Samples per row. The frame's own width stays X, which is what info.width reports
                // whatever the component count.
                const int xn = X * nc;
                // In place: the whole frame straight into the caller's rows.
                Decoded a = decode(s, xn, Y, xn, Y);
                ASSERT_EQ(0, a.rc);
                EXPECT_EQ(in, a.px);
                EXPECT_EQ(X, a.info.width);
                EXPECT_EQ(Y, a.info.height);
                EXPECT_EQ(nc, a.info.components);
                EXPECT_EQ(precision, a.info.precision);
                EXPECT_EQ(pred, a.info.predictor);
                // Staged: one line fewer, into a wider image; the rest stays.
                Decoded b = decode(s, xn - 1, Y - 1, xn + 3, Y);
                ASSERT_EQ(0, b.rc);
                for (int y = 0; y < Y; y++)
                    for (int i = 0; i < xn + 3; i++) {
                        // With one component the stride is 16 and the call asks for 12 x 5:
                        // samples 12 to 15 of each row and the whole of row 5 must keep GUARD.
                        // With three components the 38 samples asked for end inside a pixel, after
                        // 12 whole pixels and two samples.
                        const uint16_t want = y < Y - 1 && i < xn - 1 ? in[(size_t)y * xn + i] : GUARD;
                        ASSERT_EQ(want, b.px[(size_t)y * (xn + 3) + i]) << "row " << y << " sample " << i;
                    }
            }
        }
    }
}

TEST(lj92, PointTransform)
{
    // At 12 bits, 11 is the largest transform allowed and leaves a single significant bit.
    for (int pt : {1, 3, 11}) {
        SCOPED_TRACE(pt);
        const int X = 17, Y = 5;
        std::vector<uint16_t> in = samples_for(X, Y, 1, 12, 9 + pt);
        Lj92EncOptions o;
        o.precision = 12;
        o.point_transform = pt;
        o.predictor = 4;
        Decoded d = decode(lj92_encode(in.data(), X, Y, o), X, Y, X, Y);
        ASSERT_EQ(0, d.rc);
        EXPECT_EQ(pt, d.info.point_transform);
        // The encoder drops the low pt bits and the decoder shifts back, so those bits return as
        // zeros. With pt 3, 1454 becomes 181 in the stream and 1448 in the output.
        for (size_t i = 0; i < in.size(); i++)
            ASSERT_EQ((uint16_t)((in[i] >> pt) << pt), d.px[i]) << i;
    }
    // Pt must stay below P.
    std::vector<uint16_t> in(8, 1);
    Lj92EncOptions o;
    o.precision = 4;
    // The stream is made valid first and then patched, so the transform is the only thing wrong
    // with it.
    o.point_transform = 0;
    std::vector<uint8_t> s = lj92_encode(in.data(), 4, 2, o);
    // The SOS ends with Ss, Se, Ah/Al: set Al to P.
    size_t sos = 0;
    // The last match is kept. Inside the scan a 0xFF data byte is followed by a stuffed 0x00, so
    // coded data cannot look like a later SOS.
    for (size_t i = 0; i + 1 < s.size(); i++)
        if (s[i] == 0xFF && s[i + 1] == 0xDA)
            sos = i;
    // The offset steps over the marker (2), the length (2), the component count (1), one
    // component's two bytes, and Ss and Se (2), landing on the Ah/Al byte at sos + 9. The value 4
    // means Ah 0 and Al 4, equal to the precision.
    s[sos + 2 + 2 + 1 + 2 * 1 + 2] = 4;
    EXPECT_EQ(LJ92_CORRUPT, decode(s, 4, 2, 4, 2).rc);
}

TEST(lj92, RestartsEveryTwoLines)
{
    // 21 lines in intervals of two make eleven intervals, the last with a single line, and so ten
    // markers between them.
    const int X = 9, Y = 21;
    for (int nc : {1, 2}) {
        std::vector<uint16_t> in = samples_for(X, Y, nc, 14, 77 + nc);
        Lj92EncOptions o;
        o.precision = 14;
        o.components = nc;
        o.predictor = 6;
        o.restart_rows = 2;
        o.fill_bytes = 2;
        const std::vector<uint8_t> s = lj92_encode(in.data(), X, Y, o);
        // RST0..RST7 cycle: ten restarts, the ninth is RST0 again.
        int rst[8] = {0};
        // Only real markers are counted, as a 0xFF within the coded data is followed by 0x00. Fill
        // bytes do not disturb the count: a 0xFF followed by another 0xFF matches nothing.
        for (size_t i = 0; i + 1 < s.size(); i++)
            if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7)
                rst[s[i + 1] - 0xD0]++;
        EXPECT_EQ(2, rst[0]);
        EXPECT_EQ(2, rst[1]);
        EXPECT_EQ(1, rst[7]);
        Decoded a = decode(s, X * nc, Y, X * nc, Y);
        ASSERT_EQ(0, a.rc);
        EXPECT_EQ(in, a.px);
        // The interval counts pixels, not samples, so two lines are 18 for one component and for
        // two.
        EXPECT_EQ(2 * X, a.info.restart_interval);
        // 19 lines end after the first line of the tenth interval, so decoding has to stop in the
        // middle of an interval.
        Decoded b = decode(s, X * nc, Y - 2, X * nc, Y);
        ASSERT_EQ(0, b.rc);
        EXPECT_TRUE(std::equal(b.px.begin(), b.px.begin() + (Y - 2) * X * nc, in.begin()));
    }
    // A marker other than RSTn at an interval boundary.
    std::vector<uint16_t> in = samples_for(X, Y, 1, 12, 5);
    Lj92EncOptions o;
    o.precision = 12;
    o.restart_rows = 2;
    o.wrong_restart_marker = true;
    EXPECT_EQ(LJ92_CORRUPT, decode(lj92_encode(in.data(), X, Y, o), X, Y, X, Y).rc);
    // A restart interval that is not a whole number of lines.
    o.wrong_restart_marker = false;
    // Ten pixels on a line of nine would put the restart one pixel into the second line.
    o.restart_interval_override = X + 1;
    EXPECT_EQ(LJ92_UNSUPPORTED, decode(lj92_encode(in.data(), X, Y, o), X, Y, X, Y).rc);
}

// Codes of 12 to 16 bits are not in the 11-bit lookup; so are codes of up to
// 11 bits whose extra bits do not fit.
TEST(lj92, LongCodes)
{
    const int X = 31, Y = 9;
    // 16-bit samples with forced 0 and 65535 spread the differences over many categories, small
    // and large.
    std::vector<uint16_t> in = samples_for(X, Y, 1, 16, 3);
    Lj92EncOptions given;
    given.precision = 16;
    // 17 categories on lengths 12..16.
    given.counts = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 3, 2};
    // counts[i] is the number of codes of length i + 1, and values are handed out in that order:
    // categories 0-3 get 12 bits, 4-7 get 13, 8-11 get 14, 12-14 get 15, and 15 and 16 get 16.
    given.values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Decoded a = decode(lj92_encode(in.data(), X, Y, given), X, Y, X, Y);
    ASSERT_EQ(0, a.rc);
    EXPECT_EQ(in, a.px);
    // Short codes with many extra bits: length 11 with category 1, length
    // 4 with category 15.
    given.counts = {0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    // The first fifteen values take the 4-bit codes, and categories 1 and 16 take the 11-bit ones.
    // Category 7 needs 4 + 7 = 11 bits and just fits the lookup, category 8 needs 12 and does not,
    // and category 1 with its 11-bit code is one bit over.
    given.values = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0, 1, 16};
    Decoded b = decode(lj92_encode(in.data(), X, Y, given), X, Y, X, Y);
    ASSERT_EQ(0, b.rc);
    EXPECT_EQ(in, b.px);
    // Tables built from the statistics with code lengths limited to 12.
    Lj92EncOptions limited;
    limited.precision = 16;
    limited.max_code_bits = 12;
    Decoded c = decode(lj92_encode(in.data(), X, Y, limited), X, Y, X, Y);
    ASSERT_EQ(0, c.rc);
    EXPECT_EQ(in, c.px);
}

// A difference of category 16: 32768 without extra bits in the standard
// coding, its 16 extra bits in the other; both decode in one call.
TEST(lj92, Category16)
{
    const int X = 8, Y = 4;
    // In "standard" neighbours in a row differ by exactly 32768 up or down, which is the same
    // value modulo 65536. In "far" they differ by up to about 60000: the step from 0 to 60000
    // needs 16 bits as a plain number, but wrapped to 16 bits it would be -5536, of category 13.
    std::vector<uint16_t> standard, far;
    for (int y = 0; y < Y; y++)
        for (int x = 0; x < X; x++) {
            standard.push_back((uint16_t)(100 + y + (x & 1 ? 32768 : 0)));
            far.push_back((uint16_t)(x & 1 ? 60000 + y : 7 * x));
        }
    // The rows cross both encoder options, so a duplicate category appears with either coding and
    // cannot settle the answer alone. The flag is the coding that the decoder must report.
    struct {
        const char *name;
        const std::vector<uint16_t> *in;
        bool extra;
        bool duplicate;
        int flag;
    } rows[] = {
        {"32768 without extra bits", &standard, false, false, 0},
        {"extra bits, a category listed twice", &far, true, true, 1},
        {"extra bits, plain table (found by the second pass)", &far, true, false, 1},
        {"standard coding with a duplicate (second pass)", &standard, false, true, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        Lj92EncOptions o;
        o.precision = 16;
        o.cat16_extra_bits = r.extra;
        o.duplicate_category = r.duplicate;
        // The call is given only the stream and no hint of the coding, so the decoder has to work
        // it out by itself.
        Decoded d = decode(lj92_encode(r.in->data(), X, Y, o), X, Y, X, Y);
        ASSERT_EQ(0, d.rc);
        EXPECT_EQ(*r.in, d.px);
        EXPECT_EQ(r.flag, d.info.cat16_extra_bits);
    }
}

TEST(lj92, StreamErrors)
{
    const int X = 12, Y = 5;
    std::vector<uint16_t> in = samples_for(X, Y, 1, 12, 1);
    // The edit is a plain function pointer, so the lambdas passed in cannot capture anything; each
    // starts from fresh 12-bit options.
    auto enc = [&](void (*edit)(Lj92EncOptions &)) {
        Lj92EncOptions o;
        o.precision = 12;
        edit(o);
        return lj92_encode(in.data(), X, Y, o);
    };
    const std::vector<uint8_t> good = enc([](Lj92EncOptions &) {});
    // Gives the position of the 0xFF of the first such marker. A result of 0 means not found, so
    // the edits below rely on the marker being in the stream.
    auto find = [](const std::vector<uint8_t> &s, uint8_t m) {
        for (size_t i = 0; i + 1 < s.size(); i++)
            if (s[i] == 0xFF && s[i + 1] == m)
                return i;
        return (size_t)0;
    };
    // One stream with the size asked of it and the code expected back.
    struct Row {
        const char *name;
        std::vector<uint8_t> s;
        int width, height;
        int rc;
    };
    std::vector<Row> rows;
    // The unedited stream must decode, or the failures of its edited copies would prove nothing.
    rows.push_back({"good", good, X, Y, 0});
    rows.push_back({"SOF0", enc([](Lj92EncOptions &o) { o.sof_marker = 0xC0; }), X, Y, LJ92_UNSUPPORTED});
    rows.push_back({"no DHT before SOS", enc([](Lj92EncOptions &o) { o.omit_dht = true; }), X, Y, LJ92_CORRUPT});
    // Twelve bytes are more than the two-byte end marker, so coded data is lost too.
    rows.push_back({"cut inside the scan", std::vector<uint8_t>(good.begin(), good.end() - 12), X, Y,
                    LJ92_TRUNCATED});
    rows.push_back({"frame one line short", enc([](Lj92EncOptions &o) { o.frame_lines_short = 1; }), X, Y,
                    LJ92_TOO_SMALL});
    rows.push_back({"frame narrower than asked", good, X + 1, Y, LJ92_TOO_SMALL});
    rows.push_back({"negative width", good, -1, Y, LJ92_TOO_SMALL});
    // Too short to be a stream at all counts as corrupt, whereas a stream that starts properly and
    // then runs out counts as truncated, as in the "SOI only" row.
    rows.push_back({"3 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 3), X, Y, LJ92_CORRUPT});
    rows.push_back({"no SOI", std::vector<uint8_t>(good.begin() + 2, good.end()), X, Y, LJ92_CORRUPT});
    // 0xFF01 is TEM, a marker without a length or data, so it is passed over and the data ends
    // while the next marker is sought.
    rows.push_back({"SOI only", {0xFF, 0xD8, 0xFF, 0x01}, X, Y, LJ92_TRUNCATED});
    rows.push_back({"EOI before a scan", {0xFF, 0xD8, 0xFF, 0xD9}, X, Y, LJ92_CORRUPT});
    // The length 16 includes its own two bytes, but only four bytes follow the marker.
    rows.push_back({"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 1, 2}, X, Y, LJ92_TRUNCATED});
    // A segment length includes its own two bytes, so nothing below 2 can be right.
    rows.push_back({"segment length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 1, 2}, X, Y, LJ92_CORRUPT});
    // The SOS itself is well formed, with 2 + 1 + 2 + 3 = 8 bytes, so only its place before the
    // frame header is wrong.
    rows.push_back({"SOS before SOF", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 1, 0, 0}, X, Y, LJ92_CORRUPT});
    {
        std::vector<uint8_t> s = good;
        // Behind the marker and length the frame header holds the precision at +4, the lines at +5
        // and +6, the width at +7 and +8, the component count at +9, and then three bytes per
        // component.
        s[find(s, 0xC3) + 4 + 1] = 0;  // lines 0: would need a DNL
        s[find(s, 0xC3) + 4 + 2] = 0;
        // The call asks for zero lines as well, so a frame of zero lines is not smaller than the
        // request and the refusal must come from the line count itself.
        rows.push_back({"zero lines", s, X, 0, LJ92_UNSUPPORTED});
    }
    {
        std::vector<uint8_t> s = good;
        // The high half of the byte is the horizontal factor and the low half the vertical one.
        s[find(s, 0xC3) + 4 + 6 + 1] = 0x21;  // sampling 2x1
        rows.push_back({"sampling 2x1", s, X, Y, LJ92_UNSUPPORTED});
    }
    {
        std::vector<uint8_t> s = good;
        s[find(s, 0xC3) + 4] = 17;  // precision
        rows.push_back({"precision 17", s, X, Y, LJ92_CORRUPT});
    }
    {
        std::vector<uint8_t> s = good;
        // In the scan header the component count is at +4, the component's id at +5, its table
        // byte at +6 and the predictor at +7.
        s[find(s, 0xDA) + 4 + 1 + 2] = 8;  // predictor
        rows.push_back({"predictor 8", s, X, Y, LJ92_UNSUPPORTED});
        // The row above holds its own copy of the stream, so s can be edited again.
        s[find(s, 0xDA) + 4 + 1 + 2] = 0;
        rows.push_back({"predictor 0", s, X, Y, LJ92_UNSUPPORTED});
    }
    {
        std::vector<uint8_t> s = good;
        s[find(s, 0xDA) + 4 + 1] = 9;  // component id not the frame's
        rows.push_back({"scan component not in the frame", s, X, Y, LJ92_UNSUPPORTED});
    }
    {
        std::vector<uint8_t> s = good;
        // The high half of this byte selects the DC table, the kind lossless coding uses.
        s[find(s, 0xDA) + 4 + 2] = 0x20;  // table 2 was never defined
        rows.push_back({"undefined table", s, X, Y, LJ92_CORRUPT});
    }
    {
        std::vector<uint8_t> s = good;
        const size_t dht = find(s, 0xC4);
        s[dht + 4] = 0x10;  // class 1 (AC)
        rows.push_back({"AC table", s, X, Y, LJ92_CORRUPT});
    }
    {
        // DNL marker in front of the SOS.
        std::vector<uint8_t> s = good;
        const size_t sos = find(s, 0xDA);
        // A complete DNL segment of length 4 giving five lines, the frame's true count: it is
        // refused even though it agrees with the header.
        const uint8_t dnl[] = {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x05};
        s.insert(s.begin() + sos, dnl, dnl + 6);
        rows.push_back({"DNL", s, X, Y, LJ92_UNSUPPORTED});
    }
    {
        // APPn, COM, TEM and stray RST markers before the frame are passed over.
        std::vector<uint8_t> s = good;
        // In order: an APP1 with two data bytes, an empty comment, TEM, RST3, then two fill bytes
        // before a second SOI. It goes in right after the first SOI.
        const uint8_t extra[] = {0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xFE, 0x00, 0x02,
                                 0xFF, 0x01, 0xFF, 0xD3, 0xFF, 0xFF, 0xFF, 0xD8};
        s.insert(s.begin() + 2, extra, extra + sizeof extra);
        rows.push_back({"other markers passed over", s, X, Y, 0});
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Decoded d = decode(r.s, r.width, r.height, X, Y);
        EXPECT_EQ(r.rc, d.rc);
        // Samples are compared only for streams that should decode; what a failed call leaves in
        // the buffer is not specified here.
        if (r.rc == 0) {
            EXPECT_EQ(in, d.px);
        }
    }
}

// Tables: over-subscribed counts, categories above 16, an empty table.
TEST(lj92, BadTables)
{
    const int X = 6, Y = 3;
    std::vector<uint16_t> in = samples_for(X, Y, 1, 8, 2);
    Lj92EncOptions o;
    o.precision = 8;
    std::vector<uint8_t> good = lj92_encode(in.data(), X, Y, o);
    size_t dht = 0;
    for (size_t i = 0; i + 1 < good.size(); i++)
        if (good[i] == 0xFF && good[i + 1] == 0xC4)
            dht = i;
    // Position 0 holds the SOI, so 0 here means that no table was found and the offsets below
    // would be meaningless.
    ASSERT_NE(0u, dht);
    // The 19 covers the length field (2), the class and id byte (1) and the 16 counts; a length of
    // 28 thus means 9 values.
    const size_t counts = dht + 5, n_old = good[dht + 2] * 256 + good[dht + 3] - 19;
    // Rebuilds the good stream with its table segment replaced and all bytes before and after it
    // kept, so only the table can cause the error. The length is written in one byte, which limits
    // v to 236 values.
    auto with_table = [&](std::vector<uint8_t> c, std::vector<uint8_t> v) {
        std::vector<uint8_t> s(good.begin(), good.begin() + dht);
        const uint8_t head[] = {0xFF, 0xC4, 0, (uint8_t)(19 + v.size()), 0};
        s.insert(s.end(), head, head + 5);
        s.insert(s.end(), c.begin(), c.end());
        s.insert(s.end(), v.begin(), v.end());
        s.insert(s.end(), good.begin() + counts + 16 + n_old, good.end());
        return s;
    };
    // The three 2-bit codes of "category 17" do fit, as four exist, so only the value 17 is wrong
    // there. The last row starts out equal to the empty table and is patched in the loop.
    struct {
        const char *name;
        std::vector<uint8_t> counts, values;
        int rc;
    } rows[] = {
        // Three codes of length 1 do not fit: the third would index past the lookup.
        {"over-subscribed", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2}, LJ92_CORRUPT},
        {"category 17", {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 17, 1}, LJ92_CORRUPT},
        {"empty table", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, LJ92_CORRUPT},
        {"values beyond the segment", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, LJ92_CORRUPT},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> s = with_table(r.counts, r.values);
        // The bytes before the table are unchanged, so dht is still its position in s, and dht + 6
        // is the count of 2-bit codes.
        if (std::string(r.name) == "values beyond the segment")
            s[dht + 5 + 1] = 200;  // claims 200 values in a 19-byte segment
        EXPECT_EQ(r.rc, decode(s, X, Y, X, Y).rc);
    }
}

TEST(lj92, ResultTexts)
{
    // The codes are written as plain numbers, so renumbering the constants without the texts fails
    // here. -6 and 1 lie just outside the known codes on both sides and must give the general
    // text.
    const struct {
        int code;
        const char *text;
    } rows[] = {
        {0, "no error"},
        {-1, "LJ92: corrupt data"},
        {-2, "LJ92: data truncated"},
        {-3, "LJ92: variant not supported"},
        {-4, "LJ92: out of memory"},
        {-5, "LJ92: JPEG frame smaller than the DNG frame"},
        {-6, "LJ92: error"},
        {1, "LJ92: error"},
    };
    for (auto &r : rows)
        EXPECT_STREQ(r.text, lj92_result_text(r.code)) << r.code;
}

// A 256x256 tile stored as a two-component 128x256 frame, and an edge tile
// whose frame is wider and taller than what is left of the image.
TEST(lj92, TilePlacement)
{
    // The tile is one plane of 256 samples per line. Encoded as 128 pixels of two components, its
    // even columns become component 0 and its odd ones component 1.
    std::vector<uint16_t> tile = samples_for(256, 256, 1, 12, 42);
    Lj92EncOptions o;
    o.precision = 12;
    o.components = 2;
    const std::vector<uint8_t> s = lj92_encode(tile.data(), 128, 256, o);
    // Into a 356-wide image at column 100, row 2.
    const size_t W = 356, H = 260;
    std::vector<uint16_t> img(W * H, GUARD);
    Lj92Info info;
    // The output pointer is the tile's first sample within the image, and the stride is the
    // image's width rather than the tile's.
    ASSERT_EQ(0, lj92_decode(s.data(), s.size(), img.data() + 2 * W + 100, W, 256, 256, &info));
    EXPECT_EQ(128, info.width);
    EXPECT_EQ(2, info.components);
    for (size_t y = 0; y < H; y++)
        for (size_t x = 0; x < W; x++) {
            const bool in = y >= 2 && y < 258 && x >= 100;
            ASSERT_EQ(in ? tile[(y - 2) * 256 + x - 100] : GUARD, img[y * W + x]) << x << "," << y;
        }
    // Edge tile: 100 columns and 50 rows left.
    std::vector<uint16_t> edge(W * H, GUARD);
    // Only the top left 100 x 50 samples of the frame are wanted, placed from column 256 on. The
    // info pointer may be null.
    ASSERT_EQ(0, lj92_decode(s.data(), s.size(), edge.data() + W - 100, W, 100, 50, nullptr));
    for (size_t y = 0; y < H; y++)
        for (size_t x = 0; x < W; x++) {
            const bool in = y < 50 && x >= W - 100;
            ASSERT_EQ(in ? tile[y * 256 + x - (W - 100)] : GUARD, edge[y * W + x]) << x << "," << y;
        }
}

// Streams written by another encoder (predictors 1..7, 16 bits) against the
// reference samples, and the derived tiled DNG through the DNG driver.
TEST(lj92, RealStreams)
{
    VX_REAL_FILE(pgm, "dng/derived/ml_crop_512x256_reference_16bit.pgm", 262161);
    std::vector<uint16_t> ref(512 * 256);
    // Counting back from the end skips the text header without parsing it: 262161 bytes less 512 x
    // 256 x 2 leaves 17. The samples are stored high byte first.
    const uint8_t *p = pgm.data() + pgm.size() - ref.size() * 2;
    for (size_t i = 0; i < ref.size(); i++)
        ref[i] = (uint16_t)(p[2 * i] << 8 | p[2 * i + 1]);
    const uint64_t sizes[7] = {139338, 139102, 123530, 154534, 148540, 148494, 138958};
    for (int n = 1; n <= 7; n++) {
        SCOPED_TRACE(n);
        VX_REAL_FILE(s, "lj92/ml_crop_512x256_p16_pred" + std::to_string(n) + ".ljpg", sizes[n - 1]);
        Decoded d = decode(s, 512, 256, 512, 256);
        ASSERT_EQ(0, d.rc);
        EXPECT_EQ(n, d.info.predictor);
        EXPECT_EQ(16, d.info.precision);
        // Compared as a single truth value, so that a failure does not print 131072 samples.
        EXPECT_TRUE(d.px == ref);
    }
    VX_REAL_FILE(dng, "dng/derived/ml_crop_512x256_lj92_tiles_256x128.dng", 138808);
    DngInfo info;
    char err[256];
    ASSERT_EQ(0, dng_parse(dng.data(), dng.size(), &info, err, sizeof err)) << err;
    // 512 / 256 = 2 tiles across and 256 / 128 = 2 down.
    EXPECT_EQ(4, lj92_dng_job_count(&info));
    std::vector<uint16_t> img(512 * 256, GUARD);
    EXPECT_EQ(0, lj92_dng_decode(&info, dng.data(), img.data()));
    EXPECT_TRUE(img == ref);
    dng_info_free(&info);
}

namespace {

// A DNG built from a spec, the samples it should decode to, and its parsed info, which is freed
// with the object. Use it in place: a copy would hand the same info to dng_info_free twice.
struct Lj92Dng {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> samples;
    DngInfo info{};
    explicit Lj92Dng(const DngbSpec &s)
    {
        bytes = dngb_build(s);
        samples = dngb_samples(s);
        char err[256];
        // ASSERT_EQ returns from the function it is in and cannot be used in a constructor, so a
        // failed parse is recorded here and the test goes on.
        EXPECT_EQ(0, dng_parse(bytes.data(), bytes.size(), &info, err, sizeof err)) << err;
    }
    ~Lj92Dng() { dng_info_free(&info); }
};

}  // namespace

TEST(lj92, DngStripsAndTiles)
{
    for (const char *preset : {"lj92-tiles", "lj92-tiles2c", "lj92-strips", "lj92-cat16", "lj92-cat16x"}) {
        SCOPED_TRACE(preset);
        DngbSpec s;
        ASSERT_TRUE(dngb_preset(preset, &s));
        Lj92Dng f(s);
        const int jobs = lj92_dng_job_count(&f.info);
        EXPECT_EQ((int)f.info.strip_count, jobs);
        std::vector<uint16_t> img(f.samples.size(), GUARD);
        EXPECT_EQ(0, lj92_dng_decode(&f.info, f.bytes.data(), img.data()));
        EXPECT_TRUE(img == f.samples);
        // Piece by piece, in reverse order.
        std::vector<uint16_t> again(f.samples.size(), GUARD);
        // The reverse order shows that no piece relies on another having been decoded before it.
        for (int i = jobs - 1; i >= 0; i--)
            EXPECT_EQ(0, lj92_dng_decode_tile(&f.info, f.bytes.data(), again.data(), i));
        EXPECT_TRUE(again == f.samples);
        // The valid indexes are 0 to jobs - 1, so this is the first one past the end.
        EXPECT_EQ(LJ92_CORRUPT, lj92_dng_decode_tile(&f.info, f.bytes.data(), again.data(), jobs));
    }
}

TEST(lj92, JobCount)
{
    DngbSpec s;
    ASSERT_TRUE(dngb_preset("lj92-tiles", &s));
    Lj92Dng f(s);
    EXPECT_EQ(6, lj92_dng_job_count(&f.info));  // 3 across, 2 down
    // A plain copy that shares whatever the info points to. The edits change only numbers, and f
    // alone frees the info.
    DngInfo d = f.info;
    struct {
        const char *name;
        void (*edit)(DngInfo &);
        int rc;
    } rows[] = {
        {"uncompressed", [](DngInfo &x) { x.compression = 1; }, LJ92_UNSUPPORTED},
        {"two samples per pixel", [](DngInfo &x) { x.samples_per_pixel = 2; }, LJ92_UNSUPPORTED},
        {"zero width", [](DngInfo &x) { x.width = 0; }, LJ92_UNSUPPORTED},
        {"zero height", [](DngInfo &x) { x.height = 0; }, LJ92_UNSUPPORTED},
        {"no strips", [](DngInfo &x) { x.strip_count = 0; }, LJ92_UNSUPPORTED},
        {"zero tile length", [](DngInfo &x) { x.tile_length = 0; }, LJ92_UNSUPPORTED},
        {"fewer tiles listed than needed", [](DngInfo &x) { x.strip_count = 5; }, LJ92_CORRUPT},
        // 2^32 - 1 columns and rows of 1-pixel tiles: the product needs 64 bits.
        {"tile count beyond 2^31",
         [](DngInfo &x) {
             x.width = x.height = 0xFFFFFFFFu;
             x.tile_width = x.tile_length = 1;
             x.strip_count = 0xFFFFFFFFu;
         },
         LJ92_CORRUPT},
        {"65536 x 65536 tiles (wraps to 0 in 32 bits)",
         [](DngInfo &x) {
             x.width = x.height = 65536;
             x.tile_width = x.tile_length = 1;
             // The list claims 2^32 - 1 entries, one fewer than the 2^32 tiles needed. A count
             // wrapped to 0 would pass as covered.
             x.strip_count = 0xFFFFFFFFu;
         },
         LJ92_CORRUPT},
        {"strips: rows per strip above the height",
         [](DngInfo &x) {
             // Both tile sizes at zero mean strips, whereas a zero length alone is refused above.
             // A strip taller than the image still makes one job.
             x.tile_width = x.tile_length = 0;
             x.rows_per_strip = 1000;
             x.strip_count = 1;
         },
         1},
        {"strips: three of 150 rows need 3",
         [](DngInfo &x) {
             x.tile_width = x.tile_length = 0;
             // The number of strips is rounded up, so a shorter last strip needs an entry of its
             // own.
             x.rows_per_strip = 150;
             x.strip_count = 2;
         },
         LJ92_CORRUPT},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        DngInfo x = d;
        r.edit(x);
        EXPECT_EQ(r.rc, lj92_dng_job_count(&x));
        std::vector<uint16_t> img(4, 0);
        // The buffer has only four samples, which is enough because these calls must fail before
        // writing. The row that expects one job is left out, as it would decode a whole image.
        if (r.rc < 0) {
            EXPECT_EQ(r.rc, lj92_dng_decode(&x, f.bytes.data(), img.data()));
            EXPECT_EQ(r.rc, pool_decode_lj92(nullptr, &x, f.bytes.data(), img.data(), nullptr, nullptr));
        }
    }
}

namespace {

// Called once per finished piece. The counter is atomic because several workers may report at the
// same time.
void count_piece(void *data, int one, double zero, double ms)
{
    ++*(std::atomic<int> *)data;
}

}  // namespace

TEST(lj92, PoolDecode)
{
    DngbSpec s;
    ASSERT_TRUE(dngb_preset("lj92-tiles", &s));
    s.width = 1100;
    s.height = 700;
    // Emptied along with the change of size, so that no samples of another size stay in the spec.
    s.samples.clear();
    Lj92Dng f(s);
    const int jobs = lj92_dng_job_count(&f.info);
    // Tiles of 256 x 256: 1100 columns need 5 across and 700 rows need 3 down.
    ASSERT_EQ(15, jobs);
    WorkerPool *one = pool_create(1), *seven = pool_create(7);
    ASSERT_NE(nullptr, one);
    ASSERT_NE(nullptr, seven);
    std::vector<uint16_t> a(f.samples.size(), GUARD), b(f.samples.size(), GUARD);
    std::atomic<int> timed{0};
    EXPECT_EQ(0, pool_decode_lj92(one, &f.info, f.bytes.data(), a.data(), nullptr, nullptr));
    EXPECT_EQ(0, pool_decode_lj92(seven, &f.info, f.bytes.data(), b.data(), count_piece, &timed));
    EXPECT_EQ(jobs, timed.load());
    EXPECT_TRUE(a == f.samples);
    EXPECT_TRUE(a == b);
    // One damaged tile: its code comes back, the others still decode.
    std::vector<uint8_t> broken = f.bytes;
    // Index 4 is the last tile of the first row, only 1100 - 1024 = 76 columns wide inside the
    // image. The damaged copy has the same length, so the parsed offsets still apply to it.
    const u64 off = f.info.strip_offsets[4], n = f.info.strip_byte_counts[4];
    broken[off + n / 2] ^= 0xFF;
    broken[off + n / 2 + 1] = 0xFF;
    broken[off + n / 2 + 2] = 0xC7;  // a marker in the middle of the scan
    std::vector<uint16_t> c(f.samples.size(), GUARD);
    const int rc = pool_decode_lj92(seven, &f.info, broken.data(), c.data(), nullptr, nullptr);
    // Decoding the tile alone gives the code that both the pool and the plain driver must return
    // for the whole image.
    const int single = lj92_dng_decode_tile(&f.info, broken.data(), c.data(), 4);
    EXPECT_NE(0, single);
    EXPECT_EQ(single, rc);
    EXPECT_EQ(single, lj92_dng_decode(&f.info, broken.data(), c.data()));
    // Every other tile decoded: tile 4 is columns 1024.. of rows 0..255.
    size_t differ = 0;
    // The damaged tile's area is left out, since its contents after a failure are not specified.
    for (size_t y = 0; y < s.height; y++)
        for (size_t x = 0; x < s.width; x++)
            if (!(y < 256 && x >= 1024) && c[y * s.width + x] != f.samples[y * s.width + x])
                differ++;
    EXPECT_EQ(0u, differ);
    pool_destroy(one);
    pool_destroy(seven);
}
