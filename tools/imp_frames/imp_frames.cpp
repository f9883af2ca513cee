// imp_frames: the importer's frame pipeline from the command line.
//   imp_frames info CLIP
//   imp_frames get CLIP --frames A-B [--level L] [--kind K] [--cpu|--gpu] [--set k=v,...] [--threads N] -o DIR
//   imp_frames audio CLIP FIRST COUNT OUT.f32
//   imp_frames apply CLIP [--open k=v,...] --set k=v,... [--frame N]
// info prints the clip description as JSON; get writes DIR/frame_NNNNNN.raw
// per frame, rows as delivered (tight), and says per frame whether the GPU
// developed it (--gpu, the default, lets the pipeline use the GPU where it
// can make a context; --cpu develops every frame on the processor); audio writes interleaved floats;
// apply prints the result of the settings change and whether the next
// delivered frame differs. Pipeline log lines go to stderr. Exit 0, 1 when
// the pipeline failed, 2 for usage.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_buf.h"
#include "importer/imp_convert.h"
#include "importer/imp_pipeline.h"
#include "importer/imp_utf.h"

namespace {

// The names after "settings:" are the keys parse_settings compares against, so a key added there
// has to be added here too.
const char k_usage[] =
    "usage: imp_frames info CLIP\n"
    "       imp_frames get CLIP --frames A-B [--level L] [--kind K] [--cpu|--gpu] [--set k=v,...] [--threads N] -o DIR\n"
    "       imp_frames audio CLIP FIRST COUNT OUT.f32\n"
    "       imp_frames apply CLIP [--open k=v,...] --set k=v,... [--frame N]\n"
    "settings: curve narrowRange cpuOnly lut ev wbKelvin temperature tint debayer warp vignette nr hotPixels\n"
    "          stabilize autoMode\n";

int usage()
{
    fputs(k_usage, stderr);
    return 2;
}

// The log sink given to the pipeline. It writes to stderr so that the JSON on stdout stays
// parseable, and adds the newline itself.
void log_line(const char *line)
{
    fprintf(stderr, "%s\n", line);
}

// Reads a whole decimal integer within lo..hi. Trailing text is refused ("12x" stops at the x),
// and *out stays untouched on failure, so a caller's default survives.
bool parse_ll(const char *s, long long lo, long long hi, long long *out)
{
    char *end = nullptr;
    // strtoll leaves errno alone on success, so an old error would otherwise be taken for an
    // overflow.
    errno = 0;
    long long v = strtoll(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// A finite decimal. "nan", "inf" and values beyond the double range are
// refused: they would reach the development as no exposure at all or as an
// endless one.
bool parse_num(const char *s, double *out)
{
    char *end = nullptr;
    double v = strtod(s, &end);
    // strtod returns an infinity for a value such as 1e999, so this test catches overflow without
    // looking at errno.
    if (end == s || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Converts a command-line string to zero-terminated UTF-16. One unit per input byte plus one is
// enough, since a four-byte UTF-8 sequence gives only two units. The vector is not trimmed to the
// units written: its size stays the byte count plus one. Text that does not convert comes back as
// an empty string.
std::vector<char16_t> utf16(const char *s)
{
    std::vector<char16_t> u(strlen(s) + 1);
    size_t n = 0;
    if (imp_utf8_to_utf16(s, strlen(s), u.data(), u.size(), &n) != 0)
        u.assign(1, 0);
    return u;
}

// "k=v,k=v" into the settings; false with the bad item named.
bool parse_settings(const char *text, ImportSettings *s)
{
    std::string all(text);
    size_t pos = 0;
    // Items are applied from left to right, so a repeated key takes its last value, and items
    // before a bad one are already in *s when false is returned. For "ev=1,nr=2" (9 characters)
    // pos goes 0, 5, 10, and 10 ends the loop.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
        // Skipping empty items makes an empty text and a trailing comma acceptable.
        if (item.empty())
            continue;
        // The split is at the first '=', so a LUT path may itself contain '=', but not a comma,
        // which has already ended the item.
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "imp_frames: bad setting \"%s\"\n", item.c_str());
            return false;
        }
        const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        // Handled before the number parsing below, because this is the one key whose value is
        // text.
        if (k == "lut") {
            std::vector<char16_t> u = utf16(v.c_str());
            // u.size() counts the UTF-8 bytes plus the terminator, so a path that passes fits
            // lutPath together with its closing zero.
            if (u.size() > IMP_LUT_PATH_UNITS) {
                fprintf(stderr, "imp_frames: LUT path too long\n");
                return false;
            }
            // Clearing the whole array first leaves no tail of an earlier, longer path behind the
            // new terminator.
            memset(s->lutPath, 0, sizeof s->lutPath);
            memcpy(s->lutPath, u.data(), u.size() * sizeof(char16_t));
            continue;
        }
        double d;
        // The value is checked before the name, so "foo=abc" is reported as a bad value and
        // "foo=1" as an unknown setting.
        if (!parse_num(v.c_str(), &d)) {
            fprintf(stderr, "imp_frames: bad value in \"%s\"\n", item.c_str());
            return false;
        }
        // Ties each integer key to its field in this particular *s, which is why the table is
        // built inside the function. A new integer setting needs just a row here and its name in
        // the usage text.
        const struct {
            const char *name;
            int32_t *field;
        } ints[] = {{"curve", &s->curve},       {"narrowRange", &s->narrowRange}, {"cpuOnly", &s->cpuOnly},
                    {"wbKelvin", &s->wbKelvin}, {"debayer", &s->debayer},         {"warp", &s->warp},
                    {"vignette", &s->vignette}, {"nr", &s->nr},                   {"hotPixels", &s->hotPixels},
                    {"stabilize", &s->stabilize}, {"autoMode", &s->autoMode}};
        bool found = false;
        bool bad = false;
        for (const auto &f : ints)
            if (k == f.name) {
                // Beyond the int32 range the conversion has no value.
                bad = !(d > -2147483649.0 && d < 2147483648.0);
                // The cast drops the fraction: "nr=1.9" stores 1. The open bounds one step outside
                // int32 let -2147483648.5 through, which truncates to the smallest int32.
                if (!bad)
                    *f.field = (int32_t)d;
                found = true;
            }
        // An exposure beyond the float range would be an endless one.
        if (k == "ev" && !std::isfinite((float)d))
            bad = true;
        // Tested before the fields below are written, so an exposure that is out of range leaves
        // the old one in place.
        if (bad) {
            fprintf(stderr, "imp_frames: value out of range in \"%s\"\n", item.c_str());
            return false;
        }
        if (k == "ev") {
            s->ev = (float)d;
            found = true;
        } else if (k == "temperature") {
            s->temperature = d;
            found = true;
        } else if (k == "tint") {
            s->tint = d;
            found = true;
        }
        if (!found) {
            fprintf(stderr, "imp_frames: unknown setting \"%s\"\n", k.c_str());
            return false;
        }
    }
    return true;
}

// Opens the clip and prints the reason when that fails. s may be null, as cmd_info and cmd_audio
// pass it. The caller owns the returned clip and ends it with imp_clip_close.
ImportClip *open_clip(const char *path, const ImportSettings *s, ImportClipInfo *info)
{
    char err[512];
    std::vector<char16_t> p = utf16(path);
    ImportClip *c = imp_clip_open(p.data(), s, info, err, sizeof err);
    if (!c)
        fprintf(stderr, "imp_frames: %s: %s\n", path, err);
    return c;
}

// Picks the frame size for a level, falling back to the next larger size the clip has: level 2
// without a quarter size gives the half size, and without that the full one. Levels -1 and 0 give
// the full size, 3 to 7 the half size where there is one. cmd_get sizes its buffers from this, so
// it has to agree with what imp_get_frame delivers for the same level.
int level_size(const ImportClipInfo &info, int level, int *w, int *h)
{
    if (level == 2 && info.quarterWidth > 0) {
        *w = info.quarterWidth;
        *h = info.quarterHeight;
    } else if (level >= 1 && info.halfWidth > 0) {
        *w = info.halfWidth;
        *h = info.halfHeight;
    } else {
        *w = info.width;
        *h = info.height;
    }
    return 0;
}

int cmd_info(int argc, char **argv)
{
    if (argc != 3)
        return usage();
    ImportClipInfo info;
    ImportClip *c = open_clip(argv[2], nullptr, &info);
    if (!c)
        return 1;
    JsonBuf b;
    if (json_buf_init(&b, 1024) != 0)
        return 1;
    // Two buffers, because both escaped strings have to be alive during the one json_append call.
    char tc[64], name[160];
    json_append(&b,
                "{\"isLirvo\":%u,\"width\":%d,\"height\":%d,\"halfWidth\":%d,\"halfHeight\":%d,"
                "\"quarterWidth\":%d,\"quarterHeight\":%d,\"frames\":%lld,\"fpsNum\":%d,\"fpsDen\":%d,"
                "\"hasAudio\":%d,\"sampleRate\":%d,\"channels\":%d,\"audioFrames\":%lld,\"timecode\":\"%s\","
                "\"formatName\":\"%s\",\"curveId\":%d,\"narrowRange\":%d}\n",
                info.isLirvo, info.width, info.height, info.halfWidth, info.halfHeight, info.quarterWidth,
                info.quarterHeight, (long long)info.frames, info.fpsNum, info.fpsDen, info.hasAudio,
                info.sampleRate, info.channels, (long long)info.audioFrames,
                json_escape(tc, sizeof tc, info.timecode), json_escape(name, sizeof name, info.formatName),
                info.curveId, info.narrowRange);
    // The text now belongs to this function, which releases it with free. Null means the JSON
    // could not be built: nothing is printed and the command returns 1.
    char *text = json_buf_take(&b);
    if (text)
        fputs(text, stdout);
    free(text);
    imp_clip_close(c);
    return text ? 0 : 1;
}

int cmd_get(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    // -1 in both a and z stands for "no --frames given"; the check after the loop relies on it.
    long long a = -1, z = -1, level = 0, kind = IMP_PIXEL_RGB48, threads = 1;
    const char *dir = nullptr;
    ImportSettings s;
    imp_settings_reset(&s);
    for (int i = 3; i < argc; i++) {
        const std::string o = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        // These two take no value, so they are matched before the test for a missing one and may
        // stand last. The choice reaches the pipeline at once, before the clip is opened.
        if (o == "--cpu" || o == "--gpu") {
            imp_set_cpu_only(o == "--cpu");
            continue;
        }
        if (!v)
            return usage();
        // Steps over the value; the loop's own increment then moves to the next option.
        i++;
        if (o == "--frames") {
            // The search for the dash starts after the first character, so a leading minus belongs
            // to the first number: "-2-3" is frames -2 to 3. Without a dash, as in "7", both ends
            // come from the same number.
            const char *dash = strchr(v + 1, '-');
            std::string first(v, dash ? (size_t)(dash - v) : strlen(v));
            if (!parse_ll(first.c_str(), -(1LL << 62), 1LL << 62, &a) ||
                !parse_ll(dash ? dash + 1 : first.c_str(), -(1LL << 62), 1LL << 62, &z) || z < a || z - a > 100000)
                return usage();
        } else if (o == "--level") {
            if (!parse_ll(v, -1, 7, &level))
                return usage();
        } else if (o == "--kind") {
            if (!parse_ll(v, 0, 9, &kind))
                return usage();
        } else if (o == "--threads") {
            if (!parse_ll(v, 1, 64, &threads))
                return usage();
        } else if (o == "--set") {
            // parse_settings has already named the bad item, so the usage text is not printed.
            // Repeated --set options add up in the same s.
            if (!parse_settings(v, &s))
                return 2;
        } else if (o == "-o") {
            dir = v;
        } else {
            return usage();
        }
    }
    // As z is not below a, this refuses ranges that lie wholly below zero as well as a missing
    // --frames. A range that starts below zero and reaches 0 or more passes.
    if (a < 0 && z < 0)
        return usage();
    if (!dir)
        return usage();
    // Set before the clip is opened, so that lines logged while opening reach stderr too.
    imp_set_log_sink(log_line);
    ImportClipInfo info;
    ImportClip *c = open_clip(argv[2], &s, &info);
    if (!c)
        return 1;
    int w, h;
    level_size(info, (int)level, &w, &h);
    const int rb = imp_row_bytes((int)kind, w);
    // Counts threads that got no buffer, frames that did not come and files that could not be
    // written.
    std::atomic<int> failed{0};
    std::atomic<long long> next{a};
    // One slot per frame in frame order. Threads write different elements, which needs no lock
    // with int; the packed bits of vector<bool> would race. A frame that fails keeps 0.
    std::vector<int> on_gpu((size_t)(z - a + 1), 0);
    std::vector<std::thread> pool;
    // The clip's description sizes the frames, so a buffer may be more than
    // the machine can give: the thread then takes no frame.
    const size_t frame_bytes = (size_t)rb * h;
    for (long long t = 0; t < threads; t++)
        pool.emplace_back([&] {
            // malloc(0) may return null, which would look like running out of memory, so an empty
            // frame still asks for one byte.
            uint8_t *buf = (uint8_t *)malloc(frame_bytes ? frame_bytes : 1);
            if (!buf) {
                fprintf(stderr, "imp_frames: out of memory for a frame of %dx%d\n", w, h);
                failed++;
                return;
            }
            // The atomic increment gives each frame number to one thread. With frames 3-5 and two
            // threads, 3, 4 and 5 are developed, and 6 and 7 are what ends the threads. A thread
            // that left for want of memory has taken no number, so the others still cover the
            // whole range.
            for (long long f; (f = next++) <= z;) {
                int gpu = 0;
                if (imp_get_frame(c, f, f, (int)level, (int)kind, buf, rb, &gpu, nullptr) != 0) {
                    fprintf(stderr, "imp_frames: frame %lld failed\n", f);
                    failed++;
                    continue;
                }
                on_gpu[(size_t)(f - a)] = gpu;
                char name[4096];
                // The width of six includes a minus sign: frame 12 becomes 000012 and frame -2
                // becomes -00002.
                snprintf(name, sizeof name, "%s/frame_%06lld.raw", dir, f);
                FILE *out = fopen(name, "wb");
                if (!out || fwrite(buf, 1, frame_bytes, out) != frame_bytes) {
                    fprintf(stderr, "imp_frames: cannot write %s\n", name);
                    failed++;
                }
                if (out)
                    fclose(out);
            }
            free(buf);
        });
    // The threads hold references to these locals and use the clip, so they must end before the
    // results are read and the clip is closed.
    for (std::thread &t : pool)
        t.join();
    std::string gpu_list;
    for (size_t i = 0; i < on_gpu.size(); i++)
        gpu_list += (i ? "," : "") + std::to_string(on_gpu[i]);
    // Printed before the clip is closed because imp_nr_state still needs it.
    printf("{\"width\":%d,\"height\":%d,\"kind\":%lld,\"rowBytes\":%d,\"frames\":%lld,\"failed\":%d,\"gpu\":[%s],"
           "\"nrState\":%d}\n",
           w, h, kind, rb, z - a + 1, failed.load(), gpu_list.c_str(), imp_nr_state(c));
    imp_clip_close(c);
    imp_shutdown();
    // One failure is enough for 1, though frames already written stay in the directory.
    return failed ? 1 : 0;
}

int cmd_audio(int argc, char **argv)
{
    long long first, count;
    // The bounds on count are those of int32, so the casts to int below lose nothing.
    if (argc != 6 || !parse_ll(argv[3], -(1LL << 62), 1LL << 62, &first) || !parse_ll(argv[4], -(1LL << 31), (1LL << 31) - 1, &count))
        return usage();
    imp_set_log_sink(log_line);
    ImportClipInfo info;
    ImportClip *c = open_clip(argv[2], nullptr, &info);
    if (!c)
        return 1;
    // A negative count gives empty output, and a clip that reports no channels is treated as
    // having one, so there is at least one buffer to pass.
    const int n = count > 0 ? (int)count : 0, ch = info.channels > 0 ? info.channels : 1;
    // The limit is 67108864 samples over all channels, which is 33554432 frames of stereo. The
    // samples are held twice, per channel and interleaved.
    if ((size_t)n * ch > (64u << 20)) {
        fprintf(stderr, "imp_frames: request too large\n");
        imp_clip_close(c);
        return 2;
    }
    // At least one float per channel, since data() of an empty vector may be null.
    std::vector<std::vector<float>> chans((size_t)ch, std::vector<float>((size_t)(n ? n : 1)));
    std::vector<float *> ptrs;
    for (auto &v : chans)
        ptrs.push_back(v.data());
    // Gets the count as typed rather than n, so a negative one is judged by the pipeline.
    const int rc = imp_read_audio(c, first, (int)count, ptrs.data());
    if (rc != 0) {
        fprintf(stderr, "imp_frames: imp_read_audio failed\n");
        imp_clip_close(c);
        return 1;
    }
    std::vector<float> inter((size_t)n * ch);
    // Sample j of frame i lands at i * ch + j: in stereo, frame 3 of the second channel goes to
    // index 7.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < ch; j++)
            inter[(size_t)i * ch + j] = chans[(size_t)j][(size_t)i];
    FILE *out = fopen(argv[5], "wb");
    const bool ok = out && fwrite(inter.data(), sizeof(float), inter.size(), out) == inter.size();
    if (out)
        fclose(out);
    imp_clip_close(c);
    if (!ok) {
        fprintf(stderr, "imp_frames: cannot write %s\n", argv[5]);
        return 1;
    }
    printf("{\"channels\":%d,\"sampleRate\":%d,\"frames\":%d}\n", info.channels, info.sampleRate, n);
    return 0;
}

int cmd_apply(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    ImportSettings open_s, next;
    imp_settings_reset(&open_s);
    long long frame = 0;
    const char *set = nullptr;
    // Options come in pairs here. A last argument without a partner is not looked at by the loop
    // and is refused by the odd-count test after it.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        if (o == "--open") {
            if (!parse_settings(argv[i + 1], &open_s))
                return 2;
        } else if (o == "--set") {
            // Only kept for now: it has to be applied on top of the finished --open settings,
            // wherever the two stand on the command line. The last --set counts.
            set = argv[i + 1];
        } else if (o == "--frame") {
            if (!parse_ll(argv[i + 1], 0, 1LL << 40, &frame))
                return usage();
        } else {
            return usage();
        }
    }
    if (!set || (argc - 3) % 2)
        return usage();
    imp_set_log_sink(log_line);
    ImportClipInfo info;
    ImportClip *c = open_clip(argv[2], &open_s, &info);
    if (!c)
        return 1;
    // Starting from the opening settings means that keys not named in --set keep their opening
    // values and do not fall back to defaults.
    next = open_s;
    if (!parse_settings(set, &next)) {
        imp_clip_close(c);
        return 2;
    }
    const int rb = imp_row_bytes(IMP_PIXEL_RGB48, info.width);
    const size_t frame_bytes = (size_t)rb * info.height;
    // Zeros where a frame does not come.
    uint8_t *before = (uint8_t *)calloc(frame_bytes ? frame_bytes : 1, 1);
    // Tried only when the first allocation worked, so the one test of after covers both, and
    // free(before) is harmless when before is null.
    uint8_t *after = before ? (uint8_t *)calloc(frame_bytes ? frame_bytes : 1, 1) : nullptr;
    if (!after) {
        fprintf(stderr, "imp_frames: out of memory for a frame of %dx%d\n", info.width, info.height);
        free(before);
        imp_clip_close(c);
        imp_shutdown();
        return 1;
    }
    int rc0 = imp_get_frame(c, frame, frame, 0, IMP_PIXEL_RGB48, before, rb, nullptr, nullptr);
    char err[512] = "";
    // A refused change does not stop the run: its code and text go into the JSON, and the second
    // frame is still fetched to show whether the picture moved.
    const int r = imp_settings_apply(c, &next, err, sizeof err);
    int rc1 = imp_get_frame(c, frame, frame, 0, IMP_PIXEL_RGB48, after, rb, nullptr, nullptr);
    ImportSettings now;
    // Asks the clip for its settings instead of printing next, so the reported ev is what the clip
    // holds after the attempt.
    imp_settings_get(c, &now);
    char esc[1100];
    printf("{\"result\":%d,\"error\":\"%s\",\"frameBefore\":%d,\"frameAfter\":%d,\"changed\":%s,\"ev\":%.3f}\n", r,
           json_escape(esc, sizeof esc, err), rc0, rc1, memcmp(before, after, frame_bytes) != 0 ? "true" : "false",
           (double)now.ev);
    free(before);
    free(after);
    imp_clip_close(c);
    imp_shutdown();
    // The exit code rests on the two frames alone; the outcome of the settings change is found in
    // "result".
    return rc0 || rc1 ? 1 : 0;
}

}  // namespace

// What the run printed is its answer: a line that could not be written (a
// full disk, a closed or full pipe) fails the run instead of ending it with
// a success whose answer is lost.
static int stdout_done(int rc)
{
    // The flush catches a failure in what is still buffered, and ferror one from an earlier write,
    // which a later successful flush would hide.
    if (fflush(stdout) == 0 && !ferror(stdout))
        return rc;
    fputs("imp_frames: cannot write to standard output\n", stderr);
    return rc ? rc : 1;
}

int main(int argc, char **argv)
{
    // Every command needs a clip path in argv[2]. The commands receive the full argv, so their own
    // arguments start at index 3.
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "info")
        return stdout_done(cmd_info(argc, argv));
    if (cmd == "get")
        return stdout_done(cmd_get(argc, argv));
    if (cmd == "audio")
        return stdout_done(cmd_audio(argc, argv));
    if (cmd == "apply")
        return stdout_done(cmd_apply(argc, argv));
    // Usage goes to stderr, so there is no printed answer for stdout_done to check.
    return usage();
}
