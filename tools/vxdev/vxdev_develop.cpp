// vxdev develop F.dng --demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E]
// OUT.ppm, or with any of [--size W H] [--filter box|catrom] [--warp]
// [--out linear|sdr|hlg|pq] [--lut F.cube] (the stage then rgb, which may be
// left out): the frame developed on the processor as a 16-bit
// PPM: the demosaiced camera RGB of the active area (linearised,
// white-balanced), or after the camera colour matrix and the exposure gain
// (offset 1.0, as the developer). Any of the output options adds the
// resampling pass: the development area scaled to W x H (default the source
// size) with the filter (default Catmull-Rom), the lens warp when asked, and
// the output transfer (default linear), each value clamped to 0..1 in the PPM.
// With --gpu the frame goes through the graphics card's pipeline instead
// (unpack and demosaic on a hidden OpenGL context, no resampling pass): the
// camera RGB is the linear image developed with the identity matrix and gain
// 1 (so AHD judges colour through that matrix too), as codes; the colour
// stage is the linear image with the frame's matrix and gain, clipped to
// 0..1 as on the processor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/worker_pool.h"
#include "core/container/dng/dng_file.h"
#include "core/container/dng/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/dng_color.h"
#include "platform/vx_file.h"
#include "platform/vx_memory.h"
#include "platform/vx_thread.h"
#include "tools/vxdev/vxdev.h"

