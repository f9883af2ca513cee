// vxdev clip CLIP OUTDIR [options]: every frame of a clip (RAW-ZIP or .lirvo)
// through one developer made for the first frame, written as
// OUTDIR/frame-NNNNNN.ppm (16-bit) with a JSON line per frame. The results
// are taken slots - 1 frames late, as a converter takes them, in the way
// --handover names: the mapped pack buffer (pack), the slot texture read
// back (texture) or dev_output_rows_rgb48 in stripes on four threads (rows).
// --upload-thread fills each frame's raw buffer on a shared context's
// thread; --shift DX,DY registers a stabilisation callback whose bands are
// the translation (output pixel (x, y) shows source (x + DX, y + DY));
// --stab on sets the clip's gyro stabilisation up (with the --stab-* options
// of vxdev stab), solves it for the developer's geometry, prints its zoom
// and strengths as one JSON line and registers its frame callback.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/container/source/frame_source.h"
#include "core/develop/cpudev.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_context.h"
#include "core/develop/nmodel.h"
#include "core/develop/stab.h"
#include "tools/vxdev/vxdev.h"

namespace {

const char k_usage[] =
    "usage: vxdev clip CLIP OUTDIR [--cpu] [--frames A-B] [--slots N] [--handover pack|texture|rows]\n"
    "         [--upload-thread] [--shift DX,DY] [--multiple W,H] [--trace F] [--demosaic mhc|ahd|bil|ahdm]\n"
    "         [--ev E] [--size 3840|1920 2160|1080] [--filter box|catrom] [--warp] [--lut F.cube] [--curve NAME]\n"
    "         [--stab on|off] [--stab-smooth S] [--stab-zoom Z] [--stab-zoom-max M]\n"
    "         [--stab-zoom-mode fixed|dynamic] [--stab-ois auto|full] [--hot on|off] [--nr 0..150]";

enum Handover { HAND_PACK, HAND_TEXTURE, HAND_ROWS };

// The strings point into argv and are not copied. The noise model and LUT pointers in s are filled
// in later by vxdev_cmd_clip, before dev_create reads them.
struct Options {
    const char *clip = nullptr, *outdir = nullptr, *lut = nullptr, *trace = nullptr;
    int first = 0, last = -1;  // last -1: to the end
    // Stays -1 until --handover is seen, because the default depends on --cpu, which may come
    // later on the line.
    int handover = -1;
    bool upload_thread = false, shift = false, stab = false;
    StabOptions stab_options{};
    // shift_callback gets the address of dx and reads dy as the int after it, so the two stay
    // adjacent, dx first.
    int dx = 0, dy = 0;
    bool model = false;  // --hot on or --nr above 0: the clip's noise model first
    DevSettings s{};
};

// Splits at the first sep and needs both halves to be whole integers in lo..hi. "10-20" with '-'
// gives 10 and 20; "-3,5" with ',' gives -3 and 5. With '-' as separator a negative first number
// leaves an empty left half.
bool parse_pair(const char *text, char sep, int lo, int hi, int *a, int *b)
{
    const char *p = strchr(text, sep);
    if (!p)
        return false;
    const std::string left(text, p);
    return vxdev_parse_count(left.c_str(), lo, hi, a) && vxdev_parse_count(p + 1, lo, hi, b);
}

// Returns 0, or 2 for a usage error. Options and the two positional arguments may come in any
// order, and rules that involve several options are checked after the loop.
int parse_args(int argc, char **argv, Options *o)
{
    DevSettings &s = o->s;
    s.gpu = 1;
    s.curve = CURVE_REC709;
    s.vignette = 1;
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        // Tried first because it moves i past its own value; v still belongs to the old position
        // then, so the loop must continue at once.
        const int stab_option = vxdev_stab_option(argc, argv, &i, &o->stab_options);
        if (stab_option < 0)
            return 2;
        if (stab_option > 0)
            continue;
        // The flags are matched before v is looked at, so that one of them may be the last
        // argument.
        if (!strcmp(a, "--cpu")) {
            s.gpu = 0;
            continue;
        } else if (!strcmp(a, "--upload-thread")) {
            o->upload_thread = true;
            continue;
        } else if (!strcmp(a, "--warp")) {
            s.warp = 1;
            continue;
        } else if (!v || a[0] != '-' || a[1] != '-') {
            // Reached by a positional argument, by a single-dash argument and by a last argument
            // that has no value. A leading '-' is therefore either unknown or short of its value,
            // and a third positional is refused.
            if (a[0] == '-' || (o->clip && o->outdir))
                return 2;
            (o->clip ? o->outdir : o->clip) = a;
            continue;
        }
        i++;
        if (!strcmp(a, "--frames")) {
            // The range includes both ends: "5-5" is one frame, "7-3" is refused.
            ok = parse_pair(v, '-', 0, INT32_MAX, &o->first, &o->last) && o->first <= o->last;
        } else if (!strcmp(a, "--slots")) {
            ok = vxdev_parse_count(v, -1000, 1000, &s.slots);
        } else if (!strcmp(a, "--handover")) {
            o->handover = !strcmp(v, "pack") ? HAND_PACK : !strcmp(v, "texture") ? HAND_TEXTURE
                          : !strcmp(v, "rows") ? HAND_ROWS : -1;
            ok = o->handover >= 0;
        } else if (!strcmp(a, "--shift")) {
            ok = parse_pair(v, ',', -100000, 100000, &o->dx, &o->dy);
            o->shift = true;
        } else if (!strcmp(a, "--stab")) {
            ok = !strcmp(v, "on") || !strcmp(v, "off");
            o->stab = !strcmp(v, "on");
        } else if (!strcmp(a, "--multiple")) {
            ok = parse_pair(v, ',', 0, 65536, &s.width_multiple, &s.height_multiple);
        } else if (!strcmp(a, "--trace")) {
            o->trace = v;
        } else if (!strcmp(a, "--demosaic")) {
            s.demosaic = !strcmp(v, "mhc") ? CPUDEV_MHC : !strcmp(v, "ahd") ? CPUDEV_AHD
                         : !strcmp(v, "bil") ? CPUDEV_BILINEAR : !strcmp(v, "ahdm") ? CPUDEV_AHD_REFINE : -1;
            ok = s.demosaic >= 0;
        } else if (!strcmp(a, "--ev")) {
            double ev = 0;
            // "nan" and "inf" parse as numbers but fail these comparisons, so they are refused
            // too.
            ok = vxdev_parse_double(v, &ev) && ev > -64 && ev < 64;
            s.ev = (float)ev;
        } else if (!strcmp(a, "--size") && i + 1 < argc) {
            // Takes two values: i already stands on the width, and the height is the argument
            // after it. "3840 2160" joins to 3840x2160, mode 1; a mixed pair such as "3840 1080"
            // matches nothing and is refused.
            const std::string wh = std::string(v) + "x" + argv[++i];
            s.size_mode = wh == "3840x2160" ? 1 : wh == "1920x1080" ? 2 : -1;
            ok = s.size_mode >= 0;
        } else if (!strcmp(a, "--filter")) {
            s.filter = !strcmp(v, "box") ? 0 : !strcmp(v, "catrom") ? 1 : -1;
            ok = s.filter >= 0;
        } else if (!strcmp(a, "--lut")) {
            o->lut = v;
        } else if (!strcmp(a, "--curve")) {
            s.curve = curve_id_by_name(v);
            ok = s.curve >= 0;
        } else if (!strcmp(a, "--hot")) {
            s.hot_pixels = !strcmp(v, "on") ? 1 : !strcmp(v, "off") ? 0 : -1;
            ok = s.hot_pixels >= 0;
            // The flag is only raised, never lowered: a --nr 0 after --hot on still leaves the
            // model to be estimated.
            o->model = o->model || s.hot_pixels;
        } else if (!strcmp(a, "--nr")) {
            int pct = 0;
            ok = vxdev_parse_count(v, 0, 150, &pct);
            // Percent to a factor: 75 becomes 0.75 and the upper limit 150 becomes 1.5.
            s.nr_strength = pct / 100.0f;
            o->model = o->model || pct > 0;
        } else {
            ok = false;
        }
        if (!ok)
            return 2;
    }
    // --stab on and --shift each register a frame callback on the same developer, so only one of
    // them may be chosen.
    if (!o->clip || !o->outdir || (o->stab && o->shift))
        return 2;
    if (o->handover < 0)
        o->handover = s.gpu ? HAND_PACK : HAND_ROWS;
    // The processor hands rows over only; the card's other roads need it.
    if (!s.gpu && (o->handover != HAND_ROWS || o->upload_thread || o->shift))
        return 2;
    // The developer has to know before it is created that its result will be taken from a texture.
    s.texture_output = o->handover == HAND_TEXTURE;
    return 0;
}

