// The camera path: gyro rates integrated into an orientation per sample, the
// orientation at any time between samples, and a frame's correction towards
// the Gaussian-smoothed path.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/develop/stab_internal.h"

int stab_parse_axes(const char *text, StabAxes *out)
{
    if (!text || strlen(text) != 3)
        return -1;
    for (int k = 0; k < 3; k++) {
        const char c = text[k];
        if (c >= 'X' && c <= 'Z') {
            out->index[k] = c - 'X';
            out->sign[k] = 1;
        } else if (c >= 'x' && c <= 'z') {
            out->index[k] = c - 'x';
            out->sign[k] = -1;
        } else {
            return -1;
        }
    }
    return 0;
}

void stab_integrate(StabState *st, const ImuSample *samples, int n, const StabAxes *axes)
{
    if (n < 1)
        return;
    double q[4] = {1, 0, 0, 0};
    memcpy(st->sample_orient[0], q, sizeof q);
    st->sample_time_us[0] = (double)samples[0].t_us;
    for (int i = 1; i < n; i++) {
        const ImuSample &a = samples[i - 1], &b = samples[i];
        st->sample_time_us[i] = (double)b.t_us;
        const double dt = ((double)b.t_us - (double)a.t_us) * 1e-6;
        // The mean rate over the step, negated: the camera turns one way,
        // the picture the other.
        double r[3];
        for (int k = 0; k < 3; k++) {
            const int g = axes->index[k];
            r[k] = -axes->sign[k] * ((double)a.gyro[g] + (double)b.gyro[g]) / 2 * dt;
        }
        const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // A step with a damaged rate (not a finite number) turns nothing:
        // the path carries on from the last good orientation instead of
        // falling back to the start.
        if (!std::isfinite(theta)) {
            memcpy(st->sample_orient[i], q, sizeof q);
            continue;
        }
        const double f = theta > 1e-12 ? std::sin(theta / 2) / theta : 0.5;
        // The picture's x turns with the second letter's axis, its y with
        // the first's.
        const double d[4] = {std::cos(theta / 2), f * r[1], f * r[0], f * r[2]};
        double next[4];
        stab_quat_multiply(q, d, next);
        stab_quat_normalise(next);
        memcpy(q, next, sizeof q);
        memcpy(st->sample_orient[i], q, sizeof q);
    }
}

void stab_orientation_at(const StabState *st, double t, int *step, double out[4])
{
    const int n = st->samples;
    const double *ts = st->sample_time_us;
    if (n < 2) {
        out[0] = n == 1 ? st->sample_orient[0][0] : 1;
        for (int k = 1; k < 4; k++)
            out[k] = n == 1 ? st->sample_orient[0][k] : 0;
        return;
    }
    // The step [j, j + 1] with t_j <= t < t_j+1, clamped to the first and
    // the last step: on from the previous frame's step while the frames go
    // forward by less than a step, else by bisection (frames whose times go
    // back, or sparse frames over dense samples).
    int j = std::clamp(*step, 0, n - 2);
    if (!(t >= ts[j] && (t < ts[j + 1] || j == n - 2))) {
        if (j + 2 <= n - 2 && t >= ts[j + 1] && t < ts[j + 2])
            j++;
        else
            j = std::clamp((int)(std::upper_bound(ts, ts + n, t) - ts) - 1, 0, n - 2);
    }
    *step = j;
    const double span = ts[j + 1] - ts[j];
    double h = span > 0 ? (t - ts[j]) / span : 0;
    h = h > 0 ? (h < 1 ? h : 1) : 0;  // NaN goes to 0 too
    const double *a = st->sample_orient[j], *b = st->sample_orient[j + 1];
    const double s = stab_quat_dot(a, b) < 0 ? -1 : 1;
    for (int k = 0; k < 4; k++)
        out[k] = (1 - h) * a[k] + h * s * b[k];
    stab_quat_normalise(out);
}

void stab_smooth_frame(const StabState *st, int frame, double sigma_us, double out[4])
{
    out[0] = 1;
    out[1] = out[2] = out[3] = 0;
    if (!st || frame < 0 || frame >= st->frames || !st->frame_orient || !st->frame_time_us ||
        !(sigma_us > 0) || !std::isfinite(sigma_us))
        return;
    const double *qa = st->frame_orient[frame];
    const double ta = st->frame_time_us[frame];
    const double reach = 3 * sigma_us;
    double sum[4] = {0, 0, 0, 0};
    auto add = [&](int j) {
        const double *q = st->frame_orient[j];
        const double u = (st->frame_time_us[j] - ta) / sigma_us;
        const double w = std::exp(-0.5 * u * u) * (stab_quat_dot(qa, q) < 0 ? -1 : 1);
        for (int k = 0; k < 4; k++)
            sum[k] += w * q[k];
    };
    add(frame);
    // Each side stops at its first frame beyond 3 sigma (a NaN time too).
    for (int j = frame - 1; j >= 0 && std::fabs(st->frame_time_us[j] - ta) <= reach; j--)
        add(j);
    for (int j = frame + 1; j < st->frames && std::fabs(st->frame_time_us[j] - ta) <= reach; j++)
        add(j);
    stab_quat_normalise(sum);
    // The rotation from the frame's orientation to the smoothed one.
    const double conj[4] = {qa[0], -qa[1], -qa[2], -qa[3]};
    stab_quat_multiply(conj, sum, out);
    if (st->roll_only)
        out[1] = out[2] = 0;
    stab_quat_normalise(out);
}