namespace {

// The three forms as they are parsed: the stage is required unless an output
// option asks for the resampling pass, which follows the colour stage only.
const char k_usage[] = "usage: vxdev develop F.dng --demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E] OUT.ppm\n"
                       "       vxdev develop F.dng --demosaic mhc|ahd|bil|ahdm [--stage rgb] [--ev E] "
                       "[--size W H] [--filter box|catrom] [--warp] [--out linear|sdr|hlg|pq] [--lut F.cube] "
                       "OUT.ppm\n"
                       "         (at least one of --size, --filter, --warp, --out, --lut)\n"
                       "       vxdev develop F.dng --gpu --demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E] OUT.ppm";

int mode_by_name(const std::string &name)
{
    if (name == "mhc")
        return CPUDEV_MHC;
    if (name == "ahd")
        return CPUDEV_AHD;
    if (name == "bil")
        return CPUDEV_BILINEAR;
    if (name == "ahdm")
        return CPUDEV_AHD_REFINE;
    return -1;
}

// Curve modes of the output transfers by name.
int curve_mode_by_name(const std::string &name)
{
    if (name == "linear")
        return CPUDEV_CURVE_LINEAR;
    if (name == "sdr")
        return CPUDEV_OUT_SDR;
    if (name == "hlg")
        return CPUDEV_OUT_HLG;
    if (name == "pq")
        return CPUDEV_OUT_PQ;
    return -1;
}

bool parse_side(const char *text, int *out)
{
    double v;
    if (!vxdev_parse_double(text, &v) || !(v >= 1 && v <= 65536) || v != (int)v)
        return false;
    *out = (int)v;
    return true;
}

// Every buffer of one run, freed together; the whole-frame ones on large
// pages. The input is either the open file read through its sparse image
// (dng, whose image becomes the record when the whole file is needed) or,
// for a file of unknown size, the whole file read as it comes (file).
struct Buffers {
    int fd = -1;
    DngFile *dng = nullptr;
    u8 *file = nullptr;
    const u8 *record = nullptr;
    size_t file_size = 0;
    CpudevLinear *linear = nullptr;
    u16 *raw = nullptr, *lin = nullptr, *rgb = nullptr;
    float *frgb = nullptr, *fout = nullptr;
    int32_t *lab = nullptr;
    CubeLut lut{};
    WorkerPool *pool = nullptr;
    ~Buffers()
    {
        pool_destroy(pool);
        free(fout);
        lut_clear(&lut);
        if (lin != raw)
            free(lin);
        free(raw);
        free(rgb);
        free(frgb);
        free(lab);
        free(file);
        cpudev_linear_free(linear);
        dng_file_free(dng);
        if (fd >= 0)
            close(fd);
    }
};

// size bytes of fd into buf, in pieces on the pool: each thread first
// touches the pages it reads into. False when a read fails or comes short.
bool read_pieces(int fd, u8 *buf, u64 size, WorkerPool *pool)
{
    constexpr u64 PIECE = (u64)2 << 20;
    if (!pool_thread_count(pool) || size <= PIECE || size / PIECE >= INT32_MAX)
        return vx_pread(fd, buf, size, 0) == (int64_t)size;
    struct Job {
        int fd;
        u8 *buf;
        u64 size;
    } job{fd, buf, size};
    return pool_run(pool, (int)((size + PIECE - 1) / PIECE), [](void *user, int i) -> int {
        const Job *j = (const Job *)user;
        const u64 at = (u64)i * PIECE, n = j->size - at < PIECE ? j->size - at : PIECE;
        return vx_pread(j->fd, j->buf + at, n, at) == (int64_t)n ? 0 : -1;
    }, &job) == 0;
}

// The input at path parsed into info: a file of known size through its
// sparse image (the strips stay on disk), anything else (a pipe) read whole
// into b->file as it comes. false with the message given.
bool open_input(const char *path, Buffers *b, DngInfo *info)
{
    char err[256];
    b->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (b->fd < 0) {
        vxdev_fail("%s: %s", path, strerror(errno));
        return false;
    }
    const int64_t size = vx_file_size(b->fd);
    if (size >= 8 && (b->dng = dng_file_create(b->fd, (u64)size)) != nullptr) {
        b->file_size = (size_t)size;
        if (dng_file_parse(b->dng, info, err, sizeof err) == 0)
            return true;
        vxdev_fail("%s: %s", path, err);
        return false;
    }
    std::vector<uint8_t> whole;
    if (!vxdev_read_file(path, &whole))
        return false;
    b->file = (u8 *)malloc(whole.size() ? whole.size() : 1);
    if (!b->file) {
        vxdev_fail("out of memory");
        return false;
    }
    memcpy(b->file, whole.data(), whole.size());
    b->file_size = whole.size();
    b->record = b->file;
    if (dng_parse(b->file, b->file_size, info, err, sizeof err) == 0)
        return true;
    vxdev_fail("%s: %s", path, err);
    return false;
}

// The whole file as the record (the image filled in pieces on the pool);
// false with the message given.
bool read_record(const char *path, Buffers *b)
{
    if (b->record)
        return true;
    if (!read_pieces(b->fd, b->dng->image, b->dng->size, b->pool)) {
        vxdev_fail("%s: read error", path);
        return false;
    }
    b->record = b->dng->image;
    return true;
}

// The frame through the card's unpack and demosaic into rgb_out (active
// area, three codes a pixel): stage 0 the camera RGB (identity matrix, gain
// 1), stage 1 after the frame's matrix and gain, clipped to 0..1.
bool gpu_develop(const DngInfo *info, const u8 *record, const u16 *samples, DevParams dp, int mode, int stage,
                 u16 *rgb_out)
{
    if (stage == 0) {
        for (int i = 0; i < 9; i++)
            dp.matrix[i] = i % 4 == 0 ? 1.0f : 0.0f;
        dp.exposure_gain = 1.0f;
    }
    std::vector<float> linear;
    if (!vxdev_gpu_develop(info, record, samples, &dp, mode, 0, nullptr, nullptr, &linear))
        return false;
    u32 w = 0, h = 0;
    dng_active_size(info, &w, &h);
    if (linear.size() != (size_t)w * h * 4)
        return false;
    curve_quantise_rows(linear.data(), 4, (int)w, (int)h, rgb_out);
    return true;
}

// The frame's samples into raw: an uncompressed frame in bands of rows on
// the pool, a compressed one as a whole. 0 or -1.
int unpack_frame(const DngInfo *info, const u8 *file, u16 *raw, WorkerPool *pool)
{
    if (!pool_thread_count(pool) || info->compression != 1)
        return dng_unpack16(info, file, raw);
    struct Job {
        const DngInfo *info;
        const u8 *file;
        u16 *raw;
    } job{info, file, raw};
    constexpr u32 BAND = 64;
    const int bands = (int)((info->height + (u64)BAND - 1) / BAND);
    return pool_run(pool, bands, [](void *user, int i) -> int {
        const Job *j = (const Job *)user;
        return dng_unpack16_rows(j->info, j->file, j->raw, (u32)i * BAND, (u32)i * BAND + BAND) == 0 ? 0 : -1;
    }, &job);
}

// The linearised rows of the frame read from the file band by band: the
// stored bytes of a band's rows into the worker's scratch, unpacked there
// (or, when the active area is the whole frame, into the output, which is
// then linearised in place), then linearised.
struct FileRows {
    const DngFile *file;
    const DngInfo *info;
    const CpudevLinear *linear;
    u32 top;
    bool in_place;
    size_t packed_row;          // the scratch's stored bytes a row (aligned)
    std::atomic<int> failed{0}; // 1 rows that cannot be unpacked, 2 a read error
};

int file_rows(void *user, int y0, int y1, uint16_t *out, void *scratch)
{
    FileRows *f = (FileRows *)user;
    const u32 first = f->top + (u32)y0, end = f->top + (u32)y1, n = end - first;
    const u64 row_bytes = dng_row_bytes(f->info);
    u8 *stored = (u8 *)scratch;
    for (u32 r = first; r < end;) {
        u64 at;
        u32 run;
        if (dng_row_run(f->info, r, end, &at, &run) != 0) {
            f->failed = 1;
            return -1;
        }
        if (!dng_file_read(f->file, at, run * row_bytes, stored + (r - first) * row_bytes)) {
            f->failed = 2;
            return -1;
        }
        r += run;
    }
    u16 *raw = f->in_place ? out : (u16 *)(stored + f->packed_row * n);
    dng_unpack16_stored(f->info, stored, n, raw);
    cpudev_linear_rows(f->linear, raw, f->info->width, y0, y1, out);
    return 0;
}

// The PPM being written band by band: its file, the header's length and the
// bytes of one row.
struct PpmRows {
    int fd;
    size_t head, row_bytes;
    std::atomic<int> write_failed{0};
};

bool write_at(int fd, const uint8_t *data, size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t k = pwrite(fd, data, n, at);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        data += k;
        n -= (size_t)k;
        at += k;
    }
    return true;
}

