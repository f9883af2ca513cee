// The second half of imu_load: samples sorted, the source's frame records
// matched to the timeline's frames (by the frame index's sensor times, by
// slots or by order), the clock anchors, the final defaults, and with the
// clock flag the samples moved onto the timeline with their gaps filled.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu_clock.h"
#include "core/develop/imu_load_internal.h"

namespace {

// Gaps are not filled when that would add more than this many samples for
// every sample kept (a dense burst before a long pause).
constexpr int64_t FILL_MAX_FACTOR = 16;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. The argument must fit in 64 bits,
// since llround's result is otherwise unspecified.
int64_t round_away(double v) { return (int64_t)std::llround(v); }

// Samples by time, one per time (the first kept).
void sort_samples(ImuData *imu)
{
    ImuSample *s = imu->samples;
    const int32_t n = imu->sample_count;
    if (n < 2)
        return;
    // Stability is what makes "the first kept" true: samples with equal times stay in load order,
    // so the earliest loaded one survives the pass below.
    std::stable_sort(s, s + n, [](const ImuSample &a, const ImuSample &b) { return a.t_us < b.t_us; });
    int32_t k = 1;
    // Compacts in place: s[k - 1] is the last sample kept, so times 10, 10, 20 leave 10, 20 and k
    // = 2. Afterwards times strictly ascend.
    for (int32_t i = 1; i < n; i++)
        if (s[i].t_us != s[k - 1].t_us)
            s[k++] = s[i];
    imu->sample_count = k;
}

// The capture rate, 30 when not positive.
double capture_rate(const ImuData *imu) { return imu->capture_fps > 0 ? imu->capture_fps : 30.0; }

// Records by first-row time, one per time.
int32_t sort_records(ImuGather *g)
{
    ImuSourceFrame *f = g->frames;
    const int32_t n = g->n_frames;
    if (n < 1)
        return 0;
    std::stable_sort(f, f + n,
                     [](const ImuSourceFrame &a, const ImuSourceFrame &b) { return a.first_row_us < b.first_row_us; });
    int32_t k = 1;
    for (int32_t i = 1; i < n; i++)
        if (f[i].first_row_us != f[k - 1].first_row_us)
            f[k++] = f[i];
    g->n_frames = k;
    return k;
}

void take(ImuData *imu, int frame, const ImuSourceFrame &rec)
{
    // The record is copied, so later changes to the gathered list do not reach the frame. The
    // timed mark is what make_anchors tests; a frame never taken stays out of the anchors.
    imu->frame_recs[frame].rec = rec;
    imu->frame_recs[frame].timed = 1;
}

// Index matching: the records' reference times against the frames' sensor
// times, both walked in time order.
void match_index(ImuData *imu, const ImuGather *g, const ClipContext *clip, int frames)
{
    // A ratio of 1 or less counts as no crop, which makes the readout term in ref zero.
    const double ratio = g->crop_ratio > 1 ? g->crop_ratio : 1.0;
    // 0.3 of a frame period in microseconds: 10000 at 30 fps. The floor of 1000 takes over above
    // 300 fps.
    const double tolerance = std::max(1000.0, 300000.0 / capture_rate(imu));
    // The start of the first row's exposure, moved earlier by half of the extra readout that the
    // crop ratio implies. With ratio 1.2 and a readout of 10000 us the shift is 1000 us.
    auto ref = [&](int32_t k) {
        const ImuSourceFrame &r = g->frames[k];
        return r.first_row_us - r.exposure_us - (ratio - 1) * (r.last_row_us - r.first_row_us) / 2;
    };
    // pos only moves forward and is shared by all frames, so the walk is linear but relies on
    // sensor times that do not go back.
    int32_t pos = 0;
    for (int i = 0; i < frames && g->n_frames > 0; i++) {
        const double t = (double)clip->frames[i].sensor_ts / 1000.0;
        while (pos + 1 < g->n_frames) {
            const double d = std::fabs(ref(pos) - t);
            // Moves on while the next record is at least as near, a tie going to the later one.
            // With references 0, 33333 and 66667 and t = 34000, the distance drops from 34000 to
            // 667 and the walk stops at the second record.
            if (std::fabs(ref(pos + 1) - t) <= d) {
                pos++;
            } else if (pos + 2 < g->n_frames && std::fabs(ref(pos + 2) - t) <= d) {
                // A record far out of time order (a damaged exposure) is
                // stepped over, so that it does not hold back every frame
                // after it. In time order the record after a farther one
                // is never nearer.
                pos += 2;
            } else {
                break;
            }
        }
        // A frame with no record within the tolerance stays untimed. pos is kept, so the same
        // record can still serve the next frame.
        if (std::fabs(ref(pos) - t) <= tolerance)
            take(imu, i, g->frames[pos]);
    }
    imu->match = IMU_MATCH_INDEX;
}

// Slot matching: each record's slot from the steps of its exposure starts.
void match_slots(ImuData *imu, const ImuGather *g, const Timeline *tl, int frames)
{
    imu_warn(imu, "кадров jsonl %d, DNG %d — связь по слотам из меток jsonl", g->n_frames, frames);
    const double f = capture_rate(imu);
    // Slots count from the first record, which is thereby taken to belong to the first timeline
    // frame.
    int64_t slot = 0;
    int at = 0;
    for (int32_t k = 0; k < g->n_frames; k++) {
        if (k > 0) {
            const ImuSourceFrame &a = g->frames[k - 1], &b = g->frames[k];
            // Exposure starts are compared, not row times, so a change of exposure does not look
            // like a change of step. At 30 fps a difference of 66667 us gives about 2 slots;
            // anything below 1.5 counts as 1, so each record moves at least one slot on.
            const double d = f * ((b.first_row_us - b.exposure_us) - (a.first_row_us - a.exposure_us)) / 1e6;
            // Saturated: a step beyond the timeline ends the search anyway.
            const int64_t step = d >= 9e15 ? (int64_t)9e15 : d >= 1.5 ? round_away(d) : 1;
            slot = slot > INT64_MAX - step ? INT64_MAX : slot + step;
        }
        // Frame slots are made relative to the first frame's, like the records'. Since slot never
        // falls, at need not go back.
        while (at < frames && tl->frame_slot[at] - tl->frame_slot[0] < slot)
            at++;
        if (at >= frames)
            break;
        // When the timeline has no frame in this slot the record is dropped, and a frame whose
        // slot no record reaches stays untimed.
        if (tl->frame_slot[at] - tl->frame_slot[0] == slot)
            take(imu, at, g->frames[k]);
    }
    imu->match = IMU_MATCH_SLOTS;
}

// Anchors over the timed frames. 0, or -1 when memory runs out.
int make_anchors(ImuData *imu, const Timeline *tl, int frames)
{
    // Room for at least one element is asked for, so that a null result means lack of memory and
    // not an empty request. On failure the arrays stay with imu.
    imu->anchor_x = (double *)imu_malloc((size_t)(frames > 0 ? frames : 1) * sizeof(double));
    imu->anchor_y = (double *)imu_malloc((size_t)(frames > 0 ? frames : 1) * sizeof(double));
    if (!imu->anchor_x || !imu->anchor_y)
        return -1;
    int skipped = 0;
    for (int i = 0; i < frames; i++) {
        if (!imu->frame_recs[i].timed)
            continue;
        const ImuSourceFrame &r = imu->frame_recs[i].rec;
        // The first timed frame sets the reference exposure, and also the readout time when none
        // positive is known yet.
        if (imu->matched++ == 0) {
            imu->e0_us = r.exposure_us;
            if (!(imu->readout_us > 0))
                imu->readout_us = r.last_row_us - r.first_row_us;
        }
        // The middle row's exposure start plus half of the first frame's exposure, so varying
        // exposures do not shift the anchors. For rows from 100000 to 110000, an exposure of 8000
        // and e0_us of 10000, x is 102000.
        const double x = r.first_row_us + (r.last_row_us - r.first_row_us) / 2 - r.exposure_us + imu->e0_us / 2;
        const double y = (double)tl->frame_us[i];
        const int n = imu->anchors;
        // Both axes must strictly ascend, because the slopes divide by differences of x and
        // slope_at searches anchor_x by bisection. A skipped frame still counts as matched.
        if (n > 0 && !(x > imu->anchor_x[n - 1] && y > imu->anchor_y[n - 1])) {
            skipped++;
            continue;
        }
        imu->anchor_x[n] = x;
        imu->anchor_y[n] = y;
        imu->anchors++;
    }
    if (skipped > 0)
        imu_warn(imu, "точек времени не по возрастанию — пропущено %d", skipped);
    if (imu->matched < imu->frames)
        imu_warn(imu, "кадров шкалы без jsonl %d из %d", imu->frames - imu->matched, imu->frames);
    const double num = tl->fps_num > 0 ? tl->fps_num : 24, den = tl->fps_den >= 1 ? tl->fps_den : 1;
    // The fallback for fewer than two anchors: 60 fps captured on a 24/1 timeline gives 2.5, that
    // is, one sensor second takes 2.5 timeline seconds.
    imu->slope0 = imu->slope1 = capture_rate(imu) * den / num;
    const int n = imu->anchors;
    if (n >= 2) {
        // The first and last segments give the slopes used before the first anchor and after the
        // last; with two anchors they are the same.
        imu->slope0 = (imu->anchor_y[1] - imu->anchor_y[0]) / (imu->anchor_x[1] - imu->anchor_x[0]);
        imu->slope1 = (imu->anchor_y[n - 1] - imu->anchor_y[n - 2]) / (imu->anchor_x[n - 1] - imu->anchor_x[n - 2]);
    }
    // Without anchors sensor time cannot be placed, so the source is dropped and imu_load_clock
    // stops after the metadata. This still returns 0, as -1 is kept for lack of memory.
    if (n == 0) {
        imu_warn(imu, "ни один кадр шкалы не связан с jsonl");
        imu->src = IMU_SRC_NONE;
        imu->sample_count = 0;
    }
    return 0;
}

// Step 2: matching and anchors (src 1 and 3), or the .gcsv values.
int match_frames(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl)
{
    // The smaller count keeps the loops within both the frame records and the clip's frames.
    const int frames = std::min(imu->frames, clip->frame_count);
    // This source needs no frame records: its slope is 1 and no anchors are made, so slope_at
    // gives slope0 throughout.
    if (imu->src == IMU_SRC_GCSV) {
        if (clip->first_dng_ok) {
            const DngInfo &d = clip->first_dng;
            imu->e0_us = std::isfinite(d.exposure_time) ? d.exposure_time * 1e6 : 0;
            // strnlen bounds the read by the field's size, so a name that fills its field without
            // a terminator is not overrun.
            imu_field_from_bytes(imu->camera_brand, sizeof imu->camera_brand, d.make, strnlen(d.make, sizeof d.make),
                                 sizeof imu->camera_brand - 1);
            // Copies as many bytes as lens_brand holds, so camera_brand must not be the smaller
            // array.
            memcpy(imu->lens_brand, imu->camera_brand, sizeof imu->lens_brand);
            imu_field_from_bytes(imu->camera_model, sizeof imu->camera_model, d.model,
                                 strnlen(d.model, sizeof d.model), sizeof imu->camera_model - 1);
        }
        imu->slope0 = imu->slope1 = 1;
        return 0;
    }
    // Sorting comes first because the matchers walk records in time order, and because the count
    // without duplicates decides between slots and order below.
    imu->src_frames = sort_records(g);
    bool index = clip->container == CLIP_CONTAINER_LIRVO || clip->index_state == 1;
    // One frame without a positive sensor time rules index matching out for the whole clip.
    for (int i = 0; i < frames && index; i++)
        index = clip->frames[i].sensor_ts > 0;
    if (index)
        match_index(imu, g, clip, frames);
    else if (g->n_frames != frames)
        match_slots(imu, g, tl, frames);
    else {
        // With equal counts record i goes to frame i; the times themselves are not compared.
        for (int i = 0; i < frames; i++)
            take(imu, i, g->frames[i]);
        imu->match = IMU_MATCH_ORDER;
    }
    return make_anchors(imu, tl, frames);
}

// The local timeline-per-sensor slope at sensor time t.
double slope_at(const ImuData *imu, double t)
{
    const int n = imu->anchors;
    // Times outside the anchors use the end slopes, which leaves the bisection below with an
    // interval on both sides of t.
    if (n < 2 || t <= imu->anchor_x[0])
        return imu->slope0;
    if (t >= imu->anchor_x[n - 1])
        return imu->slope1;
    const double *x = imu->anchor_x;
    // The checks above keep j between 1 and n - 1. A time equal to an anchor belongs to the
    // segment that starts there: with x = 0, 10, 20 and t = 10, j is 2.
    const int j = (int)(std::upper_bound(x, x + n, t) - x);  // x[j - 1] <= t < x[j]
    return (imu->anchor_y[j] - imu->anchor_y[j - 1]) / (x[j] - x[j - 1]);
}

// The median of the positive steps, 0 when there are none, or -1 when memory runs out; callers
// test for a negative value.
double median_step(const ImuData *imu)
{
    const int32_t n = imu->sample_count;
    if (n < 2)
        return 0;
    int64_t *d = (int64_t *)imu_malloc((size_t)(n - 1) * sizeof(int64_t));
    if (!d)
        return -1;
    int32_t k = 0;
    for (int32_t i = 1; i < n; i++)
        if (imu->samples[i].t_us > imu->samples[i - 1].t_us)
            d[k++] = imu->samples[i].t_us - imu->samples[i - 1].t_us;
    double m = 0;
    if (k > 0) {
        // Only the upper middle element is put in place, and for an even count the lower middle is
        // the largest element before it. Steps 5, 1, 3, 2 give 3 and 2, hence 2.5.
        std::nth_element(d, d + k / 2, d + k);
        m = (double)d[k / 2];
        if (k % 2 == 0) {
            const int64_t below = *std::max_element(d, d + k / 2);
            m = ((double)below + m) / 2;
        }
    }
    free(d);
    return m;
}

// Splits every step above 1.8 x dt_med_us into equal parts, values linear
// between the neighbours. 0, or -1 when memory runs out.
int fill_gaps(ImuData *imu)
{
    const double dt = imu->dt_med_us;
    const int32_t n = imu->sample_count;
    if (!(dt > 0) || n < 2)
        return 0;
    // A counting pass runs before allocation, so an excessive fill is refused with the samples
    // untouched.
    int64_t add = 0;
    const int64_t most = FILL_MAX_FACTOR * (int64_t)n;
    for (int32_t i = 1; i < n && add <= most; i++) {
        const double step = (double)(imu->samples[i].t_us - imu->samples[i - 1].t_us);
        // A step of 50000 with dt 10000 makes 5 parts and adds 4 samples. The clamp to most + 2
        // lets one huge step push add past the limit, which ends the loop, without overflowing the
        // sum.
        if (step > 1.8 * dt)
            add += std::min<int64_t>(round_away(std::min(step / dt, 4e18)), most + 2) - 1;
    }
    if (add == 0 || add > most || (int64_t)n + add > INT32_MAX)
        return 0;
    ImuSample *out = (ImuSample *)imu_malloc((size_t)(n + add) * sizeof(ImuSample));
    if (!out)
        return -1;
    int64_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        if (i > 0) {
            const ImuSample &a = imu->samples[i - 1], &b = imu->samples[i];
            const double step = (double)(b.t_us - a.t_us);
            if (step > 1.8 * dt) {
                // The rounding must match the counting pass, as out has room for exactly that many
                // samples. The clamp is not needed here because the total was found within the
                // limit.
                const int64_t parts = round_away(step / dt);
                for (int64_t j = 1; j < parts; j++) {
                    ImuSample s;
                    s.t_us = a.t_us + round_away(step * (double)j / (double)parts);
                    // The weight comes from the rounded time, so the values fit the time stored: a
                    // step of 100 in 3 parts puts the first sample at 33 with weight 0.33, not a
                    // third.
                    const double w = (double)(s.t_us - a.t_us) / step;
                    for (int c = 0; c < 3; c++) {
                        s.gyro[c] = (float)(a.gyro[c] + (b.gyro[c] - a.gyro[c]) * w);
                        s.accel[c] = (float)(a.accel[c] + (b.accel[c] - a.accel[c]) * w);
                    }
                    out[k++] = s;
                }
            }
        }
        out[k++] = imu->samples[i];
    }
    // The old array is read until the last sample is copied, so it can be freed only now.
    free(imu->samples);
    imu->samples = out;
    imu->sample_count = (int32_t)k;
    imu->sample_cap = (int32_t)k;
    imu->filled = (int32_t)add;
    return 0;
}

