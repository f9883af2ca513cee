// The stabilisation set-up: the clip's gyro loaded and checked, the
// switches read, the camera path integrated, every frame timed and
// oriented, the corrections at full smoothing and the one-line note.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu_clock.h"
#include "core/develop/imu_load.h"
#include "core/develop/stab_internal.h"

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;

// An option that is not a finite number counts as not given.
double option_or(double v, bool given, double fallback) { return given && std::isfinite(v) ? v : fallback; }

// A heap array of n elements of `size` bytes, the size computed in 64 bits;
// null when it cannot be had.
void *alloc_array(int64_t n, size_t size)
{
    if (n < 1)
        n = 1;
    const uint64_t bytes = (uint64_t)n * size;
    if (bytes / size != (uint64_t)n || bytes > (uint64_t)PTRDIFF_MAX)
        return nullptr;
    return malloc((size_t)bytes);
}

const char *source_name(int src)
{
    switch (src) {
    case IMU_SRC_VXPG:
        return "lirvo";
    case IMU_SRC_JSONL:
        return "jsonl";
    case IMU_SRC_GCSV:
        return "gcsv";
    default:
        return "none";
    }
}

// Frame times: timed frames at the middle of the exposure of their middle
// recorded row; when no frame has its own record, every frame from the
// clip's frame timing. Untimed frames are then filled linearly from their
// timed neighbours. Returns the count of timed frames.
int frame_times(StabState *st, const ImuData *imu, const Timeline *tl, unsigned char *timed, double dt_us)
{
    const int n = st->frames;
    int count = 0;
    for (int i = 0; i < n; i++) {
        timed[i] = 0;
        st->frame_time_us[i] = 0;
        if (i < imu->frames && imu->frame_recs && imu->frame_recs[i].timed) {
            const ImuSourceFrame &r = imu->frame_recs[i].rec;
            st->frame_time_us[i] = (r.first_row_us + r.last_row_us) / 2 - r.exposure_us / 2;
            timed[i] = 1;
            count++;
        }
    }
    // A frame whose own time falls outside the span of the timed frames
    // around it, while those two are in order, has a damaged record: it is
    // filled from them like an untimed frame, so that it neither turns the
    // picture towards a far-off orientation nor cuts the smoothing window
    // of every other frame short. The first and the last timed frame have
    // neighbours on one side only: the first is filled when it comes after
    // the next one, the last when it comes before the one before it, while
    // the two timed frames on that side are in order. Those two are taken
    // from the frames the first look kept, so that a damaged record beside
    // an end does not get the sound end frame filled too. Times that are in
    // order, or reversed throughout, stay as they are.
    int before = -1;
    for (int i = 0; i < n; i++) {
        if (!timed[i])
            continue;
        int after = i + 1;
        while (after < n && !timed[after])
            after++;
        if (before >= 0 && after < n) {
            const double lo = st->frame_time_us[before], hi = st->frame_time_us[after], t = st->frame_time_us[i];
            if (lo < hi && !(lo <= t && t <= hi))
                timed[i] = 2;
        }
        before = i;
    }
    // The sound frames from k on, stepping by step (1 or -1); n or -1 at
    // the end.
    auto sound = [&](int k, int step) {
        while (k >= 0 && k < n && timed[k] != 1)
            k += step;
        return k;
    };
    int first = 0, last = n - 1;
    while (first < n && !timed[first])
        first++;
    while (last >= 0 && !timed[last])
        last--;
    if (first < last && timed[first] == 1) {
        const int a = sound(first + 1, 1), a2 = a < n ? sound(a + 1, 1) : n;
        if (a2 < n && st->frame_time_us[a] < st->frame_time_us[a2] &&
            st->frame_time_us[first] > st->frame_time_us[a])
            timed[first] = 2;
    }
    if (first < last && timed[last] == 1) {
        const int b = sound(last - 1, -1), b2 = b >= 0 ? sound(b - 1, -1) : -1;
        if (b2 >= 0 && st->frame_time_us[b2] < st->frame_time_us[b] && st->frame_time_us[last] < st->frame_time_us[b])
            timed[last] = 2;
    }
    for (int i = 0; i < n; i++)
        if (timed[i] == 2) {
            timed[i] = 0;
            st->frame_readout_us[i] = imu->readout_us;
            count--;
        }
    if (count == 0 && n >= 2) {
        // A clip whose frames carry no records of their own (a .gcsv log):
        // the frame timing's times count as timed.
        for (int i = 0; i < n; i++) {
            ImuFrameTiming ft;
            imu_frame_timing(imu, tl, i, &ft);
            const double readout = ft.readout_us > 0 ? ft.readout_us : imu->readout_us;
            st->frame_time_us[i] = ft.start_us + ft.exposure_us / 2 + readout / 2;
            timed[i] = 1;
        }
        count = n;
    }
    if (count < 2)
        return count;
    for (int i = 0; i < n; i++)
        if (timed[i])
            st->frame_time_us[i] += dt_us;
    // Untimed frames from the nearest timed frames before and after; at the
    // ends from the first two after or the last two before.
    int prev = -1, next = 0;
    for (int i = 0; i < n; i++) {
        if (timed[i]) {
            prev = i;
            continue;
        }
        if (next <= i)
            for (next = i + 1; next < n && !timed[next]; next++) {
            }
        int a = prev, b = next;
        if (a < 0) {
            a = next;
            for (b = a + 1; !timed[b]; b++) {
            }
        } else if (b >= n) {
            b = prev;
            for (a = b - 1; !timed[a]; a--) {
            }
        }
        const double ta = st->frame_time_us[a], tb = st->frame_time_us[b];
        st->frame_time_us[i] = ta + (double)(i - a) * (tb - ta) / (double)(b - a);
    }
    return count;
}