// A finished band, its codes already big-endian, to its place in the file.
int ppm_rows(void *user, int y0, int y1, uint16_t *rgb)
{
    PpmRows *o = (PpmRows *)user;
    if (write_at(o->fd, (const uint8_t *)rgb, (size_t)(y1 - y0) * o->row_bytes,
                 (off_t)(o->head + (size_t)y0 * o->row_bytes)))
        return 0;
    o->write_failed = 1;
    return -1;
}

// The demosaic (and with p the colour stage) of the linearised frame into
// the PPM at path, in bands; false with the message given. A development
// that fails leaves no file behind.
// The input is the whole linearised frame lin, or with rows the frame read
// from the file band by band.
bool develop_to_ppm(const char *in_path, const char *path, const DngInfo *info, int mode, int w, int h,
                    const u16 *lin, FileRows *rows, const AhdParams *ahd, const DevParams *p, WorkerPool *pool)
{
    char head[64];
    const int hn = snprintf(head, sizeof head, "P6\n%d %d\n65535\n", w, h);
    PpmRows o;
    // A file that is there already is written over in place and cut to the
    // PPM's length at the end: its cached pages take the new bytes, where a
    // truncation would free them only to make them again and would flush the
    // whole file at close.
    o.fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    o.head = (size_t)hn;
    o.row_bytes = (size_t)w * 6;
    if (o.fd < 0) {
        vxdev_fail("%s: %s", path, strerror(errno));
        return false;
    }
    bool written = write_at(o.fd, (const uint8_t *)head, (size_t)hn, 0);
    int rc = 0;
    if (written && rows) {
        // The stored rows and, unless unpacked in place, their samples.
        const CpudevSource src = {file_rows, rows,
                                  rows->packed_row + (rows->in_place ? 0 : (size_t)info->width * sizeof(u16))};
        rc = cpudev_develop_source(info->cfa_pattern, mode, &src, w, h, ahd, p, ppm_rows, &o, pool, CPUDEV_CODES_BE);
    } else if (written) {
        rc = cpudev_develop_rows(info->cfa_pattern, mode, lin, w, h, ahd, p, ppm_rows, &o, pool, CPUDEV_CODES_BE);
    }
    if (written && rc == 0 && !o.write_failed) {
        const off_t length = (off_t)(o.head + (size_t)h * o.row_bytes);
        struct stat st;
        written = fstat(o.fd, &st) == 0 &&
                  (!S_ISREG(st.st_mode) || st.st_size == length || ftruncate(o.fd, length) == 0);
    }
    written = close(o.fd) == 0 && written && !o.write_failed;
    if (written && rc == 0)
        return true;
    unlink(path);
    if (!written)
        vxdev_fail("%s: write error", path);
    else if (rows && rows->failed == 2)
        vxdev_fail("%s: read error", in_path);
    else if (rows && rows->failed == 1)
        vxdev_fail("%s: cannot unpack (compression %d, %d bits)", in_path, info->compression, info->bits_per_sample);
    else
        vxdev_fail("%s: demosaic failed", in_path);
    return false;
}

