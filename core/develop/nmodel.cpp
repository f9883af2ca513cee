// The noise model's estimate: frames sampled over the clip (a second pass
// when the noise varies and no ISO explains it), grouped into camera modules
// by colour profile, measured and fitted, each module's curve and hot list;
// then the parameters of any frame from the finished model.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/container/dng/dng_unpack.h"
#include "core/container/source/frame_source.h"
#include "core/develop/dng_color.h"
#include "core/develop/nmodel_internal.h"

namespace {

// Caps one pass, also when the options ask for more frames; a second pass can take as many again.
constexpr int k_max_frames = 16;
constexpr double k_spread = 1.3;  // green slopes varying more call for a second pass

// Milliseconds on the monotonic clock, so a change of the system time cannot distort the
// differences. The value has no meaning alone.
double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The state of one estimate. One frame buffer serves every read and is released once after both
// passes, while the model outlives this struct and goes to the caller.
struct Estimate {
    NoiseModel *m;
    FrameSource *src;
    SourceFrame frame;
    NmodelStats stats;
    // A negative fraction turns the hot scan off: module_for then allocates no flags.
    float hot_fraction;
    int ignore_iso;
};

// A copy of the frame's description without the arrays it owns (only its
// scalar members are compared later).
void keep_info(DngInfo *dst, const DngInfo *src)
{
    *dst = *src;
    // The plain copy shares these arrays with the frame, whose buffer is reused by the next read.
    // Clearing them keeps the module from holding pointers it does not own.
    dst->strip_offsets = nullptr;
    dst->strip_byte_counts = nullptr;
    dst->linearization = nullptr;
    dst->n_linearization = 0;
    memset(&dst->gain_maps, 0, sizeof dst->gain_maps);
}

// Also works on a finished model, where the scan arrays and samples are already gone: free accepts
// null and cleared sample slots are skipped.
void free_module(NmodelModule *md)
{
    free(md->points);
    free(md->flags);
    free(md->excess);
    free(md->hot_pos);
    free(md->hot_excess);
    for (int i = 0; i < md->n_samples; i++) {
        if (md->samples[i]) {
            nmodel_blocks_free(md->samples[i]->blocks);
            free(md->samples[i]);
            md->samples[i] = nullptr;
        }
    }
}

// The module of the frame's profile, made when new: null when the frame
// belongs to a fifth module or the module cannot be made.
NmodelModule *module_for(Estimate *e, const DngInfo *info, int w, int h, int *index)
{
    NoiseModel *m = e->m;
    for (int i = 0; i < m->n_modules; i++)
        if (dng_profile_equal(&m->modules[i].info, info)) {
            *index = i;
            return &m->modules[i];
        }
    if (m->n_modules == NMODEL_MAX_MODULES)
        return nullptr;
    // The slot is filled before n_modules grows, so when the allocation below fails it stays
    // uncounted and the next new profile starts it afresh.
    NmodelModule *md = &m->modules[m->n_modules];
    memset(md, 0, sizeof *md);
    keep_info(&md->info, info);
    md->width = w;
    md->height = h;
    bool any_black = false;
    // One positive black level among the four is enough for NMODEL_KEEP; NMODEL_FLOOR needs all of
    // them at zero or below.
    for (int p = 0; p < 4; p++)
        any_black |= info->black_level[p] > 0;
    md->black_kind = any_black ? NMODEL_KEEP : NMODEL_FLOOR;
    // Hot positions pack x and y in 16 bits each: wider modules get no scan.
    if (e->hot_fraction >= 0 && w <= 65536 && h <= 65536) {
        // Widened before multiplying: 65536 x 65536 is 2^32, which does not fit in 32 bits.
        const u64 n = (u64)w * (u64)h;
        md->flags = (u8 *)calloc(n, 1);
        md->excess = (float *)calloc(n, sizeof(float));
        if (!md->flags || !md->excess) {
            free(md->flags);
            free(md->excess);
            md->flags = nullptr;
            md->excess = nullptr;
            // Without its scan arrays the module is given up altogether, and the caller skips the
            // sample.
            return nullptr;
        }
    }
    *index = m->n_modules++;
    return md;
}

// Reads, measures and fits frame `index`: -1 when the sample is skipped.
int sample_frame(Estimate *e, int index)
{
    NoiseModel *m = e->m;
    // This limit is for the whole model, across modules, because sample_frame and sample_module
    // are shared; the module's own count is checked further down.
    if (m->n_samples == NMODEL_MAX_SAMPLES)
        return -1;
    const double t0 = now_ms();
    const int read = e->src->ops->read_frame(e->src, index, &e->frame, FSRC_READ_UNPACK16);
    e->stats.read_ms += now_ms() - t0;
    if (read != 0 || !e->frame.samples || !e->frame.samples_dng)
        return -1;
    // Measuring goes by samples_dng, which describes the unpacked samples, while the module and
    // the ISO come from frame.dng.
    const DngInfo *info = e->frame.samples_dng;
    NmodelFrame f;
    if (nmodel_frame_init(&f, info, e->frame.samples) != 0) {
        nmodel_frame_free(&f);
        return -1;
    }
    int mi = -1;
    NmodelModule *md = module_for(e, &e->frame.dng, f.width, f.height, &mi);
    // The scan arrays have the size of the module's first frame, so a frame of another size but
    // the same profile is refused. A module made here can end up with no samples if a later step
    // fails.
    if (!md || md->n_samples == NMODEL_MAX_SAMPLES || md->width != f.width || md->height != f.height) {
        nmodel_frame_free(&f);
        return -1;
    }
    NmodelSample *s = (NmodelSample *)calloc(1, sizeof(NmodelSample));
    if (s)
        s->blocks = nmodel_blocks_create();
    const double t1 = now_ms();
    // Frames with fewer than NMODEL_STEP3_PX pixels are measured with step 1, the others with step
    // 3.
    const int step = (u64)f.width * (u64)f.height < NMODEL_STEP3_PX ? 1 : 3;
    if (!s || !s->blocks || nmodel_block_stats(&f, step, s->blocks) != 0) {
        if (s)
            nmodel_blocks_free(s->blocks);
        free(s);
        nmodel_frame_free(&f);
        return -1;
    }
    s->frame = index;
    // 0 stands for no ISO, whether negative in the file or ignored by option; wants_second_pass
    // reads it that way.
    s->iso = e->ignore_iso || e->frame.dng.iso < 0 ? 0 : e->frame.dng.iso;
    // A failed fit does not discard the sample: it is kept with fitted at 0 and still counts as
    // used.
    s->fitted = nmodel_fit(s->blocks, s->blocks->below_black == 0, 0, &s->fit, &s->kind) == 0;
    e->stats.fit_ms += now_ms() - t1;
    // The scan needs the fitted noise as its measure. Its results go to arrays shared by all the
    // module's samples, and nmodel_hot_list reads them at the end.
    if (md->flags && s->fitted) {
        const double t2 = now_ms();
        nmodel_hot_scan(&f, &s->fit, md->flags, md->excess);
        e->stats.hot_ms += now_ms() - t2;
    }
    nmodel_frame_free(&f);
    // From here the module owns the sample and its blocks. The parallel arrays below let
    // nmodel_frame_params find the module of the nearest sampled frame.
    md->samples[md->n_samples++] = s;
    m->sample_frame[m->n_samples] = index;
    m->sample_module[m->n_samples] = mi;
    m->n_samples++;
    return 0;
}

// Options or a flag pointer that are null mean never cancelled. Relaxed order is enough because
// only the flag's own value is used.
bool cancelled(const NmodelOptions *o)
{
    // Set by another thread while this one samples.
    return o && o->cancel && __atomic_load_n(o->cancel, __ATOMIC_RELAXED) != 0;
}

void sample_or_count(Estimate *e, int index)
{
    if (sample_frame(e, index) == 0)
        e->stats.samples_used++;
    else
        e->stats.samples_failed++;
}

// Whether a module's green slopes vary by more than 1.3 times and one of
// its samples carries no ISO.
bool wants_second_pass(const NoiseModel *m)
{
    for (int i = 0; i < m->n_modules; i++) {
        const NmodelModule *md = &m->modules[i];
        // With these starting values a module without fitted samples never triggers the pass, as 0
        // is not above infinity. Slopes of 1.0 and 1.4 do trigger it, provided a sample has no
        // ISO.
        float lo = INFINITY, hi = 0;
        bool no_iso = false;
        for (int k = 0; k < md->n_samples; k++) {
            const NmodelSample *s = md->samples[k];
            // Counted before the fitted check, so an unfitted sample without ISO is enough.
            no_iso |= s->iso <= 0;
            if (!s->fitted)
                continue;
            lo = s->fit.slope[1] < lo ? s->fit.slope[1] : lo;
            hi = s->fit.slope[1] > hi ? s->fit.slope[1] : hi;
        }
        if (no_iso && hi > k_spread * lo)
            return true;
    }
    return false;
}

void fill_stats(const NoiseModel *m, NmodelStats *st)
{
    st->modules = m->n_modules;
    for (int i = 0; i < m->n_modules; i++) {
        const NmodelModule *md = &m->modules[i];
        NmodelStatsModule *o = &st->module[i];
        o->samples = md->n_samples;
        o->iso_axis = md->iso_axis;
        o->iso_rejected = md->iso_rejected;
        o->n_points = md->n_points;
        o->fit_kind = md->fit_kind;
        o->black_kind = md->black_kind;
        o->hot_count = md->hot_count;
        memcpy(o->histogram, md->histogram, sizeof o->histogram);
        if (md->n_points > 0) {
            // Points hold base-2 logarithms, y of the green slope and z of the intercept, so y =
            // -10 is a slope of 1/1024. Only the first point is reported: three slopes, then three
            // intercepts, with red and blue sharing one intercept ratio.
            const double g = std::exp2(md->points[0].y), r = std::exp2(md->points[0].z);
            const double v[6] = {md->rg_ratio * g, g, md->bg_ratio * g, md->intercept_ratio * r, r,
                                 md->intercept_ratio * r};
            for (int k = 0; k < 6; k++)
                o->noise[k] = (float)v[k];
        }
    }
}

}  // namespace

