// One frame through the noise reduction: the checks, the programs and
// textures, the host tables, then the passes from the raw upload to the
// pipeline's linear texture (unpack, hot photosites, gain level, floor
// handling, base demosaic, pyramid, level and top passes, low-frequency
// correction, output), timed per stage.
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/base/vx_base.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr_internal.h"

namespace {

// Stages of the timing: tables and upload; unpack, hot photosites and gain
// level; floor handling; AHD preparation and base demosaic; pyramid; level
// passes; top pass; correction; output.
constexpr int k_stages = 9;
// Storage-buffer binding on which ahd_prepare puts the Lab table; the homogeneity program has to
// read its table from the same index.
constexpr int k_bind_lab = 2;

// The monotonic clock does not jump when the system time is set, so the difference of two readings
// is a true duration. A single reading means nothing by itself.
double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Gives -1 for a uniform the program does not have, and OpenGL ignores a write to location -1.
// Program variants can thus share one setup routine, but a misspelt name also passes without an
// error.
GLint loc(GLuint program, const char *name)
{
    return vxgl.GetUniformLocation(program, name);
}

// Leaves the given unit active, so a later BindTexture or TexParameteri acts on that unit until
// another is chosen.
void bind(int unit, GLuint texture)
{
    vxgl.ActiveTexture(GL_TEXTURE0 + unit);
    vxgl.BindTexture(GL_TEXTURE_2D, texture);
}

// Uniform1i writes to the current program, so UseProgram(program) must come first; the same holds
// for the other set_ helpers.
void set_sampler(GLuint program, const char *name, int unit, GLuint texture)
{
    vxgl.Uniform1i(loc(program, name), unit);
    bind(unit, texture);
}

void set_size(GLuint program, const char *name, int w, int h)
{
    vxgl.Uniform2i(loc(program, name), w, h);
}

// Texel size in normalised coordinates: a width of 4000 gives 1 / 4000 = 0.00025. The last two
// components are unused and stay 0.
void set_inv(GLuint program, int w, int h)
{
    vxgl.Uniform4f(loc(program, "uInv"), 1.0f / (float)w, 1.0f / (float)h, 0, 0);
}

void set_level(GLuint program, const NrLevelUniforms &l)
{
    vxgl.Uniform4fv(loc(program, "uK"), 1, l.k);
    vxgl.Uniform4fv(loc(program, "uSy"), 1, l.sy);
    vxgl.Uniform4fv(loc(program, "uSc"), 1, l.sc);
    vxgl.Uniform3fv(loc(program, "uVis"), 1, l.vis);
}

void set_cfa(GLuint program, const DngInfo *info)
{
    const GLint cfa[4] = {info->cfa_pattern[0], info->cfa_pattern[1], info->cfa_pattern[2], info->cfa_pattern[3]};
    vxgl.Uniform4iv(loc(program, "uCfa"), 1, cfa);
}

// Makes program current with the mosaic's inputs: uP = unit 0 = P, uAA, uCfa.
void use_mosaic(GLuint program, GLuint p_tex, int w, int h, const DngInfo *info)
{
    vxgl.UseProgram(program);
    set_sampler(program, "uP", 0, p_tex);
    set_size(program, "uAA", w, h);
    set_cfa(program, info);
}

// One work group per texel of the level, then the barrier.
void dispatch_blocks(int w, int h)
{
    vxgl.DispatchCompute((GLuint)w, (GLuint)h, 1);
    // Image writes of a compute pass are not ordered against later reads by themselves; without
    // this barrier the next pass could fetch old texels.
    vxgl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// Works on whichever texture unit is active and leaves the texture bound there, so the caller
// picks the unit first.
void filtering(GLuint texture, GLint filter)
{
    vxgl.BindTexture(GL_TEXTURE_2D, texture);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

struct Stages {
    int sync;
    double *out;
    double t;
    int next = 0;
    void end()
    {
        // OpenGL queues its work. With sync the stage waits for the card and its time covers the
        // real processing; without it the time is only what issuing the commands took.
        if (sync)
            vxgl.Finish();
        const double now = now_ms();
        // The index advances even when no output array is given, and a call beyond the ninth
        // writes nothing.
        if (out && next < k_stages)
            out[next] = now - t;
        next++;
        t = now;
    }
};

// Returns -1 itself, so callers can write return bad_frame(...). It accepts a null fp but reads in
// without a check.
int bad_frame(const NrFrameInput *in, const NrFrameParams *fp, char *err, int errlen)
{
    vx_err(err, errlen, "noise reduction: bad frame or model (%dx%d, S %g)", in->width, in->height,
           fp ? (double)fp->slope_g : 0.0);
    return -1;
}

// Whether the data keeps values below black: black kind KEEP, or no kind
// and some black level above 0.
int keeps_black(const NrFrameParams *fp, const DngInfo *info)
{
    // The KEEP kind wins whatever the black levels are, and any other non-zero kind means clipped
    // data. Only kind 0 looks at the levels, where a single positive one is enough: 0, 0, 0, 0
    // gives 0, while 0, 64, 0, 0 gives 1.
    if (fp->black_kind == NMODEL_KEEP)
        return 1;
    if (fp->black_kind != 0)
        return 0;
    for (float b : info->black_level)
        if (b > 0)
            return 1;
    return 0;
}

}  // namespace

void nr_reduce(NrContext *nr, GLuint source, int source_w, int source_h, GLuint dest, int dest_w, int dest_h)
{
    const GLuint p = nr->programs[NR_PROG_REDUCE];
    vxgl.UseProgram(p);
    set_sampler(p, "uS", 0, source);
    set_size(p, "uN", dest_w, dest_h);
    // The inverse size is the source's while uN is the destination's; swapping them would sample
    // at the wrong scale.
    set_inv(p, source_w, source_h);
    nr_dispatch16(dest, dest_w, dest_h);
}

void nr_expand_chain(NrContext *nr, int from)
{
    const GLuint p = nr->programs[NR_PROG_EXPAND];
    vxgl.UseProgram(p);
    // Each turn reads the level the previous turn wrote, so the order and the barrier inside
    // nr_dispatch16 both matter. From 5 it writes C4, C3, C2, C1; it stops at k = 2 because c[0]
    // holds no texture. Whatever C(from - 1) to C1 held before is overwritten.
    for (int k = from; k >= 2; k--) {
        set_sampler(p, "uS", 0, nr->c[k]);
        set_size(p, "uN", nr->lw[k - 1], nr->lh[k - 1]);
        set_size(p, "uM", nr->lw[k], nr->lh[k]);
        nr_dispatch16(nr->c[k - 1], nr->lw[k - 1], nr->lh[k - 1]);
    }
}

namespace {

// One frame's run: what its steps share.
struct NrPass {
    NrContext *nr;
    const NrFrameInput *in;
    const NrFrameParams *fp;
    const DngInfo *info;
    const DevParams *dp;
    int W, H;
    int colour, ahd; // the colour variants, the AHD base
    int keep;        // the data keeps values below black
    int has_g;       // gain maps scale the output
    NrMix mix;
    NrTables t;
};

// Programs, textures and tables, then the upload.
int prepare(NrPass &r, double *mb_out, char *err, int errlen)
{
    NrContext *nr = r.nr;
    // Errors left by earlier OpenGL calls would otherwise be taken for failures of this frame,
    // both when textures are made and in the final check of nr_run.
    gldev_drain_errors();
    if (nr_build_base_programs(nr, err, errlen) != 0)
        return -1;
    // Done once per context, after the build because it needs the finished programs. The indices 0
    // and 1 are the ones unpack later passes to ops.set.
    if (!nr->located && nr->ops.locate) {
        nr->ops.locate(nr->ops.user, nr->programs[NR_PROG_UNPACK], 0);
        nr->ops.locate(nr->ops.user, nr->programs[NR_PROG_GAIN_LEVEL], 1);
        nr->located = 1;
    }
    if (r.colour && nr_build_colour_programs(nr, err, errlen) != 0)
        return -1;
    if (r.ahd && nr_build_ahd_programs(nr, err, errlen) != 0)
        return -1;
    double mb = 0;
    // The AHD textures are tried only after the common set has succeeded. This step also has to
    // precede every pass, since the passes take their sizes from lw and lh.
    if (nr_size_textures(nr, r.W, r.H, &mb) != 0 || (r.ahd && nr_size_ahd_textures(nr, r.W, r.H) != 0)) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    if (mb_out)
        *mb_out = mb;
    // Two kinds of failure are kept apart: -1 means the noise or parameters were refused and is
    // reported as a bad frame, any other non-zero value means a texture could not be made.
    const int tables = nr_frame_tables(nr, r.in, r.fp, &r.t);
    if (tables == -1)
        return bad_frame(r.in, r.fp, err, errlen);
    if (tables != 0) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    // Without an upload operation the step counts as done and the frame goes on.
    const int up = nr->ops.upload ? nr->ops.upload(nr->ops.user, r.in->upload_flag, &r.in->upload_info) : 0;
    if (up != 0) {
        vx_err(err, errlen, "noise reduction: upload failed (%d)", up);
        return -1;
    }
    return 0;
}

// Unpack into P, hot photosites, gain level map.
int unpack(NrPass &r, char *err, int errlen)
{
    NrContext *nr = r.nr;
    const DngInfo *info = r.info;
    const int W = r.W, H = r.H;
    // Settled before the first dispatch because three places depend on it: uKeep here, the choice
    // in nr_run to run unclip_floor, and uHasD in base_demosaic.
    r.keep = keeps_black(r.fp, info);
    GLuint p = nr->programs[NR_PROG_UNPACK];
    if (!nr->ops.set || nr->ops.set(nr->ops.user, p, 0, info, info->active_area[1], info->active_area[0],
                                     r.dp->gain_maps_on) != 0)
        return bad_frame(r.in, r.fp, err, errlen);
    // There is no UseProgram here: these uniforms reach the unpack program only because ops.set is
    // expected to leave it current.
    set_size(p, "uAA", W, H);
    vxgl.Uniform3fv(loc(p, "uWb"), 1, r.dp->wb_mul);
    vxgl.Uniform1i(loc(p, "uKeep"), r.keep);
    nr_dispatch16_fmt(nr->p_tex, GL_R32F, W, H);
    // The repair works in place on P, so it must come before the floor statistics and the demosaic
    // read P and spread a hot value to its neighbours.
    if (r.in->hot_count > 0 &&
        nr_fix_hot_pixels_float(nr, nr->p_tex, W, H, r.in->hot, r.in->hot_count, err, errlen) != 0)
        return -1;
    r.has_g = r.dp->gain_maps_on && info->gain_maps.n_maps > 0;
    if (r.has_g) {
        p = nr->programs[NR_PROG_GAIN_LEVEL];
        if (nr->ops.set(nr->ops.user, p, 1, info, info->active_area[1], info->active_area[0], 1) != 0)
            return bad_frame(r.in, r.fp, err, errlen);
        // The map is made at level 2, one texel per 8 x 8 pixels: a width of 4000 halves to 2000,
        // 1000, then 500.
        set_size(p, "uN", nr->lw[2], nr->lh[2]);
        set_size(p, "uAA", W, H);
        nr_dispatch16(nr->gain_level, nr->lw[2], nr->lh[2]);
    }
    return 0;
}

// Data clipped at black: floor statistics, unclip, expansion to C1.
void unclip_floor(NrPass &r)
{
    NrContext *nr = r.nr;
    const NrFrameParams *fp = r.fp;
    const int *lw = nr->lw, *lh = nr->lh;
    GLuint p = nr->programs[NR_PROG_FLOOR_STATS];
    use_mosaic(p, nr->p_tex, r.W, r.H, r.info);
    vxgl.BindImageTexture(1, nr->floor_stats, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    // One group per level 4 texel, each standing for a 32 x 32 block of the mosaic: a width of
    // 4000 gives 125 groups.
    dispatch_blocks(lw[4], lh[4]);
    p = nr->programs[NR_PROG_UNCLIP];
    vxgl.UseProgram(p);
    set_sampler(p, "uS", 0, nr->floor_stats);
    set_sampler(p, "uTab", 1, nr->tab_tex);
    set_size(p, "uN", lw[4], lh[4]);
    vxgl.Uniform3fv(loc(p, "uWb"), 1, r.dp->wb_mul);
    // The floor keeps the square roots below real and above zero when the intercept is zero or
    // negative: the smallest deviation is about 0.00034 for green and blue and 0.00039 for red.
    const double i = fp->intercept > NR_INTERCEPT_FLOOR ? fp->intercept : NR_INTERCEPT_FLOOR;
    // The deviation at black: red's from 1.3 times green's intercept, green's
    // and blue's from green's.
    const float sig[3] = {(float)std::sqrt(i * 1.3), (float)std::sqrt(i), (float)std::sqrt(i)};
    const float fs[3] = {fp->slope_r, fp->slope_g, fp->slope_b};
    vxgl.Uniform3fv(loc(p, "uSig"), 1, sig);
    vxgl.Uniform3fv(loc(p, "uFs"), 1, fs);
    vxgl.Uniform1f(loc(p, "uTabK"), NR_TAB_K);
    vxgl.Uniform1f(loc(p, "uFk"), r.mix.mixc);
    // The result starts at C4 and is expanded down to C1, which base_demosaic reads as uD.
    nr_dispatch16(nr->c[4], lw[4], lh[4]);
    nr_expand_chain(nr, 4);
}

// AHD's green, homogeneity and direction maps from P.
void ahd_prepare(NrPass &r)
{
    NrContext *nr = r.nr;
    const int W = r.W, H = r.H;
    AhdParams a;
    // The three AHD programs form a chain: green goes to ahd_g, the homogeneity pass reads it and
    // fills ahd_h, and the direction pass writes ahd_g0 and ahd_g1 for base_demosaic.
    cpudev_lab_matrix(r.dp, &a);
    GLuint p = nr->ahd_programs[NR_AHD_GREEN];
    use_mosaic(p, nr->p_tex, W, H, r.info);
    nr_dispatch16_fmt(nr->ahd_g, GL_R32UI, W, H);
    p = nr->ahd_programs[NR_AHD_HOMOG];
    use_mosaic(p, nr->p_tex, W, H, r.info);
    set_sampler(p, "uG", 1, nr->ahd_g);
    vxgl.Uniform1iv(loc(p, "uA"), 9, &a.m[0][0]);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, k_bind_lab, nr->lab_buffer);
    vxgl.BindImageTexture(0, nr->ahd_h, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
    // Groups here cover 16 x 8 pixels, which none of the dispatch helpers offers. Rounding up
    // covers the edges: 4000 x 3001 needs 250 x 376 groups.
    vxgl.DispatchCompute((GLuint)(W + 15) / 16, (GLuint)(H + 7) / 8, 1);
    vxgl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    p = nr->ahd_programs[NR_AHD_DIR];
    use_mosaic(p, nr->p_tex, W, H, r.info);
    // The helper binds only image 0, so the second output has to be bound before the call.
    vxgl.BindImageTexture(1, nr->ahd_g1, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    nr_dispatch16_fmt(nr->ahd_g0, GL_R32F, W, H);
}

// The base demosaic (AHD or MHC) into the linear texture, with its block means.
void base_demosaic(NrPass &r)
{
    NrContext *nr = r.nr;
    const NrTables &t = r.t;
    const GLuint p = r.ahd ? nr->ahd_programs[NR_AHD_BASE] : nr->programs[NR_PROG_BASE_MHC];
    vxgl.UseProgram(p);
    vxgl.Uniform4fv(loc(p, "uVst"), 1, t.c.vst);
    vxgl.Uniform4fv(loc(p, "uVst2"), 1, t.c.vst2);
    set_sampler(p, "uP", 0, nr->p_tex);
    set_sampler(p, "uD", 1, nr->c[1]);
    if (r.ahd) {
        set_sampler(p, "uG0", 2, nr->ahd_g0);
        set_sampler(p, "uG1", 3, nr->ahd_g1);
        set_sampler(p, "uH", 4, nr->ahd_h);
    }
    // With kept values unclip_floor did not run, and C1 holds nothing that belongs to this frame's
    // mosaic, often the last frame's low-frequency correction. The flag tells the program not to
    // use it.
    vxgl.Uniform1i(loc(p, "uHasD"), r.keep ? 0 : 1);
    set_size(p, "uAA", r.W, r.H);
    set_cfa(p, r.info);
    set_inv(p, r.W, r.H);
    vxgl.Uniform4fv(loc(p, "uW"), 1, t.c.w);
    // The same dispatch also writes the level 4 means of the base, which low_frequency later
    // compares with those of the result.
    vxgl.BindImageTexture(1, nr->means[NR_MEANS_BASE4], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    nr_dispatch32(r.in->linear_texture, nr->linear_format, r.W, r.H);
}

// Pyramid A0..A6 from the base.
void build_pyramid(NrPass &r)
{
    NrContext *nr = r.nr;
    const int *lw = nr->lw, *lh = nr->lh;
    vxgl.ActiveTexture(GL_TEXTURE0);
    // nr_reduce relies on linear filtering of its source. The pipeline's texture is switched only
    // for the pyramid and goes back to nearest before top_pass reads it.
    filtering(r.in->linear_texture, GL_LINEAR);
    nr_reduce(nr, r.in->linear_texture, r.W, r.H, nr->a[0], lw[0], lh[0]);
    for (int k = 0; k + 1 < NR_LEVELS; k++)
        nr_reduce(nr, nr->a[k], lw[k], lh[k], nr->a[k + 1], lw[k + 1], lh[k + 1]);
    vxgl.ActiveTexture(GL_TEXTURE0);
    filtering(r.in->linear_texture, GL_NEAREST);
}

// Level passes from the coarsest to level 1.
void level_passes(NrPass &r)
{
    NrContext *nr = r.nr;
    const NrTables &t = r.t;
    const int *lw = nr->lw, *lh = nr->lh;
    const GLuint p = r.colour ? nr->colour_programs[NR_COLOUR_LEVEL] : nr->programs[NR_PROG_LEVEL];
    vxgl.UseProgram(p);
    vxgl.Uniform4fv(loc(p, "uVst"), 1, t.c.vst);
    vxgl.Uniform4fv(loc(p, "uVst2"), 1, t.c.vst2);
    // The colour weights form the luminance whose noise uSy describes.
    vxgl.Uniform4fv(loc(p, "uW"), 1, t.c.w);
    // nr_build_program points uTab at unit 1, but uG takes that unit here, so the table moves to
    // unit 3.
    set_sampler(p, "uTab", 3, nr->tab_tex);
    if (r.colour) {
        set_sampler(p, "uCn", 4, nr->cn_tex);
        vxgl.Uniform1f(loc(p, "uCs"), t.c.cs);
    }
    // Turn n reads A(n-1) and A(n) with the coarser result B(n) and writes B(n-1), so the levels
    // must run downwards. No B6 exists: at n = 6 A6 takes its place and uTop says so. The last
    // turn leaves B0 for top_pass.
    for (int n = NR_LEVELS - 1; n >= 1; n--) {
        set_level(p, t.level[n]);
        // 1 for n = 1 and 2, 0 for the coarser levels 3 to 6.
        vxgl.Uniform1i(loc(p, "uMode"), n < 3);
        vxgl.Uniform1i(loc(p, "uTop"), n == NR_LEVELS - 1);
        set_sampler(p, "uT", 0, nr->a[n - 1]);
        set_sampler(p, "uG", 1, nr->a[n]);
        set_sampler(p, "uR", 2, n == NR_LEVELS - 1 ? nr->a[n] : nr->b[n]);
        set_size(p, "uN", lw[n - 1], lh[n - 1]);
        set_size(p, "uM", lw[n], lh[n]);
        // The row of the colour table follows the texture being filtered: n = 1 works on A0, the 2
        // x 2 means, and takes row 1; n = 2 works on A1, the 4 x 4 means, and takes row 2. Coarser
        // levels stay on row 2, the last one.
        if (r.colour)
            vxgl.Uniform1i(loc(p, "uCl"), n < 2 ? n : 2);
        nr_dispatch32(nr->b[n - 1], GL_RGBA16F, lw[n - 1], lh[n - 1]);
    }
}

// Top pass at full resolution into the result.
void top_pass(NrPass &r)
{
    NrContext *nr = r.nr;
    const NrTables &t = r.t;
    const GLuint p = r.colour ? nr->colour_programs[NR_COLOUR_TOP] : nr->programs[NR_PROG_TOP];
    vxgl.UseProgram(p);
    vxgl.Uniform4fv(loc(p, "uVst"), 1, t.c.vst);
    vxgl.Uniform4fv(loc(p, "uVst2"), 1, t.c.vst2);
    vxgl.Uniform4fv(loc(p, "uW"), 1, t.c.w);
    set_level(p, t.level[0]);
    vxgl.Uniform1i(loc(p, "uTop"), 0);
    vxgl.Uniform1f(loc(p, "uMix"), r.mix.mix);
    vxgl.Uniform1f(loc(p, "uMixC"), r.mix.mixc);
    // The base is read here while the output goes to result_tex; reading and writing one texture
    // in the same dispatch would give undefined texels.
    set_sampler(p, "uT", 0, r.in->linear_texture);
    set_sampler(p, "uG", 1, nr->a[0]);
    set_sampler(p, "uR", 2, nr->b[0]);
    set_sampler(p, "uTab", 3, nr->tab_tex);
    if (r.colour) {
        set_sampler(p, "uCn", 4, nr->cn_tex);
        vxgl.Uniform1f(loc(p, "uCs"), t.c.cs);
        vxgl.Uniform1i(loc(p, "uCl"), 0);
    }
    set_size(p, "uN", r.W, r.H);
    set_size(p, "uM", nr->lw[0], nr->lh[0]);
    // Same level and layout as the base means, so the two can be compared block by block.
    vxgl.BindImageTexture(1, nr->means[NR_MEANS_RESULT4], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    nr_dispatch32(nr->result_tex, nr->linear_format, r.W, r.H);
}

// Low-frequency correction: block means to level 5, combined, expanded.
void low_frequency(NrPass &r)
{
    NrContext *nr = r.nr;
    const int *lw = nr->lw, *lh = nr->lh;
    // Base and result are reduced alike, so each pair of level 5 texels covers the same 64 x 64
    // pixels; a width of 4000 gives 63 texels.
    nr_reduce(nr, nr->means[NR_MEANS_BASE4], lw[4], lh[4], nr->means[NR_MEANS_BASE5], lw[5], lh[5]);
    nr_reduce(nr, nr->means[NR_MEANS_RESULT4], lw[4], lh[4], nr->means[NR_MEANS_RESULT5], lw[5], lh[5]);
    const GLuint p = nr->programs[NR_PROG_COMBINE];
    vxgl.UseProgram(p);
    set_sampler(p, "uA", 0, nr->means[NR_MEANS_BASE5]);
    set_sampler(p, "uB", 1, nr->means[NR_MEANS_RESULT5]);
    set_size(p, "uN", lw[5], lh[5]);
    nr_dispatch16(nr->c[5], lw[5], lh[5]);
    // Overwrites the C4 to C1 of unclip_floor, so this must not run before base_demosaic has used
    // them.
    nr_expand_chain(nr, 5);
}

// Output through the matrix and the gain into the linear texture.
void output_pass(NrPass &r)
{
    NrContext *nr = r.nr;
    const GLuint p = nr->programs[NR_PROG_OUTPUT];
    vxgl.UseProgram(p);
    set_sampler(p, "uA", 0, nr->result_tex);
    set_sampler(p, "uD", 1, nr->c[1]);
    set_sampler(p, "uGt", 2, nr->gain_level);
    // Always on, unlike in base_demosaic: low_frequency runs for every frame, so C1 holds a fresh
    // correction.
    vxgl.Uniform1i(loc(p, "uHasD"), 1);
    // gain_level is bound in any case, but unpack fills it only when gain maps apply; the flag
    // keeps old contents out.
    vxgl.Uniform1i(loc(p, "uHasG"), r.has_g);
    set_size(p, "uN", r.W, r.H);
    set_inv(p, r.W, r.H);
    // GL_TRUE transposes on upload, because the matrix is stored row by row and OpenGL expects
    // columns.
    vxgl.UniformMatrix3fv(loc(p, "uMx"), 1, GL_TRUE, r.dp->matrix);
    vxgl.Uniform1f(loc(p, "uGain"), r.dp->exposure_gain);
    // A signed result gets a bound so low that ordinary negative values stay above it; otherwise
    // the bound is 0.
    vxgl.Uniform1f(loc(p, "uFloor"), r.in->signed_linear ? -1.0e30f : 0.0f);
    nr_dispatch16_fmt(r.in->linear_texture, nr->linear_format, r.W, r.H);
}

}  // namespace

int nr_run(NrContext *nr, const NrFrameInput *in, const NrFrameParams *fp, int sync, double *stage_ms,
           double *mb_out, char *err, int errlen)
{
    // A null argument returns -1 without touching err, stage_ms or mb_out.
    if (!nr || !in || !fp)
        return -1;
    // Cleared first, so that after a failure the stages not reached read 0.
    if (stage_ms)
        for (int i = 0; i < k_stages; i++)
            stage_ms[i] = 0;
    const int W = in->width, H = in->height;
    // Both sides must be at least 512, which still leaves 4 texels at level 6. The slopes are
    // tested as !(x > 0) so that a NaN is refused too.
    if (!in->linear_texture || W <= 511 || H <= 511 || !(fp->slope_r > 0) || !(fp->slope_g > 0) ||
        !(fp->slope_b > 0) || !in->info || !in->params)
        return bad_frame(in, fp, err, errlen);
    // The clock starts before prepare, so the first stage includes building programs and textures
    // when a frame needs them.
    Stages st{sync, stage_ms, now_ms()};
    NrPass r{};
    r.nr = nr;
    r.in = in;
    r.fp = fp;
    r.info = in->info;
    r.dp = in->params;
    r.W = W;
    r.H = H;
    r.colour = fp->colour_programs != 0;
    r.ahd = fp->ahd != 0;
    nr_mix_weights(fp->strength, (int)fp->mix, &r.mix);

    if (prepare(r, mb_out, err, errlen) != 0)
        return -1;
    st.end();
    if (unpack(r, err, errlen) != 0)
        return -1;
    st.end();
    if (!r.keep)
        unclip_floor(r);
    // Ends the stage even when the floor handling was skipped, which keeps the later times in
    // their own slots.
    st.end();
    if (r.ahd)
        ahd_prepare(r);
    base_demosaic(r);
    st.end();
    build_pyramid(r);
    st.end();
    level_passes(r);
    st.end();
    top_pass(r);
    st.end();
    low_frequency(r);
    st.end();
    output_pass(r);
    st.end();

    vxgl.UseProgram(0);
    vxgl.ActiveTexture(GL_TEXTURE0);
    // OpenGL calls do not report failure themselves, so one check at the end covers all passes. As
    // prepare emptied the error queue, an error found here arose during this run.
    const GLenum e = gldev_drain_errors();
    if (e != GL_NO_ERROR) {
        // A texture set made in a failing run is never reused.
        nr_free_textures(nr);
        vx_err(err, errlen, "noise reduction: GL error 0x%x", (unsigned)e);
        return -1;
    }
    return 0;
}