// The median positive step between consecutive frame times (element n/2 of
// the sorted steps), 33333 when there is none. -1 when memory runs out.
int frame_step(StabState *st)
{
    st->frame_step_us = 33333;
    if (st->frames < 2)
        return 0;
    double *steps = (double *)alloc_array(st->frames - 1, sizeof(double));
    if (!steps)
        return -1;
    int n = 0;
    for (int i = 1; i < st->frames; i++) {
        const double d = st->frame_time_us[i] - st->frame_time_us[i - 1];
        if (d > 0)
            steps[n++] = d;
    }
    if (n > 0) {
        std::nth_element(steps, steps + n / 2, steps + n);
        st->frame_step_us = steps[n / 2];
    }
    free(steps);
    return 0;
}

// VXCONV_STAB_DUMP: the intrinsics and every frame's time and orientation;
// a file that cannot be written is skipped.
void write_dump(const StabState *st, const char *path)
{
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    char line[256];
    vx_snprintf_c(line, sizeof line, "# fx %.3f fy %.3f cx %.3f cy %.3f w %d h %d\n", st->fx, st->fy, st->cx, st->cy,
                  st->lens_w, st->lens_h);
    fputs(line, f);
    for (int i = 0; i < st->frames; i++) {
        const double *q = st->frame_orient[i];
        vx_snprintf_c(line, sizeof line, "%d %.1f %.9f %.9f %.9f %.9f\n", i, st->frame_time_us[i], q[0], q[1], q[2],
                      q[3]);
        fputs(line, f);
    }
    fclose(f);
}

}  // namespace

double stab_switch(const char *name, int *set)
{
    const char *s = getenv(name);
    if (set)
        *set = s != nullptr;
    if (!s)
        return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    double v = 0;
    if (vx_strtod_c(s, nullptr, &v) == 0 || !std::isfinite(v))
        return 0;
    return v;
}

