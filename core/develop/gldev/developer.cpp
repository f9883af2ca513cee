// The developer's record: creation on either road, the look, the queries and
// the hand-over of finished slots.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/worker_pool.h"
#include "core/develop/cpudev.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/dng_color.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr.h"
#include "core/develop/gpu/gl_context.h"
#include "platform/vx_memory.h"

namespace {

// The result lies in 1..DEV_MAX_SLOTS for any input, so the modulo in slot_of never divides by
// zero.
int clamp_slots(int slots)
{
    return slots <= 0 ? 3 : slots > DEV_MAX_SLOTS ? DEV_MAX_SLOTS : slots;
}

// The slot of a frame number; -1 for a negative one (no slot).
int slot_of(const Developer *dev, int frame)
{
    // A null developer is turned away here too, because dev_read_output calls this before any
    // check of its own.
    if (!dev || frame < 0 || dev->slots < 1)
        return -1;
    // With 3 slots, frame 7 lands in slot 1 and frame 10 overwrites it.
    return frame % dev->slots;
}

// The LUT and curve of the settings into the pipeline.
int gpu_set_look(Developer *dev)
{
    // Reads the settings and dev->curve, so dev_prepare_look must have filled the curve first.
    GlPipeline *p = dev->pipeline;
    if (gldev_set_lut(p, dev->settings.lut) != 0)
        return -1;
    // A LUT takes the place of the curve, and Rec.709 needs no descriptor; in both cases the
    // matrix stays unsent.
    if (!dev->settings.lut && dev->settings.curve != CURVE_REC709)
        return gldev_set_log_curve(p, dev->settings.curve, &dev->curve.m[0][0]);
    return 0;
}

// On failure the buffers already made stay in dev; dev_create then calls dev_free, which releases
// them.
int create_cpu(Developer *dev, char *err, int errlen)
{
    dev->slots = DEV_CPU_SLOTS;
    u32 aw = 0, ah = 0;
    dng_active_size(dev->first, &aw, &ah);
    // An active area that does not lie inside its image is damage (no frame
    // with one develops): the work buffers are then sized for the image, as
    // for a frame without an active area, not for what the damaged area
    // claims.
    const DngInfo *f = dev->first;
    const i32 *a = f->active_area;
    // An area whose end lies before its start in either direction is treated like one outside the
    // image.
    if (!dng_active_inside(f) || a[2] < a[0] || a[3] < a[1]) {
        aw = f->width;
        ah = f->height;
    }
    dev->act_w = aw;
    dev->act_h = ah;
    // The products are taken in 64 bits and tested against three floats a pixel, the largest
    // element used below, so the test also covers the smaller uint16_t buffers.
    const u64 n_out = (u64)dev->out_w * dev->out_h, n_act = (u64)aw * ah;
    if (n_out > SIZE_MAX / (3 * sizeof(float)) || n_act > SIZE_MAX / (3 * sizeof(float)))
        goto oom;
    // Whole frames, kept for every frame the developer makes: on large
    // pages, so that the first frame does not fault them in page by page.
    // A slot is read only after a development wrote it.
    for (int s = 0; s < DEV_CPU_SLOTS; s++)
        dev->cpu_frame[s] = (float *)vx_alloc_large((size_t)(n_out ? n_out : 1) * 3 * sizeof(float));
    // One set of work buffers serves all slots: one sample a pixel for work_lin, three for the
    // other two. A count of 0 becomes 1, so that an empty size does not ask for zero bytes.
    dev->work_lin = (uint16_t *)vx_alloc_large((size_t)(n_act ? n_act : 1) * sizeof(uint16_t));
    dev->work_rgb = (uint16_t *)vx_alloc_large((size_t)(n_act ? n_act : 1) * 3 * sizeof(uint16_t));
    dev->work_frgb = (float *)vx_alloc_large((size_t)(n_act ? n_act : 1) * 3 * sizeof(float));
    dev->lab = cpudev_lab_table();
    for (int s = 0; s < DEV_CPU_SLOTS; s++)
        if (!dev->cpu_frame[s])
            goto oom;
    if (!dev->work_lin || !dev->work_rgb || !dev->work_frgb || !dev->lab)
        goto oom;
    return 0;
oom:
    vx_err(err, errlen, "out of memory");
    return -1;
}

// The context comes first, since the pipeline's GL calls need a current one. A failure at any
// later step leaves the pipeline in dev for dev_free to release.
int create_gpu(Developer *dev, char *err, int errlen)
{
    const DevSettings &s = dev->settings;
    char text[DEV_TEXT_BYTES];
    // The text buffer receives the error message on failure and the context's name on success.
    const int rc = s.use_current_context ? gl_use_current_context(text, sizeof text)
                                         : gl_create_hidden_context(text, sizeof text);
    if (rc != 0) {
        vx_err(err, errlen, "OpenGL: %s", text);
        return -1;
    }
    snprintf(dev->gpu_name, sizeof dev->gpu_name, "%s", text);
    dev->slots = clamp_slots(s.slots);
    dev->pipeline = gldev_pipeline_create(1, dev->slots, err, errlen);
    if (!dev->pipeline)
        return -1;
    u32 aw = 0, ah = 0;
    dng_active_size(dev->first, &aw, &ah);
    dev->act_w = aw;
    dev->act_h = ah;
    // Compression 1 counts the stored bytes; anything else counts 2 bytes per active pixel, so
    // 4000 x 3000 gives 24,000,000. The cast comes before the multiplication to keep the product
    // from wrapping at 32 bits.
    const unsigned long long raw_bytes =
        dev->first->compression == 1 ? (unsigned long long)dev->first->data_bytes : (unsigned long long)aw * ah * 2;
    if (gldev_check_limits(dev->pipeline, (int)aw, (int)ah, dev->out_w, dev->out_h, raw_bytes, err, errlen) != 0)
        return -1;
    // Any filter value other than 0 selects Catmull-Rom.
    if (gldev_set_filter(dev->pipeline, s.filter == 0 ? CPUDEV_FILTER_BOX : CPUDEV_FILTER_CATROM) != 0 ||
        dev_gpu_restore_look(dev) != 0) {
        vx_err(err, errlen, "filter/LUT: GL error");
        return -1;
    }
    if (s.gpu_encoder_input && !s.texture_output)
        gldev_set_pack_usage(dev->pipeline, 1);
    return 0;
}

}  // namespace