// The caller owns the result and frees it with nmodel_free. Stats are filled in even when no
// module is usable, but not when the model itself cannot be allocated.
NoiseModel *nmodel_estimate(FrameSource *src, const NmodelOptions *options, NmodelStats *stats, char *err,
                            int errlen)
{
    Estimate e;
    memset(&e, 0, sizeof e);
    const double start = now_ms();
    e.src = src;
    e.m = (NoiseModel *)calloc(1, sizeof(NoiseModel));
    if (!e.m) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    // A null source counts as an empty clip and ends in the "no usable frames" error.
    const int total = src ? src->ops->frame_count(src) : 0;
    int n = options && options->frames >= 1 ? options->frames : k_max_frames;
    n = n > k_max_frames ? k_max_frames : n;
    n = n > total ? total : n;
    // Zero selects the default 0.5, while a negative value passes through and disables the scan.
    e.hot_fraction = options && options->hot_fraction != 0 ? options->hot_fraction : 0.5f;
    const float position = options && options->position > 0 ? options->position : 0.5f;
    const float min_excess = options && options->min_excess > 0 ? options->min_excess : 0.05f;
    e.ignore_iso = options ? options->ignore_iso : 0;

    for (int j = 0; j < n && !cancelled(options); j++) {
        // One frame from each of n equal parts: 100 frames, n = 4 and position 0.5 give 12, 37, 62
        // and 87. The clamp below covers positions of 1 and more.
        int index = (int)std::floor((position + (float)j) * (float)total / (float)n);
        sample_or_count(&e, index < total - 1 ? index : total - 1);
    }
    // The clip must have more than twice n frames, so that the extra pass has room for new ones.
    if (n > 0 && 2 * n < total && wants_second_pass(e.m)) {
        for (int k = 0; k < n && !cancelled(options); k++) {
            // Takes the ends of the parts: 25, 50, 75 and 99 for 100 frames and n = 4, which lie
            // between the first pass's default positions.
            int index = (int)std::floor((float)(k + 1) * (float)total / (float)n);
            sample_or_count(&e, index < total - 1 ? index : total - 1);
        }
    }
    fsrc_frame_release(&e.frame);

    NoiseModel *m = e.m;
    int usable = 0;
    for (int i = 0; i < m->n_modules; i++) {
        // The order matters: the curve and the hot list are made from the samples and scan arrays,
        // which are freed right after.
        NmodelModule *md = &m->modules[i];
        if (md->n_samples > 0 && nmodel_module_curve(md) == 0)
            usable++;
        // A hot list needs at least three samples in the module.
        if (md->flags && md->n_samples > 2)
            nmodel_hot_list(md, e.hot_fraction, min_excess);
        free(md->flags);
        free(md->excess);
        md->flags = nullptr;
        md->excess = nullptr;
        // n_samples stays as it was, since fill_stats reports it; the cleared pointers keep
        // free_module from freeing the samples again.
        for (int k = 0; k < md->n_samples; k++) {
            nmodel_blocks_free(md->samples[k]->blocks);
            free(md->samples[k]);
            md->samples[k] = nullptr;
        }
    }
    // Comes before the usable check, because the failure path frees the model these figures are
    // read from.
    fill_stats(m, &e.stats);
    e.stats.total_ms = now_ms() - start;
    if (stats)
        *stats = e.stats;
    // One module with a curve is enough, so a cancelled run can still return a model from the
    // frames it had.
    if (usable == 0) {
        nmodel_free(m);
        vx_err(err, errlen, "noise model: no usable frames");
        return nullptr;
    }
    return m;
}

