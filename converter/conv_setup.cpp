// Set-up steps of the movie runs: output rate, start timecode, noise model,
// stabilisation.
#include "converter/conv_setup.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "converter/conv_events.h"
#include "converter/conv_options.h"
#include "converter/mov/vx_mov.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/nmodel.h"
#include "core/develop/stab.h"

int conv_output_rate(OutputRate *out, const Timeline *t, const ConvOptions *o)
{
    out->num = t->fps_num;
    out->den = t->fps_den > 1 ? t->fps_den : 1;
    out->conformed = 0;
    out->up = out->down = 1;
    out->stretch = 1.0;
    // A clip slower than half a frame per thousand seconds has the rate 0/1000:
    // no time scale can be made from it, with or without --fps.
    if (out->num <= 0)
        return -1;
    if (o->fps_num <= 0)
        return 0;
    if (o->fps_den <= 0)
        return -1;
    // Both products fit 62 bits: every factor is a positive 32-bit value.
    i64 up = (i64)out->num * o->fps_den;
    i64 down = (i64)out->den * o->fps_num;
    if (up == down)
        return 0;
    const i64 g = std::gcd(up, down);
    up /= g;
    down /= g;
    if (up > CONV_RATE_FACTOR_MAX || down > CONV_RATE_FACTOR_MAX)
        return -1;
    out->num = o->fps_num;
    out->den = o->fps_den;
    out->conformed = 1;
    out->up = (i32)up;
    out->down = (i32)down;
    out->stretch = (double)up / (double)down;
    return 0;
}

// The whole frame rate the timecode counts at: the output's when conformed,
// else the timeline's (at least 1).
static int timecode_rate(const Timeline *t, const OutputRate *rate)
{
    if (rate->conformed && t->fpsi > 0 && rate->den > 0) {
        const long long r = llround((double)rate->num / rate->den);
        return r > 0 ? (int)r : 1;
    }
    return t->fpsi > 0 ? t->fpsi : 1;
}

int conv_start_timecode_frames(const Timeline *t, const OutputRate *rate)
{
    const int fps = timecode_rate(t, rate);
    i64 f = t->tc_ff > 0 ? t->tc_ff : 0;
    if (rate->conformed && t->fpsi > 0)
        f = f * fps / t->fpsi;
    return (int)(f < fps ? f : fps - 1);
}

// The movie's start timecode is a time of day: hours past 23 start again
// at 0, as the DNGs' TimeCodes do.
void conv_set_start_timecode(vx_mov *m, const Timeline *t, const OutputRate *rate)
{
    vx_mov_set_timecode(m, t->tc_hh % 24, t->tc_mm, t->tc_ss, conv_start_timecode_frames(t, rate),
                        timecode_rate(t, rate));
}

// "%s, %s table, %s, %s": the debayer, the curve axis, the fit kind and the
// black kind of the first module.
static void model_text(const NmodelStats *st, int demosaic, char out[CONV_MODEL_TEXT_BYTES])
{
    const NmodelStatsModule &m = st->module[0];
    const char *fit = m.fit_kind == NMODEL_DARK ? "DARK" : m.fit_kind == NMODEL_BLACK ? "BLACK" : "FIT";
    snprintf(out, CONV_MODEL_TEXT_BYTES, "%s, %s table, %s, %s", demosaic == 1 ? "AHD" : "MHC",
             m.iso_axis == 0 ? "frame" : "ISO", fit, m.black_kind == NMODEL_KEEP ? "KEEP" : "FLOOR");
}

// Smallest active side noise reduction works on.
constexpr u32 NR_MIN_SIDE = 512;

