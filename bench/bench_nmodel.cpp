// The noise model's per-frame work on a 4000x3000 12-bit frame with known
// noise (16 samples of a clip in memory): block statistics with the fit, and
// the hot scan, per frame; in the same run one memcpy of a frame's 16-bit
// samples. Targets: hot scan at most 4x that memcpy, block statistics and
// fit at most 2x.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/source/frame_source.h"
#include "core/develop/nmodel.h"

namespace {

// Presents one synthetic frame as a clip of 16, through a small FrameSource whose callbacks find
// the data by way of self. Each index yields the same samples without copying or decoding, so
// reading adds next to nothing to the run. nmodel_estimate drives the callbacks and reports its
// own stage times, which main divides by the samples used and compares with the memcpy time.
constexpr int k_w = 4000, k_h = 3000, k_frames = 16;

struct Clip {
    FrameSource base;
    DngInfo info;
    std::vector<uint16_t> samples;
};

int count(FrameSource *)
{
    return k_frames;
}
double rate(FrameSource *)
{
    return 30;
}
const DngInfo *first(FrameSource *s)
{
    return &((Clip *)s->self)->info;
}
// Lets go of what the caller's frame held before filling it again. The samples are lent, not
// copied: they belong to the clip's vector, which must keep its size and outlive the frames handed
// out.
int read(FrameSource *s, int index, SourceFrame *out, int)
{
    Clip *c = (Clip *)s->self;
    fsrc_frame_release(out);
    out->index = index;
    out->dng = c->info;
    out->samples_dng = &c->info;
    out->samples = c->samples.data();
    return 0;
}
const char *last_error(FrameSource *)
{
    return "";
}
// Nothing to release: the clip is a static object and its vector frees itself.
void destroy(FrameSource *)
{
}
// The entries are matched by position, so their order must follow the members of FrameSourceOps.
const FrameSourceOps k_ops = {count, rate, first, read, last_error, destroy};

}  // namespace

int main()
{
    static Clip c;
    c.base.ops = &k_ops;
    c.base.self = &c;
    DngInfo &d = c.info;
    memset(&d, 0, sizeof d);
    d.width = k_w;
    d.height = k_h;
    d.bits_per_sample = 12;
    d.samples_per_pixel = 1;
    d.compression = 1;
    d.cfa_cols = d.cfa_rows = 2;
    const uint8_t rggb[4] = {0, 1, 1, 2};
    memcpy(d.cfa_pattern, rggb, 4);
    for (float &b : d.black_level)
        b = 256;
    d.white_level = 4095;
    d.active_area[2] = k_h;
    d.active_area[3] = k_w;
    d.has_color_matrix[0] = 1;
    // Entries 0, 4 and 8 are the diagonal, which makes the colour matrix the identity.
    d.color_matrix[0][0] = d.color_matrix[0][4] = d.color_matrix[0][8] = 1;
    c.samples.resize((size_t)k_w * k_h);
    std::mt19937 rng(1);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int y = 0; y < k_h; y++)
        for (int x = 0; x < k_w; x++) {
            // The signal grows exponentially from 0.003 at the left edge to 0.003 * 300 = 0.9 at
            // the right, so dark levels get as many columns as bright ones in proportion.
            const double s = 0.003 * std::pow(300.0, (double)x / (k_w - 1));
            // The variance is linear in the signal: 2e-4 * s + 4e-6. At s = 0.9 the deviation is
            // about 0.0136, or 52 codes; at s = 0.003 it is about 8 codes.
            const double v = s + std::sqrt(2e-4 * s + 4e-6) * normal(rng);
            // 3839 is the white level 4095 less the black level 256. Adding 0.5 rounds to the
            // nearest code, and the clamp keeps noise from leaving the 12-bit range.
            c.samples[(size_t)y * k_w + x] = (uint16_t)std::fmin(4095.0, std::fmax(0.0, 256 + v * 3839 + 0.5));
        }
    std::vector<uint16_t> copy(c.samples.size());
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), c.samples.data(), copy.size() * sizeof(uint16_t));
        vxbench::sink = copy[copy.size() / 3];
    });
    NmodelStats st;
    char err[256];
    NoiseModel *m = nmodel_estimate(&c.base, nullptr, &st, err, sizeof err);
    if (!m) {
        fprintf(stderr, "bench_nmodel: %s\n", err);
        return 1;
    }
    // Avoids a division by zero when no sample was used.
    const int n = st.samples_used > 0 ? st.samples_used : 1;
    const double fit = st.fit_ms / n / 1e3, hot = st.hot_ms / n / 1e3;
    printf("%dx%d 12-bit, %d samples\n", k_w, k_h, st.samples_used);
    printf("memcpy of a frame's samples  %7.2f ms\n", t_copy * 1e3);
    // A missed target adds a mark to the line but leaves the exit status at 0.
    printf("block statistics and fit     %7.2f ms a frame = %.2fx memcpy (target 2x)%s\n", fit * 1e3,
           fit / t_copy, fit <= 2 * t_copy ? "" : "  ABOVE TARGET");
    printf("hot scan                     %7.2f ms a frame = %.2fx memcpy (target 4x)%s\n", hot * 1e3, hot / t_copy,
           hot <= 4 * t_copy ? "" : "  ABOVE TARGET");
    nmodel_free(m);
    return 0;
}