int dev_gpu_restore_look(Developer *dev)
{
    const DevSettings &s = dev->settings;
    gldev_set_float_textures(dev->pipeline, s.texture_output && s.curve == CURVE_LINEAR_REC2020 && !s.lut);
    return gpu_set_look(dev);
}

// Derives everything the settings imply into locals and stores it in dev only at the end, so an
// unknown curve leaves the derived fields as they were. It needs dev->settings and dev->first to
// be set, and must run before the buffers or the pipeline are sized.
int dev_prepare_look(Developer *dev, char *err, int errlen)
{
    const DevSettings &s = dev->settings;
    const double white[2] = {s.wb_x, s.wb_y};
    DevParams p;
    dng_color_compute(dev->first, s.ev, 1.0f, s.wb_manual ? white : nullptr, &p);
    p.highlight_knee = 1;
    if (s.vignette <= 0)
        p.gain_maps_on = 0;
    int w = 0, h = 0;
    dev_size_for_mode(&p, s.size_mode, &w, &h);
    int full_w = 0, full_h = 0;
    const int wm = s.width_multiple <= 0 ? 8 : s.width_multiple;
    const int hm = s.height_multiple < 2 ? 1 : s.height_multiple;
    const int rw = w % wm, rh = h % hm;
    // Crops the remainders away around the centre: 1998 x 1081 with multiples 8 and 2 has
    // remainders 6 and 1, giving 1992 x 1080 and a full size of 1998 x 1081. If the crop is
    // refused, the uncropped size stands and the full size stays 0 x 0.
    if ((rw || rh) && dev_set_center_crop(&p, w, h, w - rw, h - rh) == 0) {
        full_w = w;
        full_h = h;
        w -= rw;
        h -= rh;
    }
    CurveDesc desc;
    // Starts from the identity matrix, so that with a LUT or Rec.709 dev_output_rows_float passes
    // the pixels through unchanged.
    memset(&desc, 0, sizeof desc);
    for (int i = 0; i < 3; i++)
        desc.m[i][i] = 1.0f;
    desc.id = s.curve;
    int transfer = 0;
    // Transfer stays 0 for a LUT or Rec.709, which sends dev_output_rows_rgb48 down its plain
    // quantising path.
    if (!s.lut && s.curve != CURVE_REC709) {
        transfer = 3;
        if (curve_descriptor(&desc, (unsigned)s.curve) != 0) {
            vx_err(err, errlen, "unknown curve %d", s.curve);
            return -1;
        }
    }
    dev->params = p;
    dev->cached_profile = *dev->first;
    dev->out_w = w;
    dev->out_h = h;
    dev->full_w = full_w;
    dev->full_h = full_h;
    dev->transfer = transfer;
    dev->curve = desc;
    return 0;
}