// Gives all 16 bands the same row-major 3x3 matrix. With DX 8 and DY -4, output pixel (100, 50)
// maps to source (108, 46); the last row keeps the divisor at 1.
int shift_callback(void *user, uint32_t, const DevParams *, int32_t, int32_t, float h[16][9])
{
    const int *d = (const int *)user;
    for (int b = 0; b < 16; b++) {
        const float m[9] = {1, 0, (float)d[0], 0, 1, (float)d[1], 0, 0, 1};
        memcpy(h[b], m, sizeof m);
    }
    return 0;
}

// The slot texture read back as RGB48 rows, top first.
bool read_texture(GLuint tex, int w, int h, uint16_t *out)
{
    // Needs a current OpenGL context and room for w * h * 3 values in out. The texture is read
    // through a temporary framebuffer, which is removed on failure as well.
    GLuint fb = 0;
    vxgl.GenFramebuffers(1, &fb);
    vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    vxgl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    bool ok = vxgl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // Rows are w * 6 bytes and must be packed without gaps. The default alignment of 4 would
        // pad a width of 5 from 30 to 32 bytes and shift the rows after it.
        vxgl.PixelStorei(GL_PACK_ALIGNMENT, 2);
        vxgl.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_SHORT, out);
        // An error left pending by an earlier OpenGL call also shows up here and fails the read.
        ok = vxgl.GetError() == GL_NO_ERROR;
    }
    vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    vxgl.DeleteFramebuffers(1, &fb);
    return ok;
}

