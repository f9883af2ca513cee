// Kernel tables of SHA-256 and of the CineForm encoder against their scalar
// twins at every processor level.
#include <memory>

#include "converter/cfenc/cfenc_internal.h"
#include "core/develop/sha256_internal.h"
#include "tests/kernels/kernel_harness.h"

namespace {

// Each level's block function runs on the same message bytes and starting state as the scalar one,
// and the eight resulting state words must agree. Nothing is compared with published digests, so
// the test shows agreement with the scalar code only.
TEST(kernels, Sha256Blocks)
{
    const auto tabs = vxk::tables<Sha256Dsp>(sha256_dsp_init);
    const Sha256Dsp &ref = tabs[0].table;
    std::mt19937 rng(17);
    std::vector<std::string> checked;
    const std::vector<uint32_t> state_edges = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (const auto &lt : tabs) {
        // A level that falls back to the scalar function has nothing to compare, and tabs[0]
        // itself drops out here too. Such levels stay out of the logged list.
        if (lt.table.blocks == ref.blocks)
            continue;
        checked.push_back(lt.level.name);
        // Zero blocks is a valid call here: the kernel must then leave the state just as the
        // scalar code does. The counts above one check that the state is carried from block to
        // block.
        for (size_t blocks : {0, 1, 2, 3, 5, 64})
            for (size_t off = 0; off < 16; off++)
                for (const char *kind : vxk::FILLS) {
                    vxk::Where w{"sha256", "blocks", lt.level.name, kind, blocks, off};
                    vxk::Input<uint8_t> in(vxk::fill(vxk::BYTE_EDGES, kind, 64 * blocks, off, rng), off);
                    // The start is an arbitrary state rather than the standard initial one, so
                    // that words near 0 and 0xFFFFFFFF make the 32-bit additions wrap.
                    const std::vector<uint32_t> start = vxk::fill(state_edges, kind, 8, off, rng);
                    uint32_t got[8], want[8];
                    // The kernels update the state in place, so each gets its own copy of the same
                    // start.
                    memcpy(got, start.data(), sizeof got);
                    memcpy(want, start.data(), sizeof want);
                    lt.table.blocks(got, in.data(), blocks);
                    ref.blocks(want, in.data(), blocks);
                    if (!vxk::same(w, "state word", got, want, 8))
                        return;
                }
    }
    // Reached only when no level differed, since a mismatch returns from the whole test.
    vxk::log_levels("sha256", checked);
}

// The CineForm sets at each level: the scalar set is cfenc_kernels_ref()
// whatever CFENC_ISA says.
std::vector<vxk::LevelTable<CfencDsp>> cfenc_tables()
{
    // The tests below take tabs[0] as the reference and skip any level whose pointers equal it.
    // Were a vector set left in this slot, that set would be skipped and the others measured
    // against it instead of against the scalar code.
    auto tabs = vxk::tables<CfencDsp>(cfenc_dsp_init);
    tabs[0].table = CfencDsp{"ref", *cfenc_kernels_ref()};
    return tabs;
}

// 16-bit RGB samples: range ends, the 12-bit cut (>> 4) and the middle.
const std::vector<uint16_t> RGB_EDGES = {0, 1, 15, 16, 0x7FFF, 0x8000, 0xFFEF, 0xFFF0, 0xFFFE, 0xFFFF};
// Wavelet values: the 16-bit ends, around zero, and the sums that saturate.
const std::vector<int16_t> COEF_EDGES = {-32768, -32767, -16385, -16384, -4, -3, -1, 0,
                                         1,      3,      4,      16383,  16384, 32766, 32767};

// Takes one channel at a time out of interleaved RGB rows, through the 4:4:4 or the 4:2:2
// unpacker, and compares the 16-bit values with the scalar ones.
TEST(kernels, CfencUnpack)
{
    const auto tabs = cfenc_tables();
    const CfencKernels &ref = tabs[0].table.k;
    std::mt19937 rng(19);
    std::vector<std::string> checked;
    const size_t W = 16;  // pixels per vector step
    for (const auto &lt : tabs) {
        const CfencKernels &k = lt.table.k;
        // Both pointers must be the scalar ones to skip a level. If only one differs, both are
        // still run, and the shared one is merely compared with itself.
        if (k.unpack444 == ref.unpack444 && k.unpack422 == ref.unpack422)
            continue;
        checked.push_back(lt.level.name);
        for (int chroma = 0; chroma < 2; chroma++)
            for (int channel = 0; channel < 3; channel++)
                for (size_t width : vxk::lengths(W, 1031))
                    for (size_t off = 0; off < W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"cfenc", chroma ? "unpack422" : "unpack444", lt.level.name,
                                         std::string(kind) + " channel " + std::to_string(channel), width, off};
                            const std::vector<uint16_t> px = vxk::fill(RGB_EDGES, kind, 3 * width, off, rng);
                            // Three samples of two bytes make 6 bytes a pixel. The unpackers read
                            // the row as bytes, so the samples are copied over in the machine's
                            // own byte order.
                            std::vector<uint8_t> bytes(6 * width);
                            // At width 0 both vectors are empty and data() may be null, which
                            // memcpy must not be given even for a size of 0.
                            if (width)
                                memcpy(bytes.data(), px.data(), bytes.size());
                            // The offset counts bytes, so odd values of off put the 16-bit samples
                            // at odd addresses.
                            vxk::Input<uint8_t> in(bytes, off);
                            // In 4:2:2 channel 0 keeps the full width and channels 1 and 2 have
                            // one value for two pixels, rounded down: width 7 gives 7, 3 and 3
                            // values. The guards start right after these, so a kernel that writes
                            // a value for the odd last pixel is caught.
                            const size_t n = chroma && channel ? width / 2 : width;
                            vxk::Guarded<int16_t> got(n, off), want(n, 0);
                            (chroma ? k.unpack422 : k.unpack444)(in.data(), (int)width, channel, got.data());
                            (chroma ? ref.unpack422 : ref.unpack444)(in.data(), (int)width, channel, want.data());
                            if (!vxk::guards(w, got) || !vxk::same(w, "value", got.data(), want.data(), n))
                                return;
                        }
    }
    vxk::log_levels("cfenc unpack", checked);
}

