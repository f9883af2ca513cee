// The CineForm kernel sets: the choice from CFENC_ISA and the processor's
// features, each vector routine against the reference routine on seeded
// random and extreme input (outputs guarded, inputs unaligned), and whole
// samples of every set through the context seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "platform/vx_cpu.h"
#include "tools/cfenc_tool/cfenc_frames.h"

namespace {

// A kernel table with the label that failure messages print for it; the reference set is not kept
// in these lists and is fetched separately as the standard of comparison.
struct Set {
    const char *name;
    const CfencKernels *k;
};

// The vector sets this processor can run.
std::vector<Set> vector_sets()
{
    std::vector<Set> sets;
    uint32_t f = vx_cpu_flags();
    // Both conditions are needed: the flag says the processor can execute the instructions, and
    // the getter returns null when the set was not built in. Running a set without its flag could
    // stop the test on an illegal instruction.
    if ((f & VX_CPU_SSE41) && cfenc_kernels_sse41())
        sets.push_back(Set{"sse41", cfenc_kernels_sse41()});
    if ((f & VX_CPU_AVX2) && cfenc_kernels_avx2())
        sets.push_back(Set{"avx2", cfenc_kernels_avx2()});
    return sets;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end only the helper and the test would run on. It also declares the list in the test's own
// scope, which is why it is not wrapped in a block.
#define NEED_VECTOR_SETS(sets)                                  \
    std::vector<Set> sets = vector_sets();                      \
    if (sets.empty())                                           \
        GTEST_SKIP() << "this processor runs the reference set only";

// Fills the output slots before a routine runs. Comparing whole vectors then checks the results
// and also that nothing was stored past the last one.
const i16 kGuard = 0x5A5A;

// 16-bit values: uniform over the whole range, with a share of the extremes
// and their neighbours (where saturation and clamps act), or zeros.
i16 draw(std::mt19937 &rng, int kind)
{
    // Two values of 16384 sum to 32768, one past the 16-bit range, while two of -16384 give
    // exactly -32768, which still fits. The modulus 9 used below is the length of this list.
    static const i16 edges[] = {32767, 32766, -32768, -32767, 0, 1, -1, 16384, -16384};
    // Kind 1 takes an edge value two times in three; kind 2 is zero at least three times in four
    // and otherwise within 20 of zero, which gives long runs; the default kind stays within 4095
    // of zero.
    switch (kind) {
    case 0:
        return (i16)(rng() & 0xFFFF);
    case 1:
        return rng() % 3 ? edges[rng() % 9] : (i16)(rng() & 0xFFFF);
    case 2:
        return rng() % 4 ? 0 : (i16)((int)(rng() % 41) - 20);
    default:
        return (i16)((int)(rng() % 8191) - 4095);
    }
}

}  // namespace

// ---- Choice -------------------------------------------------------------------

TEST(cfenc_isa, Choice)
{
    // Bit positions as CPUID reports them: the first three in ECX of leaf 1, AVX2 in EBX of leaf
    // 7. Each record below holds the highest leaf, those two words and the XCR0 state mask.
    const uint32_t SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28, AVX2 = 1u << 5;
    const VxCpuid full = {7, SSE41 | OSXSAVE | AVX, AVX2, 6};
    // The mask still says 6, but without OSXSAVE it cannot be read by a program, so AVX2 must not
    // be chosen on its strength.
    const VxCpuid no_osxsave = {7, SSE41 | AVX, AVX2, 6};
    // Mask 2 has the XMM bit without the YMM bit: the system does not preserve the upper register
    // halves, so the expected choice drops to sse41 although the processor has AVX2.
    const VxCpuid no_ymm_state = {7, SSE41 | OSXSAVE | AVX, AVX2, 2};
    // The highest leaf is 6, so the leaf 7 word does not count, even with its AVX2 bit set.
    const VxCpuid leaf6 = {6, SSE41 | OSXSAVE | AVX, AVX2, 6};
    const VxCpuid sse_only = {7, SSE41, 0, 0};
    const VxCpuid none = {7, 0, 0, 0};
    const VxCpuid avx2_without_sse41 = {7, OSXSAVE | AVX, AVX2, 6};
    const std::string long_text(5000, 'a');
    // An unset variable takes the best set available. A known name is an upper limit that falls
    // back to what the processor has. Text that matches no name exactly, such as another letter
    // case or a trailing space, gives sse41 rather than avx2, or ref where SSE4.1 is absent.
    const struct Case {
        const char *isa;
        const VxCpuid *cpu;
        const char *want;
    } cases[] = {
        {nullptr, &full, "avx2"},
        {"avx2", &full, "avx2"},
        {nullptr, &no_osxsave, "sse41"},
        {"avx2", &no_osxsave, "sse41"},
        {nullptr, &no_ymm_state, "sse41"},
        {nullptr, &leaf6, "sse41"},
        {nullptr, &avx2_without_sse41, "avx2"},
        {"sse41", &full, "sse41"},
        {"sse41", &sse_only, "sse41"},
        {"sse41", &none, "ref"},
        {"AVX2", &full, "sse41"},
        {"avx2 ", &full, "sse41"},
        {"Ref", &full, "sse41"},
        {"ref", &full, "ref"},
        {"ref", &none, "ref"},
        {"foo", &full, "sse41"},
        {"", &full, "sse41"},
        {long_text.c_str(), &full, "sse41"},
        {"foo", &none, "ref"},
        {"avx2", &none, "ref"},
        {nullptr, &sse_only, "sse41"},
        {nullptr, &none, "ref"},
    };
    for (const Case &c : cases) {
        // A std::string cannot be built from a null pointer, hence the substitute text; the cut
        // keeps the 5000-character case from flooding the trace.
        SCOPED_TRACE(std::string(c.isa ? c.isa : "(unset)").substr(0, 20));
        // The flags come from the made-up record, not from this machine. The chosen set is only
        // compared by address and none of its routines run, so the avx2 cases can be checked on
        // any processor.
        uint32_t flags = vx_cpu_flags_from(c.cpu);
        const char *name = nullptr;
        const CfencKernels *k = cfenc_choose_kernels(c.isa, flags, &name);
        ASSERT_NE(name, nullptr);
        if (!cfenc_kernels_avx2()) {  // a build without the vector sets
            EXPECT_STREQ(name, "ref");
            continue;
        }
        EXPECT_STREQ(name, c.want);
        const CfencKernels *want = !strcmp(c.want, "avx2")    ? cfenc_kernels_avx2()
                                   : !strcmp(c.want, "sse41") ? cfenc_kernels_sse41()
                                                              : cfenc_kernels_ref();
        // Checked apart from the name, since a choice could report one set and return another.
        EXPECT_EQ(k, want);
    }
}

// The process's own choice, from the features core-00 reports (and the
// CFENC_ISA of the reruns).
TEST(cfenc_isa, NameFollowsProcessor)
{
    const char *env = getenv("CFENC_ISA");
    uint32_t f = vx_cpu_flags();
    const char *want;
    // Any value other than ref and sse41 skips the test, avx2 included; how such text is handled
    // is covered by Choice.
    if (!env)
        want = f & VX_CPU_AVX2 ? "avx2" : f & VX_CPU_SSE41 ? "sse41" : "ref";
    else if (!strcmp(env, "ref"))
        want = "ref";
    else if (!strcmp(env, "sse41"))
        want = f & VX_CPU_SSE41 ? "sse41" : "ref";
    else
        GTEST_SKIP() << "CFENC_ISA=" << env;
    // Comes last because it overrides whatever the processor's features suggested.
    if (!cfenc_kernels_avx2())
        want = "ref";
    EXPECT_STREQ(cfenc_isa_name(), want);
}

// ---- Routines ---------------------------------------------------------------------

TEST(cfenc_isa, Unpack)
{
    NEED_VECTOR_SETS(sets);
    // The reference routine supplies the expected output here; its own arithmetic is pinned by the
    // hand-worked values of the cfenc_arith tests.
    const CfencKernels *ref = cfenc_kernels_ref();
    std::mt19937 rng(4401);
    std::vector<int> widths;
    // A 256-bit register holds 16 values of 16 bits, so this range meets every possible leftover
    // after whole registers, including rows too short to fill one.
    for (int w = 1; w <= 70; w++)
        widths.push_back(w);
    for (int w : {95, 96, 97, 127, 128, 129, 1000, 1024, 2050})
        widths.push_back(w);
    for (int w : widths)
        for (int fill = 0; fill < 4; fill++) {
            // One byte in, so no load is aligned; the row is exactly w pixels.
            std::vector<u8> src(1 + (size_t)w * 6);
            // Fills 0 and 1 are the two ends of the pixel range. Fills 2 and 3 are both random and
            // differ, because the generator runs on between them.
            for (size_t i = 1; i < src.size(); i++)
                src[i] = fill == 0 ? 0 : fill == 1 ? 0xFF : (u8)rng();
            const u8 *row = src.data() + 1;
            for (int channel = 0; channel < 3; channel++)
                for (int kind422 = 0; kind422 < 2; kind422++) {
                    if (kind422 && channel > 0 && w % 2)
                        continue;  // chroma rows come from pixel pairs
                    // A chroma row has one value per pixel pair, so width 70 gives 35; luma and
                    // all 4:4:4 channels give one per pixel.
                    int n = kind422 && channel > 0 ? w / 2 : w;
                    // The 16 extra slots are as wide as one 256-bit store, so a full register
                    // written where only a tail was due shows up in the guards.
                    std::vector<i16> want(n + 16, kGuard);
                    (kind422 ? ref->unpack422 : ref->unpack444)(row, w, channel, want.data());
                    for (const Set &s : sets) {
                        std::vector<i16> got(n + 16, kGuard);
                        (kind422 ? s.k->unpack422 : s.k->unpack444)(row, w, channel, got.data());
                        ASSERT_EQ(got, want) << s.name << (kind422 ? " 4:2:2" : " 4:4:4") << " width " << w
                                             << " channel " << channel << " fill " << fill;
                    }
                }
        }
}

TEST(cfenc_isa, FilterRow)
{
    NEED_VECTOR_SETS(sets);
    const CfencKernels *ref = cfenc_kernels_ref();
    std::mt19937 rng(4402);
    std::vector<int> lengths;
    // Lengths are even because each pair of inputs yields one low and one high value. Output
    // counts of 3 to 90 leave every remainder of 16 several times over.
    for (int n = 6; n <= 180; n += 2)
        lengths.push_back(n);
    for (int n : {254, 256, 258, 1000, 1920, 2050})
        lengths.push_back(n);
    for (int n : lengths)
        for (int kind = 0; kind < 4; kind++)
            for (int prescale : {0, 2, 1}) {
                // One element more than the row needs, so that the row can start 2 bytes into the
                // allocation.
                std::vector<i16> in(n + 1);
                for (i16 &v : in)
                    v = draw(rng, kind);
                const i16 *x = in.data() + 1;  // unaligned
                std::vector<i16> want_low(n / 2 + 16, kGuard), want_high(n / 2 + 16, kGuard);
                ref->filter_row(x, n, prescale, want_low.data(), want_high.data());
                for (const Set &s : sets) {
                    std::vector<i16> low(n / 2 + 16, kGuard), high(n / 2 + 16, kGuard);
                    s.k->filter_row(x, n, prescale, low.data(), high.data());
                    ASSERT_EQ(low, want_low) << s.name << " n " << n << " kind " << kind << " prescale " << prescale;
                    ASSERT_EQ(high, want_high) << s.name << " n " << n << " kind " << kind << " prescale " << prescale;
                }
            }
}

TEST(cfenc_isa, FilterColumns)
{
    NEED_VECTOR_SETS(sets);
    const CfencKernels *ref = cfenc_kernels_ref();
    std::mt19937 rng(4403);
    // The quantisers of the table, the pass-through below 2, and the far
    // ends of the reciprocal.
    const int quantisers[] = {1, 2, 3, 4, 6, 8, 9, 12, 16, 24, 36, 48, 72, 96, 144, 192, 288,
                              0, -7, 5, 7, 1000, 32767, 65535, 65536, 70000};
    std::vector<int> lengths;
    for (int n = 1; n <= 100; n++)
        lengths.push_back(n);
    for (int n : {127, 128, 129, 960, 1001})
        lengths.push_back(n);
    // Positions 0, 1 and 2 are the first, middle and last output rows; the outer two use one-sided
    // sums.
    for (int n : lengths)
        for (int kind = 0; kind < 4; kind++)
            for (int position = 0; position < 3; position++) {
                std::vector<std::vector<i16>> rows(12, std::vector<i16>(n + 1));
                for (auto &r : rows)
                    for (i16 &v : r)
                        v = draw(rng, kind);
                const i16 *low[6], *high[6];
                // Rows 0 to 5 are the low inputs and 6 to 11 the high ones. The pointers stay
                // valid because the rows are not resized afterwards.
                for (int i = 0; i < 6; i++) {
                    low[i] = rows[i].data() + 1;
                    high[i] = rows[6 + i].data() + 1;
                }
                // 26 is the length of the quantiser list and must follow it when entries are added
                // or removed.
                int q0 = quantisers[rng() % 26], q1 = quantisers[rng() % 26], q2 = quantisers[rng() % 26];
                std::vector<std::vector<i16>> want(4, std::vector<i16>(n + 16, kGuard));
                ref->filter_columns(low, high, n, position, q0, q1, q2, want[0].data(), want[1].data(),
                                    want[2].data(), want[3].data());
                for (const Set &s : sets) {
                    std::vector<std::vector<i16>> got(4, std::vector<i16>(n + 16, kGuard));
                    s.k->filter_columns(low, high, n, position, q0, q1, q2, got[0].data(), got[1].data(),
                                        got[2].data(), got[3].data());
                    for (int o = 0; o < 4; o++)
                        ASSERT_EQ(got[o], want[o]) << s.name << " n " << n << " kind " << kind << " position "
                                                   << position << " q " << q0 << "/" << q1 << "/" << q2
                                                   << " output " << o;
                }
            }
}

namespace {

// Codes rows through one writer per set and compares the writers after every
// row: bytes, pending bits and the pending run.
void compare_rows(const std::vector<Set> &sets, const std::vector<std::vector<i16>> &rows, i32 carried,
                  const std::string &what)
{
    const CfencTables *t = cfenc_table_record();
    // Writer 0 belongs to the reference set and writer s to sets[s - 1]; both loops below rely on
    // this shift.
    std::vector<CfencBitWriter> w(sets.size() + 1);
    for (CfencBitWriter &x : w) {
        ASSERT_EQ(cfenc_writer_init(&x), 0);
        // Starts the first row in the middle of a run, as if zero rows had gone before, without
        // having to code them.
        x.pending_run = carried;
    }
    for (size_t r = 0; r < rows.size(); r++) {
        const std::vector<i16> &row = rows[r];
        for (size_t s = 0; s <= sets.size(); s++) {
            const CfencKernels *k = s == 0 ? cfenc_kernels_ref() : sets[s - 1].k;
            // Must precede each code_row call: the room it reserves also covers the codes of the
            // run carried into the row.
            ASSERT_EQ(cfenc_reserve_row(&w[s], (int)row.size()), 0);
            int run = k->code_row(&w[s], row.data(), (int)row.size(), t);
            ASSERT_EQ(run, w[s].pending_run);
        }
        for (size_t s = 1; s <= sets.size(); s++) {
            SCOPED_TRACE(what + " " + sets[s - 1].name + " row " + std::to_string(r));
            ASSERT_EQ(w[s].pending_run, w[0].pending_run);
            ASSERT_EQ(w[s].acc_bits, w[0].acc_bits);
            // Only the low acc_bits bits are pending output, so higher ones are masked off: with 3
            // bits pending the mask is 7. The counts were found equal just above, so one mask
            // serves both writers.
            ASSERT_EQ(w[s].acc & ((1ull << w[0].acc_bits) - 1), w[0].acc & ((1ull << w[0].acc_bits) - 1));
            // Equal lengths are established first, so that the byte comparison stays within what
            // both writers have written.
            ASSERT_EQ(w[s].len_bytes, w[0].len_bytes);
            ASSERT_EQ(memcmp(w[s].buf, w[0].buf, w[0].len_bytes), 0);
        }
    }
    for (CfencBitWriter &x : w)
        cfenc_writer_free(&x);
}

}  // namespace

TEST(cfenc_isa, CodeRow)
{
    NEED_VECTOR_SETS(sets);
    // Non-zero values at 0, 15 and 16: a block boundary inside the row.
    std::vector<i16> seventeen(17, 0);
    seventeen[0] = 5;
    // Index 15 closes the first block of 16 and index 16 is alone in the next, with no zero
    // between them, so the run count has to be right across the boundary.
    seventeen[15] = -1;
    seventeen[16] = 1023;
    // 700 is longer than the longest single run code, 320, so it needs several codes. The second
    // row starts with 7 carried zeros, since 17 coefficients are padded to 24.
    for (i32 carried : {0, 3, 13, 700})
        compare_rows(sets, {seventeen, seventeen}, carried, "17 coefficients");
    std::mt19937 rng(4404);
    for (int n = 1; n <= 100; n++)
        for (int kind = 0; kind < 4; kind++) {
            std::vector<std::vector<i16>> rows(4, std::vector<i16>(n));
            for (auto &r : rows)
                for (i16 &v : r)
                    v = draw(rng, kind);
            // Padding counts towards the run as well: a zero row of 9 coefficients adds 16.
            if (kind == 2)
                rows[1].assign(n, 0);  // a run carried through a whole row
            compare_rows(sets, rows, (i32)(rng() % 5000), "n " + std::to_string(n) + " kind " + std::to_string(kind));
        }
}

// ---- Whole samples ----------------------------------------------------------------

// Every set gives the same sample bytes as the reference set, through the
// context seam: extreme and ordinary frames, both kinds, every level, widths
// whose rows at some level are not a multiple of 16 or 32.
TEST(cfenc_isa, SamplesMatchReference)
{
    NEED_VECTOR_SETS(sets);
    // Widths are multiples of 8, or of 16 for 4:2:2, as cfenc_create requires. Three halvings take
    // 136 to 68, 34 and 17, and the chroma rows of 784 from 392 to 196, 98 and 49. Heights 26, 30
    // and 34 also bring in the repeated padding rows.
    const struct Size {
        int width, height, chroma;
    } sizes[] = {
        {128, 24, 0}, {136, 30, 0}, {264, 40, 0}, {520, 24, 0}, {1000, 26, 0}, {2048, 24, 0},
        {256, 24, 1}, {272, 34, 1}, {784, 24, 1}, {1008, 40, 1}, {2048, 24, 1},
    };
    const struct Pattern {
        int pattern, value;
    } patterns[] = {{CFTOOL_CHECKER, 1}, {CFTOOL_CHECKER, 3}, {CFTOOL_NOISE, 0}, {CFTOOL_ZONE, 0},
                    {CFTOOL_GRADIENT, 0}, {CFTOOL_FLAT, 65535}};
    for (const Size &sz : sizes)
        for (const Pattern &pt : patterns) {
            std::vector<uint16_t> rgb((size_t)sz.width * sz.height * 3);
            cftool_fill(rgb.data(), sz.width, sz.height, pt.pattern, pt.value, 9, 0);
            for (int level = 4; level <= 6; level++) {
                std::vector<uint8_t> want;
                // The reference must come first, as its sample becomes the expected bytes for the
                // vector sets at the same level.
                for (size_t s = 0; s <= sets.size(); s++) {
                    CfencContext *ctx = nullptr;
                    ASSERT_EQ(cfenc_create(&ctx, sz.width, sz.height, sz.chroma, level), 0);
                    // Replaces the context's kernels after creation and before the first frame, so
                    // the whole sample comes from one set whatever CFENC_ISA says.
                    cfenc_test_set_kernels(ctx, s == 0 ? cfenc_kernels_ref() : sets[s - 1].k);
                    const uint8_t *p = nullptr;
                    size_t n = 0;
                    ASSERT_EQ(cfenc_encode_frame(ctx, rgb.data(), (size_t)sz.width * 6, &p, &n), 0);
                    // The sample is copied or compared here because p is not to be used once the
                    // context is freed.
                    if (s == 0)
                        want.assign(p, p + n);
                    else
                        EXPECT_TRUE(std::vector<uint8_t>(p, p + n) == want)
                            << sets[s - 1].name << " " << sz.width << "x" << sz.height << (sz.chroma ? " 4:2:2 " : " 4:4:4 ")
                            << cftool_pattern_name(pt.pattern) << " level " << level;
                    cfenc_free(ctx);
                }
            }
        }
}

// Test files are compiled together in batches: the macro ends here.
#undef NEED_VECTOR_SETS