// The upload thread's side: the frame's stored bytes into buf on the shared
// context, finished before the thread ends.
struct Uploader {
    GlSharedContext *ctx = nullptr;
    // Made by the first fill and reused for later frames; ~Run deletes it.
    GLuint buffer = 0;
    bool fill(const SourceFrame *f)
    {
        size_t offset = 0, bytes = 0, upload = 0;
        const DngInfo *d = f->samples_dng;
        // Frames without stored raw bytes, or whose layout has no upload span, are refused before
        // a thread is started.
        if (!d || !f->raw_data || gldev_raw_upload_span(d, &offset, &bytes, &upload) != 0)
            return false;
        bool ok = false;
        // One thread a frame, joined before fill returns, so ok can be shared by reference without
        // a lock.
        std::thread t([&]() {
            if (gl_make_current(ctx) != 0)
                return;
            if (!buffer)
                vxgl.GenBuffers(1, &buffer);
            vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
            // New storage of upload bytes each frame, then only the first bytes of it are filled
            // from the record, starting at offset in the frame's data.
            vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)upload, nullptr, GL_STREAM_DRAW);
            vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, (const uint8_t *)f->raw_data + offset);
            vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
            // The developer uses this buffer from another context, so the copy has to be complete
            // before the thread ends; a mere flush would not ensure that.
            vxgl.Finish();
            ok = vxgl.GetError() == GL_NO_ERROR;
            // A context can be current in one thread at a time; letting go here lets the next
            // frame's thread take it.
            gl_make_current(nullptr);
        });
        t.join();
        return ok;
    }
};

// Owns what a run opens. vxdev_cmd_clip returns early from many places and relies on the
// destructor to release whatever exists by then.
struct Run {
    Options o;
    FrameSource *src = nullptr;
    Developer *dev = nullptr;
    StabState stab{};
    NoiseModel *model = nullptr;
    Uploader up;
    CubeLut lut{};
    // One output frame of RGB triplets, overwritten by each take.
    std::vector<uint16_t> px;
    int w = 0, h = 0, failed = 0;
    int fd = -1;  // the source's descriptor, closed after it
    ~Run()
    {
        // The developer goes first: it was given pointers to the stabilisation state, the noise
        // model and the LUT, which are freed below.
        dev_free(dev);
        stab_free(&stab);
        nmodel_free(model);
        if (up.ctx) {
            if (up.buffer)
                vxgl.DeleteBuffers(1, &up.buffer);
            gl_free_shared_context(up.ctx);
        }
        lut_clear(&lut);
        if (src)
            src->ops->destroy(src);
        if (fd >= 0)
            close(fd);
    }

