// CineForm encoder: coefficients per second of the chosen row coder on
// kinds of band rows, against a plain walk over the same rows (one
// coefficient at a time, run and value tables only); whole frames per second
// of the reference set on one thread against ffmpeg's cfhd encoder (an
// outside program, one thread) on the same frames; each kernel set against
// the reference set; the encoder pool against one context, and ffmpeg with
// its own threads for comparison.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "converter/cfenc/cfenc_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_thread.h"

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

// ---- Whole frames -----------------------------------------------------------

const int kFrameW = 1920, kFrameH = 1080;
const int kFfmpegFrames = 6;

bool read_whole(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

bool write_whole(const std::string &path, const void *p, size_t n, int copies = 1)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (int i = 0; i < copies && ok; i++)
        ok = fwrite(p, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

// Runs a shell command and returns its standard output; false when it fails.
bool run_capture(const std::string &cmd, std::string *out)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    return pclose(p) == 0;
}

// The 1920 x 1080 frames as rgb48le: ffmpeg's testsrc2, and the colour chart
// developed by dcraw, cropped to 1728 x 1156 and tiled.
bool make_frames(const std::string &dir, std::vector<uint16_t> *testsrc, std::vector<uint16_t> *chart)
{
    std::string out, ts = dir + "/testsrc2.rgb", tiff = dir + "/chart.tiff", crop = dir + "/chart.rgb";
    std::string dng = std::string(VX_BENCH_REALDATA) + "/dng/real/ml_colorchart_1888x1182_14bit.dng";
    if (!run_capture("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080 -frames:v 1 -pix_fmt rgb48le "
                     "-f rawvideo " + ts, &out) ||
        !run_capture("dcraw -4 -T -c '" + dng + "' > " + tiff, &out) ||
        !run_capture("ffmpeg -nostdin -v error -y -i " + tiff +
                     " -vf crop=1728:1156:0:0 -pix_fmt rgb48le -f rawvideo " + crop, &out))
        return false;
    std::vector<uint8_t> a, b;
    if (!read_whole(ts, &a) || a.size() != (size_t)kFrameW * kFrameH * 6 || !read_whole(crop, &b) ||
        b.size() != (size_t)1728 * 1156 * 6)
        return false;
    testsrc->resize(a.size() / 2);
    memcpy(testsrc->data(), a.data(), a.size());
    chart->resize((size_t)kFrameW * kFrameH * 3);
    for (int y = 0; y < kFrameH; y++)
        for (int x = 0; x < kFrameW; x++)
            memcpy(chart->data() + ((size_t)y * kFrameW + x) * 3, b.data() + ((size_t)y * 1728 + x % 1728) * 6, 6);
    return true;
}

// Frames per second of our encoder with the given kernel set on this thread:
// frames over their total wall time, after a first frame that lets the
// buffers grow (as ffmpeg's figure below); the best of three such runs.
double our_rate(const std::vector<uint16_t> &rgb, int chroma, int level, const CfencKernels *k, size_t *bytes)
{
    CfencContext *ctx = nullptr;
    if (!k || cfenc_create(&ctx, kFrameW, kFrameH, chroma, level) != 0)
        return 0;
    cfenc_test_set_kernels(ctx, k);
    const uint8_t *p;
    size_t n = 0;
    cfenc_encode_frame(ctx, rgb.data(), (size_t)kFrameW * 6, &p, &n);
    const int frames = kFfmpegFrames - 1;
    double t = vxbench::best_time(
        [&] {
            for (int i = 0; i < frames; i++)
                cfenc_encode_frame(ctx, rgb.data(), (size_t)kFrameW * 6, &p, &n);
            vxbench::sink = n;
        },
        0.0);
    *bytes = n;
    cfenc_free(ctx);
    return frames / t;
}

// Frames per second of the pool with the process's kernel set, driven as the
// conversion run drives it (collect first when `workers` frames are
// outstanding), the same frame every time.
double pool_rate(const std::vector<uint16_t> &rgb, int chroma, int level, int workers)
{
    CfencPool *pool = nullptr;
    if (cfenc_pool(&pool, kFrameW, kFrameH, chroma, level, workers) != 0)
        return 0;
    const int frames = 6 * workers > 24 ? 6 * workers : 24;
    auto run = [&](int n) {
        const uint8_t *p;
        size_t bytes;
        int out = 0;
        for (int i = 0; i < n; i++) {
            if (i - out == workers) {
                cfenc_pool_collect(pool, &p, &bytes);
                out++;
            }
            cfenc_pool_submit(pool, rgb.data(), (size_t)kFrameW * 6);
        }
        while (cfenc_pool_collect(pool, &p, &bytes) != -1)
            vxbench::sink = bytes;
    };
    run(2 * workers);  // every context's buffers grow once
    double t = vxbench::best_time([&] { run(frames); }, 0.25);
    cfenc_pool_free(pool);
    return frames / t;
}

// ffmpeg's inputs: the frame converted by ffmpeg to gbrp12le and to
// yuv422p10le, kFfmpegFrames copies each, before anything is timed.

bool ffmpeg_inputs(const std::string &dir, const std::vector<uint16_t> &rgb, const std::string &stem)
{
    std::string src = dir + "/frame.rgb", out;
    if (!write_whole(src, rgb.data(), rgb.size() * 2) ||
        !run_capture("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb48le -s 1920x1080 -i " + src +
                         " -pix_fmt gbrp12le -f rawvideo " + dir + "/one.444 -pix_fmt yuv422p10le -f rawvideo " +
                         dir + "/one.422",
                     &out))
        return false;
    for (const char *kind : {"444", "422"}) {
        std::vector<uint8_t> one;
        if (!read_whole(dir + "/one." + kind, &one) ||
            !write_whole(dir + "/" + stem + "." + kind, one.data(), one.size(), kFfmpegFrames))
            return false;
    }
    return true;
}

// The input's frames `loops` times over, coded to a MOV.
std::string ffmpeg_command(const std::string &input, int chroma, const char *threads, int loops,
                           const std::string &output)
{
    return std::string("ffmpeg -nostdin -hide_banner -benchmark_all -stream_loop ") + std::to_string(loops - 1) +
           " -f rawvideo -pix_fmt " + (chroma ? "yuv422p10le" : "gbrp12le") + " -s 1920x1080 -i " + input +
           " -c:v cfhd -threads " + threads + " -f mov -y " + output + " 2>&1";
}

// ffmpeg's cfhd encoder on one thread: the wall times of its encode calls as
// -benchmark_all reports them (each frame gives a send and a receive call),
// summed over the frames after the first, which sets the encoder up. 0 when
// ffmpeg cannot run.
double ffmpeg_rate_one_thread(const std::string &dir, const std::string &input, int chroma, size_t *bytes)
{
    std::string out, mov = dir + "/ff.mov";
    if (!run_capture(ffmpeg_command(input, chroma, "1", 1, mov), &out))
        return 0;
    std::vector<double> us;
    size_t at = 0;
    while ((at = out.find("bench:", at)) != std::string::npos) {
        size_t eol = out.find('\n', at);
        std::string line = out.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at += 6;
        size_t real = line.find(" real encode_video");
        size_t start = line.rfind("sys", real);
        if (real == std::string::npos || start == std::string::npos)
            continue;
        us.push_back(strtod(line.c_str() + start + 3, nullptr));
    }
    std::vector<uint8_t> file;
    *bytes = read_whole(mov, &file) ? file.size() / kFfmpegFrames : 0;
    if (us.size() < 4)
        return 0;
    double total = 0;
    for (size_t i = 2; i < us.size(); i++)
        total += us[i];
    return (double)(us.size() - 2) / 2 / (total / 1e6);
}

// ffmpeg's cfhd encoder with its own thread count: frame threads overlap the
// calls, so the rate comes from the wall time of two runs that differ in
// length only (start-up, which sets up one encoder per thread, cancels out).
double ffmpeg_rate_threads(const std::string &dir, const std::string &input, int chroma)
{
    std::string out, mov = dir + "/ff.mov";
    double t[2];
    const int loops[2] = {1, 3};
    for (int i = 0; i < 2; i++) {
        double t0 = vxbench::now_s();
        if (!run_capture(ffmpeg_command(input, chroma, "0", loops[i], mov), &out))
            return 0;
        t[i] = vxbench::now_s() - t0;
    }
    return t[1] > t[0] ? kFfmpegFrames * (loops[1] - loops[0]) / (t[1] - t[0]) : 0;
}

}  // namespace

