// cfenc_tool [options]: codes RGB48 frames (from a file or a pattern) with
// the CPU CineForm encoder, or the GPU one on a hidden OpenGL context, into a
// MOV, and prints what tests compare: the
// MD5 of each sample, a sample's tags, the encoder's own unpacked channels.
// Run without arguments for the list.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <GL/glcorearb.h>

#include "converter/cfenc/cfenc_internal.h"
#include "converter/cfgpu/cfgpu.h"
#include "core/develop/gpu/gl_context.h"
#include "converter/mov/vx_mov.h"
#include "tools/cfenc_tool/cfenc_frames.h"
#include "tools/toolopt/tool_options.h"

// Codes a run of frames and reports on the samples. The options fill a CfArgs; main then opens the
// encoder and the outputs asked for, loads or draws frame n into one of two buffers, and passes
// frames to the put lambda, which obtains the sample and feeds the MD5 line, the tag walk, the
// planes file and the MOV. On the processor a frame is put in the turn that loads it. With the
// GPU, frame n is submitted before n - 1 is collected, so one more put follows the loop, and the
// parity of the frame number picks pixel buffer, GL buffer and encoder slot alike.
static bool parse_int(const char *s, int *out)
{
    const char *end = s + strlen(s);
    auto r = std::from_chars(s, end, *out);
    // from_chars stops at the first character it cannot use, so "12x" stores 12 but leaves r.ptr
    // short of end and is refused. An empty text fails through r.ec.
    return r.ec == std::errc() && r.ptr == end;
}

// ---- Tag walk ----------------------------------------------------------------

// Prints one line per word: tag/value words, chunk headers with their family
// and word count, the channel index, and coded streams as a byte count.
static void walk_sample(const u8 *p, size_t n, int frame)
{
    printf("sample %d: %zu bytes\n", frame, n);
    std::vector<size_t> ends;  // offset of each open chunk's last word
    size_t i = 0;
    while (i + 4 <= n) {
        u32 word = vx_be32(p + i);
        // The signed cast makes tags with the top bit set negative, which the chunk test below
        // relies on.
        int tag = (i16)(word >> 16);
        u32 value = word & 0xFFFF;
        std::string indent(2 * ends.size(), ' ');
        if (tag <= -0x2000 && tag > -0x2300) {
            // The negated tag holds the family in its high byte and bits 16 to 23 of the word
            // count in its low byte. The word 0xDFFF0010 gives tag -0x2001, hence family 0x2000
            // and 0x10010 = 65552 words.
            u32 family = (u32)-tag & 0xFF00, n_words = ((u32)-tag & 0xFF) << 16 | value;
            printf("%8zu %schunk 0x%04X, %u words\n", i, indent.c_str(), family, n_words);
            // A header at 100 with 3 words covers 104, 108 and 112, so 112 is stored. The chunk
            // stays open until i has moved past that word.
            ends.push_back(i + 4 * (size_t)n_words);
            i += 4;
            continue;
        }
        printf("%8zu %s%d = %u\n", i, indent.c_str(), tag, value);
        i += 4;
        // The three words after this tag are plain numbers, not tag/value pairs, and must be
        // stepped over or they would be printed as tags. The stream case below likewise skips raw
        // data, but only when the open chunk's end lies between i and n, so i can neither move
        // back nor leave the sample.
        if (tag == 2 && value == 3 && i + 12 <= n) {
            printf("%8zu %sindex %u %u %u\n", i, indent.c_str(), vx_be32(p + i), vx_be32(p + i + 4),
                   vx_be32(p + i + 8));
            i += 12;
        } else if (!ends.empty() && (tag == 55 || (tag == 4 && value == 0x0F0F)) && ends.back() >= i &&
                   ends.back() <= n) {
            printf("%8zu %s  stream, %zu bytes\n", i, indent.c_str(), ends.back() - i);
            // Resumes on the chunk's last word, which is read as an ordinary tag word. With i at
            // 40 and the end at 100, the line says 60 bytes and the walk goes on at 100.
            i = ends.back();
        }
        // A loop, because nested chunks can end at the same word and must all close together.
        while (!ends.empty() && ends.back() < i)
            ends.pop_back();
    }
    if (i != n)
        printf("%8zu trailing %zu bytes\n", i, n - i);
}

// ---- Unpacked channels ---------------------------------------------------------