// The checks run from cheap to costly: the CFA, then the look, then the buffers or the OpenGL
// pipeline, whose sizes come from the look.
Developer *dev_create(const DngInfo *first_frame, const DevSettings *settings, char *err, int errlen)
{
    if (!first_frame || !settings) {
        vx_err(err, errlen, "no first frame or settings");
        return nullptr;
    }
    // Zeroed memory makes every pointer null and every slot not ready, which dev_free relies on
    // when creation stops halfway.
    Developer *dev = (Developer *)calloc(1, sizeof(Developer));
    if (!dev) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    dev->settings = *settings;
    dev->first = first_frame;
    if (!dng_cfa_is_bayer(first_frame)) {
        vx_err(err, errlen, "CFA is not Bayer: the full frame cannot be developed");
        free(dev);
        return nullptr;
    }
    if (dev_prepare_look(dev, err, errlen) != 0) {
        // Nothing but the record itself is owned yet, so a plain free is enough; after the next
        // step dev_free is needed.
        free(dev);
        return nullptr;
    }
    if ((settings->gpu ? create_gpu(dev, err, errlen) : create_cpu(dev, err, errlen)) != 0) {
        dev_free(dev);
        return nullptr;
    }
    return dev;
}

// Also takes a half-built developer, where some members are still null. The first frame, LUT,
// noise model and worker pool are borrowed and are left alone. On the graphics card the
// developer's context must be current, as GL objects are deleted.
void dev_free(Developer *dev)
{
    if (!dev)
        return;
    nr_free(dev->nr);
    dev_hdr_free(&dev->hdr);
    gldev_pipeline_free(dev->pipeline);
    for (int s = 0; s < DEV_CPU_SLOTS; s++)
        free(dev->cpu_frame[s]);
    free(dev->work_lin);
    free(dev->work_rgb);
    free(dev->work_frgb);
    free(dev->lab);
    cpudev_linear_free(dev->linear);
    free(dev->gain_buf);
    free(dev);
}