static int band_coding()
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
        double t_ref = vxbench::best_time([&] { code_band(&w, band, chosen, t); vxbench::sink = w.len_bytes; }, 0.15);
        double t_plain =
            vxbench::best_time([&] { code_band(&w2, band, plain_walk, t); vxbench::sink = w2.len_bytes; }, 0.15);
        printf("cfenc: %-24s %7.1f M coef/s (plain walk %7.1f M coef/s, %.2fx%s), %.2f bits/coef\n", k.name,
               n_coef / t_ref / 1e6, n_coef / t_plain / 1e6, t_plain / t_ref, k.target ? "; target >= 1.3x" : "",
               (double)w.len_bytes * 8 / n_coef);
    }
    cfenc_writer_free(&w);
    cfenc_writer_free(&w2);
    return rc;
}

static int whole_frames()
{
    std::string dir = vxbench::temp_dir("bench_cfenc");
    struct Frame {
        const char *name, *stem;
        std::vector<uint16_t> rgb;
    } frames[] = {{"testsrc2", "ts", {}}, {"colour chart", "chart", {}}};
    if (dir.empty() || !make_frames(dir, &frames[0].rgb, &frames[1].rgb)) {
        printf("cfenc: frames: ffmpeg or dcraw not available, skipped\n");
        return 0;
    }
    bool ffmpeg = true;
    for (Frame &f : frames)
        ffmpeg = ffmpeg && ffmpeg_inputs(dir, f.rgb, f.stem);
    const int workers = vx_cpu_count() - 1 > 1 ? vx_cpu_count() - 1 : 1;
    const CfencKernels *sets[3] = {cfenc_kernels_ref(), nullptr, nullptr};
    if (vx_cpu_flags() & VX_CPU_SSE41)
        sets[1] = cfenc_kernels_sse41();
    if (vx_cpu_flags() & VX_CPU_AVX2)
        sets[2] = cfenc_kernels_avx2();
    printf("cfenc: whole frames of 1920x1080; ffmpeg's cfhd encoder runs as an outside program on the same\n"
           "cfenc: frames, converted beforehand; the pool has processors - 1 = %d workers, set \"%s\"\n",
           workers, cfenc_isa_name());
    for (Frame &f : frames)
        for (int chroma : {0, 1}) {
            const char *kind = chroma ? "4:2:2" : "4:4:4";
            std::string input = dir + "/" + f.stem + (chroma ? ".422" : ".444");
            size_t ours_bytes = 0, ff_bytes = 0;
            double ours = our_rate(f.rgb, chroma, 6, cfenc_kernels_ref(), &ours_bytes);
            double ff = ffmpeg ? ffmpeg_rate_one_thread(dir, input, chroma, &ff_bytes) : 0;
            printf("cfenc: %-12s %s level 6, one thread: ref %6.1f frames/s (%7zu bytes); ffmpeg %6.1f frames/s "
                   "(%7zu bytes): %.2fx, target >= 0.8x\n",
                   f.name, kind, ours, ours_bytes, ff, ff_bytes, ff > 0 ? ours / ff : 0.0);
            double rate[3] = {};
            for (int s = 0; s < 3; s++)
                rate[s] = our_rate(f.rgb, chroma, 5, sets[s], &ours_bytes);
            printf("cfenc: %-12s %s level 5, one thread: ref %6.1f, sse41 %6.1f (%.2fx, target >= 1.5x), avx2 %6.1f "
                   "(%.2fx, target >= 2x) frames/s\n",
                   f.name, kind, rate[0], rate[1], rate[1] / rate[0], rate[2], rate[2] / rate[0]);
            double pool = pool_rate(f.rgb, chroma, 5, workers);
            const char *isa = cfenc_isa_name();
            double single = rate[!strcmp(isa, "avx2") ? 2 : !strcmp(isa, "sse41") ? 1 : 0];
            printf("cfenc: %-12s %s level 5, pool: %6.1f frames/s = %.2f x %d x one %s context (%.1f; target >= 0.6)\n",
                   f.name, kind, pool, pool / (workers * single), workers, isa, single);
            // ffmpeg with its own threads, for information (one frame, one kind).
            double ff_threads = ffmpeg && f.stem[0] == 't' && !chroma ? ffmpeg_rate_threads(dir, input, chroma) : 0;
            if (ff_threads > 0)
                printf("cfenc: %-12s %s ffmpeg, its own threads: %6.1f frames/s\n", f.name, kind, ff_threads);
        }
    std::string out;
    run_capture("rm -rf '" + dir + "'", &out);
    return 0;
}

int main()
{
    int rc = band_coding();
    return whole_frames() | rc;
}