// Splits a row of n values into n / 2 low and n / 2 high ones, with prescale off and on, and
// checks both halves against the scalar filter.
TEST(kernels, CfencFilterRow)
{
    const auto tabs = cfenc_tables();
    const CfencKernels &ref = tabs[0].table.k;
    std::mt19937 rng(23);
    std::vector<std::string> checked;
    const size_t W = 16;
    for (const auto &lt : tabs) {
        const CfencKernels &k = lt.table.k;
        if (k.filter_row == ref.filter_row)
            continue;
        checked.push_back(lt.level.name);
        // The filter is run only on even lengths of at least 6, so the lengths are listed here and
        // not taken from vxk::lengths. They are 6, 8 and so on to 66, then 1030, which is 64 steps
        // of 16 and a tail of 6.
        std::vector<size_t> ns;
        for (size_t n = 6; n <= 4 * W + 2; n += 2)  // even, from 6
            ns.push_back(n);
        ns.push_back(1030);
        for (int prescale = 0; prescale < 2; prescale++)
            for (size_t n : ns)
                for (size_t off = 0; off < W; off++)
                    for (const char *kind : vxk::FILLS) {
                        vxk::Where w{"cfenc", "filter_row", lt.level.name,
                                     std::string(kind) + " prescale " + std::to_string(prescale), n, off};
                        vxk::Input<int16_t> in(vxk::fill(COEF_EDGES, kind, n, off, rng), off);
                        // The halves have separate guarded buffers, so a write past the end of the
                        // low half cannot hide in the high half. The shortest row, n = 6, fills 3
                        // values in each.
                        vxk::Guarded<int16_t> lo(n / 2, off), hi(n / 2, off), lo_w(n / 2, 0), hi_w(n / 2, 0);
                        k.filter_row(in.data(), (int)n, prescale, lo.data(), hi.data());
                        ref.filter_row(in.data(), (int)n, prescale, lo_w.data(), hi_w.data());
                        if (!vxk::guards(w, lo) || !vxk::guards(w, hi) ||
                            !vxk::same(w, "low", lo.data(), lo_w.data(), n / 2) ||
                            !vxk::same(w, "high", hi.data(), hi_w.data(), n / 2))
                            return;
                    }
    }
    vxk::log_levels("cfenc filter_row", checked);
}

