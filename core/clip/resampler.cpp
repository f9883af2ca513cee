// Polyphase windowed-sinc resampler with an exact L/M ratio and its own
// input FIFO.
#include "core/clip/resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/vx_base.h"
#include "core/clip/resampler_internal.h"

namespace {

constexpr int MAX_RATE = 1000000;
constexpr int MAX_CHANNELS = 8;
// Above this many phases the table keeps 4096 rows and interpolates between
// neighbouring rows instead of holding one row per phase.
constexpr i64 MAX_PHASES = 4096;
constexpr i64 FIFO_START_FRAMES = 16384;
// Kaiser window for 90 dB stopband attenuation: beta = 0.1102 x (90 - 8.7).
constexpr double STOPBAND_DB = 90.0;
constexpr double KAISER_BETA = 8.95926;
// Kaiser's length estimate (A - 7.95) / (2.285 x 2 pi x width) with A = 90
// and a transition band 2 x transition wide: 82.05 / (4 pi x 2.285 x
// transition) taps in all.
constexpr double KAISER_LEN_NUM = 82.05;
constexpr double KAISER_LEN_DEN = 28.71415685381071;
constexpr double PI = 3.14159265358979323846;

using FrameFn = ResampFrameFn;

}  // namespace

// Modified Bessel function of the first kind, order 0, by its power series.
static double bessel_i0(double x)
{
    double term = 1.0, sum = 1.0, q = (x * 0.5) * (x * 0.5);
    for (int i = 1; i <= 200; i++) {
        term = term * q / ((double)i * (double)i);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// One output frame: for every channel, the dot product of a coefficient row
// with `taps` consecutive interleaved input frames. Four partial sums per
// channel break the add chain; they are joined in a fixed order, so the
// result depends only on the row and the input, never on block sizes.
template <int C> static void frame_dot(const float *row, const float *x, int taps, float *out)
{
    float acc[4][C];
    for (int u = 0; u < 4; u++)
        for (int c = 0; c < C; c++)
            acc[u][c] = 0.0f;
    int k = 0;
    for (; k + 4 <= taps; k += 4) {
        for (int u = 0; u < 4; u++) {
            const float w = row[k + u];
            const float *f = x + (size_t)(k + u) * C;
            for (int c = 0; c < C; c++)
                acc[u][c] += w * f[c];
        }
    }
    for (; k < taps; k++) {
        const float w = row[k];
        const float *f = x + (size_t)k * C;
        for (int c = 0; c < C; c++)
            acc[0][c] += w * f[c];
    }
    for (int c = 0; c < C; c++)
        out[c] = (acc[0][c] + acc[1][c]) + (acc[2][c] + acc[3][c]);
}

static const FrameFn frame_fns[MAX_CHANNELS] = {
    frame_dot<1>, frame_dot<2>, frame_dot<3>, frame_dot<4>,
    frame_dot<5>, frame_dot<6>, frame_dot<7>, frame_dot<8>,
};

static i64 gcd_i64(i64 a, i64 b)
{
    while (b) {
        i64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

static size_t fifo_bytes(const Resampler *rs, i64 frames)
{
    return (size_t)frames * (size_t)rs->channels * sizeof(float);
}

// Fills the coefficient table: row j holds the filter for a fractional delay
// of j / phases input frames, normalised to unity gain at DC.
static int build_table(Resampler *rs)
{
    const i64 taps = 2 * (i64)rs->half_taps;
    const i64 rows = (i64)rs->phases + 1;
    u64 n, bytes;
    if (!vx_mul_u64((u64)rows, (u64)taps, &n) || !vx_mul_u64(n, sizeof(float), &bytes) ||
        bytes > (u64)SIZE_MAX)
        return -1;
    rs->coefs = (float *)malloc((size_t)bytes);
    double *tmp = (double *)malloc((size_t)taps * sizeof(double));
    if (!rs->coefs || !tmp) {
        free(tmp);
        return -1;
    }
    const double two_fc = 2.0 * rs->cutoff;
    for (i64 j = 0; j < rows; j++) {
        double sum = 0.0;
        for (i64 k = 0; k < taps; k++) {
            double t = (double)j / (double)rs->phases + (double)(rs->half_taps - 1 - k);
            double w = t / rs->half_taps;
            double c = 0.0;
            if (w > -1.0 && w < 1.0) {
                double x = two_fc * t;
                double sinc = fabs(x) < 1e-12 ? 1.0 : sin(PI * x) / (PI * x);
                c = sinc * two_fc * bessel_i0(rs->beta * sqrt(1.0 - w * w)) / rs->i0_beta;
            }
            tmp[k] = c;
            sum += c;
        }
        float *row = rs->coefs + (size_t)(j * taps);
        for (i64 k = 0; k < taps; k++)
            row[k] = (float)(tmp[k] / sum);
    }
    free(tmp);
    return 0;
}

Resampler *resamp_create(int in_rate, int out_rate, int channels)
{
    if (in_rate < 1 || in_rate > MAX_RATE || out_rate < 1 || out_rate > MAX_RATE || channels < 1 ||
        channels > MAX_CHANNELS)
        return nullptr;
    Resampler *rs = (Resampler *)calloc(1, sizeof(Resampler));
    if (!rs)
        return nullptr;
    rs->in_rate = in_rate;
    rs->out_rate = out_rate;
    rs->channels = channels;
    const i64 g = gcd_i64(in_rate, out_rate);
    rs->up = out_rate / g;
    rs->down = in_rate / g;
    rs->passthrough = rs->up == rs->down;
    rs->beta = KAISER_BETA;
    rs->frame_fn = frame_fns[channels - 1];
    rs->fifo_capacity = FIFO_START_FRAMES;
    if (!rs->passthrough) {
        const double ratio = rs->up < rs->down ? (double)rs->up / (double)rs->down : 1.0;
        rs->transition = 0.025 * ratio;
        rs->cutoff = 0.5 * ratio - rs->transition;
        rs->i0_beta = bessel_i0(rs->beta);
        const double half = ceil(KAISER_LEN_NUM / (KAISER_LEN_DEN * rs->transition) * 0.5);
        rs->half_taps = (i32)half + 1;
        rs->phases = (i32)(rs->up < MAX_PHASES ? rs->up : MAX_PHASES);
        rs->interpolated = rs->up > MAX_PHASES;
        if (build_table(rs) != 0)
            goto fail;
        // The first output frame sees half_taps zero frames of history.
        rs->fifo_base = -(i64)rs->half_taps;
        rs->fifo_frames = rs->half_taps;
        while (rs->fifo_capacity < rs->fifo_frames)
            rs->fifo_capacity *= 2;
    }
    rs->fifo = (float *)calloc((size_t)rs->fifo_capacity * (size_t)channels, sizeof(float));
    if (!rs->fifo)
        goto fail;
    return rs;
fail:
    resamp_free(rs);
    return nullptr;
}

void resamp_free(Resampler *rs)
{
    if (!rs)
        return;
    free(rs->coefs);
    free(rs->fifo);
    free(rs);
}

// Makes room for n more frames: drops the frames no output frame needs any
// more, then doubles the capacity until they fit. -1 when it cannot grow.
static int make_room(Resampler *rs, i64 n)
{
    if (rs->fifo_frames + n <= rs->fifo_capacity)
        return 0;
    const i64 oldest = rs->passthrough ? rs->pos : rs->pos - rs->half_taps + 1;
    i64 drop = oldest - rs->fifo_base;
    if (drop > rs->fifo_frames)
        drop = rs->fifo_frames;
    if (drop > 0) {
        memmove(rs->fifo, rs->fifo + (size_t)drop * (size_t)rs->channels,
                fifo_bytes(rs, rs->fifo_frames - drop));
        rs->fifo_base += drop;
        rs->fifo_frames -= drop;
    }
    if (rs->fifo_frames + n <= rs->fifo_capacity)
        return 0;
    if (rs->no_grow)
        return -1;
    i64 cap = rs->fifo_capacity;
    const i64 want = rs->fifo_frames + n;
    // Sizes stay far below 2^62 bytes: a push adds at most 2^31 frames of
    // 8 channels.
    while (cap < want)
        cap *= 2;
    u64 bytes;
    if (!vx_mul_u64((u64)cap, (u64)rs->channels * sizeof(float), &bytes) || bytes > (u64)SIZE_MAX)
        return -1;
    float *grown = (float *)realloc(rs->fifo, (size_t)bytes);
    if (!grown)
        return -1;
    rs->fifo = grown;
    rs->fifo_capacity = cap;
    return 0;
}

int resamp_push(Resampler *rs, const float *frames, int count)
{
    if (!rs)
        return -1;
    if (count <= 0)
        return 0;
    if (rs->flush_pad > 0 || !frames)
        return -1;
    if (make_room(rs, count) != 0)
        return -1;
    memcpy(rs->fifo + (size_t)rs->fifo_frames * (size_t)rs->channels, frames,
           fifo_bytes(rs, count));
    rs->fifo_frames += count;
    rs->pushed += count;
    return 0;
}

int64_t resamp_expected_out(const Resampler *rs)
{
    if (!rs)
        return 0;
    // L x pushed needs more than 64 bits once pushed passes 2^43 frames.
    unsigned __int128 v =
        ((unsigned __int128)rs->up * (u64)rs->pushed + (u64)(rs->down / 2)) / (u64)rs->down;
    return v > (unsigned __int128)INT64_MAX ? INT64_MAX : (i64)v;
}

int64_t resamp_produced(const Resampler *rs)
{
    return rs ? rs->produced : 0;
}

int resamp_pull(Resampler *rs, float *out, int max_frames, int flush)
{
    if (!rs || !out || max_frames <= 0)
        return 0;
    const i64 limit = flush ? resamp_expected_out(rs) : INT64_MAX;
    const int C = rs->channels;
    const i64 ahead = rs->passthrough ? 0 : rs->half_taps;
    const i64 behind = rs->passthrough ? 0 : rs->half_taps - 1;
    const int taps = 2 * rs->half_taps;
    int written = 0;
    while (rs->produced < limit && written < max_frames) {
        const i64 last = rs->pos + ahead;
        const i64 avail = rs->fifo_base + rs->fifo_frames;
        if (last >= avail) {
            if (!flush)
                break;
            const i64 pad = last + 1 - avail;
            // A FIFO that cannot grow ends the pull; produced stays below
            // the expected length, which is how the caller sees it.
            if (make_room(rs, pad) != 0)
                break;
            memset(rs->fifo + (size_t)rs->fifo_frames * (size_t)C, 0, fifo_bytes(rs, pad));
            rs->fifo_frames += pad;
            rs->flush_pad += pad;
        }
        const float *x = rs->fifo + (size_t)(rs->pos - behind - rs->fifo_base) * (size_t)C;
        float *o = out + (size_t)written * (size_t)C;
        if (rs->passthrough) {
            memcpy(o, x, (size_t)C * sizeof(float));
            rs->pos++;
        } else {
            if (!rs->interpolated) {
                rs->frame_fn(rs->coefs + (size_t)rs->frac * (size_t)taps, x, taps, o);
            } else {
                double r = (double)rs->phases * (double)rs->frac / (double)rs->up;
                i64 row = (i64)r;
                if (row > rs->phases - 1)
                    row = rs->phases - 1;
                const double weight = r - (double)row;
                float a[MAX_CHANNELS], b[MAX_CHANNELS];
                const float *ra = rs->coefs + (size_t)row * (size_t)taps;
                rs->frame_fn(ra, x, taps, a);
                rs->frame_fn(ra + taps, x, taps, b);
                for (int c = 0; c < C; c++)
                    o[c] = (float)(a[c] + ((double)b[c] - a[c]) * weight);
            }
            rs->frac += rs->down;
            rs->pos += rs->frac / rs->up;
            rs->frac %= rs->up;
        }
        rs->produced++;
        written++;
    }
    return written;
}

int resamp_describe(const Resampler *rs, char *buf, int len)
{
    if (!rs) {
        if (buf && len > 0)
            buf[0] = 0;
        return -1;
    }
    char dummy[1];
    if (!buf || len <= 0) {
        buf = dummy;
        len = 1;
    }
    if (rs->passthrough)
        return vx_snprintf_c(buf, (size_t)len, "%d -> %d Hz: no resampling", rs->in_rate,
                             rs->out_rate);
    return vx_snprintf_c(buf, (size_t)len,
                         "%d -> %d Hz: L/M %lld/%lld, Kaiser %.0f dB (\xCE\xB2 %.2f), taps %d, "
                         "phases %d%s, cutoff %.1f Hz, passband up to %.1f Hz",
                         rs->in_rate, rs->out_rate, (long long)rs->up, (long long)rs->down,
                         STOPBAND_DB, rs->beta, 2 * rs->half_taps, rs->phases,
                         rs->interpolated ? " (interpolation)" : "", rs->cutoff * rs->in_rate,
                         (rs->cutoff - rs->transition) * rs->in_rate);
}
