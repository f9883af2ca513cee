// fsrc_read CLIP [--frame N] [--all] [--pgm OUT] [--unpack] [--crc]: reads
// frames of a .lirvo clip or a RAW-ZIP archive through a frame source
// (fsrc_open). --frame N reads frame N (0 by default) and prints one JSON
// line on it; --pgm writes its delivered 16-bit samples as a binary PGM (P5,
// maxval 65535, big-endian samples) of the samples description's width and
// height. --all reads every frame in order and prints one JSON line per frame
// (index, time, slot, bad, substituted, missing, crc; or index and error).
// --unpack asks for 16-bit samples of uncompressed records, --crc for the
// record CRC-32 test. Exit status 0, 1 when the open, a read or the PGM
// fails, 2 for a usage error.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/container/source/frame_source.h"
#include "core/container/source/lirvo_decode.h"
#include "tools/mklirvo/lirvo_writer.h"

static const char USAGE[] =
    "usage: fsrc_read CLIP [--frame N] [--all] [--pgm OUT] [--unpack] [--crc]\n";

// The shortest text that reads back as the same double (C locale).
static void json_double(LwJson &j, const char *k, double v)
{
    char b[64];
    auto r = std::to_chars(b, b + sizeof b - 1, v);
    *r.ptr = 0;
    j.key(k);
    j.raw(b);
}

// One JSON line on a read: its result and, after success, the frame.
static void print_frame(int index, int rc, const char *error, const SourceFrame &f)
{
    LwJson j;
    j.raw("{");
    j.kvi("index", index);
    if (rc != 0) {
        j.ks("error", error);
    } else {
        json_double(j, "time", f.time);
        j.kvi("slot", f.slot);
        const int bad = fsrc_frame_bad_slices(&f);
        j.kvi("bad", bad);
        // A .lirvo attachment is the frame's DecodedFrame.
        const DecodedFrame *d = bad >= 0 ? (const DecodedFrame *)f.attachment : nullptr;
        j.kvi("substituted", d ? (i64)d->substituted_slices : -1);
        j.kvi("missing", d ? (i64)d->missing_slices : -1);
        j.kvi("crc", f.crc_status);
    }
    j.raw("}\n");
    fputs(j.s.c_str(), stdout);
}

static int write_pgm(const char *path, const SourceFrame &f)
{
    if (!f.samples || !f.samples_dng) {
        fprintf(stderr, "fsrc_read: frame %d has no 16-bit samples (try --unpack)\n", f.index);
        return -1;
    }
    const u32 w = f.samples_dng->width, h = f.samples_dng->height;
    char head[64];
    const int n = snprintf(head, sizeof head, "P5\n%u %u\n65535\n", w, h);
    std::vector<u8> out((size_t)n + (size_t)w * h * 2);
    memcpy(out.data(), head, (size_t)n);
    for (size_t i = 0; i < (size_t)w * h; i++)
        vx_put_be16(&out[(size_t)n + 2 * i], f.samples[i]);
    char err[256];
    if (lw_write_file(path, out.data(), out.size(), err, sizeof err) != 0) {
        fprintf(stderr, "fsrc_read: %s\n", err);
        return -1;
    }
    return 0;
}

static bool parse_int(const char *s, int *out)
{
    const char *e = s + strlen(s);
    auto r = std::from_chars(s, e, *out);
    return *s && r.ptr == e && r.ec == std::errc();
}

int main(int argc, char **argv)
{
    const char *clip = nullptr, *pgm = nullptr;
    int frame = 0, flags = 0;
    bool all = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "--frame") && i + 1 < argc) {
            if (!parse_int(argv[++i], &frame)) {
                fputs(USAGE, stderr);
                return 2;
            }
        } else if (!strcmp(a, "--pgm") && i + 1 < argc) {
            pgm = argv[++i];
        } else if (!strcmp(a, "--all")) {
            all = true;
        } else if (!strcmp(a, "--unpack")) {
            flags |= FSRC_READ_UNPACK16;
        } else if (!strcmp(a, "--crc")) {
            flags |= FSRC_READ_CHECK_CRC;
        } else if (a[0] != '-' && !clip) {
            clip = a;
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (!clip) {
        fputs(USAGE, stderr);
        return 2;
    }
    const int fd = open(clip, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "fsrc_read: cannot open %s\n", clip);
        return 1;
    }
    char err[FSRC_ERROR_BYTES] = "";
    FrameSource *src = nullptr;
    if (fsrc_open(&src, fd, err, sizeof err) != 0) {
        fprintf(stderr, "fsrc_read: %s\n", err);
        close(fd);
        return 1;
    }
    SourceFrame f;
    memset(&f, 0, sizeof f);
    int status = 0;
    const int count = src->ops->frame_count(src);
    // One past the last index in 64 bits: a single --frame 2147483647 is read
    // (and refused) like any other.
    const i64 first = all ? 0 : frame, end = all ? count : (i64)frame + 1;
    for (i64 k = first; k < end; k++) {
        const int i = (int)k;
        const int rc = src->ops->read_frame(src, i, &f, flags);
        print_frame(i, rc, src->ops->last_error(src), f);
        if (rc != 0)
            status = 1;
        else if (pgm && !all && write_pgm(pgm, f) != 0)
            status = 1;
    }
    fsrc_frame_release(&f);
    src->ops->destroy(src);
    close(fd);
    return status;
}