// Copies only the look fields, recomputes, and either keeps the whole new look or puts the old one
// back. Size mode, filter, slots and output kind cannot change here, because buffers and pipeline
// were made for them.
int dev_set_look(Developer *dev, const DevSettings *settings, char *err, int errlen)
{
    if (!dev || !settings) {
        vx_err(err, errlen, "no developer or settings");
        return -1;
    }
    // A shallow copy is enough, since the steps below replace no buffer that dev owns; restore
    // writes back just the settings and what dev_prepare_look stores.
    Developer before = *dev;
    DevSettings &s = dev->settings;
    s.ev = settings->ev;
    s.wb_manual = settings->wb_manual;
    s.wb_x = settings->wb_x;
    s.wb_y = settings->wb_y;
    s.warp = settings->warp;
    s.vignette = settings->vignette;
    s.lut = settings->lut;
    s.curve = settings->curve;
    s.nr_strength = settings->nr_strength;
    s.noise_model = settings->noise_model;
    s.hot_pixels = settings->hot_pixels;
    s.demosaic = settings->demosaic;
    auto restore = [&]() {
        dev->settings = before.settings;
        dev->params = before.params;
        dev->cached_profile = before.cached_profile;
        dev->out_w = before.out_w;
        dev->out_h = before.out_h;
        dev->full_w = before.full_w;
        dev->full_h = before.full_h;
        dev->transfer = before.transfer;
        dev->curve = before.curve;
    };
    if (dev_prepare_look(dev, err, errlen) != 0) {
        restore();
        return -1;
    }
    // The slots were allocated for the old output size, so a look that changes it is refused.
    if (dev->out_w != before.out_w || dev->out_h != before.out_h) {
        vx_err(err, errlen, "the output size changed");
        restore();
        return -1;
    }
    if (dev->pipeline && gpu_set_look(dev) != 0) {
        vx_err(err, errlen, "LUT: GL error");
        restore();
        // The pipeline may hold half of the new look by now, so the restored one is sent again;
        // its result is ignored because the call fails either way.
        gpu_set_look(dev);
        return -1;
    }
    return 0;
}

void dev_output_size(const Developer *dev, int *width, int *height, int *full_width, int *full_height)
{
    *width = dev->out_w;
    *height = dev->out_h;
    if (full_width)
        *full_width = dev->full_w;
    if (full_height)
        *full_height = dev->full_h;
}

void dev_source_size(const Developer *dev, int *width, int *height)
{
    *width = dev->params.source_size[0];
    *height = dev->params.source_size[1];
}

// Asks the first frame again instead of returning act_w and act_h, which on the processor hold the
// image size when the active area is damaged.
void dev_active_size(const Developer *dev, unsigned *width, unsigned *height)
{
    u32 w = 0, h = 0;
    dng_active_size(dev->first, &w, &h);
    *width = w;
    *height = h;
}

// The pointer leads into the developer: dev_set_look changes what it shows, and dev_free ends it.
const DevParams *dev_params(const Developer *dev)
{
    return &dev->params;
}

int dev_is_cpu(const Developer *dev)
{
    return dev->settings.gpu ? 0 : 1;
}

const char *dev_last_error(const Developer *dev)
{
    return dev->error;
}

const char *dev_gpu_name(const Developer *dev)
{
    return dev->gpu_name;
}

int dev_slot_count(const Developer *dev)
{
    return dev->slots;
}

// Clearing succeeds on a processor developer too; only setting a callback needs the pipeline.
int dev_set_frame_callback(Developer *dev, DevFrameCallback callback, void *user)
{
    if (callback && !dev->pipeline)
        return -1;
    dev->callback = callback;
    dev->callback_user = user;
    // Without this the warp set for an earlier frame would remain in the pipeline after the
    // callback is gone.
    if (!callback && dev->pipeline)
        gldev_set_stab_warp(dev->pipeline, nullptr);
    return 0;
}

void dev_use_uploaded_buffer(Developer *dev, GLuint buffer)
{
    dev->uploaded = buffer;
}

int dev_read_output(Developer *dev, int frame_number)
{
    const int slot = slot_of(dev, frame_number);
    if (slot < 0) {
        vx_err(dev ? dev->error : nullptr, DEV_TEXT_BYTES, "reading the GPU output failed");
        return -1;
    }
    // Succeeds on the processor even when the slot's development failed; rows_source catches that
    // through slot_ready when rows are asked for.
    if (!dev->pipeline)
        return 0;
    // A failed development leaves the slot's older picture: not handed over.
    dev->slot_out[slot] = dev->slot_ready[slot] ? gldev_map_pack_buffer(dev->pipeline, slot) : nullptr;
    // The null left in slot_out also makes dev_slot_pixels return null and rows_source refuse the
    // slot.
    if (!dev->slot_out[slot]) {
        vx_err(dev->error, sizeof dev->error, "reading the GPU output failed");
        return -1;
    }
    return 0;
}

