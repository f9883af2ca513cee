// Kernel tables of the DNG row unpacking and packing, of the two CRCs, of
// the .lirvo head search and of the slice decoder's run against their scalar
// twins at every processor level.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/base/crc32c.h"
#include "core/container/dng/dng_unpack_internal.h"
#include "core/container/lirvo/dng_pack_internal.h"
#include "core/container/lirvo/lirvo_tag_internal.h"
#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "core/container/zip/zip_crc32_internal.h"
#include "tests/kernels/kernel_harness.h"
#include "tools/mklirvo/slice_encoder.h"

namespace {

TEST(kernels, DngUnpackRows)
{
    const auto tabs = vxk::tables<DngUnpackDsp>(dng_unpack_dsp_init);
    const DngUnpackDsp &ref = tabs[0].table;
    std::mt19937 rng(3);
    std::vector<std::string> checked;
    const size_t W = 16;  // samples per vector step
    for (const auto &lt : tabs) {
        bool any = false;
        for (unsigned bits = 1; bits <= 16; bits++)
            for (int be = 0; be < 2; be++) {
                const DngUnpackRowFn fn = lt.table.row[bits][be], scalar = ref.row[bits][be];
                if (fn == scalar)
                    continue;
                any = true;
                const std::string entry = "row " + std::to_string(bits) + " bits" + (be ? " big-endian" : "");
                for (size_t width : vxk::lengths(W, 1037))
                    for (size_t off = 0; off < 2 * W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"dng_unpack", entry, lt.level.name, kind, width, off};
                            const size_t row_bytes = (width * bits + 7) / 8;
                            vxk::Input<uint8_t> in(vxk::fill(vxk::BYTE_EDGES, kind, row_bytes, off, rng), off);
                            vxk::Guarded<uint16_t> got(width, off % W), want(width, 0);
                            fn(in.data(), row_bytes, got.data(), width);
                            scalar(in.data(), row_bytes, want.data(), width);
                            if (!vxk::guards(w, got) || !vxk::same(w, "sample", got.data(), want.data(), width))
                                return;
                        }
            }
        if (any)
            checked.push_back(lt.level.name);
    }
    vxk::log_levels("dng_unpack", checked);
}

// Samples around a depth's clamp point and the 16-bit range ends.
std::vector<uint16_t> pack_edges(unsigned bits)
{
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> v = {0, 1, 2, (uint16_t)(max >> 1), (uint16_t)((max >> 1) + 1), (uint16_t)(max - 1),
                               (uint16_t)max};
    if (bits < 16)
        for (uint32_t x : {max + 1, max + 2, 0x7FFFu, 0x8000u, 0xFFFEu})
            v.push_back((uint16_t)x);
    v.push_back(0xFFFF);
    return v;
}

TEST(kernels, DngPackRows)
{
    const auto tabs = vxk::tables<DngPackDsp>(dng_pack_dsp_init);
    const DngPackDsp &ref = tabs[0].table;
    std::mt19937 rng(5);
    std::vector<std::string> checked;
    const size_t W = 16;
    for (const auto &lt : tabs) {
        bool any = false;
        for (unsigned bits = 8; bits <= 16; bits++) {
            const DngPackRowFn fn = lt.table.row[bits], scalar = ref.row[bits];
            if (fn == scalar)
                continue;
            any = true;
            const std::vector<uint16_t> edges = pack_edges(bits);
            const std::string entry = "row " + std::to_string(bits) + " bits";
            for (size_t width : vxk::lengths(W, 1037))
                for (size_t off = 0; off < W; off++)
                    for (const char *kind : vxk::FILLS) {
                        vxk::Where w{"dng_pack", entry, lt.level.name, kind, width, off};
                        const size_t out_bytes = (width * bits + 7) / 8;
                        vxk::Input<uint16_t> in(vxk::fill(edges, kind, width, off, rng), off);
                        vxk::Guarded<uint8_t> got(out_bytes, off), want(out_bytes, 0);
                        const uint64_t c_got = fn(in.data(), (int)width, got.data());
                        const uint64_t c_want = scalar(in.data(), (int)width, want.data());
                        if (!vxk::guards(w, got) || !vxk::same(w, "byte", got.data(), want.data(), out_bytes) ||
                            !vxk::same(w, "clamped count", &c_got, &c_want, 1))
                            return;
                    }
        }
        if (any)
            checked.push_back(lt.level.name);
    }
    vxk::log_levels("dng_pack", checked);
}

