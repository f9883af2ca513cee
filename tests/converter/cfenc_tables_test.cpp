// CineForm code tables: the codebook is a complete prefix code, and the run,
// companding, value and combined tables hold what the coder relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "tests/converter/cfenc_test_decoder.h"

namespace
{

struct Code {
    int bits;
    uint32_t code;
};

std::vector<Code> encoder_codes()
{
    std::vector<Code> c;
    for (int m = 0; m < 256; m++)
        c.push_back(Code{cfenc_codebook[m].bits, cfenc_codebook[m].code});
    for (const CfencZeroRunCode &r : cfenc_zero_run_codes)
        if (r.zeros > 1) // the run of one zero is magnitude 0's code
            c.push_back(Code{r.bits, r.code});
    c.push_back(Code{CFENC_BAND_END_BITS, CFENC_BAND_END_CODE});
    return c;
}

} // namespace

TEST(cfenc_tables, CodesArePrefixFreeAndComplete)
{
    std::vector<Code> codes = encoder_codes();
    ASSERT_EQ(codes.size(), 264u);
    // Kraft sum in units of 2^-26 (the longest code): exactly 2^26 means the
    // code is complete.
    uint64_t kraft = 0;
    for (const Code &c : codes) {
        ASSERT_GE(c.bits, 1);
        ASSERT_LE(c.bits, 26);
        ASSERT_EQ(c.code >> c.bits, 0u) << "code wider than its bit count";
        kraft += 1ull << (26 - c.bits);
    }
    EXPECT_EQ(kraft, 1ull << 26);
    for (size_t a = 0; a < codes.size(); a++)
        for (size_t b = 0; b < codes.size(); b++) {
            if (a == b || codes[a].bits > codes[b].bits)
                continue;
            uint32_t head = codes[b].code >> (codes[b].bits - codes[a].bits);
            EXPECT_NE(head, codes[a].code) << "code " << a << " is a prefix of code " << b;
        }
}

TEST(cfenc_tables, CodebookMatchesPrintedList)
{
    const std::vector<cftest::PrintedCode> &printed = cftest::printed_codes();
    ASSERT_EQ(printed.size(), 264u);
    for (int m = 0; m < 256; m++) {
        SCOPED_TRACE("magnitude " + std::to_string(m));
        EXPECT_EQ(printed[m].n, m);
        EXPECT_EQ(cfenc_codebook[m].bits, printed[m].bits);
        EXPECT_EQ(cfenc_codebook[m].code, printed[m].code);
    }
}

TEST(cfenc_tables, RunTableExamples)
{
    const CfencRunEntry *run = nullptr;
    const CfencCodeEntry *value = nullptr;
    cfenc_tables(&run, &value);
    ASSERT_NE(run, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(run[0].code, 0u);
    EXPECT_EQ(run[0].bits, 0);
    EXPECT_EQ(run[0].zeros, 0);

    struct Case {
        int n_from, n_to, bits, zeros;
    };
    const Case cases[] = {
        {13, 13, 8, 13},     // 12-code and one 1-code
        {500, 500, 26, 500}, // 320 and 180
        {505, 505, 31, 505}, // and five 1-codes
        {506, 511, 31, 505}, // a sixth 1-code would pass 31 bits
        {512, 512, 26, 500}, // the 12-code no longer fits
        {645, 645, 31, 645}, // two 320-codes and five 1-codes
        {652, 652, 26, 640}, {960, 3071, 26, 640},
    };
    for (const Case &c : cases)
        for (int n = c.n_from; n <= c.n_to; n++) {
            SCOPED_TRACE("run " + std::to_string(n));
            EXPECT_EQ(run[n].bits, c.bits);
            EXPECT_EQ(run[n].zeros, c.zeros);
        }
    std::vector<cftest::Token> t;
    std::string why;
    ASSERT_TRUE(cftest::decode_bits(cftest::bits_of(run[645].code, run[645].bits), &t, &why))
        << why;
    EXPECT_EQ(cftest::tokens_text(t), "run320 run320 run1 run1 run1 run1 run1");
    // 645 is the longest run one entry covers whole.
    for (int n = 646; n < CFENC_RUN_ENTRIES; n++)
        ASSERT_LT(run[n].zeros, n) << "run " << n;
}

// Every entry decodes to the start of the greedy decomposition of its run
// length, covering as much of it as fits 31 bits.
TEST(cfenc_tables, RunTableIsLongestGreedyPrefix)
{
    const CfencRunEntry *run = nullptr;
    cfenc_tables(&run, nullptr);
    const std::vector<cftest::PrintedCode> &printed = cftest::printed_codes();
    auto run_bits = [&](int L) {
        for (const cftest::PrintedCode &c : printed)
            if ((c.kind == cftest::PrintedCode::Run && c.n == L) ||
                (L == 1 && c.kind == cftest::PrintedCode::Magnitude && c.n == 0))
                return c.bits;
        return 0;
    };
    for (int n = 1; n < CFENC_RUN_ENTRIES; n++) {
        SCOPED_TRACE("run " + std::to_string(n));
        std::vector<cftest::Token> got, greedy;
        std::string why;
        ASSERT_TRUE(cftest::decode_bits(cftest::bits_of(run[n].code, run[n].bits), &got, &why))
            << why;
        cftest::greedy_runs(n, &greedy);
        ASSERT_GE(run[n].zeros, 1);
        ASSERT_LE(run[n].bits, 31);
        ASSERT_LE(got.size(), greedy.size());
        int covered = 0;
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_TRUE(got[i] == greedy[i]) << "code " << i << ": " << cftest::token_text(got[i]);
            covered += got[i].n;
        }
        EXPECT_EQ(covered, run[n].zeros);
        if (got.size() < greedy.size()) {
            EXPECT_GT(run[n].bits + run_bits(greedy[got.size()].n), 31);
        }
    }
}

