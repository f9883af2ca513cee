// What a reader thread does with a node it took: wait for the session's
// noise model, open its own frame source of the clip, read the frame (with
// repair of unreadable frames through the timeline), have it developed on
// the GPU thread or develop it on the processor (for good once the GPU
// failed for the session), and convert it ahead into the kind the host asks
// for.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "core/base/worker_pool.h"
#include "core/develop/gldev/gldev.h"
#include "importer/imp_internal.h"
#include "importer/imp_seams.h"
#include "importer/imp_pack.h"

namespace {

constexpr int AHEAD_STRIPS = 8;
// Attempts after the first when a read fails and the timeline repairs it.
constexpr int READ_REPEATS = 3;

// The linear float output of the last development, straight into the node's
// kind-3 buffer: rows bottom-up, (B, G, R, 1); level 2 takes 2x2 means.
int linear_float_output(ImportClip *c, ImportFrameNode *n, Developer *dev)
{
    int dw = 0, dh = 0;
    dev_output_size(dev, &dw, &dh, nullptr, nullptr);
    int lw, lh;
    imp_level_size(c, (int)n->level, &lw, &lh);
    const int scale = n->level == IMP_LEVEL_QUARTER ? 2 : 1;
    if (dw < lw * scale || dh < lh * scale)
        return -1;
    float *rgb = (float *)imp_alloc((size_t)dw * dh * 3 * sizeof(float), 0);
    if (!rgb)
        return -1;
    int rc = -1;
    if (imp_node_buffer(c, n, IMP_PIXEL_BGRAF) == 0 && dev_output_rows_float(dev, 0, rgb, 0, dh) == 0) {
        auto *out = (float *)n->output;
        for (int i = 0; i < lh; i++) {
            float *row = out + (size_t)(lh - 1 - i) * lw * 4;
            for (int x = 0; x < lw; x++) {
                float v[3];
                if (scale == 2) {
                    const float *a = rgb + ((size_t)(2 * i) * dw + 2 * x) * 3;
                    const float *b = a + (size_t)dw * 3;
                    for (int k = 0; k < 3; k++)
                        v[k] = (a[k] + a[3 + k] + b[k] + b[3 + k]) * 0.25f;
                } else {
                    const float *a = rgb + ((size_t)i * dw + x) * 3;
                    memcpy(v, a, sizeof v);
                }
                row[4 * x] = v[2];
                row[4 * x + 1] = v[1];
                row[4 * x + 2] = v[0];
                row[4 * x + 3] = 1.0f;
            }
        }
        n->outputValid = 1;
        rc = 0;
    }
    free(rgb);
    return rc;
}

// The CPU developer of the node's level, made on first use; the developer
// lock is held.
Developer *cpu_developer(ImportClip *c, int level, const NoiseModel *model)
{
    Developer *&dev = level == IMP_LEVEL_FULL ? c->cpu_full : c->cpu_reduced;
    if (dev)
        return dev;
    DevSettings s = c->dev;
    s.gpu = 0;
    s.size_mode = level == IMP_LEVEL_FULL ? 0 : 2;
    s.noise_model = model;
    char err[512];
    dev = dev_create(c->source->ops->first_dng(c->source), &s, err, sizeof err);
    if (!dev) {
        imp_log("CPU session: %s", err);
        return nullptr;
    }
    // The node buffers are sized by the levels found at open.
    int w = 0, h = 0, want_w, want_h;
    dev_output_size(dev, &w, &h, nullptr, nullptr);
    imp_level_size(c, level == IMP_LEVEL_FULL ? IMP_LEVEL_FULL : IMP_LEVEL_HALF, &want_w, &want_h);
    if (w != want_w || h != want_h) {
        imp_log("CPU session: output %dx%d, expected %dx%d", w, h, want_w, want_h);
        dev_free(dev);
        dev = nullptr;
    }
    return dev;
}

// Converts the node's RGB48 into the requested kind ahead of the request.
void convert_ahead(ImportClip *c, ImportFrameNode *n)
{
    const int k = c->requested_kind.load();
    const bool wanted = k == IMP_PIXEL_BGRA16 || k == IMP_PIXEL_BGRA8 || k == IMP_PIXEL_BGRAF ||
                        k == IMP_PIXEL_UYVY || k == IMP_PIXEL_V210 || k == IMP_PIXEL_VUYA;
    if (!wanted || !n->rgb48 || (n->output && n->outputValid && (int)n->outputKind == k))
        return;
    const int64_t bytes = imp_output_bytes(c, (int)n->level, k);
    if (bytes <= 0)
        return;
    uint8_t *out = n->output && (int)n->outputKind == k ? n->output : (uint8_t *)imp_take_buffer(c, bytes);
    if (!out)
        return;
    if (out != n->output && n->output)
        imp_release_buffer(c, n->output, imp_output_bytes(c, (int)n->level, (int)n->outputKind));
    n->output = out;
    n->outputKind = (uint32_t)k;
    n->outputValid = 0;
    int lw, lh;
    imp_level_size(c, (int)n->level, &lw, &lh);
    ImpConvertJob job = {n->rgb48, lw, lh, k, (size_t)imp_row_bytes(k, lw), AHEAD_STRIPS, out,
                         n->level == IMP_LEVEL_QUARTER};
    n->outputValid = pool_run(imp_pipe().view_pool, AHEAD_STRIPS, imp_convert_rows, &job) == 0;
}


// The failure probe's count, read once from LIRVO_IMPORT_NR_FAIL (-1: off).
std::atomic<int> g_probe{-2};

// Whether this GPU frame with noise reduction is the one the probe fails.
bool probe_fires()
{
    int v = g_probe.load();
    if (v == -2) {
        const char *s = getenv("LIRVO_IMPORT_NR_FAIL");
        char *end = nullptr;
        long n = s ? strtol(s, &end, 10) : -1;
        if (!s || end == s || *end || n < 0 || n > 1000000000)
            n = -1;
        int expected = -2;
        g_probe.compare_exchange_strong(expected, (int)n);
        v = g_probe.load();
    }
    while (v >= 0)
        if (g_probe.compare_exchange_weak(v, v - 1))
            return v - 1 < 0;
    return false;
}

// Reads the source frame into the slot unless it holds it already in the
// form wanted (16-bit samples for the processor). On a failure the frame is
// marked bad in the timeline; lastFrame -2 then asks for another attempt.
int read_slot(ImportClip *c, ImportReaderSlot &slot, int src_frame, bool unpacked, int attempt)
{
    if (slot.lastFrame == src_frame && (slot.lastUnpacked || !unpacked))
        return 0;
    if (slot.source->ops->read_frame(slot.source, src_frame, &slot.frame, unpacked ? FSRC_READ_UNPACK16 : 0) == 0) {
        slot.lastFrame = src_frame;
        slot.lastUnpacked = unpacked;
        return 0;
    }
    imp_log("frame %d unreadable: %s", src_frame, slot.source->ops->last_error(slot.source));
    slot.lastFrame = -1;
    int r;
    {
        std::lock_guard<std::mutex> lk(c->lock);
        r = timeline_mark_bad_frame(&c->timeline, src_frame);
    }
    if (r == 0 && attempt < READ_REPEATS)
        slot.lastFrame = -2;
    return -1;
}

// The kind the GPU is asked for (4: RGB48 read back, converted here).
uint32_t gpu_kind(const ImportClip *c, const ImportFrameNode *n)
{
    const int k = c->requested_kind.load();
    if (!imp_pipe().output_pass.load())
        return IMP_PIXEL_RGB48;
    if (k == IMP_PIXEL_BGRA16 || k == IMP_PIXEL_BGRA8)
        return (uint32_t)k;
    if (k == IMP_PIXEL_BGRAF && c->info.curveId == 4)
        return IMP_PIXEL_BGRAF;
    if ((k == IMP_PIXEL_UYVY || k == IMP_PIXEL_V210 || k == IMP_PIXEL_VUYA) && c->info.curveId != 4 &&
        n->level != IMP_LEVEL_QUARTER)
        return (uint32_t)k;
    return IMP_PIXEL_RGB48;
}

constexpr int GPU_FAILED = -1, NODE_FAILED = -2;

// What each reader thread keeps for its direct frames: the event of their
// read-backs and the scratch row of packing.
struct ReaderDirect {
    ImpReaderEvent event;
    uint8_t *scratch;
    size_t cap;
};
ReaderDirect g_direct[IMP_MAX_READERS];

bool env_set(const char *name)
{
    return getenv(name) != nullptr;
}

// The sample width the frame travels at: the clip's decision, taken by the
// first frame that qualifies; a frame needing more bits than it goes as
// stored (16).
int clip_bits(ImportClip *c, int bits, const DngInfo *d)
{
    int decided = 0;
    if (c->packed_bits.compare_exchange_strong(decided, bits)) {
        imp_log("upload: %d-bit samples for the clip%s", bits < 16 ? bits : (int)d->bits_per_sample,
                bits < 16 ? " (packed)" : " (as stored)");
        return bits;
    }
    return decided < bits ? 16 : decided;
}

// The upload of a direct frame: the frame the developer is given (the
// packed copy or the slot's own), the bytes to upload (0: the developer
// uploads the frame itself) and the buffer size they need.
struct DirectUpload {
    ImpPackedFrame packed;
    const SourceFrame *frame;
    size_t offset, bytes, size;
    int bits;        // 8..15 packed, 16 as stored
    uint32_t limit;  // the largest code kept when packed
};

void plan_upload(ImportClip *c, ImportReaderSlot &slot, ReaderDirect &rd, DirectUpload &u)
{
    static const bool no_upload = env_set("LIRVO_IMPORT_NOUP"), no_pack = env_set("LIRVO_IMPORT_NOPACK");
    const SourceFrame &f = slot.frame;
    const DngInfo *d = f.samples_dng ? f.samples_dng : &f.dng;
    u.frame = &f;
    u.bytes = 0;
    u.size = 16;
    u.bits = 16;
    if (no_upload || !f.raw_data || gldev_raw_upload_span(d, &u.offset, &u.bytes, &u.size) != 0) {
        u.bytes = 0;
        u.size = 16;
        return;
    }
    if (no_pack || !imp_pack_qualifies(&f))
        return;
    u.limit = imp_pack_max_code(d, (int)c->info.isLirvo);
    const int bits = clip_bits(c, imp_pack_bits(u.limit), d);
    size_t offset, bytes, size;
    if (bits >= 16 || imp_pack_copy(&f, bits, &u.packed) != 0 ||
        imp_pack_scratch(&rd.scratch, &rd.cap, u.packed.dng.row_bytes) != 0 ||
        gldev_raw_upload_span(&u.packed.dng, &offset, &bytes, &size) != 0)
        return;
    u.frame = &u.packed.frame;
    u.offset = offset;
    u.bytes = bytes;
    u.size = size;
    u.bits = bits;
}

// Reserves a direct slot, asking again every millisecond while all are
// busy: the slot, or -1.
int reserve_direct(int64_t upload, int64_t readback)
{
    for (;;) {
        ImportGpuJob job = {};
        job.kind = IMP_GPU_RESERVE;
        job.upload_size = upload;
        job.readback_size = readback;
        const int rc = imp_gpu_submit(&job);
        if (rc == 0)
            return job.upload_slot;
        if (rc != 1)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The frame through a direct slot: the reader fills the slot's upload
// buffer, the GPU thread develops into its read-back buffer, the reader
// copies the result into the node. 0 or GPU_FAILED.
int direct_frame(ImportClip *c, ImportFrameNode *n, ImportReaderSlot &slot, int index)
{
    if (index < 0 || index >= IMP_MAX_READERS)
        return GPU_FAILED;
    ReaderDirect &rd = g_direct[index];
    const bool rgb48 = n->gpuKind == IMP_PIXEL_RGB48;
    const int64_t back = rgb48 ? imp_rgb48_bytes(c, (int)n->level) : imp_output_bytes(c, (int)n->level, (int)n->gpuKind);
    uint8_t *dst = rgb48 ? (uint8_t *)n->rgb48 : n->output;
    if (back <= 0 || !dst)
        return GPU_FAILED;
    DirectUpload u;
    plan_upload(c, slot, rd, u);
    const int si = reserve_direct((int64_t)u.size, back);
    if (si < 0)
        return GPU_FAILED;
    uint8_t *up;
    const uint8_t *rb;
    int64_t up_cap, rb_cap;
    imp_gpu_direct_slot(si, &up, &up_cap, &rb, &rb_cap);
    int rc = GPU_FAILED;
    // Never past the reserved upload size.
    const int64_t room = up_cap < (int64_t)u.size ? up_cap : (int64_t)u.size;
    bool filled = u.bytes <= (uint64_t)room;
    if (filled && u.bits < 16) {
        filled = imp_pack_frame(&slot.frame, u.bits, u.limit, rd.scratch, rd.cap, up, (uint64_t)room) == 0;
        imp_seams.uploads_packed.fetch_add(filled, std::memory_order_relaxed);
    } else if (filled && u.bytes) {
        memcpy(up, (const uint8_t *)slot.frame.raw_data + u.offset, u.bytes);
        imp_seams.uploads_stored.fetch_add(1, std::memory_order_relaxed);
    }
    if (filled && rb_cap >= back) {
        ImportGpuJob job = {};
        job.kind = IMP_GPU_DEVELOP;
        job.direct = 1;
        job.session = c;
        job.node = n;
        job.frame = u.frame;
        job.upload_slot = job.readback_slot = si;
        job.uploaded = (int64_t)u.bytes;
        job.readback_size = back;
        job.reader_event = &rd.event;
        if (imp_gpu_submit(&job) == 0) {
            const double t0 = vx_clock_ms();
            const int waited = imp_event_wait(&rd.event);
            const double t1 = vx_clock_ms();
            if (waited == 0) {
                memcpy(dst, rb, (size_t)back);
                if (!rgb48)
                    n->outputValid = 1;
                rc = 0;
            }
            n->readbackWaitMs = t1 - t0;
            n->copyMs = vx_clock_ms() - t1;
        }
    }
    imp_gpu_direct_free(si);
    return rc;
}

// The frame developed on the GPU thread into the node: 0, GPU_FAILED or
// NODE_FAILED (no buffer).
int gpu_path(ImportClip *c, ImportFrameNode *n, ImportReaderSlot &slot, int index)
{
    if (imp_gpu_start() != 1)
        return GPU_FAILED;
    const double t0 = vx_clock_ms();
    n->gpuKind = gpu_kind(c, n);
    if (imp_node_buffer(c, n, (int)n->gpuKind) != 0)
        return NODE_FAILED;
    if (imp_gpu_direct()) {
        if (direct_frame(c, n, slot, index) != 0)
            return GPU_FAILED;
        n->developedOnGpu = 1;
        n->developMs = vx_clock_ms() - t0;
        return 0;
    }
    ImportGpuJob job = {};
    job.kind = IMP_GPU_DEVELOP;
    job.session = c;
    job.node = n;
    job.frame = &slot.frame;
    if (imp_gpu_submit(&job) != 0)
        return GPU_FAILED;
    n->developedOnGpu = 1;
    n->developMs = vx_clock_ms() - t0;
    return 0;
}

int cpu_path(ImportClip *c, ImportFrameNode *n, ImportReaderSlot &slot, const NoiseModel *model)
{
    const double t1 = vx_clock_ms();
    if (imp_node_buffer(c, n, IMP_PIXEL_RGB48) != 0)
        return -1;
    {
        std::lock_guard<std::mutex> dl(c->dev_lock);
        Developer *dev = cpu_developer(c, n->level == IMP_LEVEL_FULL ? IMP_LEVEL_FULL : IMP_LEVEL_HALF, model);
        if (!dev)
            return -1;
        // One development at a time per session, so it may have every
        // processor: its stages are shared with the threads of the session's
        // own frame source, which decode only while the session opens (the
        // strip pools have one thread on four processors). A source without
        // such threads lends the strip pool of the mode.
        const ImpPipeline &p = imp_pipe();
        WorkerPool *pool = fsrc_decode_pool(c->source);
        dev_set_cpu_pool(dev, pool ? pool : p.export_mode.load() ? p.export_pool : p.view_pool);
        if (dev_develop_read(dev, &slot.frame, n->rgb48) != 0) {
            imp_log("CPU frame %d: %s", (int)slot.frame.index, dev_last_error(dev));
            return -1;
        }
        if (c->info.curveId == 4 && c->requested_kind.load() == IMP_PIXEL_BGRAF &&
            linear_float_output(c, n, dev) != 0)
            return -1;
        // The developer was made from the template of this generation.
        n->gen.store(c->settings_gen.load());
    }
    n->developedOnGpu = 0;
    n->developMs = vx_clock_ms() - t1;
    return 0;
}

}  // namespace

int imp_reader_work(int index, ImportFrameNode *n)
{
    ImportClip *c = n->session;
    const NoiseModel *model = nullptr;
    int nr = 0, session_cpu = 0;
    {
        std::unique_lock<std::mutex> lk(c->lock);
        if (c->settings.nr > 0 || c->settings.hotPixels)
            c->cond.wait(lk, [c] { return !c->nm_thread.started || c->nm_done; });
        model = c->noise_model;
        nr = c->settings.nr;
        session_cpu = c->settings.cpuOnly;
    }
    ImportReaderSlot &slot = c->slots[index];
    if (!slot.source) {
        char err[FSRC_ERROR_BYTES] = "cannot open";
        slot.fd = imp_open_session_file(c);
        // The readers decode on the threads the session's development runs
        // on, as the session's own source does: pools of their own would put
        // a reader's decode threads beside every other reader's and the
        // development's on the same processors.
        clip_share_pool(fsrc_decode_pool(c->source));
        const int opened = slot.fd < 0 ? -1 : fsrc_open(&slot.source, slot.fd, err, sizeof err);
        clip_share_pool(nullptr);
        if (opened != 0) {
            imp_log("reader %d: %s", index, err);
            if (slot.fd >= 0)
                close(slot.fd);
            slot.fd = -1;
            slot.source = nullptr;
            return -1;
        }
        slot.lastFrame = -1;
    }
    for (int attempt = 0;; attempt++) {
        int src_frame;
        {
            std::lock_guard<std::mutex> lk(c->lock);
            const Timeline &t = c->timeline;
            if (t.slots <= 0 || !t.slot_map)
                return -1;
            const int64_t f = n->frame < 0 ? 0 : n->frame >= t.slots ? t.slots - 1 : n->frame;
            src_frame = t.slot_map[f].frame;
        }
        bool cpu = imp_pipe().cpu_only.load() || session_cpu || c->gpu_failed.load();
        bool probe_failed = false;
        if (!cpu && nr > 0 && probe_fires()) {
            imp_log("frame %d: GPU failure probe (LIRVO_IMPORT_NR_FAIL)", src_frame);
            probe_failed = true;
        }
        const double t0 = vx_clock_ms();
        if (!probe_failed && read_slot(c, slot, src_frame, cpu, attempt) != 0) {
            if (slot.lastFrame == -2)
                continue;
            return -1;
        }
        n->readMs = vx_clock_ms() - t0;
        if (!cpu) {
            if (!probe_failed) {
                const int rc = gpu_path(c, n, slot, index);
                if (rc == 0)
                    break;
                if (rc == NODE_FAILED)
                    return -1;
            }
            // The GPU failed: this session develops on the processor from now
            // on. Said once, by the reader that switched it.
            if (c->gpu_failed.exchange(1) == 0)
                imp_log("frame %d: GPU failed, CPU from now on%s", src_frame,
                        nr > 0 ? " (without noise reduction)" : "");
            if (!(slot.lastFrame == src_frame && slot.lastUnpacked) &&
                read_slot(c, slot, src_frame, true, attempt) != 0) {
                if (slot.lastFrame == -2)
                    continue;
                return -1;
            }
        }
        if (cpu_path(c, n, slot, model) != 0)
            return -1;
        break;
    }
    convert_ahead(c, n);
    return 0;
}