// One CRC kernel against the scalar one: every length at start offsets
// 0..offsets-1, every fill, each start value. False after the first mismatch
// (reported).
template <class CrcFn>
bool same_crc(const char *module, const char *entry, const char *level, CrcFn fn, CrcFn ref,
              const std::vector<size_t> &ns, size_t offsets, std::initializer_list<uint32_t> starts, std::mt19937 &rng)
{
    for (size_t n : ns)
        for (size_t off = 0; off < offsets; off++)
            for (const char *kind : vxk::FILLS)
                for (uint32_t crc : starts) {
                    vxk::Where w{module, entry, level, std::string(kind) + " crc " + std::to_string(crc), n, off};
                    vxk::Input<uint8_t> in(vxk::fill(vxk::BYTE_EDGES, kind, n, off, rng), off);
                    const uint32_t got = fn(crc, in.data(), n), want = ref(crc, in.data(), n);
                    if (!vxk::same(w, "crc", &got, &want, 1))
                        return false;
                }
    return true;
}

TEST(kernels, ZipCrc32)
{
    const auto tabs = vxk::tables<ZipCrc32Dsp>(zip_crc32_dsp_init);
    const ZipCrc32Dsp &ref = tabs[0].table;
    std::mt19937 rng(9);
    std::vector<std::string> checked;
    // The kernel folds 256 bytes a step from ZIP_CRC32_VPCLMUL_MIN_BYTES on:
    // every length up to two steps and one more, then a long one; offsets
    // across a cache line.
    const size_t W = ZIP_CRC32_VPCLMUL_MIN_BYTES;
    const std::vector<size_t> ns = vxk::lengths(W, 65536 + 17);
    for (const auto &lt : tabs) {
        if (lt.table.crc32 == ref.crc32)
            continue;
        checked.push_back(lt.level.name);
        if (!same_crc("zip_crc32", "crc32", lt.level.name, lt.table.crc32, ref.crc32, ns, 64, {0u, 0xFFFFFFFFu, 0x1234567u},
                      rng))
            return;
    }
    vxk::log_levels("zip_crc32", checked);
}

TEST(kernels, Crc32c)
{
    const auto tabs = vxk::tables<Crc32cDsp>(crc32c_dsp_init);
    const Crc32cDsp &ref = tabs[0].table;
    std::mt19937 rng(13);
    std::vector<std::string> checked;
    // Words of 8 bytes, three streams of 256 bytes, three of 8192: the
    // lengths around each change of step.
    std::vector<size_t> ns = vxk::lengths(8, 100003);
    for (size_t edge : {768, 1536, 24576, 49152})
        for (size_t d : {edge - 1, edge, edge + 1, edge + 8})
            ns.push_back(d);
    for (const auto &lt : tabs) {
        if (lt.table.update == ref.update)
            continue;
        checked.push_back(lt.level.name);
        if (!same_crc("crc32c", "update", lt.level.name, lt.table.update, ref.update, ns, 8, {0u, 0xFFFFFFFFu}, rng))
            return;
    }
    vxk::log_levels("crc32c", checked);
}