void nmodel_free(NoiseModel *m)
{
    if (!m)
        return;
    for (int i = 0; i < m->n_modules; i++)
        free_module(&m->modules[i]);
    free(m);
}

// The hot list handed out belongs to the model and must not be used after nmodel_free. On -1 the
// list is null, the count 0 and out untouched.
int nmodel_frame_params(const NoiseModel *m, int frame, const DngInfo *info, NrFrameParams *out, const u32 **hot,
                        int *hot_count)
{
    if (hot)
        *hot = nullptr;
    if (hot_count)
        *hot_count = 0;
    const NmodelModule *md = nullptr;
    for (int i = 0; i < m->n_modules && !md; i++)
        if (dng_profile_equal(&m->modules[i].info, info))
            md = &m->modules[i];
    if (!md) {
        // The module of the nearest sampled frame, the earlier on a tie.
        int best = -1;
        long best_d = 0;
        for (int i = 0; i < m->n_samples; i++) {
            // Samples of a second pass follow those of the first, so the list is not in frame
            // order and the tie needs its own test: for frame 10, samples 20 and 0 are equally far
            // and 0 wins.
            const long d = labs((long)m->sample_frame[i] - frame);
            if (best < 0 || d < best_d || (d == best_d && m->sample_frame[i] < m->sample_frame[best])) {
                best = i;
                best_d = d;
            }
        }
        if (best < 0)
            return -1;
        md = &m->modules[m->sample_module[best]];
    }
    if (md->n_points <= 0)
        return -1;
    double x;
    // The curve runs over log2 of the ISO, where doubling the ISO is a step of 1, or over the
    // frame number. A frame without ISO takes the middle point's place on the axis.
    if (md->iso_axis)
        x = info->iso > 0 ? std::log2((double)info->iso) : md->points[md->n_points / 2].x;
    else
        x = frame;
    // Channel 0 is the green slope and channel 1 the intercept, both as logarithms; red and blue
    // follow by the module's fixed ratios.
    const double g = std::exp2(nmodel_curve_at(md->points, md->n_points, x, 0));
    const double r = std::exp2(nmodel_curve_at(md->points, md->n_points, x, 1));
    out->slope_r = (float)(md->rg_ratio * g);
    out->slope_g = (float)g;
    out->slope_b = (float)(md->bg_ratio * g);
    out->intercept_r = (float)(md->intercept_ratio * r);
    out->intercept = (float)r;
    out->intercept_b = (float)(md->intercept_ratio * r);
    out->black_kind = md->black_kind;
    // The hot list names positions of the module's size only.
    u32 w = 0, h = 0;
    dng_active_size(info, &w, &h);
    if (hot)
        *hot = md->hot_pos;
    // The pointer is set even when the sizes differ, so callers have to go by the count.
    if (hot_count)
        *hot_count = (int)w == md->width && (int)h == md->height ? md->hot_count : 0;
    return 0;
}

// Measures and fits one frame with no model or module, always with step 3. Returns 0 only when
// every stage succeeded, and the caller keeps ownership of data.
int nmodel_estimate_frame(const DngInfo *info, const void *data, NmodelFit *fit, int *kind)
{
    const u64 n = (u64)info->width * info->height;
    // Bounds the buffer at 2^31 samples and refuses an empty frame; the cast keeps the product
    // from wrapping before the test.
    if (n == 0 || n > (1ull << 31))
        return -1;
    u16 *samples = (u16 *)malloc(n * sizeof(u16));
    if (!samples)
        return -1;
    int rc = -1;
    // f and b start out empty because all paths below share one cleanup, including the one where
    // unpacking fails before either is set up.
    NmodelFrame f = {};
    NmodelBlocks *b = nullptr;
    if (dng_unpack16(info, (const u8 *)data, samples) == 0 && nmodel_frame_init(&f, info, samples) == 0) {
        b = nmodel_blocks_create();
        if (b && nmodel_block_stats(&f, 3, b) == 0)
            rc = nmodel_fit(b, b->below_black == 0, 0, fit, kind);
    }
    nmodel_frame_free(&f);
    nmodel_blocks_free(b);
    free(samples);
    return rc;
}
