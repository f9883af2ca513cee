// CineForm band coding: rows through the chosen row coder and the band close,
// decoded by the test decoder and compared with what the rows say; the room
// reserved for long carried runs; a writer that cannot grow.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "tests/converter/cfenc_test_decoder.h"

namespace
{

using cftest::Token;

// A writer freed at the end of the test.
struct Writer {
    CfencBitWriter w;
    Writer() { EXPECT_EQ(cfenc_writer_init(&w), 0); }
    ~Writer() { cfenc_writer_free(&w); }
};

// Codes the rows (each reserved first) and closes the band; 0 or -2.
int code_band(CfencBitWriter *w, const std::vector<std::vector<i16>> &rows)
{
    const CfencKernels *k = cfenc_kernels();
    const CfencTables *t = cfenc_table_record();
    for (const std::vector<i16> &r : rows) {
        if (cfenc_reserve_row(w, (int)r.size()) != 0)
            return -2;
        int run = k->code_row(w, r.data(), (int)r.size(), t);
        EXPECT_EQ(run, w->pending_run);
        EXPECT_LE(w->len_bytes, w->cap_bytes);
    }
    int rc = cfenc_band_close(w, t);
    EXPECT_LE(w->len_bytes, w->cap_bytes);
    return rc;
}

// What the rows must decode to: the greedy runs of every gap between non-zero
// coefficients (each row padded with zeros to a multiple of 8), each value
// clamped to 1023 and companded, and the band end.
std::vector<Token> expected_tokens(const std::vector<std::vector<i16>> &rows)
{
    std::vector<Token> out;
    int64_t z = 0;
    for (const std::vector<i16> &r : rows) {
        for (i16 c : r) {
            if (c == 0) {
                z++;
                continue;
            }
            cftest::greedy_runs(z, &out);
            z = 0;
            int m = c < 0 ? -(int)c : (int)c;
            out.push_back(Token{Token::Value, cftest::compand(m > 1023 ? 1023 : m), c < 0});
        }
        z += (8 - (int64_t)r.size() % 8) % 8;
    }
    cftest::greedy_runs(z, &out);
    out.push_back(Token{Token::End, 0, 0});
    return out;
}

void check_band(const std::vector<std::vector<i16>> &rows)
{
    Writer wr;
    ASSERT_EQ(code_band(&wr.w, rows), 0);
    EXPECT_EQ(wr.w.acc_bits, 0);
    EXPECT_EQ(wr.w.pending_run, 0);
    std::vector<Token> got;
    std::string why;
    ASSERT_TRUE(cftest::decode_band(wr.w.buf, wr.w.len_bytes, &got, &why)) << why;
    std::vector<Token> want = expected_tokens(rows);
    ASSERT_EQ(got.size(), want.size()) << cftest::tokens_text(got);
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_TRUE(got[i] == want[i]) << "token " << i << ": got " << cftest::token_text(got[i])
                                       << ", want " << cftest::token_text(want[i]);
}

} // namespace