// The tag mask of block i read byte by byte: bit j set when the four bytes
// at 64 i + j are capital letters.
uint64_t tag_mask_bytewise(const uint8_t *p, size_t i)
{
    uint64_t m = 0;
    for (size_t j = 0; j < 64; j++) {
        bool letters = true;
        for (size_t k = 0; k < 4; k++)
            letters = letters && p[64 * i + j + k] >= 'A' && p[64 * i + j + k] <= 'Z';
        m |= (uint64_t)letters << j;
    }
    return m;
}

// The head search's block finder at every level against the byte-by-byte
// letter test, the scalar kernel included: every count of blocks up to a
// few vector steps and a long run, every start offset across a cache line,
// each input searched from every block after a hit like the walk does. The
// inputs end exactly where the 16 bytes past the last block end, so a read
// beyond them is a sanitizer error. Bytes: the edges of the letter range
// and bytes that are letters once 0x20 or 0x80 is taken off; all letters
// (every position a tag); no letters; letters of every density; and four
// letters only at the last positions of a block (the tags that take their
// last bytes from the next block or from the bytes past the last one).
TEST(kernels, LirvoTagFind)
{
    const auto tabs = vxk::tables<LirvoTagDsp>(lirvo_tag_dsp_init);
    // Letters A, B, Y, Z side by side (a tag in every turn of the edges).
    const std::vector<uint8_t> edges = {'@', 'A', 'B', 'Y', 'Z', '[', 'a', 'z', 0xC1, 0xDA, 0x00, 0xFF};
    const std::vector<uint8_t> others = {'@', '[', 'a', 'z', 0xC1, 0xDA, 0x00, 0xFF};
    const char *const kinds[] = {"edges", "letters", "none", "random", "block ends"};
    std::mt19937 rng(19);
    std::vector<std::string> checked;
    for (const auto &lt : tabs) {
        const LirvoTagFindFn fn = lt.table.find;
        if (fn != tabs[0].table.find)
            checked.push_back(lt.level.name);
        // The kernels step one 64-byte block at a time.
        for (size_t n_blocks : vxk::lengths(2, 37))
            for (size_t off = 0; off < 64; off++)
                for (const char *kind : kinds) {
                    const std::string k = kind;
                    std::vector<uint8_t> v(64 * n_blocks + 16);
                    for (size_t i = 0; i < v.size(); i++) {
                        const uint32_t x = rng();
                        const uint8_t letter = (uint8_t)('A' + (x >> 8) % 26), other = others[(x >> 16) % others.size()];
                        if (k == "edges")
                            v[i] = edges[(i + off) % edges.size()];
                        else if (k == "letters")
                            v[i] = letter;
                        else if (k == "none")
                            v[i] = other;
                        else if (k == "random")  // letters in (off % 8) of every 8 bytes
                            v[i] = (x & 7) < off % 8 ? letter : other;
                        else  // bytes 60-66 of each block: tags at 60-63 only
                            v[i] = i % 64 >= 60 || i % 64 <= 2 ? letter : other;
                    }
                    vxk::Input<uint8_t> in(v, off);
                    const uint8_t *p = in.data();
                    vxk::Where w{"lirvo_tag", "find", lt.level.name, kind, n_blocks, off};
                    size_t b = 0;
                    for (;;) {
                        uint64_t got_mask = ~0ull;
                        const uint64_t got = fn(p + 64 * b, n_blocks - b, &got_mask) + b;
                        uint64_t want = b, want_mask = 0;
                        while (want < n_blocks && (want_mask = tag_mask_bytewise(p, want)) == 0)
                            want++;
                        if (!vxk::same(w, "block", &got, &want, 1) || !vxk::same(w, "mask", &got_mask, &want_mask, 1))
                            return;
                        if (want == n_blocks)
                            break;
                        b = want + 1;
                    }
                }
    }
    vxk::log_levels("lirvo_tag", checked);
}

// A small coded-slice fixture: groups of one to four slices of every code
// form (packed, lanes, Rice, split) and both predictors, at widths around the
// 32-sample block, with sample values at the ends of the form's range (all
// zero, all the largest value, the edges in turn) and random ones; each
// group once more with its last slice cut short (a bad verdict).
struct SliceGroup {
    std::string name;
    int width, coder, predictor, threshold;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<int> rows, types;
};