int conv_prepare_nr(const ConvOptions *o, FrameSource *src, DevSettings *settings, NoiseModel **model_out,
                    char model_text_out[CONV_MODEL_TEXT_BYTES], int *nr_strength_out, int *hot_count_out)
{
    *model_out = nullptr;
    model_text_out[0] = 0;
    *nr_strength_out = 0;
    *hot_count_out = -1;
    if (o->nr < 0) {
        conv_error_event("arg", "--nr must be 0..150");
        return 1;
    }
    if (o->nr == 0 && !o->hot)
        return 0;
    if (o->nr > 0 && !o->use_gpu) {
        conv_error_event("arg", "--nr needs GPU development (no --cpu)");
        return 1;
    }
    if (o->nr > 0 && o->demosaic >= 2) {
        conv_error_event("arg", "--nr needs the MHC or AHD debayer");
        return 1;
    }
    NmodelOptions opt = {};
    if (o->nr > 0 && !o->hot)
        opt.hot_fraction = -1.0f; // no hot-pixel search
    NmodelStats st = {};
    char err[256] = "";
    NoiseModel *model = nmodel_estimate(src, &opt, &st, err, sizeof err);
    if (!model) {
        conv_ev_note_no_model(stdout, err);
        fflush(stdout);
        return 0;
    }
    model_text(&st, o->demosaic, model_text_out);
    int hot = 0;
    for (int i = 0; i < st.modules && i < NMODEL_MAX_MODULES; i++)
        hot += st.module[i].hot_count;
    *hot_count_out = hot;
    conv_ev_prepare(stdout, model_text_out, st.modules, hot, st.total_ms);
    settings->noise_model = model;
    settings->hot_pixels = o->hot ? 1 : 0;
    *model_out = model;
    if (o->nr > 0) {
        // No description of the first frame counts as too small.
        const DngInfo *first = src->ops->first_dng(src);
        u32 w = 0, h = 0;
        if (first)
            dng_active_size(first, &w, &h);
        if (w >= NR_MIN_SIDE && h >= NR_MIN_SIDE) {
            settings->nr_strength = (float)o->nr / 100.0f;
            *nr_strength_out = o->nr;
        } else {
            conv_ev_note_no_nr(stdout);
        }
    }
    fflush(stdout);
    return 0;
}

// Ends the step after a failure: no callback may point at the state, which
// is freed and zeroed.
static int stab_failed(Developer *dev, StabState *st, bool registered, const char *detail)
{
    if (registered)
        dev_set_frame_callback(dev, nullptr, nullptr);
    stab_free(st);
    conv_error_event("stab", detail);
    return 1;
}

int conv_prepare_stab(const ConvOptions *o, ClipContext *ctx, Timeline *tl, const DngInfo *first_frame,
                      Developer *dev, StabState *state)
{
    *state = StabState{};
    if (!o->stab)
        return 0;
    if (!o->use_gpu || !dev || dev_is_cpu(dev))
        return stab_failed(dev, state, false, "stabilization needs the GPU");
    StabOptions so = {};
    so.smooth_sec = o->stab_smooth;
    so.zoom = o->stab_zoom;
    so.zoom_max = o->stab_zoom_max;
    so.dynamic_zoom = o->stab_zoom_dynamic ? 1 : 0;
    so.full_ois = o->stab_ois_full ? 1 : 0;
    char err[256] = "";
    if (stab_setup(state, ctx, tl, &so, err, sizeof err) != 0)
        return stab_failed(dev, state, false, err[0] ? err : "stabilization set-up failed");
    if (dev_set_frame_callback(dev, conv_stab_callback, state) != 0)
        return stab_failed(dev, state, false, "stabilization needs the GPU");
    u32 w = 0, h = 0;
    if (first_frame)
        dng_active_size(first_frame, &w, &h);
    const int solved = w > INT_MAX || h > INT_MAX ? -1 : stab_solve(state, dev_params(dev), (int)w, (int)h);
    // Matrices that are not finite come from the lens profile's camera
    // matrix, not from memory: the set-up's own words for an unusable lens.
    if (solved == STAB_ERR_NOT_FINITE)
        return stab_failed(dev, state, true, "the clip has no lens profile");
    if (solved != 0)
        return stab_failed(dev, state, true, "out of memory");
    // The zoom applied, not the one asked for: under dynamic zoom the request
    // is not the crop.
    const double zoom = state->zoom_used;
    ConvStabEvent e = {};
    e.smooth = state->smooth_sec;
    e.zoom = zoom;
    e.zoom_dynamic = state->dynamic_zoom ? 1 : 0;
    e.crop_pct = zoom > 0 ? (1.0 - 1.0 / zoom) * 100.0 : 0.0;
    e.zoom_capped_frames = state->capped_frames;
    e.mean_deg = state->mean_deg;
    e.max_deg = state->max_deg;
    e.note = state->note;
    conv_ev_stab(stdout, &e);
    fflush(stdout);
    return 0;
}

int conv_stab_callback(void *user, uint32_t frame, const DevParams *params, int32_t active_width,
                       int32_t active_height, float homographies[16][9])
{
    if (frame > (uint32_t)INT_MAX)
        return -1;
    return stab_frame_warp((StabState *)user, (int)frame, params, active_width, active_height, homographies);
}

void conv_stab_done(StabState *state)
{
    if (state->corrections && state->frames > 0) {
        conv_ev_stab_done(stdout, state->limited_frames, state->zoom_used, state->smooth_min);
        fflush(stdout);
    }
    stab_free(state);
}
