// The H.264/HEVC conversion run: one clip becomes one MOV file with video
// from an H.264 or HEVC encoder, the clip's sound as PCM, a timecode track
// and the conversion's metadata, in SDR, HLG or PQ. Strictly sequential per
// frame on this thread, which owns the developer's OpenGL context: take the
// next source frame, develop it, convert it to Y'CbCr 4:2:0 into one of two
// alternating buffers, submit the previous frame once for every output slot
// it covers, and move the encoder's packets into the file. Reader threads,
// an upload thread (graphics card) or the row pool (processor) feed it. Any
// failure prints one error event and ends the process at once.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/conv_audio.h"
#include "converter/conv_cineform.h"
#include "converter/conv_cpu_pool.h"
#include "converter/conv_events.h"
#include "converter/conv_movie.h"
#include "converter/conv_packets.h"
#include "converter/conv_reader_ring.h"
#include "converter/conv_roads.h"
#include "converter/conv_setup.h"
#include "converter/conv_threads.h"
#include "converter/conv_upload_ring.h"
#include "converter/mov/vx_mov.h"
#include "converter/movmeta/movmeta.h"
#include "core/base/worker_pool.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"
#include "core/develop/curves.h"
#include "core/develop/dev_params.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_context.h"
#include "core/develop/nmodel.h"
#include "core/develop/stab.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "encoders/hw_encoder.h"
#include "encoders/yuv/yuv_cpu.h"
#include "encoders/yuv/yuv_gpu.h"
#include "platform/vx_thread.h"