GLuint dev_slot_pack_buffer(const Developer *dev, int frame_number)
{
    const int slot = slot_of(dev, frame_number);
    if (slot < 0 || !dev->pipeline || slot >= dev->pipeline->slots)
        return 0;
    return dev->pipeline->pack[slot];
}

GLuint dev_slot_texture(const Developer *dev, int frame_number)
{
    const int slot = slot_of(dev, frame_number);
    if (slot < 0 || !dev->pipeline)
        return 0;
    return gldev_slot_texture(dev->pipeline, slot);
}

// Null on a processor developer as well, whose results are floats reached through the
// dev_output_rows functions.
const uint16_t *dev_slot_pixels(const Developer *dev, int frame_number)
{
    const int slot = slot_of(dev, frame_number);
    if (slot < 0 || !dev->pipeline)
        return nullptr;
    return dev->slot_out[slot];
}

namespace {

// The rows' source of a frame number: the slot's float frame (processor) or
// mapped pixels (card); -1 for rows outside the picture or no result.
int rows_source(const Developer *dev, int frame, int first, int end, int *slot)
{
    *slot = slot_of(dev, frame);
    // An empty range passes, even at the bottom edge where first equals the height.
    if (*slot < 0 || first < 0 || end > dev->out_h || first > end)
        return -1;
    if (dev->pipeline)
        return dev->slot_out[*slot] ? 0 : -1;
    return dev->slot_ready[*slot] ? 0 : -1;
}

// n pixels through the row-major 3x3 matrix.
void apply_matrix(const float m[3][3], const float *in, size_t n, float *out)
{
    for (size_t i = 0; i < n; i++) {
        // All three inputs are read before any output is written, so out may be the same array as
        // in.
        const float r = in[3 * i], g = in[3 * i + 1], b = in[3 * i + 2];
        for (int c = 0; c < 3; c++)
            out[3 * i + c] = m[c][0] * r + m[c][1] * g + m[c][2] * b;
    }
}

}  // namespace

int dev_output_rows_rgb48(Developer *dev, int frame_number, uint16_t *out, int first_row, int end_row)
{
    int slot = 0;
    if (!dev || !out || rows_source(dev, frame_number, first_row, end_row, &slot) != 0)
        return -1;
    if (first_row == end_row)
        return 0;
    // The offset counts samples, not pixels or bytes: row 10 of a 1920 wide picture starts at
    // 57,600. It applies to source and destination alike.
    const size_t w = (size_t)dev->out_w, rows = (size_t)(end_row - first_row), at = (size_t)first_row * w * 3;
    if (dev->pipeline) {
        memcpy(out + at, dev->slot_out[slot] + at, rows * w * 3 * sizeof(uint16_t));
        return 0;
    }
    const float *in = dev->cpu_frame[slot] + at;
    if (dev->transfer == 0) {
        curve_quantise_rows(in, 3, (int)w, (int)rows, out + at);
    } else if (dev->settings.curve == CURVE_LINEAR_REC2020) {
        // Through the gamut matrix in pieces that fit the stack.
        constexpr size_t k_piece = 256;
        float tmp[k_piece * 3];
        const size_t n = rows * w;
        for (size_t i = 0; i < n; i += k_piece) {
            // The last piece takes what is left: 1000 pixels go as 256, 256, 256 and 232. The
            // buffer is local to the call, so threads working on disjoint rows share no scratch
            // memory.
            const size_t m = n - i < k_piece ? n - i : k_piece;
            apply_matrix(dev->curve.m, in + 3 * i, m, tmp);
            curve_quantise_rows(tmp, 3, (int)m, 1, out + at + 3 * i);
        }
    } else {
        curve_apply_rows(&dev->curve, in, 3, (int)w, (int)rows, out + at);
    }
    return 0;
}

