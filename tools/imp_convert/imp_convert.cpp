// imp_convert: converts a raw RGB48 frame (little-endian R, G, B per pixel,
// rows top first) into one of the importer's pixel layouts, rows tight.
//   imp_convert IN.rgb48 WxH --kind K [--quarter] [--strips N] OUT
//   imp_convert --gradient WxH OUT
// WxH is the size of IN; with --quarter (W and H even) the output is the
// W/2 x H/2 quarter level. The strips run on a worker pool. --gradient writes
// a smooth test source: R rises left to right, G top to bottom, B along the
// diagonal. Exit 0, 1 when the conversion refused the frame, 2 for usage and
// file errors.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/worker_pool.h"
#include "importer/imp_convert.h"

static const char k_usage[] =
    "usage: imp_convert IN.rgb48 WxH --kind K [--quarter] [--strips N] OUT\n"
    "       imp_convert --gradient WxH OUT\n"
    "K: 1 BGRA 16-bit, 2 BGRA 8-bit, 3 BGRA float, 4 RGB48, 5 UYVY, 6 v210, 7 VUYA float\n";

// Largest side taken: far above any frame an editor asks for, and small
// enough that every size below stays inside int and size_t arithmetic.
static const long k_max_side = 32768;

static int usage()
{
    fputs(k_usage, stderr);
    return 2;
}

static bool parse_size(const char *s, int *w, int *h)
{
    char *end;
    errno = 0;
    long a = strtol(s, &end, 10);
    if (errno || end == s || *end != 'x')
        return false;
    const char *t = end + 1;
    long b = strtol(t, &end, 10);
    if (errno || end == t || *end || a < 1 || b < 1 || a > k_max_side || b > k_max_side)
        return false;
    *w = (int)a;
    *h = (int)b;
    return true;
}

static bool parse_int(const char *s, long lo, long hi, int *out)
{
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    *out = (int)v;
    return true;
}

static int write_file(const char *path, const void *data, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(data, 1, n, f) != n || fclose(f) != 0) {
        fprintf(stderr, "imp_convert: cannot write %s: %s\n", path, strerror(errno));
        return 2;
    }
    return 0;
}

static int gradient(const char *size, const char *path)
{
    int w, h;
    if (!parse_size(size, &w, &h))
        return usage();
    std::vector<uint8_t> px((size_t)w * h * 6);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t r = w > 1 ? (uint32_t)((uint64_t)x * 65535 / (w - 1)) : 0;
            const uint32_t g = h > 1 ? (uint32_t)((uint64_t)y * 65535 / (h - 1)) : 0;
            const uint32_t b = (uint32_t)((uint64_t)(x + y) * 65535 / (w + h - 1));
            uint8_t *p = &px[((size_t)y * w + x) * 6];
            const uint32_t v[3] = {r, g, b};
            for (int c = 0; c < 3; c++) {
                p[2 * c] = (uint8_t)v[c];
                p[2 * c + 1] = (uint8_t)(v[c] >> 8);
            }
        }
    return write_file(path, px.data(), px.size());
}

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "--gradient"))
        return gradient(argv[2], argv[3]);
    const char *in = nullptr, *size = nullptr, *out = nullptr;
    int kind = -1, quarter = 0, strips = 16;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--kind") && i + 1 < argc) {
            if (!parse_int(argv[++i], 1, 7, &kind))
                return usage();
        } else if (!strcmp(argv[i], "--strips") && i + 1 < argc) {
            if (!parse_int(argv[++i], 1, 4096, &strips))
                return usage();
        } else if (!strcmp(argv[i], "--quarter")) {
            quarter = 1;
        } else if (argv[i][0] == '-' && argv[i][1]) {
            return usage();
        } else if (!in) {
            in = argv[i];
        } else if (!size) {
            size = argv[i];
        } else if (!out) {
            out = argv[i];
        } else {
            return usage();
        }
    }
    int w, h;
    if (!in || !size || !out || kind < 0 || !parse_size(size, &w, &h))
        return usage();
    if (quarter && (w % 2 || h % 2)) {
        fprintf(stderr, "imp_convert: --quarter needs an even width and height\n");
        return 2;
    }
    const size_t want = (size_t)w * h * 6;
    std::vector<uint16_t> src(want / 2);
    FILE *f = fopen(in, "rb");
    if (!f) {
        fprintf(stderr, "imp_convert: cannot open %s: %s\n", in, strerror(errno));
        return 2;
    }
    std::vector<uint8_t> bytes(want + 1);
    const size_t got = fread(bytes.data(), 1, want + 1, f);
    fclose(f);
    if (got != want) {
        fprintf(stderr, "imp_convert: %s holds %zu%s bytes, %dx%d RGB48 is %zu\n", in, got,
                got > want ? " or more" : "", w, h, want);
        return 2;
    }
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    const int ow = quarter ? w / 2 : w, oh = quarter ? h / 2 : h;
    const size_t row_bytes = (size_t)imp_row_bytes(kind, ow);
    std::vector<uint8_t> dst(row_bytes * oh);
    ImpConvertJob job{src.data(), ow, oh, kind, row_bytes, strips, dst.data(), quarter};
    WorkerPool *pool = pool_create(4);
    const int rc = pool_run(pool, strips, imp_convert_rows, &job);
    pool_destroy(pool);
    if (rc != 0) {
        fprintf(stderr, "imp_convert: the conversion refused the frame\n");
        return 1;
    }
    return write_file(out, dst.data(), dst.size());
}