// The channels as the encoder sees them, in the plane order of the matching
// planar format: gbrp12le is green, blue, red; yuv422p10le is Y, Cb, Cr.
static bool write_planes(FILE *f, const u16 *rgb, int width, int height, bool is422)
{
    const CfencKernels *k = cfenc_kernels();
    std::vector<i16> row(width);
    std::vector<u8> out((size_t)width * 2);
    // The kernels number the channels green, red, blue or Y, Cr, Cb, so 2 is written before 1 to
    // get the planar order.
    const int order[3] = {0, 2, 1};
    for (int c : order) {
        // In 4:2:2 the two chroma planes are half as wide; row and out are sized for the full
        // width and serve both cases.
        int w = is422 && c > 0 ? width / 2 : width;
        for (int y = 0; y < height; y++) {
            const u8 *src = (const u8 *)(rgb + (size_t)y * width * 3);
            if (is422)
                k->unpack422(src, width, c, row.data());
            else
                k->unpack444(src, width, c, row.data());
            // Stores the low byte first whatever the host order, as the "le" formats require.
            for (int x = 0; x < w; x++)
                vx_put_le16(out.data() + 2 * x, (u16)row[x]);
            if (fwrite(out.data(), 2, (size_t)w, f) != (size_t)w)
                return false;
        }
    }
    return true;
}

// What to code and what to print.
struct CfArgs {
    int width = 1920, height = 1080, chroma = CFENC_CHROMA_444, level = 6, pattern = CFTOOL_GRADIENT;
    // A negative value or frames means "not given"; main replaces it once the pattern and the
    // input are known.
    int value = -1, seed = 1, frames = -1;
    const char *input = nullptr, *mov_path = nullptr, *planes_path = nullptr;
    bool md5 = false, walk = false, gpu = false;
    int cap = 0;
};

// A decimal into *out, or "bad NAME".
static bool int_or_say(const char *v, int *out, const char *name)
{
    if (parse_int(v, out))
        return true;
    fprintf(stderr, "cfenc_tool: bad %s\n", name);
    return false;
}

using Row = ToolOption<CfArgs>;
// ON runs a statement and reports success, for options that cannot fail. SET returns the result of
// its call, so a refused number stops the scan.
#define ON(body) [](CfArgs &a, [[maybe_unused]] char **v) { body; return true; }
#define SET(call) [](CfArgs &a, char **v) { return call; }
static const Row OPTIONS[] = {
    {"--size", 1, "WxH", "frame size (default 1920x1080)",
     [](CfArgs &a, char **v) {
         // sscanf returns 2 only when both numbers were read, so "1920" alone is refused.
         if (sscanf(v[0], "%dx%d", &a.width, &a.height) == 2)
             return true;
         fprintf(stderr, "cfenc_tool: bad --size\n");
         return false;
     }},
    {"--422", 0, nullptr, "kind 4:2:2", ON(a.chroma = CFENC_CHROMA_422)},
    {"--444", 0, nullptr, "kind 4:4:4 (the default)", ON(a.chroma = CFENC_CHROMA_444)},
    {"--level", 1, "N", "4, 5 or 6 (default 6)", SET(int_or_say(v[0], &a.level, "--level"))},
    {"--input", 1, "F", "rgb48le frames from F (all of them, or --frames)", ON(a.input = v[0])},
    {"--pattern", 1, "P", "flat, gradient, noise, checker or zone (default gradient)",
     [](CfArgs &a, char **v) {
         if ((a.pattern = cftool_pattern_from_name(v[0])) >= 0)
             return true;
         fprintf(stderr, "cfenc_tool: unknown pattern\n");
         return false;
     }},
    {"--value", 1, "V", "flat value, or checker cell size (default 32768 / 1)",
     SET(int_or_say(v[0], &a.value, "--value"))},
    {"--seed", 1, "S", "noise seed (default 1)", SET(int_or_say(v[0], &a.seed, "--seed"))},
    {"--frames", 1, "N", "frames to code (default: 1, or every frame of --input)",
     SET(int_or_say(v[0], &a.frames, "--frames"))},
    {"-o", 1, "F", "write a CFHD MOV to F (25 frames/s)", ON(a.mov_path = v[0])},
    {"--md5", 0, nullptr, "print 'frame bytes md5' for each sample", ON(a.md5 = true)},
    {"--walk", 0, nullptr, "print each sample's tags", ON(a.walk = true)},
    {"--planes", 1, "F", "write the unpacked channels to F: gbrp12le (4:4:4) or yuv422p10le (4:2:2)",
     ON(a.planes_path = v[0])},
    {"--gpu", 0, nullptr,
     "code on the graphics card (two frames in flight; a frame handed back is coded on the processor)",
     ON(a.gpu = true)},
    {"--cap", 1, "N", "the GPU encoder's output capacity in words", SET(int_or_say(v[0], &a.cap, "--cap"))},
};
#undef ON
#undef SET