    // The result of frame n (developed as index) into its file.
    void take(int n, int index)
    {
        // A failure is counted and reported but does not stop the run; n names both the slot and
        // the file, while index only goes into the JSON line.
        bool ok = true;
        if (o.handover == HAND_TEXTURE) {
            ok = read_texture(dev_slot_texture(dev, n), w, h, px.data());
        } else if (dev_read_output(dev, n) != 0) {
            ok = false;
        } else if (o.handover == HAND_PACK) {
            // Pixels are copied out of the mapped slot, so px holds the frame in every handover
            // mode.
            const uint16_t *p = dev_slot_pixels(dev, n);
            ok = p != nullptr;
            if (ok)
                memcpy(px.data(), p, px.size() * 2);
        } else {
            // Stripes of 16 rows, four threads, as a converter's pool.
            int bad = 0;
            std::vector<std::thread> pool;
            for (int t = 0; t < 4; t++)
                pool.emplace_back([&, t]() {
                    // Thread t takes every fourth stripe: thread 1 does rows 16-31, 80-95 and so
                    // on. With h = 70, thread 0 ends with the short stripe 64-69. Stripes never
                    // overlap, so px needs no lock; only the error count is atomic.
                    for (int y = t * 16; y < h; y += 64)
                        if (dev_output_rows_rgb48(dev, n, px.data(), y, y + 16 < h ? y + 16 : h) != 0)
                            __atomic_add_fetch(&bad, 1, __ATOMIC_RELAXED);
                });
            for (std::thread &t : pool)
                t.join();
            ok = bad == 0;
        }
        char name[32];
        snprintf(name, sizeof name, "frame-%06d.ppm", n);
        // vxdev_write_ppm16 prints its own message, so the other branch speaks only for results
        // that could not be fetched.
        if (ok)
            ok = vxdev_write_ppm16((std::string(o.outdir) + "/" + name).c_str(), w, h, px.data());
        else
            vxdev_fail("frame %d: %s", n, dev_last_error(dev)[0] ? dev_last_error(dev) : "no result");
        if (ok)
            vxdev_print("{\"frame\":%d,\"index\":%d,\"file\":\"%s\",\"width\":%d,\"height\":%d}\n", n, index, name,
                        w, h);
        else
            failed++;
    }
};

// Stabilisation as a converter sets it up: the clip's gyro, the callback
// (the graphics card only), the solve for the developer's geometry.
int set_up_stab(Run *r)
{
    // The developer must exist already, since both the callback and the solve need it. Each
    // failure prints its reason and returns 1.
    if (vxdev_stab_set_up(r->o.clip, &r->o.stab_options, &r->stab) != 0)
        return 1;
    if (dev_set_frame_callback(r->dev, stab_frame_callback, &r->stab) != 0) {
        vxdev_fail("stabilization needs the GPU");
        return 1;
    }
    unsigned aw = 0, ah = 0;
    dev_active_size(r->dev, &aw, &ah);
    if (stab_solve(&r->stab, dev_params(r->dev), (int)aw, (int)ah) != 0) {
        vxdev_fail("out of memory");
        return 1;
    }
    const StabState &st = r->stab;
    // Starts at 1, so the printed value is never above 1, and is 1 when there are no frames.
    double least = 1;
    for (int i = 0; i < st.frames; i++)
        least = st.strength[i] < least ? st.strength[i] : least;
    vxdev_print("{\"stab\":{\"zoom\":%.6f,\"zoomMode\":\"%s\",\"smoothMin\":%.6f,\"limitedFrames\":%d,"
                "\"zoomCappedFrames\":%d,\"leastStrength\":%.6f,\"frames\":%d}}\n",
                st.zoom_used, st.dynamic_zoom ? "dynamic" : "fixed", st.smooth_min, st.limited_frames,
                st.capped_frames, least, st.frames);
    return 0;
}

}  // namespace