// The workers (the calling thread and the pool's) that a frame of n_px
// pixels developed with mode pays for, at most cpus. Each costs a thread
// start and the first touch of its own band buffers, both dear on a virtual
// machine (together about what MHC takes for a few hundred thousand
// pixels), so a ring demosaic gives each worker half a megapixel at least,
// AHD, some seven times slower a pixel, an eighth of that. Banded into one file,
// a ring demosaic is bound by the file as well: its writes take turns, and
// with c the time a band takes to make and w to write, more than (c + w) / w
// workers only queue for the file (MHC on one thread, 12 MP: 18 ms making,
// 8 ms writing, 3.3).
int develop_workers(int mode, u64 n_px, bool banded, int cpus)
{
    constexpr u64 RING_PX_PER_WORKER = 512 * 1024, AHD_PX_PER_WORKER = 64 * 1024;
    constexpr int RING_FILE_WORKERS = 4;
    const bool ahd = mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE;
    u64 n = n_px / (ahd ? AHD_PX_PER_WORKER : RING_PX_PER_WORKER);
    if (!ahd && banded && n > (u64)RING_FILE_WORKERS)
        n = RING_FILE_WORKERS;
    if (n > (u64)cpus)
        n = (u64)cpus;
    return n < 1 ? 1 : (int)n;
}

}  // namespace