TEST(cfenc_tables, Companding)
{
    const u32 *cmp = cfenc_compand_table();
    // d(i) is the first magnitude that compands to i.
    const struct {
        int i, d;
    } firsts[] = {{40, 42}, {64, 76}, {128, 224}, {255, 1014}};
    for (const auto &f : firsts) {
        SCOPED_TRACE("d(" + std::to_string(f.i) + ")");
        EXPECT_EQ(cmp[f.d], (u32)f.i);
        EXPECT_EQ(cmp[f.d - 1], (u32)(f.i - 1));
    }
    for (int m = 1014; m <= 1024; m++)
        EXPECT_EQ(cmp[m], 255u) << m;
    EXPECT_EQ(cmp[0], 0u);
    for (int m = 1; m <= 1024; m++) {
        ASSERT_GE(cmp[m], cmp[m - 1]) << m;
        ASSERT_EQ(cmp[m], (u32)cftest::compand(m)) << m;
    }
}

TEST(cfenc_tables, ValueTable)
{
    const CfencCodeEntry *value = nullptr;
    cfenc_tables(nullptr, &value);
    int longest = 0;
    for (int v = -CFENC_VALUE_MAX; v <= CFENC_VALUE_MAX; v++)
        longest = std::max(longest, (int)value[v + CFENC_VALUE_MAX].bits);
    EXPECT_EQ(longest, 27);
    EXPECT_EQ(value[CFENC_VALUE_MAX].bits, 1); // v = 0: magnitude 0's code
    EXPECT_EQ(value[CFENC_VALUE_MAX].code, 0u);
    for (int v = 1; v <= CFENC_VALUE_MAX; v++) {
        SCOPED_TRACE("v " + std::to_string(v));
        const CfencCodeEntry &p = value[CFENC_VALUE_MAX + v], &n = value[CFENC_VALUE_MAX - v];
        ASSERT_EQ(p.bits, n.bits);
        ASSERT_EQ(p.code & 1, 0u);
        ASSERT_EQ(n.code, p.code | 1);
        std::vector<cftest::Token> t;
        std::string why;
        ASSERT_TRUE(cftest::decode_bits(cftest::bits_of(n.code, n.bits), &t, &why)) << why;
        ASSERT_EQ(t.size(), 1u);
        EXPECT_TRUE(t[0] == (cftest::Token{cftest::Token::Value, cftest::compand(v), 1}))
            << cftest::token_text(t[0]);
    }
}

// A usable entry is the run code followed by the value code; an entry is
// usable when its run fits one run-table entry and both fit 32 bits.
TEST(cfenc_tables, CombinedTable)
{
    const CfencTables *t = cfenc_table_record();
    const CfencRunEntry *run = nullptr;
    const CfencCodeEntry *value = nullptr;
    cfenc_tables(&run, &value);
    EXPECT_EQ(t->run, run);
    EXPECT_EQ(t->value, value);
    for (int k = 0; k < 16; k++)
        for (int v = -63; v <= 63; v++) {
            SCOPED_TRACE("run " + std::to_string(k) + " value " + std::to_string(v));
            const CfencCodeEntry &c = t->combined[k * CFENC_COMBINED_ROW + v + 63];
            const CfencCodeEntry &val = value[v + CFENC_VALUE_MAX];
            bool usable = k == 0 || (run[k].zeros == k && run[k].bits + val.bits <= 32);
            ASSERT_EQ(c.bits != 0, usable);
            if (!usable)
                continue;
            std::string want =
                cftest::bits_of(run[k].code, run[k].bits) + cftest::bits_of(val.code, val.bits);
            EXPECT_EQ(cftest::bits_of(c.code, c.bits), want);
        }
}