namespace {

// Carries the state of one conversion through a fixed chain of steps, each reading what earlier
// ones stored: the developer gives the picture size, the timing gives the slot count and times,
// and both go to the encoder and the movie. The frame loop encodes one frame behind, since the
// slots a frame covers are known only when the next good one arrives; the flush submits the last.
// Here d counts the frames that worked and picks the buffer, while s is the next slot to encode.
// Clean-up runs after success, as a failure ends the process.
struct Run {
    const ConvOptions *o = nullptr;
    ConvInput in;
    int depth = 8, peak = 1000, hdr = 0;
    DevSettings settings = {};
    NoiseModel *model = nullptr;
    char model_text[CONV_MODEL_TEXT_BYTES] = "";
    int nr_strength = 0, hot_count = -1;
    Developer *dev = nullptr;
    StabState stab = {};
    int w = 0, h = 0, dev_slots = 2;
    YuvParams yuv = {};
    YuvGpu *yuvgpu = nullptr;
    OutputRate rate = {};
    u32 timescale = 0, frame_ticks = 0;
    i64 n_slots = 0, total = 0;
    int repeat = 1;
    u64 *pts = nullptr; // per output slot, ticks
    i64 *t100 = nullptr; // per output slot, 100-ns units: the encoder's time stamps
    EncoderSettings es = {};
    StreamColour colour = {};
    PacketSink sink = {};
    AudioCopy audio = {};
    HwEncoder *enc = nullptr;
    int zero_copy = 0;
    u64 shift = 0;
    ConvMoviePath path = {};
    ConvFileId file_id = {};
    int have_file_id = 0;
    vx_mov *writer = nullptr;
    ReaderRing readers = {};
    UploadRing upload = {};
    int use_upload = 0;
    CpuPool *pool = nullptr;
    WorkerPool *dev_pool = nullptr;   // the processor developer's stages
    u8 *ybuf[2] = {nullptr, nullptr}; // processor development
    float *rgbf = nullptr;            // HDR
    u16 *rgb48 = nullptr;             // SDR
    double light[2][2] = {};          // per Y'CbCr buffer: maximum and mean, cd/m2
    i64 frame_bytes = 0;
    // Counters.
    i64 d = 0, s = 0, bad = 0;
    double max_light = 0, max_mean = 0;
    double enc_sec = 0, t0 = 0;
};

bool pq(const Run *r)
{
    return r->hdr == 2;
}

// Steps 7 and 8: bit depth and peak.
void check_depth(Run *r)
{
    const ConvOptions *o = r->o;
    const int hevc = o->codec == 2;
    r->hdr = o->hdr;
    // Without a requested depth HEVC gets 10 bits and H.264 gets 8, so HDR works with HEVC alone,
    // while an explicit 8 is refused below.
    r->depth = o->depth ? o->depth : hevc ? 10 : 8;
    if (!hevc && r->depth == 10)
        conv_fail("arg", "H.264 output is 8-bit: 10-bit needs HEVC (--hevc)");
    if (r->hdr != 0 && r->depth == 8)
        conv_fail("arg", "HDR needs 10-bit HEVC (--depth 10)");
    r->peak = o->peak > 0 ? o->peak : 1000;
}

// Steps 9 to 15: the developer and the Y'CbCr conversion.
void make_developer(Run *r)
{
    const ConvOptions *o = r->o;
    DevSettings &s = r->settings;
    conv_dev_settings(o, &s);
    s.texture_output = o->use_gpu;
    s.gpu_encoder_input = 0;
    s.slots = 2;
    // For HDR the developer gets neither the LUT nor the chosen curve: it puts out linear
    // Rec.2020, and the Y'CbCr conversion makes the PQ or HLG signal from that.
    s.lut = o->lut_path && r->hdr == 0 ? &r->in.lut : nullptr;
    s.curve = r->hdr == 0 ? o->curve : CURVE_LINEAR_REC2020;
    s.width_multiple = 4;
    s.height_multiple = 2;
    s.use_current_context = 0;
    // Gets the settings by pointer, so it has to run before dev_create reads them.
    if (conv_prepare_nr(o, r->in.src, &s, &r->model, r->model_text, &r->nr_strength, &r->hot_count) != 0)
        conv_die();
    char err[512] = "";
    r->dev = dev_create(r->in.src->ops->first_dng(r->in.src), &s, err, sizeof err);
    if (!r->dev)
        conv_fail("gpu", err);
    if (conv_prepare_stab(o, r->in.ctx, &r->in.tl, r->in.src->ops->first_dng(r->in.src), r->dev, &r->stab) != 0)
        conv_die();
    // The size comes from the developer, not from the clip; the converter, the encoder, the track
    // and the row buffers all use this w and h.
    dev_output_size(r->dev, &r->w, &r->h, nullptr, nullptr);
    r->dev_slots = dev_slot_count(r->dev);
    yuv_init(&r->yuv, r->depth == 10, r->hdr != 0);
    // The exposure gain is read from the created developer, so this cannot move above dev_create.
    if (r->hdr != 0)
        yuv_set_hdr(&r->yuv, pq(r) ? YUV_PQ : YUV_HLG, dev_params(r->dev)->exposure_gain, (float)r->peak);
    if (o->lut_path)
        r->yuv.lut = &r->in.lut;
    if (o->use_gpu) {
        r->yuvgpu = yuvgpu_create(r->w, r->h, &r->yuv, 2, err, sizeof err);
        if (!r->yuvgpu)
            conv_fail("gpu", err);
    }
}

// Steps 16 to 19: rate, time scale, slots and their times.
void set_up_timing(Run *r)
{
    const ConvOptions *o = r->o;
    ConvSlotPlan plan;
    conv_slot_plan(o, &r->in.tl, &plan);
    r->rate = plan.rate;
    r->timescale = plan.timescale;
    r->frame_ticks = plan.frame_ticks;
    r->n_slots = plan.n_slots;
    r->repeat = plan.repeat;
    // Two time tables of 8 bytes a slot, sized in 64 bits: more slots than a
    // movie track can count samples (2^32 - 1) are refused before anything
    // is allocated.
    if (r->n_slots > 0 && (i64)r->repeat > (i64)UINT32_MAX / r->n_slots)
        conv_fail("nomem", "out of memory");
    // The check above bounds the product: with 1000 slots a repeat of up to 4294967 passes, and
    // the total stays within 2^32 - 1.
    r->total = (i64)r->repeat * r->n_slots;
    // With no slots one element is still asked for, because calloc of zero may return null and
    // would then look like a lack of memory.
    const size_t n = (size_t)(r->total > 0 ? r->total : 1);
    r->pts = (u64 *)calloc(n, sizeof *r->pts);
    r->t100 = (i64 *)calloc(n, sizeof *r->t100);
    if (!r->pts || !r->t100)
        conv_fail("nomem", "out of memory");
    // Irregular slot times remain only for a single pass over a TIMELINE_SHOT clip; a repeat makes
    // the spacing regular for every clip.
    const int regular = r->in.tl.timing != TIMELINE_SHOT || r->repeat > 1;
    conv_cf_slot_times(r->pts, r->total, &r->in.tl, regular, r->rate.stretch, r->timescale, r->frame_ticks);
    for (i64 i = 0; i < r->total; i++) {
        // Rounds to the nearest 100 ns: at a time scale of 24000, 1001 ticks become 417083. The
        // product needs 128 bits, since 64 would overflow from about 1.8e12 ticks on; a result too
        // large for i64 is held at INT64_MAX.
        const unsigned __int128 x = (unsigned __int128)r->pts[i] * 10000000u + r->timescale / 2;
        const unsigned __int128 v = x / r->timescale;
        r->t100[i] = v > (unsigned __int128)INT64_MAX ? INT64_MAX : (i64)v;
    }
}

// Rounds to whole kbit/s: 12.3456 Mbit/s gives 12346. The negated comparison sends NaN to 0 along
// with zero and negative rates, and large values are capped before the cast, which would be
// undefined out of range.
i32 bitrate_kbps(double mbps)
{
    const double kbps = mbps * 1000.0;
    if (!(kbps > 0))
        return 0;
    return kbps >= 2147483647.0 ? INT32_MAX : (i32)llround(kbps);
}

// Steps 20 and 21: what the encoder and the stream's colour are told.
void fill_encoder_settings(Run *r)
{
    const ConvOptions *o = r->o;
    EncoderSettings &e = r->es;
    e = EncoderSettings{};
    // The options count HEVC as 2, the encoder settings as 1; later steps test the settings'
    // value.
    e.codec = o->codec == 2 ? 1 : 0;
    e.hevc_8bit = e.codec == 1 && r->depth == 8;
    e.width = r->w;
    e.height = r->h;
    e.fps_num = r->rate.num;
    e.fps_den = r->rate.den;
    // A negative quality wins over a bitrate: quality -1 with 50 Mbit/s still gives mode 2. A
    // bitrate in turn wins over a positive quality, which is passed on all the same.
    e.rate_mode = o->quality < 0 ? 2 : o->bitrate > 0 ? 1 : 0;
    e.quality = o->quality > 0 ? o->quality : 70;
    e.bitrate_kbps = bitrate_kbps(o->bitrate);
    e.bframes = o->bframes;
    // The default key frame distance is one second of frames: 30000/1001 rounds to 30. It is at
    // least 1, so very slow rates still get a valid distance.
    const long long fps = llround((double)r->rate.num / (r->rate.den > 0 ? r->rate.den : 1));
    e.gop = o->gop > 0 ? o->gop : (i32)(fps < 1 ? 1 : fps > INT32_MAX ? INT32_MAX : fps);
    e.hdr_transfer = r->hdr;
    e.encoder_name = o->encoder;
    // A frame dump needs the picture in main memory, so asking for one keeps the encoder on copied
    // input. This is only a request; open_encoder_and_movie checks whether the encoder took it.
    e.gpu_input = r->yuvgpu && o->dump_frame < 0 && !o->enc_input_copy;
    StreamColour &c = r->colour;
    c = StreamColour{};
    if (pq(r)) {
        c.primaries = 9, c.transfer = 16, c.matrix = 9;
        c.has_mastering = 1;
        const u16 dx[3] = {13250, 7500, 34000}, dy[3] = {34500, 3000, 16000};
        memcpy(c.display_x, dx, sizeof dx);
        memcpy(c.display_y, dy, sizeof dy);
        c.white_x = 15635, c.white_y = 16450;
        // Counted in steps of 0.0001 cd/m2: a peak of 1000 becomes 10000000, and the minimum of 1
        // below is 0.0001 cd/m2.
        c.max_luminance = (u32)r->peak * 10000u;
        c.min_luminance = 1;
        c.has_light_level = 1;
        c.max_cll = 257, c.max_fall = 257; // placeholders, patched in the finished file
    } else if (r->hdr == 1) {
        c.primaries = 9, c.transfer = 18, c.matrix = 9;
    } else if (o->lut_path || o->curve == CURVE_REC709) {
        // A LUT run gets the Rec.709 codes whatever curve was chosen, in line with the profile
        // text that write_metadata stores.
        c.primaries = 1, c.transfer = 1, c.matrix = 1;
    } else {
        c.primaries = 2, c.transfer = 2, c.matrix = 1;
    }
}

// Step 25: the largest distance a packet is shown after it is decoded.
u64 composition_shift(const Run *r)
{
    // A negative B-frame count leaves the choice to the encoder and adds no shift here.
    i64 k = r->es.bframes >= 0 ? r->es.bframes : 0;
    // With a key frame at every slot there is nothing between two of them to reorder.
    if (r->es.gop < 2)
        k = 0;
    if (k <= 0 || r->total < 2)
        return 0;
    // With no more slots than B-frames the encoder may hold every frame but the
    // first back until the end, so the distance spans all the slots there are.
    if (k >= r->total)
        k = r->total - 1;
    // Looks for the longest time that k slots span. With k = 2 and slot times 0, 1000, 2000 and
    // 9000 the spans are 2000 and 8000, so the shift is 8000; a frame count times an average
    // duration would miss such a gap.
    u64 shift = 0;
    for (i64 i = k; i < r->total; i++)
        if (r->pts[i] - r->pts[i - k] > shift)
            shift = r->pts[i] - r->pts[i - k];
    return shift;
}

// Steps 22 to 30: rewriter, encoder, movie, sink and sound.
void open_encoder_and_movie(Run *r)
{
    const ConvOptions *o = r->o;
    const int hevc = r->es.codec == 1;
    r->sink = PacketSink{};
    // The rewriter gets the colour with its placeholder light levels, while the track's copy below
    // has them switched off.
    r->sink.rewriter = annexb_rewriter_create(hevc, &r->colour);
    if (!r->sink.rewriter)
        conv_fail("nomem", "out of memory");
    char err[512] = "";
    if (enc_open(&r->enc, &r->es, err, sizeof err) != 0)
        conv_fail("encoder", err);
    // Read-back is switched off only once the opened encoder confirms GPU input. Otherwise
    // submit_previous still needs to map each frame into main memory.
    if (r->es.gpu_input && enc_has_gpu_input(r->enc) == 1) {
        yuvgpu_set_readback(r->yuvgpu, 0);
        r->zero_copy = 1;
    }
    r->shift = composition_shift(r);
    // Comes after enc_open, so an encoder that refuses the settings ends the run before the movie
    // is created.
    r->writer = conv_create_movie(o, &r->in, &r->path);
    // A failure here is tolerated: finish_movie then patches the light levels without the file
    // identity.
    r->have_file_id = conv_file_id(r->path.file, &r->file_id) == 0;
    PacketSink &s = r->sink;
    s.encoder = r->enc;
    s.writer = r->writer;
    s.track.hevc = hevc;
    s.track.width = (u32)r->w;
    s.track.height = (u32)r->h;
    s.track.timescale = r->timescale;
    s.track.colour = r->colour;
    s.track.colour.has_light_level = 0; // the light levels reach the file at finish
    s.pts = r->pts;
    s.timescale = r->timescale;
    s.shift = r->shift;
    s.null_output = o->null_output;
    s.total = r->total;
    if (pq(r)) {
        // One flag for each possible packet; the extra byte keeps the size above zero when there
        // are no slots.
        s.sei_flags = (u8 *)calloc((size_t)r->total + 1, 1);
        if (!s.sei_flags)
            conv_fail("nomem", "out of memory");
    }
    if (r->shift)
        vx_mov_set_shift(r->writer, r->shift);
    if (conv_audio_setup(&r->audio, r->writer, o, &r->in.tl, &r->rate, r->in.fd1, r->timescale, r->n_slots,
                         r->in.tl.slots) != 0)
        conv_die();
    s.audio = &r->audio;
}

void print_start(Run *r)
{
    ConvStartVideo e = {};
    e.clip = r->in.clip_name;
    e.out = r->path.path;
    e.tmp = r->path.file;
    e.frames = r->total;
    e.w = r->w;
    e.h = r->h;
    e.fps = (double)r->rate.num / (r->rate.den > 0 ? r->rate.den : 1);
    e.stretch = r->rate.stretch;
    e.timing = timeline_timing_name((int)r->in.tl.timing);
    e.dev = r->o->use_gpu ? "gpu" : "cpu";
    e.vui[0] = r->colour.primaries;
    e.vui[1] = r->colour.transfer;
    e.vui[2] = r->colour.matrix;
    e.shift = r->shift;
    e.encoder = enc_description(r->enc);
    e.gl = dev_gpu_name(r->dev);
    conv_ev_start_video(stdout, &e);
    // Stdout is block buffered when it is a pipe, so without the flush a program reading the
    // events would see this one late.
    fflush(stdout);
}

// Steps 32 to 34: buffers and threads.
void start_threads(Run *r)
{
    const ConvOptions *o = r->o;
    r->frame_bytes = yuv_frame_bytes(r->depth == 10, r->w, r->h);
    const int readers = o->readers > 0 ? o->readers : 3;
    GlSharedContext *shared = nullptr;
    if (o->use_gpu) {
        // When upload_sync is set or no shared context comes back, shared stays null: no upload
        // thread starts and frames are taken straight from the reader ring.
        if (!o->upload_sync)
            shared = gl_create_shared_context();
    } else {
        const int p = vx_cpu_count();
        const size_t px = (size_t)r->w * (size_t)r->h;
        for (u8 *&b : r->ybuf)
            if (!(b = (u8 *)malloc((size_t)r->frame_bytes)))
                conv_fail("nomem", "out of memory");
        // Only one of the two RGB buffers is made: three 4-byte floats a pixel for HDR, three
        // 16-bit samples for SDR.
        if (r->hdr != 0 ? !(r->rgbf = (float *)malloc(px * 12)) : !(r->rgb48 = (u16 *)malloc(px * 6)))
            conv_fail("nomem", "out of memory");
        // Half the processors, held between 1 and 8: 6 give 3 threads, 32 give 8, and a single one
        // still gives 1.
        const int threads = p / 2 > 8 ? 8 : p / 2 < 1 ? 1 : p / 2;
        if (!(r->pool = cpu_pool_create(threads)))
            conv_fail("nomem", "out of memory");
        // The development shares its stages between this thread and as many
        // others; the row pool waits meanwhile.
        if (!(r->dev_pool = pool_create(threads - 1)) || dev_set_cpu_pool(r->dev, r->dev_pool) < 0)
            conv_fail("nomem", "out of memory");
    }
    // The upload ring can hold three frames on their way to this thread, so the reader ring gets 3
    // extra records for them. Unpacking to 16 bits is asked for only when the processor develops.
    if (reader_ring_start(&r->readers, r->in.src, o->input, r->in.fd2, readers, &r->in.tl, r->total, r->n_slots,
                          o->use_gpu ? 0 : FSRC_READ_UNPACK16, shared ? 3 : 0) != 0) {
        // The upload ring has not taken the context over yet, so it is still this function's to
        // free.
        gl_free_shared_context(shared);
        conv_fail("internal", "cannot start the reader threads");
    }
    if (shared) {
        // From here on the upload thread is the reader ring's consumer, and this thread must take
        // its frames through upload_ring_take.
        r->use_upload = 1;
        if (upload_ring_start(&r->upload, &r->readers, shared) != 0)
            conv_fail("internal", "cannot start the upload thread");
    }
    r->dev_slots = dev_slot_count(r->dev);
    // The clock starts after all set-up, so the reported speeds leave out opening the clip and the
    // encoder.
    r->t0 = conv_clock();
}

// Frame loop steps 3 to 5: develops the taken frame into slot d and converts
// it into buffer d mod 2. True when all of it worked.
bool develop_and_convert(Run *r, SourceFrame *f, int ok)
{
    // Since d moves on only after success, a failed frame's slot and buffer are used again by the
    // next one, and the last good frame stays untouched in the other buffer: at d = 6 this writes
    // buffer 0 while buffer 1 waits to be encoded.
    const int slot = (int)(r->d % r->dev_slots);
    const int buf = (int)(r->d & 1);
    bool good = f && ok && dev_develop(r->dev, f, slot) == 0;
    // Unsets the ring's buffer before it is released below, since the upload thread may then fill
    // it with another frame.
    dev_use_uploaded_buffer(r->dev, 0);
    // The frame goes back whether or not it developed, as the upload thread waits for the release
    // before it writes that buffer again. Nothing below may read the source frame.
    if (f) {
        if (r->use_upload)
            upload_ring_release(&r->upload);
        reader_ring_release(&r->readers);
    }
    if (!good)
        return false;
    // Does not wait for the card: submit_previous collects this result one frame later, so the
    // conversion can run while the previous frame is encoded.
    if (r->yuvgpu)
        return yuvgpu_submit(r->yuvgpu, buf, dev_slot_texture(r->dev, slot)) == 0;
    if (dev_read_output(r->dev, slot) != 0)
        return false;
    // The converter counts in row pairs, because one 4:2:0 chroma row serves two luma rows: 1080
    // rows make 540 pairs, and an odd last row counts as a pair.
    const int pairs = (r->h + 1) / 2;
    if (r->hdr != 0) {
        if (dev_output_rows_float(r->dev, slot, r->rgbf, 0, r->h) != 0)
            return false;
        double light[2] = {0, 0};
        yuv_convert_float(&r->yuv, r->rgbf, r->w, r->h, r->ybuf[buf], 0, pairs, light);
        r->light[buf][0] = light[0];
        // The converter returns a sum in light[1], which becomes the mean here. Both values are
        // stored with the buffer because the frame counts towards the light levels only when it is
        // submitted.
        r->light[buf][1] = light[1] / ((double)r->w * r->h);
        return true;
    }
    cpu_pool_submit(r->pool, r->dev, slot, r->h, r->rgb48);
    // The rows must all be in rgb48 before the conversion below reads them.
    if (cpu_pool_wait(r->pool) != 0)
        return false;
    yuv_convert_rgb48(&r->yuv, r->rgb48, r->w, r->h, r->ybuf[buf], 0, pairs);
    return true;
}

void drain_or_die(Run *r)
{
    if (conv_drain_packets(&r->sink) != 0)
        conv_fail("write", r->sink.message);
}

// Frame loop step 7: the previous frame (buffer (d - 1) mod 2) for every
// output slot s below `end`.
void submit_previous(Run *r, i64 end)
{
    // Needs d of at least 1: frame_loop calls this only from the second good frame on, and
    // flush_encoder first rules out 0.
    const int buf = (int)((r->d - 1) & 1);
    const u8 *frame = nullptr;
    // With zero copy, frame stays null: the encoder reads the GPU buffer itself, which only has to
    // be complete.
    if (r->zero_copy) {
        if (yuvgpu_wait(r->yuvgpu, buf) != 0)
            conv_fail("gpu", "reading the YUV frame failed");
    } else {
        frame = r->yuvgpu ? yuvgpu_map_output(r->yuvgpu, buf) : r->ybuf[buf];
        if (!frame)
            conv_fail("gpu", "reading the YUV frame failed");
    }
    // Done once a frame, however many slots it covers, and after the wait or map above, when the
    // card's figures are ready. The highest maximum and the highest mean over the run become
    // MaxCLL and MaxFALL.
    if (pq(r)) {
        double mx = r->light[buf][0], mean = r->light[buf][1];
        if (r->yuvgpu)
            yuvgpu_light_level(r->yuvgpu, &mx, &mean);
        r->max_light = mx > r->max_light ? mx : r->max_light;
        r->max_mean = mean > r->max_mean ? mean : r->max_mean;
    }
    const double t = conv_clock();
    // Carries on from the last slot encoded, so no slot is left out. If slot 0 fails and the next
    // good frames come at slots 3 and 7, the first of them is encoded for slots 0 to 6. A failed
    // frame later on is likewise covered by the good one before it.
    for (; r->s < end; r->s++) {
        // One frame may stand for thousands of slots (a gap in a grid
        // timeline), each encoded anew: a stop waits for no more than one.
        conv_check_stop();
        if (frame && r->o->dump_path && r->s == r->o->dump_frame)
            conv_dump_frame(r->o->dump_path, frame, (size_t)r->frame_bytes);
        const int rc = r->zero_copy
                           ? enc_submit_gl_frame(r->enc, yuvgpu_output_buffer(r->yuvgpu, buf), r->t100[r->s])
                           : enc_submit_frame(r->enc, frame, r->t100[r->s]);
        if (rc != 0)
            conv_fail("encoder", enc_last_error(r->enc));
        // Emptied after each slot, so packets do not pile up in the encoder while one frame fills
        // a long gap.
        drain_or_die(r);
    }
    r->enc_sec += conv_clock() - t;
}

void frame_loop(Run *r)
{
    for (i64 i = 0; i < r->total; i++) {
        conv_check_stop();
        if (!conv_slot_brings_frame(&r->in.tl, r->n_slots, i))
            continue;
        int ok = 0;
        SourceFrame *f = r->use_upload ? upload_ring_take(&r->upload, r->dev, &ok) : reader_ring_take(&r->readers, &ok);
        if (!develop_and_convert(r, f, ok)) {
            // Only the first bad frame is reported on its own; the later ones show up in the count
            // of the final event.
            if (r->bad++ == 0) {
                // The developer's error text is used only when the read was good, because
                // otherwise dev_develop did not run and the text would not belong to this frame.
                conv_ev_note_frame(stdout, i, f && ok ? dev_last_error(r->dev) : "");
                fflush(stdout);
            }
            continue;
        }
        // Slot i belongs to the frame just developed, so the previous one ends before it. This has
        // to precede the increment, as submit_previous finds its buffer from d - 1.
        if (r->d > 0)
            submit_previous(r, i);
        r->d++;
        // Reported at every 24th good frame; the speed counts output slots, including those that
        // repeat a picture.
        if (r->d % 24 == 0) {
            const double dt = conv_clock() - r->t0;
            conv_ev_progress(stdout, i, r->total, dt > 0 ? (double)i / dt : 0.0);
            fflush(stdout);
        }
    }
}

void write_metadata(Run *r, double movie_sec)
{
    const ConvOptions *o = r->o;
    MovMeta m = {};
    const ConvDevFacts facts = {r->nr_strength, r->model_text, r->hot_count};
    conv_meta_development(&m, o, &r->in, r->dev, &facts);
    char profile[160];
    // Used by the two HDR branches alone, so the HLG wording picked for an SDR run is not written.
    const char *lut_hdr = o->lut_path ? (pq(r) ? ", LUT applied to the PQ signal" : ", LUT applied to the HLG signal")
                                      : "";
    if (pq(r))
        snprintf(profile, sizeof profile,
                 "PQ (ST 2084) / Rec.2020, white 203 cd/m\u00b2 (BT.2408), peak %d cd/m\u00b2%s", r->peak, lut_hdr);
    else if (r->hdr == 1)
        snprintf(profile, sizeof profile, "HLG (BT.2100) / Rec.2020, diffuse white 75 %% (BT.2408)%s", lut_hdr);
    else
        snprintf(profile, sizeof profile, "%s", o->lut_path ? "Rec709" : curve_long_name(o->curve));
    // The metadata points into this local text, so it must be written before the function returns.
    m.profile = profile;
    m.codec_profile = r->es.codec == 1   ? (r->depth == 8 ? "HEVC Main" : "HEVC Main 10")
                      : r->es.rate_mode == 2 ? "H.264 High 4:4:4 Predictive"
                                             : "H.264 High";
    m.encoder = enc_description(r->enc);
    m.depth = r->depth;
    m.limited_range = r->colour.full_range ? 0 : 1;
    // The byte count is final only because finish calls flush_encoder first.
    conv_meta_write(r->writer, &r->in, &m, r->sink.bytes, movie_sec, &r->audio);
}

// End steps 1 to 5: the last frame, the flush and the threads.
void flush_encoder(Run *r)
{
    // Without this check submit_previous would take buffer 1, which nothing has filled.
    if (r->d == 0)
        conv_fail("read", "no frame was developed");
    submit_previous(r, r->total);
    const double t = conv_clock();
    // The encoder may still hold frames back for reordering; finishing releases them, and the
    // drain after it moves the last packets into the file.
    if (enc_finish(r->enc) != 0)
        conv_fail("encoder", enc_last_error(r->enc));
    drain_or_die(r);
    r->enc_sec += conv_clock() - t;
    // The upload thread takes from the reader ring, so it is joined before that ring is stopped.
    if (r->use_upload)
        upload_ring_stop(&r->upload);
    reader_ring_stop(&r->readers);
    cpu_pool_stop(r->pool);
    r->pool = nullptr;
    if (r->dev_pool) {
        // Detached first, so the developer keeps no pointer to a destroyed pool.
        dev_set_cpu_pool(r->dev, nullptr);
        pool_destroy(r->dev_pool);
        r->dev_pool = nullptr;
    }
    // Can be judged only after the last drain, when no more packets will come.
    if (conv_packets_complete(&r->sink) != 0)
        conv_fail("encoder", r->sink.message);
}

// End steps 11 and 12: finish or discard; the light-level patch. Returns the
// samples patched.
int finish_movie(Run *r, u32 last, u16 cll, u16 fall)
{
    if (r->o->null_output) {
        conv_drop_movie(r->writer, &r->path);
        r->writer = nullptr;
        return 0;
    }
    u64 *offsets = nullptr;
    u64 count = 0;
    // The sample offsets are asked for only in PQ, where the light levels inside the stream are
    // patched afterwards.
    if (vx_mov_finish(r->writer, last, pq(r) ? &offsets : nullptr, &count) != 0) {
        char text[300];
        // The text is fetched before the writer that holds the error is discarded.
        vx_mov_error_text(r->writer, "cannot finish the MOV file", text, sizeof text);
        vx_mov_discard(r->writer);
        conv_fail("write", text);
    }
    r->writer = nullptr;
    if (!pq(r)) {
        conv_commit_movie(&r->path);
        return 0;
    }
    int patched = 0;
    // Stays -2 when the movie's sample count differs from the packets written: offsets and flags
    // would then not match one to one, so nothing is patched and the run fails with that code in
    // its message.
    int rc = -2;
    if ((i64)count == r->sink.packets)
        rc = conv_patch_light_level(r->path.file, offsets, (i64)count, r->sink.sei_flags, cll, fall, &patched,
                                    r->have_file_id ? &r->file_id : nullptr);
    free(offsets);
    if (rc != 0) {
        char text[200];
        snprintf(text, sizeof text, "HDR10 light level SEI not updated (%d of %lld key frames; offsets %lld of %lld)",
                 rc, (long long)r->sink.sei_samples, (long long)count, (long long)r->sink.packets);
        conv_fail("write", text);
    }
    // Comes after the patch, so a file that still has placeholder light levels is not committed.
    conv_commit_movie(&r->path);
    return patched;
}

int finish(Run *r)
{
    flush_encoder(r);
    // Brings the sound to its full length now that no more video packets will come.
    conv_audio_copy(&r->audio, r->audio.total);
    if (r->in.tl.tc_tmcd_ok)
        conv_set_start_timecode(r->writer, &r->in.tl, &r->rate);
    // At least one slot exists here, because flush_encoder ends the run when no frame was
    // developed.
    const u64 last_pts = r->pts[r->total - 1];
    // The other slots last until the next one's time; the last has no successor and needs a
    // duration of its own.
    const u32 last =
        conv_last_duration(&r->in.tl, r->repeat, r->total, last_pts, r->rate.stretch, r->timescale, r->frame_ticks);
    // With a last time of 239239, a duration of 1001 and a time scale of 24000 this gives 10.01
    // seconds.
    const double movie_sec = ((double)last_pts + last) / (double)r->timescale;
    // Taken before the metadata and the file are finished, so e.fps measures the conversion alone,
    // while e.total_sec includes the finishing.
    const double t_meta = conv_clock();
    write_metadata(r, movie_sec);
    u16 cll = 0, fall = 0;
    if (pq(r)) {
        // The maxima are complete only after the flush has submitted the last frame.
        conv_light_level(r->max_light, r->max_mean, &cll, &fall);
        vx_mov_set_light_level(r->writer, cll, fall);
    }
    const int patched = finish_movie(r, last, cll, fall);
    ConvDoneVideo e = {};
    e.out = r->path.path;
    e.pq = pq(r);
    e.max_cll = cll;
    e.max_fall = fall;
    e.sei_patched = patched;
    e.peak = r->peak;
    e.frames = r->total;
    e.developed = r->d;
    e.bad = r->bad;
    e.packets = r->sink.packets;
    e.keys = r->sink.keys;
    e.bytes = r->sink.bytes;
    // 125000000 bytes over 10 seconds give 100 Mbit/s; the guard avoids a division by zero.
    e.mbps = movie_sec > 0 ? (double)r->sink.bytes * 8.0 / movie_sec / 1e6 : 0.0;
    e.duration = movie_sec;
    e.fps = t_meta > r->t0 ? (double)r->total / (t_meta - r->t0) : 0.0;
    e.total_sec = conv_clock() - r->t0;
    e.enc_sec = r->enc_sec;
    e.audio = r->audio.plan && r->audio.active ? 1 : 0;
    e.audio_frames = r->audio.written;
    e.encoder = enc_description(r->enc);
    conv_ev_done_video(stdout, &e);
    fflush(stdout);
    return 0;
}

void free_run(Run *r)
{
    // Users go before what they use: the encoder may read the converter's GPU buffers, and the
    // converter needs the developer's OpenGL context. The input closes last, since the developer
    // was given pointers to its LUT and source data.
    enc_close(r->enc);
    annexb_rewriter_free(r->sink.rewriter);
    conv_packet_sink_free(&r->sink);
    yuvgpu_free(r->yuvgpu);
    conv_stab_done(&r->stab);
    dev_free(r->dev);
    nmodel_free(r->model);
    free(r->pts);
    free(r->t100);
    free(r->rgbf);
    free(r->rgb48);
    free(r->ybuf[0]);
    free(r->ybuf[1]);
    conv_audio_free(&r->audio);
    conv_close_input(r->o, &r->in);
}

} // namespace

int conv_run_video(const ConvOptions *o)
{
    static Run run; // large; one run per process
    Run *r = &run;
    *r = Run{};
    r->o = o;
    conv_open_input(o, &r->in);
    check_depth(r);
    make_developer(r);
    set_up_timing(r);
    fill_encoder_settings(r);
    open_encoder_and_movie(r);
    print_start(r);
    start_threads(r);
    frame_loop(r);
    const int rc = finish(r);
    free_run(r);
    return rc;
}
