// The CineForm conversion run, vxconv's default output: one clip becomes one
// MOV file with one CineForm sample per output slot, the clip's sound as PCM,
// a timecode track and the conversion's metadata. Development runs on this
// thread, fed by the reader ring (and, on the graphics card, the upload
// thread); processor development hands its rows to the row pool. Frames are
// coded by the CPU encoder pool while the next ones develop, or by the GPU
// encoder where one exists, which hands frames that do not fit back to the
// processor. Any failure prints one error event and ends the process at
// once: started threads are not joined and no global destructor runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "converter/cfenc/cfenc.h"
#include "converter/conv_cf_gpu.h"
#include "converter/conv_cineform.h"
#include "converter/conv_cpu_pool.h"
#include "converter/conv_events.h"
#include "converter/conv_movie.h"
#include "converter/conv_output_dir.h"
#include "converter/conv_roads.h"
#include "converter/conv_setup.h"
#include "converter/conv_upload_ring.h"
#include "converter/mov/vx_mov.h"
#include "converter/movmeta/movmeta.h"
#include "core/base/worker_pool.h"
#include "core/clip/clip.h"
#include "core/clip/export/clip_report.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/dng_color.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_context.h"
#include "core/develop/nmodel.h"
#include "core/develop/stab.h"
#include "platform/vx_thread.h"

