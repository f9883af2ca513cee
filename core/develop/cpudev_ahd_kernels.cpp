// The portable row kernels of the integer AHD and the choice of kernel set.
#include <cstdlib>

#include "core/develop/cpudev_ahd_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

namespace {

inline int clamp16(int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

// v limited to the range of the two neighbours a and b.
inline int between(int v, int a, int b)
{
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return v < lo ? lo : v > hi ? hi : v;
}

// The Lab table's index of one colour through one matrix row: 64-bit
// products, so any matrix is exact.
inline int lab_index(const int32_t *m, int r, int g, int b)
{
    const int64_t v = (int64_t)m[0] * r + (int64_t)m[1] * g + (int64_t)m[2] * b;
    return v < 1 ? 0 : (int)((v + 512) >> 10 > 65535 ? 65535 : (v + 512) >> 10);
}

// The Lab distances between two neighbours: |dL| and da^2 + db^2 (up to
// 8.6e9 for any a and b: 64 bits).
struct Edge {
    int l;
    int64_t ab;
};

inline Edge edge(const int16_t *const c[3], ptrdiff_t at, ptrdiff_t q)
{
    const int l = c[0][at] - c[0][q];
    const int64_t da = c[1][at] - c[1][q], db = c[2][at] - c[2][q];
    return {l < 0 ? -l : l, da * da + db * db};
}

inline int near(const Edge &e, int leps, int64_t abeps) { return (int)(e.l <= leps && e.ab <= abeps); }

}  // namespace

void cpudev_ahd_greens_c(const uint16_t *in, ptrdiff_t s, int n, int green, uint16_t *gh, uint16_t *gv)
{
    for (int x = 0; x < n; x++) {
        const int p = in[x];
        if ((x & 1) == green) {
            gh[x] = gv[x] = (uint16_t)p;
            continue;
        }
        const int h1 = in[x - 1], h2 = in[x + 1];
        gh[x] = (uint16_t)between((2 * (p + h1 + h2) - in[x - 2] - in[x + 2]) >> 2, h1, h2);
        const int v1 = in[x - s], v2 = in[x + s];
        gv[x] = (uint16_t)between((2 * (p + v1 + v2) - in[x - 2 * s] - in[x + 2 * s]) >> 2, v1, v2);
    }
}

void cpudev_ahd_colour_c(const CpudevAhdRow *row)
{
    const uint16_t *in = row->in, *gr = row->green;
    const ptrdiff_t is = row->in_stride, gs = row->green_stride;
    const int o = row->other, v = 2 - o;
    const int32_t *t_l = row->lab, *t_a = t_l + CPUDEV_LAB_ENTRIES, *t_b = t_a + CPUDEV_LAB_ENTRIES;
    for (int x = 0; x < row->n; x++) {
        const int g = gr[x];
        int c[3];
        c[1] = g;
        if ((x & 1) == row->parity) {
            // The other colour from the left and right, the third from above
            // and below.
            c[o] = clamp16(g + ((in[x - 1] + in[x + 1] - gr[x - 1] - gr[x + 1]) >> 1));
            c[v] = clamp16(g + ((in[x - is] + in[x + is] - gr[x - gs] - gr[x + gs]) >> 1));
        } else {
            // The sample, and the third colour from the four diagonals.
            c[o] = in[x];
            const int sum = in[x - is - 1] + in[x - is + 1] + in[x + is - 1] + in[x + is + 1];
            const int gsum = gr[x - gs - 1] + gr[x - gs + 1] + gr[x + gs - 1] + gr[x + gs + 1];
            c[v] = clamp16(g + ((sum - gsum + 1) >> 2));
        }
        for (int k = 0; k < 3; k++)
            row->rgb[k][x] = (uint16_t)c[k];
        const int i0 = lab_index(row->m, c[0], c[1], c[2]);
        const int i1 = lab_index(row->m + 3, c[0], c[1], c[2]);
        const int i2 = lab_index(row->m + 6, c[0], c[1], c[2]);
        row->lab_out[0][x] = (int16_t)(t_l[i1] - 1024);
        row->lab_out[1][x] = (int16_t)(t_a[i0] - t_a[i1]);
        row->lab_out[2][x] = (int16_t)(t_b[i1] - t_b[i2]);
    }
}

void cpudev_ahd_hom_c(const int16_t *const lab[2][3], ptrdiff_t s, int n, uint8_t *const hom[2])
{
    for (int x = 0; x < n; x++) {
        Edge e[2][4];  // left, right, up, down
        for (int d = 0; d < 2; d++) {
            e[d][0] = edge(lab[d], x, x - 1);
            e[d][1] = edge(lab[d], x, x + 1);
            e[d][2] = edge(lab[d], x, x - s);
            e[d][3] = edge(lab[d], x, x + s);
        }
        const int lh = e[0][0].l > e[0][1].l ? e[0][0].l : e[0][1].l;
        const int lv = e[1][2].l > e[1][3].l ? e[1][2].l : e[1][3].l;
        const int64_t abh = e[0][0].ab > e[0][1].ab ? e[0][0].ab : e[0][1].ab;
        const int64_t abv = e[1][2].ab > e[1][3].ab ? e[1][2].ab : e[1][3].ab;
        const int leps = lh < lv ? lh : lv;
        const int64_t abeps = abh < abv ? abh : abv;
        for (int d = 0; d < 2; d++)
            hom[d][x] = (uint8_t)(near(e[d][0], leps, abeps) + near(e[d][1], leps, abeps) +
                                  near(e[d][2], leps, abeps) + near(e[d][3], leps, abeps));
    }
}

void cpudev_ahd_choose_c(const uint8_t *const hom[2], ptrdiff_t s, const uint16_t *const rgb[2][3], int n,
                         uint16_t *out, uint8_t *dir)
{
    for (int x = 0; x < n; x++) {
        int sum[2];
        for (int d = 0; d < 2; d++) {
            const uint8_t *h = hom[d] + x;
            sum[d] = h[0] + h[1] + h[2] + h[s] + h[s + 1] + h[s + 2] + h[2 * s] + h[2 * s + 1] + h[2 * s + 2];
        }
        const int dr = sum[0] > sum[1] ? CPUDEV_DIR_H : sum[1] > sum[0] ? CPUDEV_DIR_V : CPUDEV_DIR_TIE;
        if (dir)
            dir[x] = (uint8_t)dr;
        if (!out)
            continue;
        for (int c = 0; c < 3; c++) {
            const int a = rgb[0][c][x], b = rgb[1][c][x];
            out[3 * x + c] = (uint16_t)(dr == CPUDEV_DIR_H ? a : dr == CPUDEV_DIR_V ? b : (a + b) / 2);
        }
    }
}

void cpudev_ahd_dsp_init(CpudevAhdDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->greens = cpudev_ahd_greens_c;
    dsp->colour = cpudev_ahd_colour_c;
    dsp->homogeneity = cpudev_ahd_hom_c;
    dsp->choose = cpudev_ahd_choose_c;
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    CpudevAhdGreensFn greens = cpudev_ahd_greens_avx2();
    CpudevAhdColourFn colour = cpudev_ahd_colour_avx2();
    CpudevAhdHomFn hom = cpudev_ahd_hom_avx2();
    CpudevAhdChooseFn choose = cpudev_ahd_choose_avx2();
    if (greens && colour && hom && choose) {
        dsp->name = "avx2";
        dsp->greens = greens;
        dsp->colour = colour;
        dsp->homogeneity = hom;
        dsp->choose = choose;
    }
}

static VxDspTables<CpudevAhdDsp> g_ahd_dsp(cpudev_ahd_dsp_init);

namespace {

// The span (largest less smallest entry) of one array of the Lab table.
int64_t span(const int32_t *t)
{
    int32_t lo = t[0], hi = t[0];
    for (int i = 1; i < CPUDEV_LAB_ENTRIES; i++) {
        lo = t[i] < lo ? t[i] : lo;
        hi = t[i] > hi ? t[i] : hi;
    }
    return (int64_t)hi - lo;
}

}  // namespace

CpudevAhdKernels cpudev_ahd_kernels(const AhdParams *ahd)
{
    const CpudevAhdDsp &dsp = g_ahd_dsp.get();
    CpudevAhdKernels k{dsp.greens, dsp.colour, dsp.homogeneity, dsp.choose};
    bool m_ok = true;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m_ok = m_ok && ahd->m[i][j] >= -CPUDEV_AHD_M_MAX && ahd->m[i][j] <= CPUDEV_AHD_M_MAX;
    if (!m_ok)
        k.colour = cpudev_ahd_colour_c;
    // A stored a is the difference of two entries of the table's a array
    // (b likewise): within the span, so the span bounds it.
    if (span(ahd->lab + CPUDEV_LAB_ENTRIES) > CPUDEV_AHD_A_MAX ||
        span(ahd->lab + 2 * CPUDEV_LAB_ENTRIES) > CPUDEV_AHD_B_MAX)
        k.homogeneity = cpudev_ahd_hom_c;
    return k;
}
