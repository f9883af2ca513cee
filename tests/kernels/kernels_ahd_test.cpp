// The demosaics' row kernels (the integer AHD's greens, RGB and Lab,
// homogeneity and choice of direction; the MHC and bilinear rows) against
// their scalar twins at every processor level: rows of every short length
// and a long one at shifted starts, with samples, greens and Lab values at
// the ends of the ranges the kernels take, matrices at their limits and
// both green parities and row colours.
#include <memory>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_ahd_internal.h"
#include "core/develop/cpudev_demosaic_internal.h"
#include "tests/kernels/kernel_harness.h"

namespace {

// The "low" and "high" fills take the first and the last entry, so 0 and 65535 have to stay at the
// ends. 32767 and 32768 lie on either side of the sign bit of a 16-bit lane.
const std::vector<uint16_t> SAMPLE_EDGES = {0, 1, 2, 3, 255, 256, 1023, 1024, 32767, 32768, 65532, 65533, 65534, 65535};

// A block of rows values wide (margin more on each side), each row filled
// as the harness fills a run, with vector kernels' reads ending at the
// allocation's end: values at (x, y) of the row relative pixel, the first
// pixel of row `margin` at column `margin`.
template <class T> struct Block {
    // Elements from one row to the next, which is the row with both its margins and no padding.
    size_t stride;
    // vxk::Input cannot be copied, so it is held by pointer to let a Block be returned and kept in
    // a vector. Pointers from at() stay valid when the Block is moved, but not after it is
    // destroyed.
    std::unique_ptr<vxk::Input<T>> buf;
    // Skips margin rows and then margin columns. With n = 8 and margin 2 the stride is 12 and the
    // first pixel is element 26. Passing 0 gives the corner of the block instead.
    const T *at(int margin) const { return buf->data() + margin * stride + margin; }
};

// Builds 2 * margin + 1 rows of n + 2 * margin values. The argument off serves twice: as the
// position in the edge list where the "edges" fill starts, and as the distance of the data from
// the start of the allocation. The bounds lo and hi, both inclusive, apply to the "random" fill
// alone, so the edges passed in must themselves lie in the range the kernel takes.
template <class T>
Block<T> block(const std::vector<T> &edges, const char *kind, size_t n, int margin, size_t off, std::mt19937 &rng,
               T lo, T hi)
{
    Block<T> b;
    b.stride = n + 2 * margin;
    const size_t rows = 2 * margin + 1;
    std::vector<T> v = vxk::fill(edges, kind, b.stride * rows, off, rng);
    // Replaces the values from fill(), whose random bits span the whole type, with ones inside lo
    // to hi. The distribution is over int because the standard does not define it for 8-bit types,
    // and AhdChoose uses uint8_t.
    if (!strcmp(kind, "random")) {
        std::uniform_int_distribution<int> u(lo, hi);
        for (T &x : v)
            x = (T)u(rng);
    }
    b.buf = std::make_unique<vxk::Input<T>>(v, off);
    return b;
}

// Built on the first call and then shared, so the nested loops of AhdColour do not build it again
// for each case.
const int32_t *lab_table()
{
    static int32_t *t = cpudev_lab_table();
    return t;
}

// Matrices at the kernel's limits and a camera-like one (x 1024).
struct MatrixCase {
    const char *name;
    int32_t m[9];
};
// A coefficient of 1024 stands for 1.0. At the limit, three products of 8191 and the largest
// sample 65535 add up to 1610391555, which still fits a signed 32-bit integer; the negative limit
// mirrors it.
const MatrixCase MATRICES[] = {
    {"identity", {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
    {"camera", {444, 385, 193, 211, 732, 74, 21, 130, 894}},
    {"signed", {1600, -450, -150, -200, 1500, -300, 20, -550, 1530}},
    {"largest", {8191, 8191, 8191, 8191, 8191, 8191, 8191, 8191, 8191}},
    {"smallest", {-8191, -8191, -8191, -8191, -8191, -8191, -8191, -8191, -8191}},
    {"mixed limits", {8191, -8191, 8191, -8191, 8191, -8191, 0, 8191, -8191}},
};

}  // namespace

// The pattern the tests below share: fill the table at each level, take the first as the scalar
// reference, give both kernels the same input, and compare the outputs and the guards around them.
// The generator has a fixed seed, so a failing case comes back on the next run.
TEST(kernels, AhdGreens)
{
    const auto tabs = vxk::tables<CpudevAhdDsp>(cpudev_ahd_dsp_init);
    const CpudevAhdDsp &ref = tabs[0].table;
    std::mt19937 rng(31);
    std::vector<std::string> checked;
    const size_t W = 8;
    for (const auto &lt : tabs) {
        // The same function pointer means that this level brings no kernel of its own for the
        // entry. It also skips the scalar table, which would only be compared with itself.
        if (lt.table.greens == ref.greens)
            continue;
        checked.push_back(lt.level.name);
        // Lengths 0 to 17 and 1031, which is 128 vectors of 8 and a remainder of 7, at starts 0, 3
        // and 6. At length 0 the two guards touch, so any write at all shows.
        for (size_t n : vxk::lengths(W, 1031))
            for (size_t off = 0; off < W; off += 3)
                for (const char *kind : vxk::FILLS)
                    for (int green = 0; green < 2; green++) {
                        vxk::Where w{"cpudev_ahd", "greens", lt.level.name,
                                     std::string(kind) + " green " + std::to_string(green), n, off};
                        const Block<uint16_t> in = block<uint16_t>(SAMPLE_EDGES, kind, n, 2, off, rng, 0, 65535);
                        // The scalar outputs start at offset 0 whatever off is, since the result
                        // must not depend on where the output lies.
                        vxk::Guarded<uint16_t> gh(n, off), gv(n, off), wh(n, 0), wv(n, 0);
                        lt.table.greens(in.at(2), (ptrdiff_t)in.stride, (int)n, green, gh.data(), gv.data());
                        ref.greens(in.at(2), (ptrdiff_t)in.stride, (int)n, green, wh.data(), wv.data());
                        // Leaves at the first failure: Where already names the case, and a broken
                        // kernel would otherwise report thousands more.
                        if (!vxk::guards(w, gh) || !vxk::guards(w, gv) ||
                            !vxk::same(w, "horizontal", gh.data(), wh.data(), n) ||
                            !vxk::same(w, "vertical", gv.data(), wv.data(), n))
                            return;
                    }
    }
    vxk::log_levels("cpudev_ahd", checked);
}

TEST(kernels, AhdColour)
{
    const auto tabs = vxk::tables<CpudevAhdDsp>(cpudev_ahd_dsp_init);
    const CpudevAhdDsp &ref = tabs[0].table;
    std::mt19937 rng(37);
    std::vector<std::string> checked;
    const size_t W = 8;
    for (const auto &lt : tabs) {
        if (lt.table.colour == ref.colour)
            continue;
        checked.push_back(lt.level.name);
        for (const MatrixCase &mc : MATRICES)
            for (size_t n : vxk::lengths(W, 1031))
                for (size_t off = 0; off < W; off += 5)
                    for (const char *kind : vxk::FILLS)
                        for (int form = 0; form < 4; form++) {
                            // Bit 0 and bit 1 of form go into two separate fields of the row, so 0
                            // to 3 cover their four combinations. Form 2, for example, passes 0
                            // and 2.
                            vxk::Where w{"cpudev_ahd", "colour", lt.level.name,
                                         std::string(kind) + " matrix " + mc.name + " form " + std::to_string(form),
                                         n, off};
                            const Block<uint16_t> in = block<uint16_t>(SAMPLE_EDGES, kind, n, 1, off, rng, 0, 65535);
                            // Shifted by one against the samples, so that the two inputs differ in
                            // alignment and in the "edges" fill. At off 0 the samples begin with
                            // 0, 1, 2 and the greens with 1, 2, 3.
                            const Block<uint16_t> gr =
                                block<uint16_t>(SAMPLE_EDGES, kind, n, 1, off + 1, rng, 0, 65535);
                            // Index 0 belongs to the kernel under test and index 1 to the scalar
                            // one, here and in lab and row.
                            vxk::Guarded<uint16_t> rgb[2][3] = {{{n, off}, {n, off}, {n, off}}, {{n, 0}, {n, 0}, {n, 0}}};
                            vxk::Guarded<int16_t> lab[2][3] = {{{n, off}, {n, off}, {n, off}}, {{n, 0}, {n, 0}, {n, 0}}};
                            CpudevAhdRow row[2];
                            for (int k = 0; k < 2; k++) {
                                // Both rows get identical inputs. The two empty initialisers are
                                // the output pointers, which the loop below sets and which are all
                                // that differs between the rows.
                                row[k] = {in.at(1), (ptrdiff_t)in.stride, gr.at(1), (ptrdiff_t)gr.stride, (int)n,
                                          form & 1, form & 2, mc.m, lab_table(), {}, {}};
                                for (int c = 0; c < 3; c++) {
                                    row[k].rgb[c] = rgb[k][c].data();
                                    row[k].lab_out[c] = lab[k][c].data();
                                }
                            }
                            lt.table.colour(&row[0]);
                            ref.colour(&row[1]);
                            for (int c = 0; c < 3; c++)
                                if (!vxk::guards(w, rgb[0][c]) || !vxk::guards(w, lab[0][c]) ||
                                    !vxk::same(w, "rgb", rgb[0][c].data(), rgb[1][c].data(), n) ||
                                    !vxk::same(w, "lab", lab[0][c].data(), lab[1][c].data(), n))
                                    return;
                        }
    }
    vxk::log_levels("cpudev_ahd", checked);
}

TEST(kernels, AhdHomogeneity)
{
    const auto tabs = vxk::tables<CpudevAhdDsp>(cpudev_ahd_dsp_init);
    const CpudevAhdDsp &ref = tabs[0].table;
    // L takes any value; a and b the whole ranges the vector kernel takes.
    const int A = CPUDEV_AHD_A_MAX, B = CPUDEV_AHD_B_MAX;
    // One list per component, in the order L, a, b. The first and last entries match lo and hi
    // below, so the "low" and "high" fills reach the same limits as the random values.
    const std::vector<int16_t> edges[3] = {
        {-32768, -32767, -1024, -1, 0, 1, 1024, 6400, 32766, 32767},
        {(int16_t)-A, (int16_t)(1 - A), -1, 0, 1, (int16_t)(A - 1), (int16_t)A},
        {(int16_t)-B, (int16_t)(1 - B), -1, 0, 1, (int16_t)(B - 1), (int16_t)B},
    };
    const int16_t lo[3] = {-32768, (int16_t)-A, (int16_t)-B}, hi[3] = {32767, (int16_t)A, (int16_t)B};
    std::mt19937 rng(41);
    std::vector<std::string> checked;
    const size_t W = 8;
    for (const auto &lt : tabs) {
        if (lt.table.homogeneity == ref.homogeneity)
            continue;
        checked.push_back(lt.level.name);
        for (size_t n : vxk::lengths(W, 1031))
            for (size_t off = 0; off < W; off += 3)
                for (const char *kind : vxk::FILLS) {
                    vxk::Where w{"cpudev_ahd", "homogeneity", lt.level.name, kind, n, off};
                    std::vector<Block<int16_t>> planes;
                    // Stores the planes as 3 * d + c, so direction 1 has indices 3 to 5. The same
                    // number shifts the start, which keeps the two directions from holding equal
                    // values in the "edges" fill.
                    for (int d = 0; d < 2; d++)
                        for (int c = 0; c < 3; c++)
                            planes.push_back(
                                block<int16_t>(edges[c], kind, n, 1, off + (size_t)(3 * d + c), rng, lo[c], hi[c]));
                    const int16_t *const lab[2][3] = {{planes[0].at(1), planes[1].at(1), planes[2].at(1)},
                                                      {planes[3].at(1), planes[4].at(1), planes[5].at(1)}};
                    // Every plane has the same stride.
                    const ptrdiff_t stride = (ptrdiff_t)planes[0].stride;
                    vxk::Guarded<uint8_t> g0(n, off), g1(n, off), w0(n, 0), w1(n, 0);
                    uint8_t *const got[2] = {g0.data(), g1.data()}, *const want[2] = {w0.data(), w1.data()};
                    lt.table.homogeneity(lab, stride, (int)n, got);
                    ref.homogeneity(lab, stride, (int)n, want);
                    if (!vxk::guards(w, g0) || !vxk::guards(w, g1) ||
                        !vxk::same(w, "horizontal", g0.data(), w0.data(), n) ||
                        !vxk::same(w, "vertical", g1.data(), w1.data(), n))
                        return;
                }
    }
    vxk::log_levels("cpudev_ahd", checked);
}

// Works on bytes with a step of 16, so the short lengths run from 0 to 33. The variable top limits
// the random counts only; the other fills use count_edges as listed, up to 255, in both rounds.
TEST(kernels, AhdChoose)
{
    const auto tabs = vxk::tables<CpudevAhdDsp>(cpudev_ahd_dsp_init);
    const CpudevAhdDsp &ref = tabs[0].table;
    // Counts over the whole byte range, and the counts the homogeneity
    // gives (0..4), where ties are common.
    const std::vector<uint8_t> count_edges = {0, 1, 2, 3, 4, 127, 128, 254, 255};
    std::mt19937 rng(43);
    std::vector<std::string> checked;
    const size_t W = 16;
    for (const auto &lt : tabs) {
        if (lt.table.choose == ref.choose)
            continue;
        checked.push_back(lt.level.name);
        for (size_t n : vxk::lengths(W, 1031))
            for (size_t off = 0; off < W; off += 5)
                for (const char *kind : vxk::FILLS)
                    for (int top : {255, 4})
                        for (int form = 0; form < 3; form++) {
                            vxk::Where w{"cpudev_ahd", "choose", lt.level.name,
                                         std::string(kind) + " counts to " + std::to_string(top) + " form " +
                                             std::to_string(form),
                                         n, off};
                            // Counts: three rows of n + 2 from the one above and left
                            // of the first pixel.
                            const Block<uint8_t> h0 = block<uint8_t>(count_edges, kind, n, 1, off, rng, 0, (uint8_t)top);
                            // Has the same n and margin as h0 and so the same stride, which is why
                            // the calls can pass h0.stride for both.
                            const Block<uint8_t> h1 =
                                block<uint8_t>(count_edges, kind, n, 1, off + 1, rng, 0, (uint8_t)top);
                            std::vector<Block<uint16_t>> planes;
                            // With margin 0 each plane is a single row of n values, and at(0) is
                            // its first pixel.
                            for (int k = 0; k < 6; k++)
                                planes.push_back(block<uint16_t>(SAMPLE_EDGES, kind, n, 0, off + 2 + k, rng, 0, 65535));
                            const uint8_t *const hom[2] = {h0.at(0), h1.at(0)};
                            const uint16_t *const rgb[2][3] = {{planes[0].at(0), planes[1].at(0), planes[2].at(0)},
                                                               {planes[3].at(0), planes[4].at(0), planes[5].at(0)}};
                            // Both outputs, the RGB alone, the directions alone.
                            const bool want_rgb = form != 2, want_dir = form != 1;
                            // Three values per pixel in one run. Both buffers exist in every form;
                            // an output that is not asked for is passed as null.
                            vxk::Guarded<uint16_t> got(3 * n, off), exp(3 * n, 0);
                            vxk::Guarded<uint8_t> gdir(n, off), edir(n, 0);
                            lt.table.choose(hom, (ptrdiff_t)h0.stride, rgb, (int)n, want_rgb ? got.data() : nullptr,
                                            want_dir ? gdir.data() : nullptr);
                            ref.choose(hom, (ptrdiff_t)h0.stride, rgb, (int)n, want_rgb ? exp.data() : nullptr,
                                       want_dir ? edir.data() : nullptr);
                            // Compares only the outputs this form asked for, because the others
                            // keep their fill pattern.
                            if (!vxk::guards(w, got) || !vxk::guards(w, gdir) ||
                                (want_rgb && !vxk::same(w, "rgb", got.data(), exp.data(), 3 * n)) ||
                                (want_dir && !vxk::same(w, "direction", gdir.data(), edir.data(), n)))
                                return;
                        }
    }
    vxk::log_levels("cpudev_ahd", checked);
}

// Tests two entries in one loop. A level is skipped only when neither differs from the scalar
// table; if one does, both run, and the unchanged one simply matches itself.
TEST(kernels, RingRows)
{
    const auto tabs = vxk::tables<CpudevRingDsp>(cpudev_ring_dsp_init);
    const CpudevRingDsp &ref = tabs[0].table;
    std::mt19937 rng(47);
    std::vector<std::string> checked;
    const size_t W = 32;  // pixels per vector step (the AVX2 kernels' 16, AVX-512's 32)
    for (const auto &lt : tabs) {
        if (lt.table.mhc == ref.mhc && lt.table.bilinear == ref.bilinear)
            continue;
        checked.push_back(lt.level.name);
        for (size_t n : vxk::lengths(W, 1031))
            for (size_t off = 0; off < W; off += 5)
                for (const char *kind : vxk::FILLS)
                    for (int form = 0; form < 8; form++) {
                        const bool mhc = form & 1;
                        // Bit 0 of form picks the kernel, bit 1 the green parity and bit 2 the
                        // colour, which is 0 or 2. Form 6 is thus bilinear with green 1 and colour
                        // 2.
                        const int green = (form >> 1) & 1, colour = form & 4 ? 2 : 0;
                        vxk::Where w{"cpudev_ring", mhc ? "mhc" : "bilinear", lt.level.name,
                                     std::string(kind) + " green " + std::to_string(green) + " colour " +
                                         std::to_string(colour),
                                     n, off};
                        // Five rows with two samples more on each side; the
                        // last row ends where its allocation does.
                        const Block<uint16_t> in = block<uint16_t>(SAMPLE_EDGES, kind, n, 2, off, rng, 0, 65535);
                        const uint16_t *mid = in.at(2);
                        const ptrdiff_t s = (ptrdiff_t)in.stride;
                        // Each pointer is at its row's first pixel, with two samples before it.
                        // For n = 8 the stride is 12 and the rows start at elements 2, 14, 26, 38
                        // and 50; two samples past the end of the last row is element 59, the
                        // final one of the 60.
                        const uint16_t *const rows[5] = {mid - 2 * s, mid - s, mid, mid + s, mid + 2 * s};
                        vxk::Guarded<uint16_t> got(3 * n, off), want(3 * n, 0);
                        (mhc ? lt.table.mhc : lt.table.bilinear)(rows, (int)n, green, colour, got.data());
                        (mhc ? ref.mhc : ref.bilinear)(rows, (int)n, green, colour, want.data());
                        if (!vxk::guards(w, got) || !vxk::same(w, "rgb", got.data(), want.data(), 3 * n))
                            return;
                    }
    }
    vxk::log_levels("cpudev_ring", checked);
}