// Step 5, the samples. 0, or -1 when memory runs out.
int place_samples(ImuData *imu, const Timeline *tl, unsigned flags)
{
    // Capture rate over output rate, for example 120 / 30 = 4, or 1 when either is unknown.
    const double out_ratio = imu->capture_fps > 0 && imu->fps_out > 0 ? imu->capture_fps / imu->fps_out : 1;
    if (imu->clock) {
        const double q = (flags & IMU_LOAD_RATE_OUTPUT) && std::fabs(out_ratio - 1) > 1e-6 ? out_ratio : 1;
        // Has to run before the times are moved, since slope_at expects sensor time. Stretching
        // time by 4 divides the gyro rate by 4, so 2 becomes 0.5; q takes the output ratio back
        // out when the flag asks for output rates.
        for (int32_t i = 0; i < imu->sample_count && imu->rate_real; i++) {
            ImuSample &s = imu->samples[i];
            const double k = (imu->pseudo ? out_ratio : slope_at(imu, (double)s.t_us)) / q;
            if (k > 0 && k != 1 && std::isfinite(k))
                for (float &g : s.gyro)
                    g = imu_float(g / k);
        }
        if (!imu->pseudo) {
            for (int32_t i = 0; i < imu->sample_count; i++) {
                const double t = imu_sensor_to_timeline_us(imu, (double)imu->samples[i].t_us);
                // Times beyond the limit, and NaN, go to the ends of the 64-bit range instead of
                // through the rounding; the window below then removes them.
                imu->samples[i].t_us = std::fabs(t) < IMU_TIME_LIMIT_US ? round_away(t) : (t < 0 ? INT64_MIN : INT64_MAX);
            }
            // Rounding can make times equal, so order and uniqueness are restored before steps are
            // measured.
            sort_samples(imu);
        }
        // Keeps two seconds on either side of the timeline.
        const int64_t lo = -2000000, hi = tl->end_us + 2000000;
        int32_t k = 0;
        for (int32_t i = 0; i < imu->sample_count; i++)
            if (imu->samples[i].t_us >= lo && imu->samples[i].t_us <= hi)
                imu->samples[k++] = imu->samples[i];
        imu->sample_count = k;
        // The median is taken after trimming and before filling, because fill_gaps uses it both as
        // threshold and as spacing.
        if ((imu->dt_med_us = median_step(imu)) < 0 || fill_gaps(imu) < 0)
            return -1;
    } else {
        // Without the clock only pseudo times are rescaled, 4000 becoming 1000 at a ratio of 4.
        // Other samples keep their sensor times.
        if (imu->pseudo && out_ratio != 1) {
            for (int32_t i = 0; i < imu->sample_count; i++)
                imu->samples[i].t_us = round_away((double)imu->samples[i].t_us / out_ratio);
            sort_samples(imu);
        }
        if ((imu->dt_med_us = median_step(imu)) < 0)
            return -1;
    }
    const int32_t n = imu->sample_count;
    if (imu->imu_rate == 0 && n >= 2) {
        double k = 1;
        // Once times are on the timeline, the slope converts the rate back: 1001 samples over 4 s
        // at slope 4 are 1000 per second, not 250.
        if (imu->clock)
            k = imu->pseudo ? out_ratio : imu->slope0 > 0 ? imu->slope0 : 1;
        const double span = (double)(imu->samples[n - 1].t_us - imu->samples[0].t_us);
        const double rate = span > 0 ? k * (double)(n - 1) * 1e6 / span : 0;
        // The upper bound keeps the result within 32 bits. A zero span gives rate 0 and leaves
        // imu_rate at 0.
        if (rate > 0 && rate < 2e9)
            imu->imu_rate = (int32_t)round_away(rate);
    }
    return 0;
}

}  // namespace