// The bits of one row before the band is closed, and the pending run after it.
TEST(cfenc_coder, KnownRowBits)
{
    const cftest::PrintedCode &m255 = cftest::printed_codes()[255];
    struct Case {
        const char *name;
        std::vector<i16> row;
        std::string bits;
        int pending;
    };
    std::vector<i16> thirteen(13, 0);
    thirteen.push_back(1);
    const Case cases[] = {
        // 12-run, one zero, magnitude 1, sign +.
        {"13 zeros then +1", thirteen, "11010010100", 2},
        {"-1 alone", {-1}, "101", 7},
        {"-32768 codes as -1023", {-32768, 0, 0}, cftest::bits_of(m255.code, m255.bits) + "1", 7},
        {"32767 codes as +1023", {32767}, cftest::bits_of(m255.code, m255.bits) + "0", 7},
        {"1014 compands to 255", {0, 1014}, "0" + cftest::bits_of(m255.code, m255.bits) + "0", 6},
        {"zeros only", {0, 0, 0, 0, 0, 0, 0, 0, 0}, "", 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer wr;
        ASSERT_EQ(cfenc_reserve_row(&wr.w, (int)c.row.size()), 0);
        int run =
            cfenc_kernels()->code_row(&wr.w, c.row.data(), (int)c.row.size(), cfenc_table_record());
        EXPECT_EQ(run, c.pending);
        EXPECT_EQ(wr.w.pending_run, c.pending);
        EXPECT_EQ(cftest::stream_bits(wr.w.buf, wr.w.len_bytes, wr.w.acc, wr.w.acc_bits), c.bits);
    }
}

// An all-zero band: runs of 320, the remainder, the band end, zero bits.
TEST(cfenc_coder, AllZeroBand)
{
    const struct {
        int rows, width;
    } cases[] = {{1, 1}, {1, 8}, {3, 100}, {5, 100}, {40, 64}, {17, 300}, {1000, 129}, {960, 960}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.width));
        check_band(std::vector<std::vector<i16>>(c.rows, std::vector<i16>(c.width, 0)));
    }
}

// Seeded random bands of every width from 1 to 300, sparse and dense, with
// values across the whole 16-bit range.
TEST(cfenc_coder, RandomRowsDecode)
{
    std::mt19937 rng(20240917);
    struct Kind {
        const char *name;
        double zero_share;
        int small_max;    // most values within +-small_max
        double big_share; // the rest anywhere in the 16-bit range
    };
    const Kind kinds[] = {
        {"sparse", 0.95, 3, 0.02},
        {"small", 0.8, 20, 0.05},
        {"dense", 0.1, 200, 0.2},
        {"extreme", 0.3, 1, 0.7},
    };
    for (int width = 1; width <= 300; width++) {
        const Kind &k = kinds[width % 4];
        SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width));
        int n_rows = 1 + (int)(rng() % 12);
        std::vector<std::vector<i16>> rows(n_rows, std::vector<i16>(width, 0));
        std::uniform_real_distribution<double> u(0, 1);
        for (std::vector<i16> &r : rows) {
            // Some rows stay all zero so that runs cross several rows.
            if (u(rng) < 0.15)
                continue;
            for (i16 &c : r) {
                if (u(rng) < k.zero_share)
                    continue;
                if (u(rng) < k.big_share)
                    c = (i16)(int)(rng() % 65536 - 32768);
                else
                    c = (i16)(int)(rng() % (2 * k.small_max + 1) - k.small_max);
            }
        }
        rows[0][0] = -32768;
        rows.back().back() = (i16)(width % 2 ? 1023 : -1024);
        check_band(rows);
    }
}

// A run carried over tens of thousands of rows is coded at the first value
// that follows it; the room reserved for that row covers all its codes.
TEST(cfenc_coder, LongCarriedRunFitsReserve)
{
    Writer wr;
    ASSERT_EQ(wr.w.cap_bytes, (u64)CFENC_WRITER_START_BYTES);
    const CfencKernels *k = cfenc_kernels();
    const CfencTables *t = cfenc_table_record();
    std::vector<i16> zeros(64, 0), one(64, 0);
    one[0] = 1;
    const int n_rows = 4000000 / 64;
    for (int r = 0; r < n_rows; r++) {
        ASSERT_EQ(cfenc_reserve_row(&wr.w, 64), 0);
        k->code_row(&wr.w, zeros.data(), 64, t);
    }
    ASSERT_EQ(wr.w.pending_run, 4000000);
    ASSERT_EQ(wr.w.len_bytes, 0u);
    ASSERT_EQ(cfenc_reserve_row(&wr.w, 64), 0);
    u64 cap = wr.w.cap_bytes;
    k->code_row(&wr.w, one.data(), 64, t);
    EXPECT_LE(wr.w.len_bytes, cap);
    EXPECT_GT(wr.w.len_bytes, (u64)CFENC_WRITER_START_BYTES); // the 16 KiB would not have held it
    ASSERT_EQ(cfenc_band_close(&wr.w, t), 0);
    std::vector<Token> got;
    std::string why;
    ASSERT_TRUE(cftest::decode_band(wr.w.buf, wr.w.len_bytes, &got, &why)) << why;
    int64_t before = 0;
    size_t i = 0;
    for (; i < got.size() && got[i].kind == Token::Run; i++)
        before += got[i].n;
    EXPECT_EQ(before, 4000000);
    ASSERT_LT(i, got.size());
    EXPECT_TRUE(got[i] == (Token{Token::Value, 1, 0}));
    int64_t after = 0;
    for (i++; i < got.size() && got[i].kind == Token::Run; i++)
        after += got[i].n;
    EXPECT_EQ(after, 63);
    EXPECT_EQ(i + 1, got.size());
}