std::vector<SliceGroup> slice_fixture()
{
    std::vector<SliceGroup> out;
    std::mt19937 rng(17);
    const int forms[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 2}};  // coder, type
    for (const auto &f : forms)
        for (int predictor : {0, 1})
            for (int width : {1, 2, 31, 32, 33, 64, 97})
                for (const char *kind : vxk::FILLS) {
                    // Coder 0 codes residuals of 15 bits: its samples stay
                    // within 14.
                    const uint16_t top = f[0] == 0 ? 0x3FFF : 0xFFFF;
                    const std::vector<uint16_t> edges = {0, 1, 2, (uint16_t)(top / 2), (uint16_t)(top / 2 + 1),
                                                         (uint16_t)(top - 1), top};
                    SliceGroup g{std::string(kind) + " coder " + std::to_string(f[0]) + " type " +
                                     std::to_string(f[1]) + " predictor " + std::to_string(predictor),
                                 width, f[0], predictor, predictor ? 300 : 0, {}, {}, {}};
                    LwSliceCoding c;
                    c.coder = f[0];
                    c.predictor = predictor;
                    c.threshold = g.threshold;
                    const int n = 1 + (int)(out.size() % 4);
                    for (int i = 0; i < n; i++) {
                        const int rows = 1 + (i + width) % 4;
                        std::vector<uint16_t> v = vxk::fill(edges, kind, (size_t)width * rows, (size_t)i, rng);
                        for (uint16_t &x : v)
                            x = x > top ? (uint16_t)(x & top) : x;
                        std::vector<u8> b;
                        char err[128];
                        if (lw_encode_slice(v.data(), width, rows, f[1], c, &b, err, sizeof err) != 0) {
                            ADD_FAILURE() << g.name << ": " << err;
                            return out;
                        }
                        g.bytes.emplace_back(b.begin(), b.end());
                        g.rows.push_back(rows);
                        g.types.push_back(f[1]);
                    }
                    out.push_back(g);
                    if (g.bytes.back().size() > 3) {
                        g.name += ", last slice cut";
                        g.bytes.back().resize(g.bytes.back().size() - 3);
                        out.push_back(g);
                    }
                }
    return out;
}

// Rice codes written least significant bit first, as the slice streams hold
// them.
struct RiceBits {
    std::vector<uint8_t> b;
    uint64_t n = 0;
    void bit(unsigned x)
    {
        if (n % 8 == 0)
            b.push_back(0);
        b.back() |= (uint8_t)((x & 1) << (n % 8));
        n++;
    }
    void bits(uint32_t v, int count)
    {
        for (int i = 0; i < count; i++)
            bit(v >> i);
    }
    // Quotient q (0..15) and the k low bits, or with q 16 or more an escape
    // of value low.
    void code(uint32_t q, uint32_t low, int k)
    {
        if (q >= VXDEC_ESCAPE_ONES) {
            bits(0xFFFF, 16);
            bits(low, 16);
            return;
        }
        for (uint32_t i = 0; i < q; i++)
            bit(1);
        bit(0);
        bits(low, k);
    }
};

// The quotients of one lane's block for a pattern: all 0, all 15 (the
// largest below an escape), a ramp, sums of two, four or eight around what
// one load holds for k (from one below to seven above the fewest valid bits
// a load has), all escapes, one escape at a
// place that moves with the lane, or random ones with escapes now and then.
const char *const RICE8_PATTERNS[] = {"zero",    "fifteen",         "ramp",    "around 2 in a load", "around 4 in a load",
                                     "around 8 in a load", "escapes", "one escape", "random"};