// Feeds six low and six high rows to the column filter, for each position and quantiser triple,
// and compares its four output rows with the scalar ones.
TEST(kernels, CfencFilterColumns)
{
    const auto tabs = cfenc_tables();
    const CfencKernels &ref = tabs[0].table.k;
    std::mt19937 rng(29);
    std::vector<std::string> checked;
    const size_t W = 16;
    // Quantisers: pass-through (0, 1), the smallest real one, odd ones, the
    // largest the encoder uses and beyond, and a mix.
    const int quants[][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 5, 7}, {255, 1023, 1024}, {1, 2, 30000}};
    for (const auto &lt : tabs) {
        const CfencKernels &k = lt.table.k;
        if (k.filter_columns == ref.filter_columns)
            continue;
        checked.push_back(lt.level.name);
        for (int pos = 0; pos < 3; pos++)
            for (const auto &q : quants)
                for (size_t n : vxk::lengths(W, 1031))
                    for (size_t off = 0; off < W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"cfenc", "filter_columns", lt.level.name,
                                         std::string(kind) + " position " + std::to_string(pos) + " q " +
                                             std::to_string(q[0]) + "/" + std::to_string(q[1]) + "/" +
                                             std::to_string(q[2]),
                                         n, off};
                            // low and high keep pointers into these rows while the vector is still
                            // growing. Holding each Input through a unique_ptr keeps it in place
                            // when the vector reallocates, and all twelve live until both filters
                            // have run.
                            std::vector<std::unique_ptr<vxk::Input<int16_t>>> rows;
                            const int16_t *low[6], *high[6];
                            for (int r = 0; r < 12; r++) {
                                // The fill shift moves on by 3 from row to row, so that
                                // neighbouring rows do not start at the same point of the fill and
                                // a mix-up between them can show. Rows 0 to 5 go to low and 6 to
                                // 11 to high: r = 7 becomes high[1].
                                rows.emplace_back(new vxk::Input<int16_t>(
                                    vxk::fill(COEF_EDGES, kind, n, off + 3 * (size_t)r, rng), off));
                                (r < 6 ? low[r] : high[r - 6]) = rows.back()->data();
                            }
                            // Each output has guards of its own, so the failing row can be named
                            // from outs below.
                            vxk::Guarded<int16_t> got[4] = {{n, off}, {n, off}, {n, off}, {n, off}};
                            vxk::Guarded<int16_t> want[4] = {{n, 0}, {n, 0}, {n, 0}, {n, 0}};
                            k.filter_columns(low, high, (int)n, pos, q[0], q[1], q[2], got[0].data(), got[1].data(),
                                             got[2].data(), got[3].data());
                            ref.filter_columns(low, high, (int)n, pos, q[0], q[1], q[2], want[0].data(),
                                               want[1].data(), want[2].data(), want[3].data());
                            static const char *const outs[4] = {"lowpass", "band 0", "band 1", "band 2"};
                            for (int o = 0; o < 4; o++)
                                if (!vxk::guards(w, got[o]) || !vxk::same(w, outs[o], got[o].data(), want[o].data(), n))
                                    return;
                        }
    }
    vxk::log_levels("cfenc filter_columns", checked);
}

// A row coded by one set: the stream bytes, the bits pending and the run.
struct Coded {
    std::vector<uint8_t> bytes;
    uint64_t acc;
    int32_t acc_bits, run, ret;
};