static void usage()
{
    fputs("usage: cfenc_tool [options]\n", stderr);
    tool_options_help(stderr, OPTIONS);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage();
        return 2;
    }
    CfArgs args;
    int at = 0;
    const int parsed = tool_options_scan(argc, argv, OPTIONS, args, [](CfArgs &, const char *) { return false; }, &at);
    if (parsed == TOOL_ARGS_USAGE) {
        // A usage error on a known option means that its value is missing; otherwise the name
        // itself is unknown. A refused value prints nothing here, as the option's own lambda has
        // already given the reason.
        if (tool_option_find(OPTIONS, argv[at])) {
            fprintf(stderr, "cfenc_tool: %s needs a value\n", argv[at]);
        } else {
            fprintf(stderr, "cfenc_tool: unknown option %s\n", argv[at]);
            usage();
        }
    }
    if (parsed != TOOL_ARGS_OK)
        return 2;
    int &width = args.width, &height = args.height, &level = args.level, &value = args.value,
        &frames = args.frames;
    const int chroma = args.chroma, pattern = args.pattern, seed = args.seed, cap = args.cap;
    const char *input = args.input, *mov_path = args.mov_path, *planes_path = args.planes_path;
    const bool md5 = args.md5, walk = args.walk, gpu = args.gpu;
    // Depends on the pattern, so it has to wait until all options are read: cells of 1 pixel for
    // the checker, mid-grey 32768 for the rest.
    if (value < 0)
        value = pattern == CFTOOL_CHECKER ? 1 : 32768;

    CfencContext *ctx = nullptr;
    int rc = cfenc_create(&ctx, width, height, chroma, level);
    if (rc != 0) {
        fprintf(stderr, "cfenc_tool: cannot create the encoder (%d)\n", rc);
        return 1;
    }
    // Three 16-bit samples make 6 bytes a pixel: 1920x1080 gives 12441600. The cast comes first so
    // that the product is not computed in int.
    const size_t frame_bytes = (size_t)width * height * 6;
    FILE *in = nullptr;
    if (input) {
        in = fopen(input, "rb");
        if (!in) {
            fprintf(stderr, "cfenc_tool: cannot open %s\n", input);
            return 1;
        }
    } else if (frames < 0) {
        // With an input file a negative count is kept and makes the loop run to the end of the
        // file; a pattern has no end, so it needs a number.
        frames = 1;
    }
    FILE *planes = nullptr;
    if (planes_path && !(planes = fopen(planes_path, "wb"))) {
        fprintf(stderr, "cfenc_tool: cannot create %s\n", planes_path);
        return 1;
    }
    vx_mov *mov = nullptr;
    if (mov_path) {
        if ((rc = vx_mov_create(&mov, mov_path)) != 0 ||
            (rc = vx_mov_add_cfhd_track(mov, (u32)width, (u32)height, 25, 1, 1, 1)) != 0) {
            fprintf(stderr, "cfenc_tool: cannot start %s (%d)\n", mov_path, rc);
            return 1;
        }
    }
    CfgpuEncoder *enc = nullptr;
    GLuint frame_buf[2] = {0, 0};
    if (gpu) {
        char text[512] = "";
        // The context has to exist before the encoder and the buffers below, whose GL calls act on
        // the current context.
        if (gl_create_hidden_context(text, (int)sizeof text) != 0) {
            fprintf(stderr, "cfenc_tool: %s\n", text);
            return 1;
        }
        enc = cfgpu_create(width, height, chroma == CFENC_CHROMA_422, level, 2, text, (int)sizeof text);
        if (!enc) {
            fprintf(stderr, "cfenc_tool: %s\n", text[0] ? text : "out of memory");
            return 1;
        }
        cfgpu_set_cap(enc, (uint32_t)(cap > 0 ? cap : 0));
        vxgl.GenBuffers(2, frame_buf);
        for (GLuint b : frame_buf) {
            vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, b);
            // Reserves storage without data; the frame loop fills it with BufferSubData before
            // every submit.
            vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)frame_bytes, nullptr, GL_DYNAMIC_DRAW);
        }
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    // Two frames: with the GPU, frame d is submitted to slot d & 1 before
    // frame d - 1 is collected, as the converter runs it.
    std::vector<u16> rgb[2] = {std::vector<u16>(frame_bytes / 2), std::vector<u16>(frame_bytes / 2)};
    int handed_back = 0;
    // Finishes frame idx and returns false after printing an error. Its pixels must still be in
    // rgb[idx & 1], and with the GPU it must have been submitted to slot idx & 1.
    auto put = [&](int idx) -> bool {
        const u16 *px = rgb[idx & 1].data();
        const u8 *sample = nullptr;
        size_t size = 0;
        // 1 means that the processor has to code the frame, either because there is no GPU encoder
        // or because the GPU handed the frame back. Other nonzero results are errors.
        int r = enc ? cfgpu_collect(enc, idx & 1, &sample, &size) : 1;
        if (r == 1) {
            handed_back += enc != nullptr;
            r = cfenc_encode_frame(ctx, px, (size_t)width * 6, &sample, &size);
        }
        if (r != 0) {
            fprintf(stderr, "cfenc_tool: frame %d: encoder error %d\n", idx, r);
            return false;
        }
        if (md5)
            printf("%d %zu %s\n", idx, size, cftool_md5_hex(sample, size).c_str());
        if (walk)
            walk_sample(sample, size, idx);
        // Unpacks the source pixels, not the coded sample, so the planes do not depend on which
        // encoder ran.
        if (planes && !write_planes(planes, px, width, height, chroma == CFENC_CHROMA_422)) {
            fprintf(stderr, "cfenc_tool: cannot write %s\n", planes_path);
            return false;
        }
        if (mov && (r = vx_mov_append_cfhd(mov, sample, size, (u64)idx)) != 0) {
            fprintf(stderr, "cfenc_tool: cannot append frame %d (%d)\n", idx, r);
            return false;
        }
        return true;
    };
    int n = 0;
    for (; frames < 0 || n < frames; n++) {
        std::vector<u16> &cur = rgb[n & 1];
        if (in) {
            size_t got = fread(cur.data(), 1, frame_bytes, in);
            // With an open count, a file that ends on a frame boundary ends the loop normally. A
            // partial frame is an error, and so is an early end under --frames: 5 frames asked of
            // a 3-frame file fail at frame 3.
            if (got == 0 && frames < 0)
                break;
            if (got != frame_bytes) {
                fprintf(stderr, "cfenc_tool: %s ends inside frame %d\n", input, n);
                return 1;
            }
        } else {
            cftool_fill(cur.data(), width, height, pattern, value, (u32)seed, n);
        }
        if (enc) {
            vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, frame_buf[n & 1]);
            vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)frame_bytes, cur.data());
            vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
            if (cfgpu_submit(enc, n & 1, frame_buf[n & 1], 0) != 0) {
                fprintf(stderr, "cfenc_tool: frame %d: GPU submit failed\n", n);
                return 1;
            }
            // Frame n - 1 must be finished in this turn, since frame n + 1 reuses its buffer and
            // slot. At n = 3, frame 3 sits in slot 1 and frame 2 is collected from slot 0, which
            // frame 4 then takes.
            if (n > 0 && !put(n - 1))
                return 1;
        } else if (!put(n)) {
            return 1;
        }
    }
    // The loop collects one frame behind, so the last submitted frame is still waiting here.
    if (enc && n > 0 && !put(n - 1))
        return 1;
    if (enc) {
        cfgpu_free(enc);
        vxgl.DeleteBuffers(2, frame_buf);
        fprintf(stderr, "cfenc_tool: %d of %d frames coded on the processor\n", handed_back, n);
    }
    if (mov && (rc = vx_mov_finish_simple(mov, 1)) != 0) {
        fprintf(stderr, "cfenc_tool: cannot finish %s (%d)\n", mov_path, rc);
        return 1;
    }
    // stdio buffers its output, so a failed write may first show when the file is closed.
    if (planes && fclose(planes) != 0) {
        fprintf(stderr, "cfenc_tool: cannot write %s\n", planes_path);
        return 1;
    }
    if (in)
        fclose(in);
    cfenc_free(ctx);
    fflush(stdout);
    return 0;
}