// A writer whose buffer cannot grow sets its error flag, takes no further
// codes and writes nothing past its capacity; a reset makes it usable again.
TEST(cfenc_writer, GrowthFailure)
{
    Writer wr;
    const CfencTables *t = cfenc_table_record();
    const CfencKernels *k = cfenc_kernels();
    std::vector<i16> row(1000);
    for (size_t i = 0; i < row.size(); i++)
        row[i] = (i16)(i % 7 ? 1000 : 0);
    // Fill the first 16 KiB until one more row would need a growth.
    while (wr.w.cap_bytes - wr.w.len_bytes >= row.size() * 4 + 64) {
        ASSERT_EQ(cfenc_reserve_row(&wr.w, (int)row.size()), 0);
        k->code_row(&wr.w, row.data(), (int)row.size(), t);
    }
    ASSERT_EQ(wr.w.cap_bytes, (u64)CFENC_WRITER_START_BYTES);
    u64 len = wr.w.len_bytes;
    cfenc_test_fail_next_growth();
    EXPECT_EQ(cfenc_reserve_row(&wr.w, (int)row.size()), -2);
    EXPECT_EQ(wr.w.error, 1);
    EXPECT_EQ(wr.w.cap_bytes, (u64)CFENC_WRITER_START_BYTES);
    // Growth would work again, but the writer stays in error.
    EXPECT_EQ(cfenc_reserve_row(&wr.w, (int)row.size()), -2);
    EXPECT_EQ(cfenc_writer_reserve(&wr.w, 1), -2);
    EXPECT_EQ(cfenc_band_close(&wr.w, t), -2);
    EXPECT_EQ(wr.w.len_bytes, len);
    EXPECT_EQ(wr.w.cap_bytes, (u64)CFENC_WRITER_START_BYTES);

    cfenc_writer_reset(&wr.w);
    EXPECT_EQ(wr.w.error, 0);
    std::vector<std::vector<i16>> rows(40, row);
    ASSERT_EQ(code_band(&wr.w, rows), 0);
    EXPECT_GT(wr.w.cap_bytes, (u64)CFENC_WRITER_START_BYTES);
    std::vector<Token> got;
    std::string why;
    ASSERT_TRUE(cftest::decode_band(wr.w.buf, wr.w.len_bytes, &got, &why)) << why;
    EXPECT_EQ(got.size(), expected_tokens(rows).size());
}

// The seam fails only a real growth: a reserve that fits leaves it armed.
TEST(cfenc_writer, SeamWaitsForGrowth)
{
    Writer wr;
    cfenc_test_fail_next_growth();
    EXPECT_EQ(cfenc_writer_reserve(&wr.w, 1000), 0);
    EXPECT_EQ(cfenc_writer_reserve(&wr.w, CFENC_WRITER_START_BYTES + 1), -2);
    EXPECT_EQ(wr.w.error, 1);
    cfenc_writer_reset(&wr.w);
    EXPECT_EQ(cfenc_writer_reserve(&wr.w, CFENC_WRITER_START_BYTES + 1), 0);
    EXPECT_EQ(wr.w.cap_bytes, 2 * (u64)CFENC_WRITER_START_BYTES);
}
