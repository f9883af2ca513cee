// Kernel tables of the importer against their scalar twins at every
// processor level: each pixel kind's row kernel and the quarter-level box
// filter, and the packing of raw samples into rows of 8..15-bit samples.
#include "importer/imp_convert_internal.h"
#include "importer/imp_pack.h"
#include "importer/imp_pack_internal.h"

#include <cstring>
#include <utility>

#include "tests/kernels/kernel_harness.h"

namespace {

// 16-bit samples where the layouts go wrong: the ends, the 12-bit steps of
// UYVY (15/16, 4095/4096), the values where the 8-bit and 16-bit tables
// step up (0/1/2, 128/129, 385/386), where adding the 8-bit table's
// rounding term saturates 16 bits (65406-65408), and values around the
// middle.
const std::vector<uint16_t> IMPORTER_EDGES = {0,     1,     2,     15,    16,    128,   129,
                                            385,   386,   4095,  4096,  32767, 32768, 32769,
                                            65406, 65407, 65408, 65534, 65535};

// Channel values whose combinations give the extreme luma and colour
// differences (pure and mixed primaries at full and 12-bit range).
const std::vector<uint16_t> CORNER_VALUES = {0, 15, 16, 4080, 4095, 65535};

const size_t W = 8;  // pixels a vector step
// Widths 0 to 2 x 48 + 1: the widest kernel (v210) takes eight 6-pixel
// groups a step.
const size_t W_GROUPS = 48;

// n pixels running through every combination of CORNER_VALUES for R, G and
// B, starting shift combinations in.
std::vector<uint16_t> corner_pixels(size_t n, size_t shift)
{
    const size_t k = CORNER_VALUES.size();
    std::vector<uint16_t> v(3 * n);
    for (size_t i = 0; i < n; i++) {
        const size_t c = (i + shift) % (k * k * k);
        v[3 * i] = CORNER_VALUES[c % k];
        v[3 * i + 1] = CORNER_VALUES[c / k % k];
        v[3 * i + 2] = CORNER_VALUES[c / (k * k)];
    }
    return v;
}

// Pairs of equal pixels at every 12-bit step v of grey (16v, 16v, 16v),
// blue, yellow, red and cyan: every luma 0..4095 and every difference
// between a pair's blue or red and its luma that pixels can have
// (-3799..3799 and -3224..3224 at 12 bits), the whole input range of the
// luma and chroma formulas of UYVY.
std::vector<uint16_t> luma_and_difference_pixels()
{
    const uint16_t colours[5][3] = {{1, 1, 1}, {0, 0, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}};
    std::vector<uint16_t> v;
    for (const auto &c : colours)
        for (uint32_t step = 0; step < 4096; step++)
            for (int twice = 0; twice < 2; twice++)
                for (int i = 0; i < 3; i++)
                    v.push_back((uint16_t)(c[i] * 16 * step));
    return v;
}

// The rows a kernel is given: the harness fills and the corner pixels.
const char *const ROW_FILLS[] = {"edges", "low", "high", "random", "corners"};

std::vector<uint16_t> row_input(const char *fill, size_t n, size_t shift, std::mt19937 &rng)
{
    if (!strcmp(fill, "corners"))
        return corner_pixels(n, 37 * shift);
    return vxk::fill(IMPORTER_EDGES, fill, 3 * n, shift, rng);
}

TEST(kernels, ImpConvRows)
{
    const auto tabs = vxk::tables<ImpConvDsp>(imp_conv_dsp_init);
    const ImpConvDsp &ref = tabs[0].table;
    const ImpConvTables *t = imp_conv_tables();
    std::mt19937 rng(31);
    std::vector<std::string> checked;
    // Whole rows: every 16-bit value once (as consecutive samples), and
    // every luma and colour difference.
    std::vector<uint16_t> all(3 * (65536 / 3 + 1));
    for (size_t i = 0; i < all.size(); i++)
        all[i] = (uint16_t)i;
    const std::pair<const char *, std::vector<uint16_t>> fixed_rows[] = {
        {"every value", all}, {"every luma and colour difference", luma_and_difference_pixels()}};
    for (const auto &lt : tabs) {
        bool any = false;
        for (int kind = 1; kind <= 7; kind++) {
            if (lt.table.row[kind] == ref.row[kind])
                continue;
            any = true;
            for (const auto &[name, px] : fixed_rows) {
                const size_t n = px.size() / 3;
                vxk::Where w{"imp_conv", "row kind " + std::to_string(kind), lt.level.name, name, n, 0};
                const size_t rb = (size_t)imp_row_bytes(kind, (int)n);
                vxk::Guarded<uint8_t> got(rb, 0), want(rb, 0);
                lt.table.row[kind](px.data(), (int)n, got.data(), t);
                ref.row[kind](px.data(), (int)n, want.data(), t);
                if (!vxk::guards(w, got) || !vxk::same(w, "byte", got.data(), want.data(), rb))
                    return;
            }
            for (size_t n : vxk::lengths(W_GROUPS, 1999))
                for (size_t off = 0; off < W; off++)
                    for (const char *fill : ROW_FILLS) {
                        vxk::Where w{"imp_conv", "row kind " + std::to_string(kind), lt.level.name, fill, n, off};
                        vxk::Input<uint16_t> in(row_input(fill, n, off, rng), off);
                        const size_t rb = (size_t)imp_row_bytes(kind, (int)n);
                        vxk::Guarded<uint8_t> got(rb, off), want(rb, 0);
                        lt.table.row[kind](in.data(), (int)n, got.data(), t);
                        ref.row[kind](in.data(), (int)n, want.data(), t);
                        if (!vxk::guards(w, got) || !vxk::same(w, "byte", got.data(), want.data(), rb))
                            return;
                    }
        }
        if (lt.table.box != ref.box) {
            any = true;
            for (size_t n : vxk::lengths(W, 1999))
                for (size_t off = 0; off < W; off++)
                    for (const char *fill : vxk::FILLS) {
                        vxk::Where w{"imp_conv", "box", lt.level.name, fill, n, off};
                        vxk::Input<uint16_t> a(vxk::fill(IMPORTER_EDGES, fill, 6 * n, off, rng), off);
                        vxk::Input<uint16_t> b(vxk::fill(IMPORTER_EDGES, fill, 6 * n, off + 5, rng), off);
                        vxk::Guarded<uint16_t> got(3 * n, off), want(3 * n, 0);
                        lt.table.box(a.data(), b.data(), (int)n, got.data());
                        ref.box(a.data(), b.data(), (int)n, want.data());
                        if (!vxk::guards(w, got) || !vxk::same(w, "sample", got.data(), want.data(), 3 * n))
                            return;
                    }
        }
        if (any)
            checked.push_back(lt.level.name);
    }
    vxk::log_levels("imp_conv", checked);
}

// n samples of a row to pack at bits with the largest code n: the ends of
// the range and of the code, the codes beside them, single bits at either
// end of a sample and alternating bits; "random" takes any 16-bit value.
std::vector<uint16_t> pack_input(const char *fill, int bits, uint32_t code, size_t len, size_t shift,
                                 std::mt19937 &rng)
{
    const uint16_t top = (uint16_t)((1u << bits) - 1);
    const std::vector<uint16_t> edges = {0,
                                         1,
                                         (uint16_t)(code - 1),
                                         (uint16_t)code,
                                         (uint16_t)(code + 1),
                                         top,
                                         (uint16_t)(top + 1),
                                         (uint16_t)(1u << (bits - 1)),
                                         (uint16_t)(0x5555u & top),
                                         (uint16_t)(0xAAAAu & top),
                                         0x8000,
                                         0xFFFF};
    return vxk::fill(edges, fill, len, shift, rng);
}

TEST(kernels, ImpPackRows)
{
    const auto tabs = vxk::tables<ImpPackDsp>(imp_pack_dsp_init);
    const ImpPackDsp &ref = tabs[0].table;
    std::mt19937 rng(11);
    std::vector<std::string> checked;
    const size_t STEP = 16;  // samples a vector step
    for (const auto &lt : tabs) {
        if (lt.table.row == ref.row)
            continue;
        checked.push_back(lt.level.name);
        for (int bits = 8; bits <= 15; bits++)
            // The largest code of the bits, and one that cuts samples off.
            for (const uint32_t code : {(1u << bits) - 1, (1u << (bits - 1)) + 3})
                for (const int be : {0, 1})
                    for (size_t n : vxk::lengths(STEP, 4001))
                        for (size_t off = 0; off < 8; off++)
                            for (const char *fill : vxk::FILLS) {
                                const std::string input = std::string(fill) + " bits " + std::to_string(bits) +
                                                          " code " + std::to_string(code) +
                                                          (be ? " big-endian" : " little-endian");
                                vxk::Where w{"imp_pack", "row", lt.level.name, input, n, off};
                                std::vector<uint8_t> bytes(2 * n);
                                const std::vector<uint16_t> v = pack_input(fill, bits, code, n, off, rng);
                                if (n)
                                    memcpy(bytes.data(), v.data(), bytes.size());
                                // Odd starts too: the samples of a row need not be aligned.
                                vxk::Input<uint8_t> in(bytes, off);
                                const size_t rb = (size_t)imp_pack_row_bytes((uint32_t)n, bits);
                                // The row and its 8 scratch bytes; the guards lie past them.
                                vxk::Guarded<uint8_t> got(rb + 8, off), want(rb + 8, 0);
                                lt.table.row(in.data(), be, (uint32_t)n, bits, code, got.data());
                                ref.row(in.data(), be, (uint32_t)n, bits, code, want.data());
                                if (!vxk::guards(w, got) || !vxk::same(w, "byte", got.data(), want.data(), rb))
                                    return;
                            }
    }
    vxk::log_levels("imp_pack", checked);
}

}  // namespace