int vxdev_cmd_develop(int argc, char **argv)
{
    const char *in_path = nullptr, *out_path = nullptr, *lut_path = nullptr;
    int mode = -1, stage = -1, filter = CPUDEV_FILTER_CATROM, curve = CPUDEV_CURVE_LINEAR, warp = 0;
    int out_w = 0, out_h = 0;
    bool resample = false, gpu = false;
    double ev = 0;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--demosaic") && i + 1 < argc) {
            mode = mode_by_name(argv[++i]);
        } else if (!strcmp(argv[i], "--stage") && i + 1 < argc) {
            ++i;
            stage = !strcmp(argv[i], "cam") ? 0 : !strcmp(argv[i], "rgb") ? 1 : -2;
        } else if (!strcmp(argv[i], "--ev") && i + 1 < argc) {
            if (!vxdev_parse_double(argv[++i], &ev)) {
                vxdev_fail("not a number: '%s'", argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "--size") && i + 2 < argc) {
            if (!parse_side(argv[i + 1], &out_w) || !parse_side(argv[i + 2], &out_h)) {
                vxdev_fail("not a size: '%s %s'", argv[i + 1], argv[i + 2]);
                return 2;
            }
            i += 2;
            resample = true;
        } else if (!strcmp(argv[i], "--filter") && i + 1 < argc) {
            ++i;
            filter = !strcmp(argv[i], "box") ? CPUDEV_FILTER_BOX : !strcmp(argv[i], "catrom") ? CPUDEV_FILTER_CATROM : -1;
            resample = true;
        } else if (!strcmp(argv[i], "--gpu")) {
            gpu = true;
        } else if (!strcmp(argv[i], "--warp")) {
            warp = 1;
            resample = true;
        } else if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            curve = curve_mode_by_name(argv[++i]);
            resample = true;
        } else if (!strcmp(argv[i], "--lut") && i + 1 < argc) {
            lut_path = argv[++i];
            resample = true;
        } else if (argv[i][0] == '-' || (in_path && out_path)) {
            vxdev_fail("%s", k_usage);
            return 2;
        } else if (!in_path) {
            in_path = argv[i];
        } else {
            out_path = argv[i];
        }
    }
    // The resampling pass follows the colour matrix.
    if (resample && stage == -1)
        stage = 1;
    if (!in_path || !out_path || mode < 0 || stage < 0 || filter < 0 || curve < 0 || (resample && stage != 1) ||
        (gpu && resample)) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    Buffers b;
    if (lut_path) {
        char sha[65], lerr[512];
        if (conv_load_lut(lut_path, &b.lut, sha, lerr) != 0) {
            vxdev_fail("%s: %s", lut_path, lerr);
            return 1;
        }
    }
    DngInfo info;
    memset(&info, 0, sizeof info);
    if (!open_input(in_path, &b, &info)) {
        dng_info_free(&info);
        return 1;
    }
    int rc = 1;
    u32 w = 0, h = 0;
    dng_active_size(&info, &w, &h);
    const u64 n_raw = (u64)info.width * info.height, n = (u64)w * h;
    // The plain stages of uncompressed strips develop band by band from the
    // file: no whole frame of any kind is held.
    const bool banded = !gpu && !resample && mode != CPUDEV_AHD_REFINE && info.compression == 1 && b.dng;
    DevParams p;
    dng_color_compute(&info, (float)ev, 1.0f, nullptr, &p);
    AhdParams ahd;
    memset(&ahd, 0, sizeof ahd);
    if (n_raw == 0 || n_raw > (1ull << 30) || n > n_raw) {
        vxdev_fail("%s: unusable size %ux%u", in_path, info.width, info.height);
        goto done;
    }
    // The stages share the processors the process may use, as many as the
    // frame pays for (no threads on one). The pool's threads start in the
    // background while the development gets going.
    if (!gpu)
        b.pool = pool_create_background(develop_workers(mode, n, banded, vx_cpu_count()) - 1);
    if (mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE) {
        b.lab = cpudev_lab_table(b.pool);
        ahd.lab = b.lab;
        cpudev_lab_matrix(&p, &ahd);
    }
    if (banded) {
        b.linear = cpudev_linear_create(&info, &p, b.pool);
        if (!b.linear) {
            vxdev_fail("%s: the frame cannot be linearised", in_path);
            goto done;
        }
        FileRows rows;
        rows.file = b.dng;
        rows.info = &info;
        rows.linear = b.linear;
        rows.top = (u32)info.active_area[0];
        rows.in_place = info.active_area[1] == 0 && (u32)info.active_area[3] == info.width;
        rows.packed_row = (size_t)((dng_row_bytes(&info) + 63) / 64 * 64);
        const DevParams *colour = stage == 1 ? &p : nullptr;
        rc = develop_to_ppm(in_path, out_path, &info, mode, (int)w, (int)h, nullptr, &rows, &ahd, colour, b.pool)
                 ? 0
                 : 1;
        // The file is written and closed, and nothing is left but to end the
        // process: the kernel drops its threads and memory at once, where
        // joining the pool's threads and freeing each buffer in turn would
        // add about a millisecond to a run. The sanitizer builds take the
        // long way, so that their leak check still sees every buffer.
#if !defined(__SANITIZE_ADDRESS__)
        if (rc == 0)
            _exit(fflush(nullptr) == 0 ? 0 : 1);
#endif
        goto done;
    }
    if (!read_record(in_path, &b))
        goto done;
    // The whole-frame RGB only where the card or the resampling pass needs
    // it; the plain stages go to the file in bands.
    b.raw = (u16 *)vx_alloc_large(n_raw * sizeof(u16));
    // A frame that is all active area is linearised in place: each value
    // depends on its own sample alone.
    if (!gpu && info.active_area[0] == 0 && info.active_area[1] == 0 && (u32)info.active_area[2] == info.height &&
        (u32)info.active_area[3] == info.width)
        b.lin = b.raw;
    else
        b.lin = (u16 *)vx_alloc_large(n * sizeof(u16));
    if (gpu || resample)
        b.rgb = (u16 *)vx_alloc_large(n * 3 * sizeof(u16));
    if (!b.raw || !b.lin || ((gpu || resample) && !b.rgb)) {
        vxdev_fail("out of memory");
        goto done;
    }
    if (unpack_frame(&info, b.record, b.raw, b.pool) != 0) {
        vxdev_fail("%s: cannot unpack (compression %d, %d bits)", in_path, info.compression, info.bits_per_sample);
        goto done;
    }
    if (gpu) {
        if (!gpu_develop(&info, b.record, b.raw, p, mode, stage, b.rgb)) {
            vxdev_fail("%s: the frame cannot be developed on the graphics card", in_path);
            goto done;
        }
        goto write;
    }
    if (cpudev_linearize(&info, b.raw, &p, b.lin, b.pool) != 0) {
        vxdev_fail("%s: the frame cannot be linearised", in_path);
        goto done;
    }
    if (!resample) {
        const DevParams *colour = stage == 1 ? &p : nullptr;
        rc = develop_to_ppm(in_path, out_path, &info, mode, (int)w, (int)h, b.lin, nullptr, &ahd, colour, b.pool)
                 ? 0
                 : 1;
        goto done;
    }
    if (cpudev_demosaic(info.cfa_pattern, mode, b.lin, (int)w, (int)h, &ahd, b.rgb, b.pool) != 0) {
        vxdev_fail("%s: demosaic failed", in_path);
        goto done;
    }
    {
        b.frgb = (float *)vx_alloc_large(n * 3 * sizeof(float));
        if (!b.frgb) {
            vxdev_fail("out of memory");
            goto done;
        }
        cpudev_color_matrix_pool(&p, b.rgb, n, b.frgb, 0, b.pool);
        dev_warp_setup(&p, &info, &info.warp, warp);
        if (!out_w)
            dev_size_for_mode(&p, 0, &out_w, &out_h);
        const u64 n_out = (u64)out_w * out_h;
        b.fout = (float *)vx_alloc_large(n_out * 3 * sizeof(float));
        free(b.rgb);
        b.rgb = (u16 *)vx_alloc_large(n_out * 3 * sizeof(u16));
        if (!b.fout || !b.rgb) {
            vxdev_fail("out of memory");
            goto done;
        }
        if (cpudev_develop_frame(b.frgb, (int)w, (int)h, &p, out_w, out_h, curve, p.highlight_knee,
                                 p.exposure_gain, lut_path ? &b.lut : nullptr, filter, b.fout, b.pool) != 0) {
            vxdev_fail("%s: the frame cannot be resampled", in_path);
            goto done;
        }
        curve_quantise_rows(b.fout, 3, out_w, out_h, b.rgb);
        w = (u32)out_w;
        h = (u32)out_h;
    }
write:
    {
        char head[64];
        const int hn = snprintf(head, sizeof head, "P6\n%u %u\n65535\n", w, h);
        std::vector<uint8_t> out(head, head + hn);
        const u64 n_px = (u64)w * h;
        out.resize((size_t)hn + n_px * 6);
        for (u64 i = 0; i < n_px * 3; i++)
            vx_put_be16(&out[(size_t)hn + i * 2], b.rgb[i]);
        rc = vxdev_write_file(out_path, out.data(), out.size()) ? 0 : 1;
    }
done:
    dng_info_free(&info);
    return rc;
}