// Returns -1 only when memory runs out; a source that matches no frame ends as IMU_SRC_NONE with
// 0. Samples are placed last because that needs the anchors and slopes from match_frames.
int imu_load_clock(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl, unsigned flags)
{
    if (imu->src == IMU_SRC_NONE)
        return 0;
    sort_samples(imu);
    if (match_frames(imu, g, clip, tl) < 0)
        return -1;
    if (clip->first_dng_ok) {
        const DngInfo &d = clip->first_dng;
        imu->dng_iso = d.iso;
        imu->dng_focal = imu_float(d.focal_length);
        imu->dng_f_number = imu_float(d.f_number);
        // A lens model already present wins over the DNG's.
        if (!imu->lens_model[0])
            imu_field_from_bytes(imu->lens_model, sizeof imu->lens_model, d.lens_model,
                                 strnlen(d.lens_model, sizeof d.lens_model), sizeof imu->lens_model - 1);
    }
    // Checked again because make_anchors may have dropped the source since the first check.
    if (imu->src == IMU_SRC_NONE)
        return 0;
    if (!imu->orientation[0]) {
        strcpy(imu->orientation, "XYZ");
        imu_warn(imu, "строки ориентации в сайдкаре нет — XYZ (сенсор 90°)");
    }
    if (!imu->lens_ok)
        imu_warn(imu, "объектива в сайдкаре нет — профиль не пишется");
    if (imu->lens_w == 0 && clip->first_dng_ok) {
        imu->lens_w = (int32_t)clip->first_dng.width;
        imu->lens_h = (int32_t)clip->first_dng.height;
    }
    return place_samples(imu, tl, flags);
}
