// CineForm band coding: coefficients per second of the chosen row coder on
// three kinds of band rows, against a plain walk over the same rows (one
// coefficient at a time, run and value tables only).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "converter/cfenc/cfenc_internal.h"

namespace {

const int kWidth = 960;   // a finest band of a 1920-wide frame
const int kRows = 540;

// The baseline: no zero skip, no combined table.
int plain_walk(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    const CfencRunEntry *run = t->run;
    const CfencCodeEntry *value = t->value;
    CfencBits b = cfenc_bits_load(w);
    i32 z = w->pending_run;
    for (int i = 0; i < n; i++) {
        int v = row[i];
        if (v == 0) {
            z++;
            continue;
        }
        v = v > CFENC_VALUE_MAX ? CFENC_VALUE_MAX : v < -CFENC_VALUE_MAX ? -CFENC_VALUE_MAX : v;
        cfenc_bits_put_run(&b, z, run);
        const CfencCodeEntry &e = value[v + CFENC_VALUE_MAX];
        cfenc_bits_put(&b, e.code, e.bits);
        z = 0;
    }
    z += cfenc_row_padding(n);
    cfenc_bits_store(w, &b);
    w->pending_run = z;
    return z;
}

typedef int (*RowCoder)(CfencBitWriter *, const i16 *, int, const CfencTables *);

void code_band(CfencBitWriter *w, const std::vector<i16> &band, RowCoder coder, const CfencTables *t)
{
    cfenc_writer_reset(w);
    for (int r = 0; r < kRows; r++) {
        if (cfenc_reserve_row(w, kWidth) != 0)
            return;
        coder(w, band.data() + (size_t)r * kWidth, kWidth, t);
    }
    cfenc_band_close(w, t);
}

// Quantised high-pass coefficients: zero with the given share, otherwise a
// two-sided geometric magnitude (mostly small, a long tail). With a mean zero
// run, zeros and values come in runs of geometric length instead of one by
// one, as they do around edges and in flat areas of a picture.
std::vector<i16> make_band(std::mt19937 *rng, double zero_share, double mean_magnitude, double mean_zero_run)
{
    std::vector<i16> band((size_t)kWidth * kRows);
    std::uniform_real_distribution<double> u(0, 1);
    std::geometric_distribution<int> mag(1.0 / mean_magnitude);
    auto value = [&] {
        int m = 1 + mag(*rng);
        if (m > 2000)
            m = 2000;
        return (i16)((*rng)() & 1 ? m : -m);
    };
    if (mean_zero_run <= 0) {
        for (i16 &c : band)
            if (u(*rng) >= zero_share)
                c = value();
        return band;
    }
    double mean_value_run = mean_zero_run * (1 - zero_share) / zero_share;
    std::geometric_distribution<int> zeros(1.0 / mean_zero_run), values(1.0 / mean_value_run);
    size_t p = 0;
    while (p < band.size()) {
        p += 1 + (size_t)zeros(*rng);
        for (int k = 1 + values(*rng); k > 0 && p < band.size(); k--)
            band[p++] = value();
    }
    return band;
}

}  // namespace

int main()
{
    const CfencTables *t = cfenc_table_record();
    RowCoder chosen = cfenc_kernels()->code_row;
    CfencBitWriter w, w2;
    if (cfenc_writer_init(&w) != 0 || cfenc_writer_init(&w2) != 0)
        return 1;
    std::mt19937 rng(5);
    struct Kind {
        const char *name;
        double zero_share, mean_magnitude, mean_zero_run;
        bool target;
    };
    const Kind kinds[] = {
        {"95% zeros", 0.95, 1.5, 0, false},
        {"80% zeros, small values", 0.80, 3.0, 0, true},
        {"dense noise", 0.03, 40.0, 0, false},
        {"80% zeros, in runs", 0.80, 3.0, 10, false},
    };
    const double n_coef = (double)kWidth * kRows;
    printf("cfenc: row coder \"%s\", bands of %d x %d coefficients\n", cfenc_isa_name(), kWidth, kRows);
    int rc = 0;
    for (const Kind &k : kinds) {
        std::vector<i16> band = make_band(&rng, k.zero_share, k.mean_magnitude, k.mean_zero_run);
        code_band(&w, band, chosen, t);
        code_band(&w2, band, plain_walk, t);
        if (w.error || w2.error || w.len_bytes != w2.len_bytes || memcmp(w.buf, w2.buf, w.len_bytes) != 0) {
            printf("cfenc: %s: the row coder and the plain walk differ\n", k.name);
            rc = 1;
        }
        double t_ref = vxbench::best_time([&] { code_band(&w, band, chosen, t); vxbench::sink = w.len_bytes; });
        double t_plain =
            vxbench::best_time([&] { code_band(&w2, band, plain_walk, t); vxbench::sink = w2.len_bytes; });
        printf("cfenc: %-24s %7.1f M coef/s (plain walk %7.1f M coef/s, %.2fx%s), %.2f bits/coef\n", k.name,
               n_coef / t_ref / 1e6, n_coef / t_plain / 1e6, t_plain / t_ref, k.target ? "; target >= 1.3x" : "",
               (double)w.len_bytes * 8 / n_coef);
    }
    cfenc_writer_free(&w);
    cfenc_writer_free(&w2);
    return rc;
}