// Runs one row coder on a fresh writer and copies out all it leaves behind, so that two coders
// given the same row and pending run start from equal states and can be compared field by field.
Coded code(int (*fn)(CfencBitWriter *, const i16 *, int, const CfencTables *), const int16_t *row, size_t n,
           int32_t pending)
{
    CfencBitWriter wr;
    Coded c{};
    // The order matters: the space for n coefficients is reserved only once the writer is set up,
    // and the coder runs only after both succeed. On failure the other fields keep the zeros of
    // c{}.
    if (cfenc_writer_init(&wr) != 0 || cfenc_reserve_row(&wr, (int)n) != 0) {
        cfenc_writer_free(&wr);
        c.ret = -1000;
        return c;
    }
    // Starts the row with a run already open, as one carried over from earlier coefficients would
    // be. The coder updates the same field, which is read back below as run.
    wr.pending_run = pending;
    c.ret = fn(&wr, row, (int)n, cfenc_table_record());
    // The bytes are copied because the writer's buffer is released before returning. Bits not yet
    // written out as bytes are only in acc and acc_bits, so those are kept as well.
    c.bytes.assign(wr.buf, wr.buf + wr.len_bytes);
    c.acc = wr.acc;
    c.acc_bits = wr.acc_bits;
    c.run = wr.pending_run;
    cfenc_writer_free(&wr);
    return c;
}

// Two coders agree only if their result, open run, stream bytes and leftover bits all match.
// Comparing the bytes alone would miss a difference that shows up only when the next row is coded.
TEST(kernels, CfencCodeRow)
{
    const auto tabs = cfenc_tables();
    const CfencKernels &ref = tabs[0].table.k;
    std::mt19937 rng(31);
    std::vector<std::string> checked;
    const size_t W = 16;
    // Coefficients: zeros (runs), the combined-code limits +-63/64, the
    // clamp to +-1023 and the 16-bit ends.
    const std::vector<int16_t> edges = {-32768, -1024, -1023, -64, -63, -1, 0, 0, 0, 0, 1, 63, 64, 1023, 1024, 32767};
    for (const auto &lt : tabs) {
        const CfencKernels &k = lt.table.k;
        if (k.code_row == ref.code_row)
            continue;
        checked.push_back(lt.level.name);
        for (int32_t pending : {0, 1, 15, 16, 319, 320, 100000})
            for (size_t n : vxk::lengths(W, 1031))
                for (size_t off = 0; off < W; off++)
                    for (const char *kind : {"edges", "low", "zeros", "random"}) {
                        vxk::Where w{"cfenc", "code_row", lt.level.name,
                                     std::string(kind) + " pending run " + std::to_string(pending), n, off};
                        // The all-zero row is built here as it is not one of the harness fills. No
                        // coefficient in it ends the run, so it tests how the pending run is
                        // carried through a whole row.
                        std::vector<int16_t> v = std::string(kind) == "zeros"
                                                     ? std::vector<int16_t>(n, 0)
                                                     : vxk::fill(edges, kind, n, off, rng);
                        vxk::Input<int16_t> in(v, off);
                        const Coded a = code(k.code_row, in.data(), n, pending),
                                    b = code(ref.code_row, in.data(), n, pending);
                        if (!vxk::same(w, "result", &a.ret, &b.ret, 1) || !vxk::same(w, "run", &a.run, &b.run, 1))
                            return;
                        // The lengths are compared before the bytes, because the byte comparison
                        // reads na bytes from both streams and would run past the end of a shorter
                        // b. The accumulator is compared as a whole 64-bit word, not just its
                        // pending bits.
                        const uint64_t na = a.bytes.size(), nb = b.bytes.size();
                        if (!vxk::same(w, "stream length", &na, &nb, 1) ||
                            !vxk::same(w, "stream byte", a.bytes.data(), b.bytes.data(), na) ||
                            !vxk::same(w, "pending bit count", &a.acc_bits, &b.acc_bits, 1) ||
                            !vxk::same(w, "pending bits", &a.acc, &b.acc, 1))
                            return;
                    }
    }
    vxk::log_levels("cfenc code_row", checked);
}

}  // namespace