int dev_output_rows_float(Developer *dev, int frame_number, float *out, int first_row, int end_row)
{
    int slot = 0;
    if (!dev || !out || dev->pipeline || rows_source(dev, frame_number, first_row, end_row, &slot) != 0)
        return -1;
    const size_t w = (size_t)dev->out_w, at = (size_t)first_row * w * 3;
    // No quantising here: the values leave as the matrix gives them. An empty range makes the
    // pixel count 0 and copies nothing.
    apply_matrix(dev->curve.m, dev->cpu_frame[slot] + at, (size_t)(end_row - first_row) * w, out + at);
    return 0;
}

int dev_set_cpu_pool(Developer *dev, WorkerPool *pool)
{
    if (!dev)
        return -1;
    if (dev->pipeline)
        return 1;
    dev->cpu_pool = pool;
    return 0;
}

namespace {

// Bands of slot 0's rows handed over on the developer's pool.
struct ReadRows {
    // One instance is shared by all bands and only read by them.
    Developer *dev;
    uint16_t *out;
    int bands;
};

int read_band(void *user, int i)
{
    const ReadRows *r = (const ReadRows *)user;
    const int h = r->dev->out_h;
    // Each band ends where the next begins, so no row is missed or done twice: 1080 rows in 16
    // bands give 0 to 67, then 67 to 135, and the last ends at 1080. The product is taken in long
    // long so that it cannot overflow an int.
    return dev_output_rows_rgb48(r->dev, 0, r->out, (int)((long long)h * i / r->bands),
                                 (int)((long long)h * (i + 1) / r->bands));
}

}  // namespace

// Overwrites whatever slot 0 held, so a caller that also keeps frames in slots loses that one.
int dev_develop_read(Developer *dev, const SourceFrame *frame, uint16_t *out)
{
    if (dev_develop(dev, frame, 0) != 0 || dev_read_output(dev, 0) != 0)
        return -1;
    const int threads = dev->pipeline ? 0 : pool_thread_count(dev->cpu_pool);
    // A null out takes this road as well, so that the row function rejects it with -1 before any
    // band starts.
    if (threads == 0 || !out)
        return dev_output_rows_rgb48(dev, 0, out, 0, dev->out_h);
    // Three pool threads give 16 bands. The height is the upper limit, so that no band is empty: a
    // picture of 10 rows gets 10 bands.
    ReadRows r = {dev, out, std::min(dev->out_h, 4 * (threads + 1))};
    return pool_run(dev->cpu_pool, r.bands, read_band, &r) == 0 ? 0 : -1;
}

const char *dev_nr_unavailable_reason(const Developer *dev)
{
    const DevSettings &s = dev->settings;
    // Written as a negated comparison so that a NaN strength also counts as off.
    if (!(s.nr_strength > 0))
        return nullptr;
    if (!s.gpu)
        return "noise reduction needs the GPU";
    if (s.demosaic > 1)
        return "noise reduction needs the MHC or AHD debayer";
    if (!s.noise_model)
        return "this clip has no noise model";
    // Both sides must reach 512: an active area of 4000 x 500 is refused.
    if (dev->act_w < 512 || dev->act_h < 512)
        return "the frame is too small for noise reduction";
    return nullptr;
}

// GL is called only for names that are not 0, so a processor developer, whose record is all zero,
// makes no GL call here. Zeroing the record at the end makes a second call do nothing and resets
// the serial along with the pixels.
void dev_hdr_free(DevHdrDisplay *hdr)
{
    if (hdr->program)
        vxgl.DeleteProgram(hdr->program);
    if (hdr->framebuffer)
        vxgl.DeleteFramebuffers(1, &hdr->framebuffer);
    const GLuint tex[3] = {hdr->texture, hdr->lut1_tex, hdr->lut3_tex};
    for (GLuint t : tex)
        if (t)
            vxgl.DeleteTextures(1, &t);
    free(hdr->pixels);
    memset(hdr, 0, sizeof *hdr);
}