std::vector<uint32_t> rice8_quotients(const std::string &pattern, int k, int lane, std::mt19937 &rng)
{
    std::vector<uint32_t> q(VXDEC_BLOCK);
    for (int i = 0; i < VXDEC_BLOCK; i++) {
        if (pattern == "zero")
            q[i] = 0;
        else if (pattern == "fifteen")
            q[i] = 15;
        else if (pattern == "ramp")
            q[i] = (uint32_t)(i + lane) % 17;  // 16: an escape
        else if (pattern == "escapes")
            q[i] = 16;
        else if (pattern == "one escape")
            q[i] = i == (lane * 5 + 3) % VXDEC_BLOCK ? 16 : (uint32_t)(i % 3);
        else if (pattern == "random")
            q[i] = rng() % 9 == 0 ? 16 : (uint32_t)(rng() % (rng() % 2 ? 4 : 16));
    }
    // Sums of n quotients around what one load holds: n codes of k take
    // n(k + 1) bits besides their quotients, and a load holds 57 to 64.
    for (int n : {2, 4, 8}) {
        if (pattern != "around " + std::to_string(n) + " in a load")
            continue;
        for (int g = 0; g < VXDEC_BLOCK / n; g++) {
            int sum = std::max(0, 57 - n * (k + 1) + (g + lane) % 9 - 1);
            for (int i = 0; i < n; i++) {
                q[n * g + i] = (uint32_t)std::min(15, sum);
                sum -= (int)q[n * g + i];
            }
        }
    }
    return q;
}