int stab_setup_imu(StabState *st, const ImuData *imu, const Timeline *tl, const StabOptions *opt, char *err,
                   int errlen)
{
    memset(st, 0, sizeof *st);
    const StabOptions none = {};
    if (!opt)
        opt = &none;
    st->smooth_sec = option_or(opt->smooth_sec, opt->smooth_sec > 0, 0.5);
    st->zoom = option_or(opt->zoom, opt->zoom >= 1, 1.1);
    st->zoom_max = std::max(st->zoom, option_or(opt->zoom_max, opt->zoom_max >= 1, 1.25));
    st->dynamic_zoom = opt->dynamic_zoom ? 1 : 0;

    if (imu->src == IMU_SRC_NONE || imu->sample_count < 2 || !imu->samples) {
        vx_err(err, errlen, "the clip has no gyro data (%s)", imu->warnings);
        return -1;
    }
    if (!imu->lens_ok) {
        vx_err(err, errlen, "the clip has no lens profile");
        return -1;
    }
    // The switches, read once.
    const char *axes_env = getenv("VXCONV_STAB_AXES");
    const char *axes_text = axes_env && strlen(axes_env) == 3 ? axes_env : imu->orientation;
    StabAxes axes;
    if (stab_parse_axes(axes_text, &axes) != 0) {
        vx_err(err, errlen, "unknown IMU orientation '%s'", imu->orientation);
        return -1;
    }
    snprintf(st->axes, sizeof st->axes, "%s", imu->orientation);
    const double fscale = stab_switch("VXCONV_STAB_FSCALE", nullptr);
    const double dt_us = stab_switch("VXCONV_STAB_DT", nullptr);
    int rs_set = 0;
    const double rs = stab_switch("VXCONV_STAB_RS", &rs_set);
    const double fixed = stab_switch("VXCONV_STAB_FIXED", nullptr);
    const char *dump = getenv("VXCONV_STAB_DUMP");

    st->fx = imu->fx;
    st->fy = imu->fy;
    st->cx = imu->cx;
    st->cy = imu->cy;
    st->lens_w = imu->lens_w;
    st->lens_h = imu->lens_h;
    if (fscale > 0) {
        st->fx *= fscale;
        st->fy *= fscale;
    }

    const int n = tl->frames > 0 ? tl->frames : 0;
    st->frames = n;
    st->samples = imu->sample_count;
    st->sample_time_us = (double *)alloc_array(st->samples, sizeof(double));
    st->sample_orient = (double(*)[4])alloc_array(st->samples, sizeof(double[4]));
    st->frame_readout_us = (double *)alloc_array(n, sizeof(double));
    st->frame_time_us = (double *)alloc_array(n, sizeof(double));
    st->frame_orient = (double(*)[4])alloc_array(n, sizeof(double[4]));
    st->corrections = (double(*)[4])alloc_array(n, sizeof(double[4]));
    unsigned char *timed = (unsigned char *)alloc_array(n, 1);
    if (!st->sample_time_us || !st->sample_orient || !st->frame_readout_us || !st->frame_time_us ||
        !st->frame_orient || !st->corrections || !timed) {
        free(timed);
        vx_err(err, errlen, "out of memory");
        return -1;
    }

    // Readouts: a frame's own when its last row comes after its first.
    for (int i = 0; i < n; i++) {
        const ImuFrameRecord *fr = i < imu->frames && imu->frame_recs ? &imu->frame_recs[i] : nullptr;
        st->frame_readout_us[i] = fr && fr->timed && fr->rec.last_row_us > fr->rec.first_row_us
                                      ? fr->rec.last_row_us - fr->rec.first_row_us
                                      : imu->readout_us;
    }

    stab_integrate(st, imu->samples, st->samples, &axes);

    const int timed_count = frame_times(st, imu, tl, timed, dt_us);
    free(timed);
    if (timed_count < 2) {
        vx_err(err, errlen, "gyro: frame times are unknown (%d of %d)", timed_count, n);
        return -1;
    }
    if (frame_step(st) != 0) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    int step = 0;
    for (int i = 0; i < n; i++)
        stab_orientation_at(st, st->frame_time_us[i], &step, st->frame_orient[i]);
    if (dump)
        write_dump(st, dump);

    st->roll_only = !opt->full_ois && strcmp(imu->ois, "on") == 0;
    st->adaptive = std::trunc(fixed) != 0 ? 0 : 1;  // a non-zero integer part fixes it
    st->rs_factor = st->roll_only ? 0 : rs_set ? rs : 1;

    double sum_deg = 0;
    for (int i = 0; i < n; i++) {
        stab_smooth_frame(st, i, st->smooth_sec * 1e6, st->corrections[i]);
        const double deg = 2 * std::acos(std::min(std::fabs(st->corrections[i][0]), 1.0)) * DEG_PER_RAD;
        st->max_deg = std::max(st->max_deg, deg);
        sum_deg += deg;
    }
    st->mean_deg = n > 0 ? sum_deg / n : 0;

    vx_snprintf_c(st->note, sizeof st->note,
                  "gyro %s, %d IMU samples, %d/%d frames timed, axes %s, OIS %s%s, rolling shutter %s",
                  source_name(imu->src), st->samples, timed_count, n, st->axes, imu->ois[0] ? imu->ois : "?",
                  st->roll_only ? " -> roll only" : "", st->rs_factor != 0 ? "on" : "off");
    return 0;
}

int stab_setup(StabState *st, const ClipContext *clip, const Timeline *tl, const StabOptions *opt, char *err,
               int errlen)
{
    memset(st, 0, sizeof *st);
    ImuData imu;
    if (imu_load(&imu, clip, tl, 0) != 0) {
        vx_err(err, errlen, "gyro: out of memory");
        return -1;
    }
    const int rc = stab_setup_imu(st, &imu, tl, opt, err, errlen);
    imu_free(&imu);
    return rc;
}

void stab_free(StabState *st)
{
    if (!st)
        return;
    free(st->corrections);
    free(st->strength);
    free(st->frame_zoom);
    free(st->frame_orient);
    free(st->frame_time_us);
    free(st->frame_readout_us);
    free(st->sample_time_us);
    free(st->sample_orient);
    memset(st, 0, sizeof *st);
}
