// mkrawzip OUT.zip [options]: writes a RAW-ZIP test clip with the RAW-ZIP
// builder. Run without arguments for the options.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/vx_base.h"
#include "tools/mkrawzip/rawzip_build.h"
#include "tools/toolopt/tool_options.h"
#include "tools/wavgen/wav_gen.h"

// Turns a command line into one RAW-ZIP test clip. Each option row parses its text through the
// small helpers and stores the result in a single Mz, which holds the builder's spec and the
// settings that apply to chosen frames. After the scan, main settles what depends on several
// options, then hangs two hooks on the spec: frame_dng edits a frame's description before it is
// built, frame_entry edits the finished bytes and zip options. rz_write calls both while it writes
// the archive. Exit codes are 0 for written, 1 for an unreadable input or failed write, 2 for a
// refused command line.
static bool parse_ll(const std::string &t, long long *out)
{
    auto r = std::from_chars(t.data(), t.data() + t.size(), *out, 10);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Appends to *out without clearing it, so numbers parsed before a bad one stay there. An empty
// text is refused, because its single piece is no number.
static bool parse_list(const std::string &t, std::vector<long long> *out)
{
    size_t at = 0;
    // After a trailing comma at equals the size. The <= lets that empty piece reach parse_ll and
    // be refused; with < the text "1," would pass.
    while (at <= t.size()) {
        size_t comma = t.find(',', at);
        long long v;
        if (!parse_ll(t.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &v))
            return false;
        out->push_back(v);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

// Text other than the three names must be a whole decimal number, so method ids without a name
// here can be written too. Callers treat a negative result as refused, which covers bad text and
// negative numbers alike.
static int method_of(const std::string &m)
{
    if (m == "store")
        return 0;
    if (m == "deflate")
        return 8;
    if (m == "zstd")
        return 93;
    long long v;
    return parse_ll(m, &v) ? (int)v : -1;
}

// Appends the file to *out in blocks of up to 64 KiB. An empty file gives true and adds nothing.
static bool read_whole(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

// Comma-separated decimals (C locale); false unless min..max of them.
static bool parse_doubles(const std::string &t, size_t min, size_t max, std::vector<double> *out)
{
    out->clear();
    size_t at = 0;
    for (;;) {
        size_t comma = t.find(',', at);
        const std::string part = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        double v;
        // The characters read must cover the whole piece, so "1.5x" is refused. The empty check is
        // separate because zero characters read would match a size of zero.
        if (part.empty() || vx_strtod_c(part.c_str(), nullptr, &v) != part.size())
            return false;
        out->push_back(v);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out->size() >= min && out->size() <= max;
}

// The remainder is the frame within the second, the quotient whole seconds split by 3600 and 60.
// At 30 fps, 108031 frames give f = 1 and total = 3601, so 01:00:01:01. Hours wrap at 24, and fps
// must not be 0.
static std::vector<uint8_t> bcd_timecode(long long frames, int fps)
{
    const long long f = frames % fps, total = frames / fps;
    return dngb_timecode((int)(total / 3600 % 24), (int)(total / 60 % 60), (int)(total % 60), (int)f);
}

// The clip asked for: the builder's spec and what the per-frame hooks add.
struct Mz {
    RzSpec s;
    // A negative tc_start means no TimeCodes and a negative mark_source no private mark, while a
    // negative mark_at puts the mark on every frame. tc_start packs seconds * 1000000 + frames.
    long long tc_start = -1, tc_fps = 30, mark_source = -1, mark_start = 0, mark_at = -1;
    std::string warp;
    // The entries listed here, and the first number of each pair below, are positions in the final
    // directory order, after shuffle and swaps, not frame numbers.
    std::vector<long long> full_at, damage_at, tc_bad;
    std::vector<std::pair<long long, long long>> tc_jumps, usize_at;
    bool ljpeg_first = false;
    ZipwEntryOptions sound_o;
    // Place in s.extras of the latest --sound or --wav entry, -1 when there is none.
    int sound_index = -1;
    int extra_method = 0;
    std::vector<uint8_t> first_dng;
    bool has_first_dng = false;
    // 0 means no table; the option accepts 1 .. 65536.
    long long lin_entries = 0;
    int exit_code = 2;     // of a refused value
    bool reported = false; // the handler said why
};

// A file that cannot be read ends the run with 1.
static bool read_input(Mz &m, const std::string &path, std::vector<uint8_t> *out)
{
    if (read_whole(path, out))
        return true;
    fprintf(stderr, "mkrawzip: cannot read %s\n", path.c_str());
    m.exit_code = 1;
    // Keeps main from adding its general "bad option" line to the message above.
    m.reported = true;
    return false;
}

// Keeps empty pieces, unlike parse_list: "a,,b" gives three strings, and an empty text gives one
// empty string.
static std::vector<std::string> split_commas(const std::string &v)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        size_t c = v.find(',', at);
        out.push_back(v.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos)
            break;
        at = c + 1;
    }
    return out;
}

// "A<sep>B" of two integers.
static bool ll_pair(const std::string &v, char sep, long long *a, long long *b)
{
    // The first separator splits the text, so a second one lands in B and parse_ll refuses it. *a
    // may already be set when B is refused.
    const size_t k = v.find(sep);
    return k != std::string::npos && parse_ll(v.substr(0, k), a) && parse_ll(v.substr(k + 1), b);
}

// Stores the number after the whole text has parsed, so a refused value leaves *out as it was.
template <class T> static bool int_into(const char *v, T *out)
{
    long long n;
    if (!parse_ll(v, &n))
        return false;
    *out = (T)n;
    return true;
}

template <class T> static bool list_into(const char *v, std::vector<T> *out)
{
    // Parsed into a list of its own first, so a bad item adds nothing to *out. Appending lets a
    // repeated option add to the earlier ones.
    std::vector<long long> list;
    if (!parse_list(v, &list))
        return false;
    out->insert(out->end(), list.begin(), list.end());
    return true;
}

static bool double_into(const char *v, double *out)
{
    std::vector<double> nums;
    if (!parse_doubles(v, 1, 1, &nums))
        return false;
    *out = nums[0];
    return true;
}

static bool method_into(const char *v, int *out)
{
    const int method = method_of(v);
    if (method < 0)
        return false;
    *out = method;
    return true;
}

static bool set_fps_tag(Mz &m, const char *v)
{
    std::string t = v;
    m.s.dng.frame_rate_type = 10;
    // The suffix is 9 characters long; asking for more than 9 means something must stand before
    // it. "24000/1001:rational" becomes type 5 (TIFF RATIONAL) with 24000 and 1001, while the
    // plain pair keeps type 10 (SRATIONAL).
    if (t.size() > 9 && t.compare(t.size() - 9, 9, ":rational") == 0) {
        m.s.dng.frame_rate_type = 5;
        t.resize(t.size() - 9);
    }
    long long num, den;
    if (!ll_pair(t, '/', &num, &den))
        return false;
    m.s.dng.frame_rate_num = (int32_t)num;
    m.s.dng.frame_rate_den = (int32_t)den;
    return true;
}

static bool set_gps(Mz &m, const char *v)
{
    std::vector<double> nums;
    if (!parse_doubles(v, 2, 3, &nums))
        return false;
    m.s.dng.gps = true;
    m.s.dng.latitude = nums[0];
    m.s.dng.longitude = nums[1];
    // Set from the count on each call, so a later --gps with two numbers turns off the altitude of
    // an earlier one.
    m.s.dng.gps_altitude = nums.size() == 3;
    m.s.dng.altitude = nums.size() == 3 ? nums[2] : 0;
    return true;
}

static bool set_dng_preset(Mz &m, const char *v)
{
    if (!dngb_preset(v, &m.s.dng)) {
        fprintf(stderr, "mkrawzip: bad option --dng-preset %s\n", v);
        m.reported = true;
        return false;
    }
    // A preset's own TimeCodes and private data would otherwise repeat in every frame. Once
    // cleared, they stay empty unless the frame_dng hook in main fills them.
    m.s.dng.timecodes.clear();
    m.s.dng.private_data.clear();
    return true;
}

// 01:00:00:05 is stored as 3600 * 1000000 + 5 = 3600000005. The frame_dng hook takes it apart
// again by division and remainder, so --tc-fps may come before or after this option.
static bool set_timecode(Mz &m, const char *v)
{
    int hh, mm, ss, ff;
    if (sscanf(v, "%d:%d:%d:%d", &hh, &mm, &ss, &ff) != 4)
        return false;
    // Seconds and frames kept apart until the rate is known.
    m.tc_start = ((long long)hh * 3600 + mm * 60 + ss) * 1000000 + ff;
    return true;
}

static bool set_tc_mark(Mz &m, const char *v)
{
    std::string t = v;
    size_t atsign = t.find('@');
    // The entry number is cut off first because parse_ll takes whole texts only. "5:100@3" sets
    // mark_at to 3 and leaves "5:100" for the pair; without '@' mark_at keeps its value.
    if (atsign != std::string::npos) {
        if (!parse_ll(t.substr(atsign + 1), &m.mark_at))
            return false;
        t.resize(atsign);
    }
    return ll_pair(t, ':', &m.mark_source, &m.mark_start);
}

// --method-at I=M
static bool add_method_at(Mz &m, const char *v)
{
    const std::string t = v;
    const size_t eq = t.find('=');
    long long n;
    if (eq == std::string::npos || !parse_ll(t.substr(0, eq), &n) || method_of(t.substr(eq + 1)) < 0)
        return false;
    // rz_write goes through all pairs without stopping at a match, so the last one given for an
    // entry wins.
    m.s.method_at.push_back({(int)n, method_of(t.substr(eq + 1))});
    return true;
}

static bool set_size(Mz &m, const char *v)
{
    long long w, h;
    if (!ll_pair(v, 'x', &w, &h))
        return false;
    m.s.dng.width = (uint32_t)w;
    m.s.dng.height = (uint32_t)h;
    return true;
}

static bool set_index_fps(Mz &m, const char *v)
{
    double f;
    // Writing the test as !(f > 0) refuses NaN as well as zero and negative rates. The rate is a
    // divisor in rz_frames_csv.
    if (vx_strtod_c(v, nullptr, &f) != strlen(v) || !(f > 0))
        return false;
    m.s.index.fps = f;
    return true;
}

// The whole comment, "\n" for a line feed.
static bool set_comment(Mz &m, const char *v)
{
    const std::string t = v;
    // Makes rz_write use this text in place of the lines gathered by --comment-line, whichever
    // option came first.
    m.s.raw_comment = true;
    m.s.comment.clear();
    for (size_t k = 0; k < t.size(); k++) {
        // A backslash at the end of the text, or before a character other than n, is kept as it
        // stands. The extra k++ skips the n.
        if (t[k] == '\\' && k + 1 < t.size() && t[k + 1] == 'n') {
            m.s.comment += '\n';
            k++;
        } else {
            m.s.comment += t[k];
        }
    }
    return true;
}

static bool add_sound(Mz &m, const char *v)
{
    const std::string t = v;
    RzExtra x;
    size_t eq = t.find('=');
    x.name = eq == std::string::npos ? "audio.wav" : t.substr(eq + 1);
    // Without '=' eq is npos and substr(0, npos) is the whole text, which is then the path. The
    // first '=' splits, so a path given here cannot contain one.
    if (!read_input(m, t.substr(0, eq), &x.data))
        return false;
    // Taken before push_back, so it is the place the new entry will get. A later --sound or --wav
    // moves the index on, and the earlier entry then keeps its default method.
    m.sound_index = (int)m.s.extras.size();
    m.s.extras.push_back(x);
    return true;
}

static bool add_wav(Mz &m, const char *v)
{
    long long n;
    if (!parse_ll(v, &n) || n < 0)
        return false;
    WavgSpec w;
    w.frames = (uint64_t)n;
    RzExtra x;
    x.name = "audio.wav";
    x.data = wavg_build(w);
    m.sound_index = (int)m.s.extras.size();
    m.s.extras.push_back(x);
    return true;
}

// --extra NAME[=PATH|:BYTES][@I]
static bool add_extra(Mz &m, const char *v)
{
    RzExtra x;
    // The method in force at this moment is copied, so an --extra-method further on does not
    // change this entry.
    x.o.method = m.extra_method;
    std::string t = v;
    long long n;
    // The last '@' counts, and it is cut off only when an integer follows; otherwise it stays in
    // the name. "a@b:4@2" gives entry a@b with 4 bytes, before frame entry 2.
    size_t atsign = t.rfind('@');
    if (atsign != std::string::npos && parse_ll(t.substr(atsign + 1), &n)) {
        x.before_frame = (int)n;
        t.resize(atsign);
    }
    // '=' is tested before ':', so a path may hold colons. A ':' not followed by a number of 0 or
    // more stays part of the name, and the entry is added without data.
    size_t eq = t.find('='), colon = t.rfind(':');
    if (eq != std::string::npos) {
        x.name = t.substr(0, eq);
        if (!read_input(m, t.substr(eq + 1), &x.data))
            return false;
    } else if (colon != std::string::npos && parse_ll(t.substr(colon + 1), &n) && n >= 0) {
        x.name = t.substr(0, colon);
        x.data.assign((size_t)n, 'x');
    } else {
        x.name = t;
    }
    m.s.extras.push_back(x);
    return true;
}

static bool add_index_file(Mz &m, const char *v)
{
    // Goes in as an ordinary extra entry and leaves s.index alone, so --index-gen beside it adds
    // an entry of its own.
    RzExtra x;
    x.name = "clip.frames.csv";
    if (!read_input(m, v, &x.data))
        return false;
    m.s.extras.push_back(x);
    return true;
}

static bool add_raw_row(Mz &m, const char *v)
{
    const std::string t = v;
    long long n;
    // The first ':' ends the row number, so the text after it may hold further colons.
    if (t.find(':') == std::string::npos || !parse_ll(t.substr(0, t.find(':')), &n))
        return false;
    m.s.index.raw_rows.push_back({(int)n, t.substr(t.find(':') + 1)});
    return true;
}

using Row = ToolOption<Mz>;
// ON wraps a statement that cannot refuse its value; SET passes on the handler's own verdict. A
// comma outside parentheses would split the macro argument, so such code needs a lambda written
// out.
#define ON(body) [](Mz &m, [[maybe_unused]] char **v) { body; return true; }
#define SET(call) [](Mz &m, char **v) { return call; }
// Rows without a handler are headings of the help text. Handlers write straight into Mz as they
// are met, so work that needs several options together belongs after the scan in main.
static const Row OPTIONS[] = {
    {"frames:", 0, nullptr, nullptr, nullptr},
    {"--frames", 1, "N", "numbers first .. first + N - 1", SET(int_into(v[0], &m.s.count))},
    {"--first", 1, "N", "the first number", SET(int_into(v[0], &m.s.first))},
    {"--pattern", 1, "FMT", "printf pattern of a frame name (one %lld)", ON(m.s.pattern = v[0])},
    {"--names", 1, "A,B,...", "explicit frame names in directory order",
     [](Mz &m, char **v) {
         // Once names holds anything, rz_write ignores the count, the pattern, the drops and the
         // repeats.
         for (const std::string &n : split_commas(v[0]))
             m.s.names.push_back(n);
         return true;
     }},
    {"--drop", 1, "N,...", "numbers left out", SET(list_into(v[0], &m.s.drops))},
    {"--repeat", 1, "N,...", "numbers written twice", SET(list_into(v[0], &m.s.repeats))},
    {"--shuffle", 1, "SEED", "frame entries in shuffled order", SET(int_into(v[0], &m.s.shuffle_seed))},
    {"--swap", 1, "I,J", "frame entries I and J swapped (in directory order)",
     [](Mz &m, char **v) {
         std::vector<long long> list;
         if (!parse_list(v[0], &list) || list.size() != 2)
             return false;
         // Swaps are applied one after another, after the shuffle: 0,1 and then 1,2 carries the
         // first entry to position 2.
         m.s.swaps.push_back({(int)list[0], (int)list[1]});
         return true;
     }},
    {"--method", 1, "M", "store, deflate, zstd", SET(method_into(v[0], &m.s.method))},
    {"--method-at", 1, "I=M", "method of frame entry I", SET(add_method_at(m, v[0]))},
    {"every frame's DNG:", 0, nullptr, nullptr, nullptr},
    {"--size", 1, "WxH", "frame size", SET(set_size(m, v[0]))},
    {"--bits", 1, "N", "sample bits", SET(int_into(v[0], &m.s.dng.bits))},
    {"--be", 0, nullptr, "big-endian", ON(m.s.dng.big_endian = true)},
    {"--strips-before", 0, nullptr, "the strips before the first directory",
     ON(m.s.dng.data_before_ifd0 = true)},
    {"--value-before-ifd0", 0, nullptr, "tag values before the first directory",
     ON(m.s.dng.values_before_ifd0 = true)},
    {"--fps-tag", 1, "NUM/DEN[:rational]", "FrameRate (SRATIONAL unless :rational)", SET(set_fps_tag(m, v[0]))},
    {"--reel", 1, "TEXT", "ReelName", ON(m.s.dng.reel_name = v[0])},
    {"--orientation", 1, "N", "Orientation (0: left out)", SET(int_into(v[0], &m.s.dng.orientation))},
    {"--dng-preset", 1, "NAME",
     "every frame from a dngbuild preset (TimeCodes and private data dropped); give it before other DNG options",
     SET(set_dng_preset(m, v[0]))},
    {"--make", 1, "TEXT", "Make", ON(m.s.dng.make = v[0])},
    {"--model", 1, "TEXT", "Model", ON(m.s.dng.model = v[0])},
    {"--unique-model", 1, "TEXT", "UniqueCameraModel", ON(m.s.dng.unique_camera_model = v[0])},
    {"--software", 1, "TEXT", "Software", ON(m.s.dng.software = v[0])},
    {"--lens", 1, "TEXT", "LensModel", ON(m.s.dng.lens_model = v[0])},
    {"--iso", 1, "N", "ISO", SET(int_into(v[0], &m.s.dng.iso))},
    {"--exposure", 1, "S", "exposure time", SET(double_into(v[0], &m.s.dng.exposure_time))},
    {"--fnumber", 1, "F", "f-number", SET(double_into(v[0], &m.s.dng.f_number))},
    {"--focal", 1, "MM", "focal length", SET(double_into(v[0], &m.s.dng.focal_length))},
    {"--gps", 1, "LAT,LON[,ALT]", "GPS position (and altitude in metres)", SET(set_gps(m, v[0]))},
    {"--neutral", 1, "R,G,B", "AsShotNeutral",
     [](Mz &m, char **v) {
         std::vector<double> nums;
         if (!parse_doubles(v[0], 3, 3, &nums))
             return false;
         m.s.dng.as_shot_neutral = nums;
         return true;
     }},
    {"--linearization", 1, "N",
     "a LinearizationTable of N entries (0 .. 65535 evenly), the samples a pattern within the table's bits",
     [](Mz &m, char **v) {
         long long n;
         // 65536 entries is the most that a 16-bit sample can index.
         if (!parse_ll(v[0], &n) || n < 1 || n > 65536)
             return false;
         m.lin_entries = n;
         return true;
     }},
    {"--first-dng", 1, "PATH", "frame entry 0 holds this file's bytes",
     [](Mz &m, char **v) { return m.has_first_dng = read_input(m, v[0], &m.first_dng); }},
    {"--timecode", 1, "HH:MM:SS:FF", "TimeCodes of the first number, counting on by number",
     SET(set_timecode(m, v[0]))},
    {"--tc-fps", 1, "N", "rate of those TimeCodes (default 30)",
     [](Mz &m, char **v) {
         long long n;
         // bcd_timecode divides by this rate, so 0 must not get through.
         if (!parse_ll(v[0], &n) || n <= 0)
             return false;
         m.tc_fps = n;
         return true;
     }},
    {"--tc-mark", 1, "SOURCE:START[@I]", "private timecode mark (every frame, or entry I)", SET(set_tc_mark(m, v[0]))},
    {"--tc-jump", 1, "I:N", "TimeCodes of frame entries I and later N frames on",
     [](Mz &m, char **v) {
         long long e, by;
         if (!ll_pair(v[0], ':', &e, &by))
             return false;
         m.tc_jumps.push_back({e, by});
         return true;
     }},
    {"--tc-bad", 1, "I,...", "frame entry I: TimeCodes with a digit above 9", SET(list_into(v[0], &m.tc_bad))},
    {"--ljpeg-first", 0, nullptr, "frame entry 0 in lossless JPEG (Compression 7)", ON(m.ljpeg_first = true)},
    {"--warp", 1, "radial|full", "a WarpRectilinear opcode in every frame",
     [](Mz &m, char **v) {
         // strcmp gives 0 on a match, so the condition holds when the text is neither of the two
         // words.
         if (strcmp(v[0], "radial") && strcmp(v[0], "full"))
             return false;
         m.warp = v[0];
         return true;
     }},
    {"--warp-full-at", 1, "I,...", "frame entries with the full warp", SET(list_into(v[0], &m.full_at))},
    {"--damage-at", 1, "I,...", "frame entry I: bytes that are no TIFF", SET(list_into(v[0], &m.damage_at))},
    {"--usize-at", 1, "I=N", "frame entry I: declared uncompressed size",
     [](Mz &m, char **v) {
         long long e, sz;
         if (!ll_pair(v[0], '=', &e, &sz))
             return false;
         m.usize_at.push_back({e, sz});
         return true;
     }},
    {"other entries:", 0, nullptr, nullptr, nullptr},
    {"--comment-line", 1, "TEXT", "one comment line (repeatable)", ON(m.s.comment_lines.push_back(v[0]))},
    {"--comment", 1, "TEXT", "the whole comment (\\n for a line feed)", SET(set_comment(m, v[0]))},
    {"--sound", 1, "PATH[=NAME]", "a file as the sound entry (default name audio.wav)", SET(add_sound(m, v[0]))},
    {"--wav", 1, "FRAMES", "a generated 48 kHz stereo 16-bit audio.wav", SET(add_wav(m, v[0]))},
    {"--sound-method", 1, "M", "method of the sound entry", SET(method_into(v[0], &m.sound_o.method))},
    {"--extra", 1, "NAME[=PATH|:BYTES][@I]", "another entry, before frame entry I", SET(add_extra(m, v[0]))},
    {"--extra-method", 1, "M", "method of the --extra entries that follow (default store)",
     SET(method_into(v[0], &m.extra_method))},
    {"--index", 1, "PATH", "clip.frames.csv from a file", SET(add_index_file(m, v[0]))},
    {"generated frame index (clip.frames.csv):", 0, nullptr, nullptr, nullptr},
    {"--index-gen", 0, nullptr, "rows from sensor timestamps of each frame's slot", ON(m.s.index.enabled = true)},
    {"--index-fps", 1, "F", "frame rate of the timestamps", SET(set_index_fps(m, v[0]))},
    {"--index-ts0", 1, "NS", "timestamp of slot 0", SET(int_into(v[0], &m.s.index.ts0))},
    {"--index-jitter", 1, "NS", "timestamp jitter", SET(int_into(v[0], &m.s.index.jitter_ns))},
    {"--index-slot-base", 1, "N", "slot of the first number", SET(int_into(v[0], &m.s.index.slot_base))},
    {"--index-columns", 1, "A,B,...", "header columns (others hold x)",
     ON(m.s.index.columns = split_commas(v[0]))},
    {"--index-crlf", 0, nullptr, "CR LF line ends", ON(m.s.index.crlf = true)},
    {"--index-blanks", 0, nullptr, "trailing blanks after every field", ON(m.s.index.field_tail = " \t ")},
    {"--index-reverse", 0, nullptr, "rows in reverse order", ON(m.s.index.reverse = true)},
    {"--index-missing", 1, "I,...", "rows left out", SET(list_into(v[0], &m.s.index.missing))},
    {"--index-dup", 1, "I,...", "rows written twice", SET(list_into(v[0], &m.s.index.duplicate))},
    {"--index-same-ts", 1, "I=J", "row I with the timestamp of row J",
     [](Mz &m, char **v) {
         long long e, o;
         if (!ll_pair(v[0], '=', &e, &o))
             return false;
         m.s.index.same_ts.push_back({(int)e, (int)o});
         return true;
     }},
    {"--index-unknown", 1, "NAME", "a row of a name that is no frame", ON(m.s.index.unknown.push_back(v[0]))},
    {"--index-raw-row", 1, "K:TEXT", "a line of its own before row K", SET(add_raw_row(m, v[0]))},
    {"--index-method", 1, "M", "method of the index entry", SET(method_into(v[0], &m.s.index.method))},
    {"--index-at", 1, "I", "the index entry before frame entry I", SET(int_into(v[0], &m.s.index.before_frame))},
};
#undef ON
#undef SET

static void usage()
{
    fputs("usage: mkrawzip OUT.zip [options]\n", stderr);
    tool_options_help(stderr, OPTIONS);
}

int main(int argc, char **argv)
{
    // A first argument that starts with '-' is taken for an option with the output left out, so it
    // does not become a file name.
    if (argc < 2 || argv[1][0] == '-') {
        usage();
        return 2;
    }
    const std::string out = argv[1];
    Mz mz;
    // The options follow the output: argv[1] takes the place of the name.
    int at = 0;
    // The index at counts from argv + 1, which is why the message below reads argv[at + 1].
    const int parsed = tool_options_scan(argc - 1, argv + 1, OPTIONS, mz, [](Mz &, const char *) { return false; }, &at);
    if (parsed != TOOL_ARGS_OK) {
        if (!mz.reported)
            fprintf(stderr, "mkrawzip: bad option %s\n", argv[at + 1]);
        // A refused value ends with exit_code, which is 2 unless read_input made it 1.
        return parsed == TOOL_ARGS_BAD_VALUE ? mz.exit_code : 2;
    }
    RzSpec &s = mz.s;
    // The hooks below capture these locals by reference, so rz_write has to run before main
    // returns.
    const long long tc_start = mz.tc_start, tc_fps = mz.tc_fps, mark_source = mz.mark_source,
                    mark_start = mz.mark_start, mark_at = mz.mark_at;
    const std::string &warp = mz.warp;
    const std::vector<long long> &full_at = mz.full_at, &damage_at = mz.damage_at, &tc_bad = mz.tc_bad;
    const std::vector<std::pair<long long, long long>> &tc_jumps = mz.tc_jumps, &usize_at = mz.usize_at;
    const bool ljpeg_first = mz.ljpeg_first, has_first_dng = mz.has_first_dng;
    const std::vector<uint8_t> &first_dng = mz.first_dng;
    const int sound_index = mz.sound_index;
    const ZipwEntryOptions &sound_o = mz.sound_o;
    const long long lin_entries = mz.lin_entries;
    // Applied after the scan, so --sound-method works on either side of --sound or --wav.
    if (sound_index >= 0)
        s.extras[(size_t)sound_index].o.method = sound_o.method;
    if (lin_entries > 0) {
        const long long last = lin_entries - 1;
        s.dng.linearization.resize((size_t)lin_entries);
        // Adding last / 2 rounds to the nearest value: with 5 entries, entry 1 is (65535 + 2) / 4
        // = 16384 and entry 4 is 65535. A table of one entry has last = 0 and would divide by
        // zero, so it gets 0.
        for (long long i = 0; i < lin_entries; i++)
            s.dng.linearization[(size_t)i] = (uint16_t)(last ? (i * 65535 + last / 2) / last : 0);
        // Finds the smallest width that holds the highest index: 1024 entries give last = 1023 and
        // 10 bits, and 65536 entries reach the cap of 16.
        uint16_t bits = 1;
        while (bits < 16 && (last >> bits) != 0)
            bits++;
        // The pattern is sized from the frame, so it has to wait until --size or a preset has been
        // read, wherever it stood.
        s.dng.samples = dngb_pattern(s.dng.width, s.dng.height, 1, bits);
    }

    const long long first = s.first;
    // rz_write passes a fresh copy of s.dng for each frame, so an edit made here does not carry
    // over to the next one.
    s.frame_dng = [&](const RzFrameInfo &f, DngbSpec &d) {
        if (tc_start >= 0) {
            const long long secs = tc_start / 1000000, ff = tc_start % 1000000;
            const long long number = f.number >= 0 ? f.number : f.slot;
            // A numbered frame's time follows its number, not its place in the archive. From
            // 01:00:00:05 at 30 fps with first 10, number 13 gives 108000 + 5 + 3 = 108008, which
            // is 01:00:00:08. A dropped number leaves a gap.
            long long at = secs * tc_fps + ff + (number - first);
            // Jumps add up: with 2:10 and 5:3, entry 4 is 10 frames on and entry 6 is 13.
            for (auto &j : tc_jumps)
                if (f.entry >= j.first)
                    at += j.second;
            d.timecodes = bcd_timecode(at, (int)tc_fps);
            // Has to follow the assignment above, which replaces the whole code. Without
            // --timecode this block is skipped and --tc-bad has no effect.
            for (long long k : tc_bad)
                if (k == f.entry)
                    d.timecodes[1] = 0x0C;  // seconds units 12
        }
        if (ljpeg_first && f.entry == 0)
            d.compression = 7;
        if (mark_source >= 0 && (mark_at < 0 || mark_at == f.entry))
            d.private_data = dngb_private_timecode((int)mark_source, mark_start);
        bool full = warp == "full";
        // Listed entries get the full warp even when --warp is radial or absent.
        for (long long k : full_at)
            if (k == f.entry)
                full = true;
        if (!warp.empty() || full)
            d.opcode_list[2] = rz_warp_list(full);
    };
    // Runs after the DNG is built and before it is added. The --first-dng bytes go in first, so
    // --damage-at 0 spoils that file's bytes and not the generated frame.
    s.frame_entry = [&](const RzFrameInfo &f, std::vector<uint8_t> &bytes, ZipwEntryOptions &o) {
        if (has_first_dng && f.entry == 0)
            bytes = first_dng;
        // Eight bytes are the whole TIFF header: byte order, magic number and offset of the first
        // directory. Shorter data is overwritten to its end.
        for (long long k : damage_at)
            if (k == f.entry)
                for (size_t b = 0; b < 8 && b < bytes.size(); b++)
                    bytes[b] = 'x';
        // Changes the declared size alone; the bytes stay as they are. The last pair given for an
        // entry wins.
        for (auto &u : usize_at)
            if (u.first == f.entry)
                o.declared_usize = u.second;
    };
    std::string err;
    if (rz_write(out, s, nullptr, &err) != 0) {
        fprintf(stderr, "mkrawzip: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