namespace {

// The pipeline's frame in flight: developed, not yet handed to the encoder
// (index -1: none), or whose row-pool job runs.
struct InFlight {
    // The two numbers drift apart when a slot brings no good frame: if slot 2 is empty, the frame
    // of slot 3 has index 2. Buffers are chosen by index, movie positions by slot.
    i64 index = -1; // development index
    i64 slot = -1;  // output slot
};

// The state of one conversion, filled step by step in the order of conv_run_cineform's calls.
// settings.lut points into `in`, so the record stays in place once fill_settings has run.
struct Run {
    const ConvOptions *o = nullptr;
    ConvInput in;
    DevSettings settings = {};
    NoiseModel *model = nullptr;
    char model_text[CONV_MODEL_TEXT_BYTES] = "";
    int nr_strength = 0, hot_count = -1;
    Developer *dev = nullptr;
    StabState stab = {};
    OutputRate rate = {};
    int workers = 1, processors = 1;
    int gpu_dev = 0;
    ConvCfGpu *gpu = nullptr;
    CfencContext *cpu_ctx = nullptr; // codes what the GPU encoder hands back
    CfencPool *pool = nullptr;
    int w = 0, h = 0, dev_slots = 3;
    ConvMoviePath path = {};
    vx_mov *writer = nullptr;
    u32 timescale = 0, frame_ticks = 0;
    i64 n_slots = 0, total = 0;
    int repeat = 1;
    CfhdSink sink = {};
    int ring_size = 0;
    // Holds frame buffers only for processor development; with GPU development the entries stay
    // null and the encoder pool reads the developer's slots directly.
    u16 **ring_buf = nullptr;
    CpuPool *cpu_pool = nullptr;
    WorkerPool *dev_pool = nullptr;  // the processor developer's stages
    ReaderRing readers = {};
    UploadRing upload = {};
    int use_upload = 0, n_readers = 3;
    double t0 = 0;
    int pause_pct = 0, paused = 0;
    int trace = 0;
    // Counters.
    i64 d = 0, s = 0, c = 0, bad = 0, cpu_frames = 0;
    double read_sec = 0, dev_sec = 0, wait_sec = 0;
    // A developed frame waits in pending. With processor development it then moves to job while
    // the row pool fills its ring buffer, so both can be occupied at once.
    InFlight pending, job;
};

void fill_settings(Run *r)
{
    const ConvOptions *o = r->o;
    DevSettings &s = r->settings;
    conv_dev_settings(o, &s);
    s.lut = o->lut_path ? &r->in.lut : nullptr;
    s.curve = o->curve;
    s.width_multiple = o->cineform_422 ? 16 : 8;
}

// Takes everything from r->settings, so those must be complete before the call. The output size
// read back here sizes the encoder, the track and the frame buffers.
void make_developer(Run *r)
{
    char err[512] = "";
    r->dev = dev_create(r->in.src->ops->first_dng(r->in.src), &r->settings, err, sizeof err);
    if (!r->dev)
        conv_fail("gpu", err);
    dev_output_size(r->dev, &r->w, &r->h, nullptr, nullptr);
    r->dev_slots = dev_slot_count(r->dev);
}

// The encoder: the GPU encoder when GPU development is on and --enc does not
// ask for the processor, else (or when it cannot be made) the CPU pool.
void make_encoder(Run *r)
{
    const ConvOptions *o = r->o;
    const int try_gpu = r->gpu_dev && o->enc_kind != 1;
    r->settings.gpu_encoder_input = try_gpu;
    // With the pool, up to `workers` frames are being coded while one waits in pending and one
    // develops, hence workers + 2: 4 workers ask for 6 slots. dev_slot_count gives the number the
    // code then works with.
    r->settings.slots = try_gpu ? 3 : r->workers + 2;
    make_developer(r);
    const int chroma = o->cineform_422 ? CFENC_CHROMA_422 : CFENC_CHROMA_444;
    if (try_gpu) {
        char why[512] = "";
        if (o->stand_gpu_fail)
            snprintf(why, sizeof why, "stand: --stand-gpu-fail");
        else
            r->gpu = conv_cf_gpu_create(r->w, r->h, o->cineform_422, o->level, 2, why, sizeof why);
        if (r->gpu && o->stand_gpu_cap > 0)
            conv_cf_gpu_set_cap(r->gpu, o->stand_gpu_cap);
        if (!r->gpu) {
            // An explicit request for the GPU encoder fails the run instead of falling back to the
            // processor.
            if (o->enc_kind == 2)
                conv_fail("gpu", why);
            conv_ev_note_cpu_encoder(stdout, why);
            fflush(stdout);
            // The developer was created to feed the GPU encoder and with its slot count, so the
            // fallback frees it and makes a new one with the pool's settings.
            dev_free(r->dev);
            r->dev = nullptr;
            r->settings.gpu_encoder_input = 0;
            r->settings.slots = r->workers + 2;
            make_developer(r);
        }
    }
    // Stabilisation is prepared only now because it takes the developer, which the fallback above
    // may have replaced.
    if (conv_prepare_stab(o, r->in.ctx, &r->in.tl, r->in.src->ops->first_dng(r->in.src), r->dev, &r->stab) != 0)
        conv_die();
    // With the GPU encoder a single context is enough, as only frames that did not fit reach it.
    // r->pool then stays null, which later code uses to skip the pool's collecting.
    int rc = r->gpu ? cfenc_create(&r->cpu_ctx, r->w, r->h, chroma, o->level)
                    : cfenc_pool(&r->pool, r->w, r->h, chroma, o->level, r->workers);
    if (rc != 0) {
        char text[128];
        snprintf(text, sizeof text, "CineForm encoder: error %d (frame %dx%d)", rc, r->w, r->h);
        conv_fail("encoder", text);
    }
}

void create_movie(Run *r)
{
    r->writer = conv_create_movie(r->o, &r->in, &r->path);
    r->sink = CfhdSink{};
    r->sink.writer = r->writer;
    r->sink.null_output = r->o->null_output;
}

void set_up_timing(Run *r)
{
    const ConvOptions *o = r->o;
    ConvSlotPlan plan;
    conv_slot_plan(o, &r->in.tl, &plan);
    r->rate = plan.rate;
    r->timescale = plan.timescale;
    r->frame_ticks = plan.frame_ticks;
    const int colour = (o->lut_path || o->curve == CURVE_REC709) ? 1 : 2;
    if (vx_mov_add_cfhd_track(r->writer, (u32)r->w, (u32)r->h, r->timescale, colour, colour, colour) != 0)
        conv_fail("write", "cannot create the video track");
    r->n_slots = plan.n_slots;
    r->repeat = plan.repeat;
    r->total = (i64)r->repeat * r->n_slots;
    r->sink.timescale = r->timescale;
    // The sound needs the writer, rate, timescale and total set above. It lives in the sink
    // because conv_cf_append copies it along with the samples.
    if (conv_audio_setup(&r->sink.audio, r->writer, o, &r->in.tl, &r->rate, r->in.fd1, r->timescale, r->total,
                         r->in.tl.slots) != 0)
        conv_die();
    r->sink.total = r->total;
    // At least one element is requested, since calloc may return null for a size of 0 and that
    // would be reported as out of memory.
    r->sink.marks = (u8 *)calloc((size_t)(r->total > 0 ? r->total : 1), 1);
    r->sink.dts = (u64 *)calloc((size_t)(r->total > 0 ? r->total : 1), sizeof(u64));
    if (!r->sink.marks || !r->sink.dts)
        conv_fail("nomem", "out of memory");
    // Shot times are used only for a single pass: with repeats the slot index runs past n_slots,
    // so the slots are spaced evenly by frame_ticks instead.
    const int regular = r->in.tl.timing != TIMELINE_SHOT || r->repeat > 1;
    conv_cf_slot_times(r->sink.dts, r->total, &r->in.tl, regular, r->rate.stretch, r->timescale, r->frame_ticks);
}

void print_start(Run *r)
{
    ConvStartCineform e = {};
    e.clip = r->in.clip_name;
    e.out = r->path.path;
    e.tmp = r->path.file;
    e.frames = r->total;
    e.w = r->w;
    e.h = r->h;
    e.fps = (double)r->rate.num / (r->rate.den > 0 ? r->rate.den : 1);
    e.stretch = r->rate.stretch;
    e.timing = timeline_timing_name((int)r->in.tl.timing);
    e.isa = cfenc_isa_name();
    e.workers = r->gpu ? 0 : r->workers;
    e.dev = r->gpu_dev ? "gpu" : "cpu";
    e.enc = r->gpu ? "gpu" : "cpu";
    e.gl = dev_gpu_name(r->dev);
    conv_ev_start_cineform(stdout, &e);
    fflush(stdout);
}

void start_threads(Run *r)
{
    const ConvOptions *o = r->o;
    // With GPU development the ring is the developer's own slots, so ring_size must equal
    // dev_slots for the reuse check in develop_next to protect the right frame.
    r->ring_size = r->gpu_dev ? r->dev_slots : r->workers + 3;
    r->ring_buf = (u16 **)calloc((size_t)r->ring_size, sizeof *r->ring_buf);
    if (!r->ring_buf)
        conv_fail("nomem", "out of memory");
    if (!r->gpu_dev) {
        // Three 16-bit values per pixel make 6 bytes: a 1920x1080 frame takes 12441600 bytes.
        const size_t bytes = (size_t)r->w * (size_t)r->h * 6;
        for (int i = 0; i < r->ring_size; i++) {
            r->ring_buf[i] = (u16 *)malloc(bytes);
            if (!r->ring_buf[i])
                conv_fail("nomem", "out of memory (encoder frame ring)");
        }
    }
    int pool_threads = r->processors / 2;
    // Half the processors, held between 1 and 8: 12 processors give 6 threads, 32 give 8.
    pool_threads = pool_threads < 1 ? 1 : pool_threads > 8 ? 8 : pool_threads;
    r->cpu_pool = cpu_pool_create(pool_threads);
    if (!r->cpu_pool)
        conv_fail("internal", "cannot start the conversion threads");
    // A processor development shares its stages between this thread and as
    // many others as the row pool has.
    if (dev_is_cpu(r->dev) &&
        (!(r->dev_pool = pool_create(pool_threads - 1)) || dev_set_cpu_pool(r->dev, r->dev_pool) < 0))
        conv_fail("internal", "cannot start the conversion threads");
    r->n_readers = o->readers > 0 ? o->readers : 3;
    GlSharedContext *shared = nullptr;
    // Without a shared context use_upload stays 0, and develop_next takes frames straight from the
    // reader ring.
    if (r->gpu_dev && !o->upload_sync) {
        shared = gl_create_shared_context();
        if (!shared) {
            conv_ev_note_main_upload(stdout);
            fflush(stdout);
        }
    }
    // The readers start before the upload thread, which is given their ring as its source. Until
    // that thread is started, a failure here leaves the shared context for this function to free.
    if (reader_ring_start(&r->readers, r->in.src, o->input, r->in.fd2, r->n_readers, &r->in.tl, r->total,
                          r->n_slots, dev_is_cpu(r->dev) ? FSRC_READ_UNPACK16 : 0, shared ? 3 : 0) != 0) {
        gl_free_shared_context(shared);
        conv_fail("internal", "cannot start the reader threads");
    }
    if (shared) {
        r->use_upload = 1;
        if (upload_ring_start(&r->upload, &r->readers, shared) != 0)
            conv_fail("internal", "cannot start the upload thread");
    }
    // The clock starts after all setup, so the reported speeds and times leave out opening the
    // input and creating the encoder.
    r->t0 = conv_clock();
    const char *pause = getenv("VXCONV_STAND_PAUSE");
    r->pause_pct = pause ? atoi(pause) : 0;
    r->trace = o->trace_path && r->gpu_dev;
    if (r->trace) {
        dev_trace_begin(r->total);
        conv_cf_gpu_set_stage_hook(conv_trace_hook);
    }
}

// Used only with the encoder pool. c rises after the sample is in the movie, so c is also the
// index of the next frame to collect.
void collect_or_die(Run *r, i64 limit)
{
    if (conv_cf_collect(r->pool, &r->sink, limit) != 0) {
        conv_cf_error(&r->sink);
        conv_die();
    }
    r->c++;
}

void submit_to_pool(Run *r, const void *pixels, i64 limit)
{
    // Collecting first keeps at most `workers` frames in the pool: with 4 workers and 4
    // uncollected frames, one sample is written before the fifth frame goes in.
    while (r->s - r->c >= r->workers)
        collect_or_die(r, limit);
    if (cfenc_pool_submit(r->pool, pixels, (size_t)r->w * 6) != 0)
        conv_fail("encoder", "CineForm encoder: frame submit");
    r->s++;
}

void dump_if_asked(Run *r, i64 slot, const void *pixels)
{
    // dump_frame is an output slot, not a development index, so a slot that brought no good frame
    // dumps nothing.
    if (r->o->dump_path && slot == r->o->dump_frame && pixels)
        conv_dump_frame(r->o->dump_path, pixels, (size_t)r->w * r->h * 6);
}

const u16 *read_output(Run *r, i64 index)
{
    // Must match the slot develop_next used: a frame's index is the value of d when it was
    // developed.
    const int slot = (int)(index % r->dev_slots);
    if (dev_read_output(r->dev, slot) != 0)
        conv_fail("gpu", dev_last_error(r->dev));
    return dev_slot_pixels(r->dev, slot);
}

// One encode pass over what is in flight.
void encode_pass(Run *r, i64 j)
{
    // The earlier job is finished before pending is looked at, because the new frame takes its
    // place at the end of this pass. The row pool must be done before the encoder reads the
    // buffer.
    if (r->job.index >= 0) {
        if (cpu_pool_wait(r->cpu_pool) != 0)
            conv_fail("gpu", dev_last_error(r->dev)[0] ? dev_last_error(r->dev) : "frame output failed");
        const u16 *buf = r->ring_buf[r->job.index % r->ring_size];
        dump_if_asked(r, r->job.slot, buf);
        submit_to_pool(r, buf, j);
        r->job = InFlight{};
    }
    if (r->pending.index < 0)
        return;
    const InFlight p = r->pending;
    // Cleared before the frame is handed on, so that a second pass does not process it again.
    r->pending = InFlight{};
    if (r->gpu) {
        dev_trace_mark(p.slot, 4, 0);
        const uint8_t *sample = nullptr;
        size_t size = 0;
        // The low bit of the index picks the encoder slot. The newest frame was already submitted
        // under the other bit, so both are in flight while the older one is collected.
        const int rc = conv_cf_gpu_collect(r->gpu, (int)(p.index & 1), &sample, &size);
        dev_trace_mark(p.slot, 5, 0);
        // Pixels are read back from the card only when needed: for a frame that overflowed or the
        // one to dump. After an overflow sample and size are replaced by the processor's result,
        // so the placement below is the same for both.
        if (rc == 1 || p.slot == r->o->dump_frame) {
            const u16 *px = read_output(r, p.index);
            dump_if_asked(r, p.slot, px);
            if (rc == 1) {
                if (cfenc_encode_frame(r->cpu_ctx, px, (size_t)r->w * 6, &sample, &size) != 0)
                    conv_fail("encoder", "CineForm encoder on CPU");
                r->cpu_frames++;
            }
        }
        // A frame the card could not give back fails the run, dumped or not.
        if (rc != 0 && rc != 1)
            conv_fail("encoder", "GPU encoder: frame output");
        if (conv_cf_put_sample(&r->sink, sample, size, j) != 0)
            conv_fail("write", r->sink.message);
    } else if (r->gpu_dev) {
        // The encoder pool gets the developer's slot memory itself, without a copy. The slot must
        // therefore stay untouched until the sample is collected, which develop_next sees to.
        const u16 *px = read_output(r, p.index);
        dump_if_asked(r, p.slot, px);
        submit_to_pool(r, px, j);
    } else {
        read_output(r, p.index);
        // The row pool writes the frame into its ring buffer while the next one develops; the next
        // pass waits for it and submits the buffer.
        cpu_pool_submit(r->cpu_pool, r->dev, (int)(p.index % r->dev_slots), r->h,
                        r->ring_buf[p.index % r->ring_size]);
        r->job = p;
    }
}

void progress(Run *r, i64 j)
{
    const double dt = conv_clock() - r->t0;
    conv_ev_progress(stdout, j, r->total, dt > 0 ? (double)j / dt : 0.0);
    fflush(stdout);
}

// Takes and develops the frame of output slot j: true when it is good. A
// bad one is counted, and the first one reported.
bool develop_next(Run *r, i64 j)
{
    if (r->pool)
        while (r->c <= r->d - r->ring_size)
            collect_or_die(r, j);
    dev_trace_mark(j, 6, 0);
    const double t_take = conv_clock();
    int ok = 0;
    SourceFrame *f = r->use_upload ? upload_ring_take(&r->upload, r->dev, &ok) : reader_ring_take(&r->readers, &ok);
    dev_trace_mark(j, 0, 1);
    const double t_dev = conv_clock();
    // The checks run left to right, so the developer never gets a missing frame or one that failed
    // to read. On failure frame_loop leaves d unchanged and the next frame reuses this slot.
    const bool good = f && ok && dev_develop(r->dev, f, (int)(r->d % r->dev_slots)) == 0;
    dev_use_uploaded_buffer(r->dev, 0);
    if (f) {
        // The upload ring lets go of the frame before the reader ring that supplied it. Bad frames
        // are released too, or the rings would run out of entries.
        if (r->use_upload)
            upload_ring_release(&r->upload);
        reader_ring_release(&r->readers);
    }
    // The GPU encoder is fed at once from the developer's pack buffer; encode_pass collects the
    // sample after the next good frame has been submitted, or while draining.
    if (good && r->gpu &&
        conv_cf_gpu_submit(r->gpu, (int)(r->d & 1), dev_slot_pack_buffer(r->dev, (int)(r->d % r->dev_slots)), 0) !=
            0)
        conv_fail("encoder", "GPU encoder: frame submit");
    dev_trace_mark(j, 3, 1);
    r->read_sec += t_dev - t_take;
    r->dev_sec += conv_clock() - t_dev;
    // Every bad frame raises the count, but only the step from 0 to 1 prints. The text is empty
    // when the frame could not be read, since the developer then has no error of its own.
    if (!good && r->bad++ == 0) {
        conv_ev_note_frame(stdout, j, f && ok ? dev_last_error(r->dev) : "");
        fflush(stdout);
    }
    return good;
}

// Slot by slot; the round after the last only drains the pipeline. A new
// frame develops while the previous one goes to the encoder.
void frame_loop(Run *r)
{
    for (i64 j = 0; j <= r->total; j++) {
        conv_check_stop();
        // Draining takes two passes with processor development: the first finishes job and turns
        // pending into the new job, the second finishes that one. Passes with nothing in flight do
        // nothing.
        int passes = 2;
        bool good = false;
        if (j < r->total) {
            // A slot that brings no frame takes nothing from the rings and runs no pass. Its mark
            // stays 0, and the sink later fills it with the previous sample.
            good = conv_slot_brings_frame(&r->in.tl, r->n_slots, j) && develop_next(r, j);
            passes = good ? 1 : 0;
        }
        const double t_pass = conv_clock();
        for (int p = 0; p < passes; p++)
            encode_pass(r, j);
        r->wait_sec += conv_clock() - t_pass;
        if (good) {
            // Set after the pass, which handles earlier frames and looks for marks only below j.
            // The frame developed in this round becomes pending for the next one.
            r->sink.marks[j] = 1;
            r->pending.index = r->d;
            r->pending.slot = j;
            r->d++;
        }
        if (j < r->total && j % 24 == 0)
            progress(r, j);
        // Stops once for 600 seconds when the given share is reached: with 200 slots and 50
        // percent, at j = 100. Values outside 1 to 99 turn it off.
        if (!r->paused && r->pause_pct >= 1 && r->pause_pct <= 99 && j < r->total &&
            j * 100 >= (i64)r->pause_pct * r->total) {
            r->paused = 1;
            progress(r, j);
            sleep(600);
        }
    }
}

u32 last_duration(const Run *r)
{
    const u64 last = r->total > 0 ? r->sink.dts[r->total - 1] : 0;
    return conv_last_duration(&r->in.tl, r->repeat, r->total, last, r->rate.stretch, r->timescale, r->frame_ticks);
}

void write_metadata(Run *r, double movie_sec)
{
    const ConvOptions *o = r->o;
    MovMeta m = {};
    const ConvDevFacts facts = {r->nr_strength, r->model_text, r->hot_count};
    conv_meta_development(&m, o, &r->in, r->dev, &facts);
    m.profile = o->lut_path ? "Rec709" : curve_long_name(o->curve);
    // The record keeps pointers to these local buffers, so it must be written before this function
    // returns.
    char codec[64], encoder[64];
    // The encoder text shows the level less 3: level 4 becomes 1 (economy), 5 becomes 2 (editing),
    // and other levels are called maximum.
    snprintf(codec, sizeof codec, "CineForm HD %s", o->cineform_422 ? "4:2:2 10 bit" : "4:4:4 12 bit");
    snprintf(encoder, sizeof encoder, "DoziRava %d (%s)", o->level - 3,
             o->level == 4 ? "economy" : o->level == 5 ? "editing" : "maximum");
    m.codec_profile = codec;
    m.encoder = encoder;
    m.depth = o->cineform_422 ? 10 : 12;
    m.limited_range = 0;
    conv_meta_write(r->writer, &r->in, &m, r->sink.bytes, movie_sec, &r->sink.audio);
}

int finish(Run *r)
{
    const ConvOptions *o = r->o;
    // All good slots are marked by now, so the whole output is open to the remaining samples.
    while (r->pool && r->c < r->s)
        collect_or_die(r, r->total);
    cpu_pool_stop(r->cpu_pool);
    r->cpu_pool = nullptr;
    if (r->dev_pool) {
        // The developer is detached from its pool before the pool is destroyed, as it is still
        // used below and freed only in free_run.
        dev_set_cpu_pool(r->dev, nullptr);
        pool_destroy(r->dev_pool);
        r->dev_pool = nullptr;
    }
    double up_sec = 0;
    int glerr = 0;
    if (r->use_upload) {
        // The upload thread is stopped before the readers because it works on their ring. Its time
        // and error state are read after the stop.
        upload_ring_stop(&r->upload);
        up_sec = r->upload.upload_seconds;
        glerr = r->upload.no_gl;
    }
    reader_ring_stop(&r->readers);
    if (r->trace)
        dev_trace_write(o->trace_path);
    if (r->d == 0)
        conv_fail("read", "no frame was developed");
    // Repeats are normally written when a later sample arrives, so the slots after the last frame
    // are still open. With 10 slots and the last frame in slot 7, slots 8 and 9 are filled here.
    // The check on d above makes sure there is a sample to repeat.
    while (r->sink.next < r->total) {
        conv_check_stop();
        if (conv_cf_append(&r->sink, r->sink.last, r->sink.last_size, r->sink.next) != 0)
            conv_fail("write", r->sink.message);
        r->sink.next++;
    }
    // The sound ran only half a second ahead of the last sample, so the rest is copied now.
    conv_audio_copy(&r->sink.audio, r->sink.audio.total);
    const double video_end = conv_clock();
    cfenc_pool_free(r->pool);
    r->pool = nullptr;
    conv_cf_gpu_free(r->gpu);
    cfenc_free(r->cpu_ctx);
    if (r->in.tl.tc_tmcd_ok)
        conv_set_start_timecode(r->writer, &r->in.tl, &r->rate);
    const u32 last = last_duration(r);
    // The length ends where the last sample does: with a last time of 99000, a duration of 1000
    // and timescale 24000 it is about 4.17 seconds.
    const double movie_sec =
        r->total > 0 ? ((double)r->sink.dts[r->total - 1] + last) / (double)r->timescale : 0.0;
    write_metadata(r, movie_sec);
    // Timecode and metadata go to the writer before this point, where the movie is dropped or
    // finished. Only a finished one is committed to its final path.
    if (o->null_output) {
        conv_drop_movie(r->writer, &r->path);
    } else if (vx_mov_finish_simple(r->writer, last) != 0) {
        char text[CFHD_SINK_TEXT_BYTES];
        // The error text is fetched while the writer still exists; the discard follows.
        vx_mov_error_text(r->writer, "cannot finish the MOV file", text, sizeof text);
        vx_mov_discard(r->writer);
        conv_fail("write", text);
    } else {
        conv_commit_movie(&r->path);
    }
    r->writer = nullptr;
    const double now = conv_clock();
    ConvDoneCineform e = {};
    e.out = r->path.path;
    e.frames = r->total;
    // The GPU path never raises s, so the developed count stands for the encoded one.
    e.encoded = r->gpu ? r->d : r->s;
    e.bad = r->bad;
    e.bytes = r->sink.bytes;
    // Megabits per second over the playing time: 50000000 bytes in 4 seconds give 100.
    e.mbps = movie_sec > 0 ? (double)r->sink.bytes * 8.0 / movie_sec / 1e6 : 0.0;
    e.duration = movie_sec;
    e.video_sec = video_end - r->t0;
    e.src_sec = r->readers.read_seconds_total;
    e.read_sec = r->read_sec;
    e.dev_sec = r->dev_sec;
    e.wait_sec = r->wait_sec;
    e.fps = e.video_sec > 0 ? (double)r->total / e.video_sec : 0.0;
    e.total_sec = now - r->t0;
    e.audio = r->sink.audio.plan && r->sink.audio.active ? 1 : 0;
    e.audio_frames = r->sink.audio.written;
    e.enc = r->gpu ? "gpu" : "cpu";
    e.cpu_frames = r->cpu_frames;
    e.readers = r->readers.readers;
    e.repaired = r->readers.rereads;
    e.upload = !r->use_upload ? "sync" : glerr ? "async-glerr" : "async";
    e.up_sec = up_sec;
    conv_ev_done_cineform(stdout, &e);
    conv_stab_done(&r->stab);
    fflush(stdout);
    return 0;
}

void free_run(Run *r)
{
    // The developer goes first and the input last, because the developer's settings point to the
    // LUT held in the input. Unused ring entries are null, which free ignores.
    dev_free(r->dev);
    nmodel_free(r->model);
    for (int i = 0; r->ring_buf && i < r->ring_size; i++)
        free(r->ring_buf[i]);
    free(r->ring_buf);
    free(r->sink.marks);
    free(r->sink.dts);
    conv_cf_sink_free(&r->sink);
    conv_close_input(r->o, &r->in);
}

}  // namespace

int conv_run_cineform(const ConvOptions *o)
{
    static Run run; // large; one run per process
    Run *r = &run;
    *r = Run{};
    r->o = o;
    conv_open_input(o, &r->in);
    fill_settings(r);
    // Noise reduction fills in the settings too, so it must run before make_encoder creates the
    // developer from them.
    if (conv_prepare_nr(o, r->in.src, &r->settings, &r->model, r->model_text, &r->nr_strength, &r->hot_count) != 0)
        conv_die();
    r->processors = vx_cpu_count();
    r->workers = conv_cf_workers(o->threads, r->processors);
    r->gpu_dev = o->use_gpu ? 1 : 0;
    if (o->enc_kind == 2 && !r->gpu_dev)
        conv_fail("arg", "--enc gpu needs GPU development (no --cpu)");
    // The order matters from here on: the encoder step fixes the frame size, the movie step makes
    // the writer, and the timing step needs both to add the track. The threads start last, when
    // the slot count and developer are final.
    make_encoder(r);
    create_movie(r);
    set_up_timing(r);
    print_start(r);
    start_threads(r);
    frame_loop(r);
    const int rc = finish(r);
    free_run(r);
    return rc;
}