int vxdev_cmd_clip(int argc, char **argv)
{
    Run r;
    if (parse_args(argc, argv, &r.o) != 0) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    Options &o = r.o;
    char err[512];
    if (o.lut) {
        char sha[65];
        if (conv_load_lut(o.lut, &r.lut, sha, err) != 0) {
            vxdev_fail("%s: %s", o.lut, err);
            return 1;
        }
        o.s.lut = &r.lut;
    }
    const int fd = open(o.clip, O_RDONLY);
    if (fd < 0) {
        vxdev_fail("%s: %s", o.clip, strerror(errno));
        return 1;
    }
    // Stored at once so that every later return closes it, after the source that reads from it.
    r.fd = fd;
    if (fsrc_open(&r.src, fd, err, 256) != 0) {
        vxdev_fail("%s: %s", o.clip, err);
        return 1;
    }
    // The developer is built from this frame's DNG alone and then used for the whole range.
    const DngInfo *first = r.src->ops->first_dng(r.src);
    const int count = r.src->ops->frame_count(r.src);
    if (!first || count < 1) {
        vxdev_fail("%s: no frames", o.clip);
        return 1;
    }
    if (o.model) {
        // The noise model of the whole clip, as the converter estimates it.
        r.model = nmodel_estimate(r.src, nullptr, nullptr, err, sizeof err);
        if (!r.model) {
            vxdev_fail("%s: %s", o.clip, err);
            return 1;
        }
        // Must be set before dev_create, which receives the settings.
        o.s.noise_model = r.model;
    }
    r.dev = dev_create(first, &o.s, err, sizeof err);
    if (!r.dev) {
        vxdev_fail("%s: %s", o.clip, err);
        return 1;
    }
    if (o.shift && dev_set_frame_callback(r.dev, shift_callback, &o.dx) != 0)
        return 1;
    if (o.stab && set_up_stab(&r) != 0)
        return 1;
    if (o.upload_thread && !(r.up.ctx = gl_create_shared_context())) {
        vxdev_fail("no shared OpenGL context");
        return 1;
    }
    dev_output_size(r.dev, &r.w, &r.h, nullptr, nullptr);
    r.px.resize((size_t)r.w * r.h * 3);
    // --frames 10-500 on a clip of 200 frames ends at 199. With 300-400, last becomes 199, below
    // first, so nothing is developed.
    const int last = o.last < 0 || o.last >= count ? count - 1 : o.last;
    // The trace is an extra: failing to start or write it prints a message but leaves the exit
    // code alone.
    if (o.trace && dev_trace_begin(last >= o.first ? last - o.first + 1 : 0) != 0)
        vxdev_fail("no trace: out of memory");
    // Taken from the developer's real slot count, not from --slots. Three slots give a lag of 2;
    // one slot gives 0, and each frame is taken right after it is developed.
    const int lag = dev_slot_count(r.dev) - 1;
    // The processor road asks the source for samples unpacked to 16 bits; the graphics card gets
    // the frame without that flag.
    const int flags = o.s.gpu ? 0 : FSRC_READ_UNPACK16;
    SourceFrame f;
    // Cleared once, then reused by each read and released after the last one.
    memset(&f, 0, sizeof f);
    // One entry per frame of the range, at n - first; -1 marks a frame that was not developed and
    // so has no result to take.
    std::vector<int> index_of((size_t)(last >= o.first ? last - o.first + 1 : 0), -1);
    for (int n = o.first; n <= last; n++) {
        dev_trace_mark(n, 6, 0);
        bool ok = r.src->ops->read_frame(r.src, n, &f, flags) == 0;
        dev_trace_mark(n, 0, 1);
        if (!ok) {
            vxdev_fail("frame %d: %s", n, r.src->ops->last_error(r.src));
        } else {
            if (o.upload_thread) {
                // The order matters: fill the buffer, hand it to the developer, then develop the
                // frame that uses it.
                ok = r.up.fill(&f);
                if (ok)
                    dev_use_uploaded_buffer(r.dev, r.up.buffer);
                else
                    vxdev_fail("frame %d: upload failed", n);
            }
            if (ok && dev_develop(r.dev, &f, n) != 0) {
                vxdev_fail("%s", dev_last_error(r.dev));
                ok = false;
            }
            dev_trace_mark(n, 3, 1);
        }
        if (ok)
            index_of[(size_t)(n - o.first)] = f.index;
        else
            r.failed++;
        // The frame developed lag frames ago is taken now.
        const int t = n - lag;
        // With first 10 and lag 2, frames 10 and 11 take nothing and frame 12 takes frame 10. This
        // runs even if frame n failed, so an older good result is not lost.
        if (t >= o.first && index_of[(size_t)(t - o.first)] >= 0)
            r.take(t, index_of[(size_t)(t - o.first)]);
    }
    // Drains the slots still waiting: with last 20 and lag 2, frames 19 and 20. The lower bound
    // check covers ranges shorter than the lag.
    for (int t = last - lag + 1; t <= last; t++)
        if (t >= o.first && index_of[(size_t)(t - o.first)] >= 0)
            r.take(t, index_of[(size_t)(t - o.first)]);
    fsrc_frame_release(&f);
    if (o.trace && dev_trace_write(o.trace) != 0)
        vxdev_fail("%s: cannot write the trace", o.trace);
    return r.failed ? 1 : 0;
}
