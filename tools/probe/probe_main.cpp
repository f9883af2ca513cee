// probe CLIP [--thumb WxH OUT.png] [--flags N] [--jpeg OUT.jpg]: runs the clip
// probe on CLIP and prints its JSON; the thumbnail pixels go to a PNG and the
// embedded preview picture, when the probe took it, to a file as stored.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/clip/probe/probe.h"
#include "core/container/zip/zip_archive.h"
#include "platform/vx_file.h"
#include "tools/toolopt/tool_options.h"

// Runs probe_clip on an opened clip and prints the JSON it leaves in a ProbeResult, then writes
// the thumbnail and the stored preview when they were asked for and are there. The setters in the
// option table fill a ProbeArgs, which main reads after a successful parse. write_png builds the
// whole PNG in memory through put_chunk, and both kinds of output end in write_bytes. main keeps
// the result until both files are written, because the pixels and the picture are reached through
// it.
static bool write_bytes(const std::string &path, const void *data, size_t n)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = vx_write_all(fd, data, n) == 0;
    // close comes first in the test so the descriptor is released even after a failed write; an
    // error from close itself also makes the result false.
    return close(fd) == 0 && ok;
}

// The length field counts the body alone while the CRC covers type and body, so start is taken
// after the length is appended. An empty body still gives 12 bytes: length 0, the type and the
// CRC.
static void put_chunk(std::vector<uint8_t> &out, const char type[4],
                      const std::vector<uint8_t> &body)
{
    uint8_t b[4];
    vx_put_be32(b, (u32)body.size());
    out.insert(out.end(), b, b + 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    vx_put_be32(b, zip_crc32(0, out.data() + start, out.size() - start));
    out.insert(out.end(), b, b + 4);
}

// An 8-bit RGB PNG of 0xFFRRGGBB pixels.
static bool write_png(const std::string &path, const u32 *px, u32 w, u32 h)
{
    std::vector<uint8_t> raw;
    raw.reserve((size_t)h * (1 + (size_t)w * 3));
    for (u32 y = 0; y < h; y++) {
        // Each PNG row begins with a filter byte, 0 for unfiltered, so a row 2 pixels wide takes 7
        // bytes.
        raw.push_back(0);
        for (u32 x = 0; x < w; x++) {
            const u32 p = px[(size_t)y * w + x];
            raw.push_back((uint8_t)(p >> 16));
            raw.push_back((uint8_t)(p >> 8));
            raw.push_back((uint8_t)p);
        }
    }
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    if (!c)
        return false;
    std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, raw.size()));
    const size_t zn = libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size());
    libdeflate_free_compressor(c);
    if (zn == 0)
        return false;
    z.resize(zn);
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(sig, sig + 8);
    // The last three bytes stay 0: deflate compression, the standard filter set and no
    // interlacing.
    std::vector<uint8_t> ihdr(13, 0);
    vx_put_be32(ihdr.data(), w);
    vx_put_be32(ihdr.data() + 4, h);
    ihdr[8] = 8; // bits per channel
    ihdr[9] = 2; // RGB
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", {});
    return write_bytes(path, out.data(), out.size());
}

// The clip and what to write besides the JSON.
struct ProbeArgs {
    int tw = 0, th = 0;
    unsigned flags = 0;
    const char *png = nullptr, *jpeg = nullptr;
};

static bool set_thumb(ProbeArgs &a, char **v)
{
    // tail is filled only when something follows the height: 320x180 converts 2 items and passes,
    // 320x180p converts 3 and is refused.
    char tail = 0;
    if (sscanf(v[0], "%dx%d%c", &a.tw, &a.th, &tail) != 2 || a.tw < 0 || a.th < 0)
        return false;
    a.png = v[1];
    return true;
}

static bool set_flags(ProbeArgs &a, char **v)
{
    char *end = nullptr;
    // Base 0 lets the number be decimal, hex or octal, so 16, 0x10 and 020 give the same flags.
    const unsigned long n = strtoul(v[0], &end, 0);
    if (!end || *end || n > 0xFFFFFFFFul)
        return false;
    a.flags = (unsigned)n;
    return true;
}

// Declared ahead because OPTIONS names help, while help prints OPTIONS through usage.
static bool help(ProbeArgs &, char **);

static const ToolOption<ProbeArgs> OPTIONS[] = {
    {"--thumb", 2, "WxH OUT.png", "a thumbnail of at most WxH pixels into a PNG", set_thumb},
    {"--flags", 1, "N", "the probe's flags", set_flags},
    {"--jpeg", 1, "OUT.jpg", "the embedded preview picture, as stored",
     [](ProbeArgs &a, char **v) {
         a.jpeg = v[0];
         return true;
     }},
    {"-h", 0, nullptr, "this text", help},
    {"--help", 0, nullptr, "this text", help},
};

static void usage(FILE *out)
{
    fputs("usage: probe CLIP [options]\n", out);
    tool_options_help(out, OPTIONS);
}

// The help ends the run where its row is met.
static bool help(ProbeArgs &, char **)
{
    usage(stdout);
    exit(0);
}

int main(int argc, char **argv)
{
    ProbeArgs args;
    const char *positional[1] = {nullptr};
    int n_positional = 0;
    if (tool_options_parse(argc, argv, OPTIONS, args, positional, 1, &n_positional) != TOOL_ARGS_OK ||
        n_positional != 1) {
        usage(stderr);
        return 2;
    }
    const std::string clip = positional[0], png = args.png ? args.png : "", jpeg = args.jpeg ? args.jpeg : "";
    const int tw = args.tw, th = args.th;
    const unsigned flags = args.flags;
    const int fd = open(clip.c_str(), O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "probe: cannot open %s\n", clip.c_str());
        return 1;
    }
    // Zeroed, so the pixels and picture tests below read null unless the probe set them.
    ProbeResult *r = (ProbeResult *)calloc(1, sizeof(ProbeResult));
    if (!r) {
        close(fd);
        fputs("probe: out of memory\n", stderr);
        return 1;
    }
    const int rc = probe_clip(fd, tw, th, flags, r);
    close(fd);
    // Printed whatever rc is; a failed probe shows in the exit status.
    printf("%s\n", r->json);
    int status = rc == 0 ? 0 : 1;
    // A thumbnail that was asked for but not produced is no error: no file is written and status
    // stays as it was.
    if (!png.empty() && r->pixels && !write_png(png, r->pixels, r->width, r->height)) {
        fprintf(stderr, "probe: cannot write %s\n", png.c_str());
        status = 1;
    }
    if (!jpeg.empty() && r->picture && !write_bytes(jpeg, r->picture, r->picture_bytes)) {
        fprintf(stderr, "probe: cannot write %s\n", jpeg.c_str());
        status = 1;
    }
    probe_result_free(r);
    free(r);
    return status;
}