// Eight Rice streams' blocks read at once against the plain reader, at
// every level that has a kernel of its own: every k (all lanes alike, and
// different in each lane), the quotient patterns above with low bits all
// clear, all set or random, every start bit, the bits after the block random
// or all ones, and every stream ending exactly where its readable margin
// ends, with a page that may not be read right after it.
TEST(kernels, SliceRice8)
{
    const auto tabs = vxk::tables<VxdecDsp>(vxdec_dsp_init);
    const VxdecDsp &ref = tabs[0].table;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    u8 *map = (u8 *)mmap(nullptr, 2 * VXDEC_WIDE * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    struct Unmap {
        u8 *p;
        size_t n;
        ~Unmap() { munmap(p, n); }
    } unmap{map, 2 * VXDEC_WIDE * page};
    for (int l = 0; l < VXDEC_WIDE; l++)
        ASSERT_EQ(mprotect(map + (2 * l + 1) * page, page, PROT_NONE), 0);
    std::mt19937 rng(21);
    std::vector<std::string> checked;
    const u64 row = VXDEC_BLOCK + 5;
    for (const auto &lt : tabs) {
        if (lt.table.rice8 == ref.rice8)
            continue;
        checked.push_back(lt.level.name);
        int pass = 0;
        for (int k0 = 0; k0 < VXDEC_K_ZERO; k0++)
            for (int mixed = 0; mixed < 4; mixed++)
                for (const char *pattern : RICE8_PATTERNS)
                    for (int lows = 0; lows < 3; lows++)
                        for (int tail = 0; tail < 2; tail++, pass++) {
                            u64 k[VXDEC_WIDE], at[VXDEC_WIDE], want_at[VXDEC_WIDE];
                            u64 base[VXDEC_WIDE];
                            for (int l = 0; l < VXDEC_WIDE; l++) {
                                // Mixed: up to 14, up to 10 (four codes a
                                // load), up to 3 (eight).
                                k[l] = mixed == 1   ? (u64)((k0 + 5 * l) % VXDEC_K_ZERO)
                                       : mixed == 2 ? (u64)((k0 + 3 * l) % 11)
                                       : mixed == 3 ? (u64)((k0 + l) % 4)
                                                    : (u64)k0;
                                const int kk = (int)k[l];
                                const int start = (l + pass) % 8;
                                RiceBits w;
                                for (int i = 0; i < start; i++)
                                    w.bit((unsigned)rng());
                                const std::vector<uint32_t> q = rice8_quotients(pattern, kk, l, rng);
                                for (int i = 0; i < VXDEC_BLOCK; i++) {
                                    const uint32_t top = q[i] >= VXDEC_ESCAPE_ONES ? 0xFFFF : (1u << kk) - 1;
                                    w.code(q[i], lows == 0 ? 0 : lows == 1 ? top : rng() & top, kk);
                                }
                                ASSERT_LE(w.b.size(), VXDEC_MARGIN_BYTES);
                                while (w.b.size() < VXDEC_MARGIN_BYTES)
                                    w.b.push_back(tail ? 0xFF : (uint8_t)rng());
                                u8 *p = map + (2 * l + 1) * page - VXDEC_MARGIN_BYTES;
                                memcpy(p, w.b.data(), VXDEC_MARGIN_BYTES);
                                base[l] = (u64)(uintptr_t)p * 8;
                                at[l] = want_at[l] = base[l] + (u64)start;
                            }
                            vxk::Where where{"slice", "rice8", lt.level.name,
                                             std::string(pattern) + (mixed ? ", k mixed " + std::to_string(mixed) : "") + " k " +
                                                 std::to_string(k0) + " lows " + std::to_string(lows) + " tail " +
                                                 std::to_string(tail),
                                             (size_t)VXDEC_BLOCK, 0};
                            const size_t n = (VXDEC_WIDE - 1) * row + VXDEC_BLOCK;
                            vxk::Guarded<uint16_t> got(n, 0), want(n, 0);
                            lt.table.rice8(at, k, got.data(), row);
                            ref.rice8(want_at, k, want.data(), row);
                            u64 got_end[VXDEC_WIDE], want_end[VXDEC_WIDE];
                            for (int l = 0; l < VXDEC_WIDE; l++) {
                                got_end[l] = at[l] - base[l];
                                want_end[l] = want_at[l] - base[l];
                            }
                            if (!vxk::guards(where, got) || !vxk::same(where, "value", got.data(), want.data(), n) ||
                                !vxk::same(where, "end bit", got_end, want_end, VXDEC_WIDE))
                                return;
                        }
    }
    vxk::log_levels("slice rice8", checked);
}

// The gradient rule on eight slices' rows at once against the plain form,
// at every level that has a kernel of its own: every width up to two vector
// steps and one more, then a long one; thresholds at both ends and between;
// the rows above, the values and the rows left of each sample at the ends of
// the 16-bit range (where the sums saturate and the differences wrap), all
// alike, or random. The rows lie a fixed distance apart as in a frame (the
// third row of eight slices of three rows, the whole frame compared, so that
// a write outside the rows shows), or each in its own place at its own
// offset.
TEST(kernels, SliceGradient8)
{
    const auto tabs = vxk::tables<VxdecDsp>(vxdec_dsp_init);
    const VxdecDsp &ref = tabs[0].table;
    std::mt19937 rng(23);
    std::vector<std::string> checked;
    const std::vector<uint16_t> edges = {0, 1, 2, 0x3FFF, 0x7FFF, 0x8000, 0x8001, 0xFFFD, 0xFFFE, 0xFFFF};
    const size_t W = 16;  // samples of a row a vector step serves
    for (const auto &lt : tabs) {
        if (lt.table.gradient8 == ref.gradient8)
            continue;
        checked.push_back(lt.level.name);
        for (size_t width : vxk::lengths(W, 1037)) {
            if (width == 0)
                continue;
            for (int apart = 0; apart < 2; apart++)
                for (int threshold : {0, 1, 300, 65534, 65535})
                    for (const char *kind : vxk::FILLS)
                        for (const char *up_kind : vxk::FILLS) {
                            vxk::Where w{"slice", "gradient8", lt.level.name,
                                         std::string(apart ? "rows apart, " : "rows anywhere, ") + kind +
                                             " values, " + up_kind + " rows above, threshold " +
                                             std::to_string(threshold),
                                         width, 0};
                            const u16 *v[VXDEC_WIDE], *gu[VXDEC_WIDE], *wu[VXDEC_WIDE];
                            u16 *go[VXDEC_WIDE], *wo[VXDEC_WIDE];
                            std::vector<std::unique_ptr<vxk::Input<uint16_t>>> in;
                            std::vector<std::unique_ptr<vxk::Guarded<uint16_t>>> got, want;
                            // Apart: values rows `width + 5` apart; slices of
                            // three rows of `width + 3`, the last row output.
                            const size_t vstride = width + 5, stride = width + 3;
                            std::vector<uint16_t> values;
                            for (int r = 0; r < VXDEC_WIDE; r++) {
                                const std::vector<uint16_t> x = vxk::fill(edges, kind, vstride, r, rng);
                                values.insert(values.end(), x.begin(), x.end());
                            }
                            if (apart) {
                                in.emplace_back(new vxk::Input<uint16_t>(values, 3));
                                const size_t n = (3 * VXDEC_WIDE - 1) * stride + width;
                                got.emplace_back(new vxk::Guarded<uint16_t>(n, 0));
                                want.emplace_back(new vxk::Guarded<uint16_t>(n, 0));
                                const std::vector<uint16_t> frame = vxk::fill(edges, up_kind, n, 1, rng);
                                memcpy(got[0]->data(), frame.data(), n * 2);
                                memcpy(want[0]->data(), frame.data(), n * 2);
                                for (int r = 0; r < VXDEC_WIDE; r++) {
                                    v[r] = in[0]->data() + r * vstride;
                                    go[r] = got[0]->data() + (3 * r + 2) * stride;
                                    wo[r] = want[0]->data() + (3 * r + 2) * stride;
                                    gu[r] = go[r] - 2 * stride;
                                    wu[r] = wo[r] - 2 * stride;
                                }
                            } else {
                                for (int r = 0; r < VXDEC_WIDE; r++) {
                                    const size_t off = (size_t)(r * 3) % W;
                                    in.emplace_back(new vxk::Input<uint16_t>(
                                        std::vector<uint16_t>(values.begin() + r * vstride,
                                                              values.begin() + r * vstride + width),
                                        off));
                                    in.emplace_back(new vxk::Input<uint16_t>(
                                        vxk::fill(edges, up_kind, width, 2 * r + 1, rng), off));
                                    got.emplace_back(new vxk::Guarded<uint16_t>(width, off));
                                    want.emplace_back(new vxk::Guarded<uint16_t>(width, 0));
                                    v[r] = in[2 * r]->data();
                                    gu[r] = wu[r] = in[2 * r + 1]->data();
                                    go[r] = got.back()->data();
                                    wo[r] = want.back()->data();
                                }
                            }
                            lt.table.gradient8(v, go, gu, (int)width, threshold);
                            ref.gradient8(v, wo, wu, (int)width, threshold);
                            for (size_t r = 0; r < got.size(); r++) {
                                const std::string what = "row " + std::to_string(r) + " sample";
                                if (!vxk::guards(w, *got[r]) ||
                                    !vxk::same(w, what.c_str(), got[r]->data(), want[r]->data(), got[r]->size()))
                                    return;
                            }
                        }
        }
    }
    vxk::log_levels("slice gradient8", checked);
}

// One run of a group: each slice's bytes in an allocation of exactly their
// size, its rows (at the stride) in a guarded output.
struct SliceRunOut {
    std::vector<std::unique_ptr<vxk::Guarded<uint16_t>>> out;
    u8 good[VXDEC_WIDE] = {};
};
void run_slices(VxdecRunFn fn, const SliceGroup &g, size_t stride, size_t off, SliceRunOut *r)
{
    const int n = (int)g.bytes.size();
    std::vector<std::unique_ptr<vxk::Input<uint8_t>>> in;
    VxdecSlice s[VXDEC_WIDE];
    r->out.clear();
    for (int i = 0; i < n; i++) {
        in.emplace_back(new vxk::Input<uint8_t>(g.bytes[i], off));
        const size_t len = (size_t)(g.rows[i] - 1) * stride + (size_t)g.width;
        r->out.emplace_back(new vxk::Guarded<uint16_t>(len, off));
        uint16_t *o = r->out.back()->data();
        for (size_t j = 0; j < len; j++)
            o[j] = 0x5A5A;
        s[i] = {in.back()->data(), g.bytes[i].size(), g.rows[i], g.types[i], o};
    }
    const u64 scratch_bytes = vxdec_scratch_bytes(g.width);
    std::vector<u16> scratch(scratch_bytes / 2);
    const VxdecRun run = {g.width, g.coder, g.predictor, g.threshold, (u64)stride, scratch.data(), scratch_bytes};
    fn(&run, s, n, r->good);
}

// The fast slice runs against the generic one (their scalar twin) on the
// fixture: the same verdicts, the same rows for every good slice, the guards
// around every slice's rows untouched; output strides of the width and
// wider, data and rows at every offset of a vector. Each group runs as it
// is and as eight slices (its own in turn), so that a run that decodes
// eight slices side by side does so.
TEST(kernels, SliceRun)
{
    const std::vector<SliceGroup> groups = slice_fixture();
    ASSERT_GE(groups.size(), 400u);
    std::vector<std::string> checked;
    std::vector<VxdecRunFn> seen;
    VxdecDsp ref;
    vxdec_dsp_init(&ref, 0);
    for (const vxk::Level &l : vxk::levels()) {
        const uint32_t prev = vx_cpu_set_mask(l.flags);
        VxdecDsp t;
        vxdec_dsp_init(&t, vx_cpu_flags());
        vx_cpu_set_mask(prev);
        // Each fast run once, at the first level that has it.
        if (!t.fast || std::find(seen.begin(), seen.end(), t.fast) != seen.end())
            continue;
        seen.push_back(t.fast);
        checked.push_back(l.name);
        size_t good = 0, slices = 0;
        for (const SliceGroup &g0 : groups)
            for (int eight = 0; eight < 2; eight++) {
                SliceGroup g = g0;
                if (eight) {
                    g.name += ", as eight";
                    g.bytes.clear();
                    g.rows.clear();
                    g.types.clear();
                    const size_t n = g0.bytes.size();
                    for (size_t i = 0; i < VXDEC_WIDE; i++) {
                        const size_t from = (i + i / n) % n;
                        g.bytes.push_back(g0.bytes[from]);
                        g.rows.push_back(g0.rows[from]);
                        g.types.push_back(g0.types[from]);
                    }
                }
                for (size_t extra : {0, 7})
                    for (size_t off : {0, 1, 5, 15}) {
                        vxk::Where w{"slice", "run", l.name, g.name + " stride +" + std::to_string(extra),
                                     (size_t)g.width, off};
                        SliceRunOut got, want;
                        run_slices(t.fast, g, g.width + extra, off, &got);
                        run_slices(ref.generic, g, g.width + extra, 0, &want);
                        for (size_t i = 0; i < g.bytes.size(); i++) {
                            good += want.good[i];
                            slices++;
                            if (got.good[i] != want.good[i]) {
                                ADD_FAILURE() << w.text() << ": slice " << i << " verdict " << (int)got.good[i]
                                              << ", scalar " << (int)want.good[i];
                                return;
                            }
                            if (!vxk::guards(w, *got.out[i]) ||
                                (want.good[i] && !vxk::same(w, "sample", got.out[i]->data(), want.out[i]->data(),
                                                            got.out[i]->size())))
                                return;
                        }
                    }
            }
        // The whole slices decode as good, the cut ones as bad.
        EXPECT_GT(good, slices / 2);
        EXPECT_LT(good, slices);
    }
    vxk::log_levels("slice", checked);
}

}  // namespace
