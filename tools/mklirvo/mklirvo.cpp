// mklirvo: writes a .lirvo test clip from a preset and options, applies the
// damage options and writes the manifest beside the clip.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/mklirvo/lirvo_writer.h"
#include "tools/toolopt/tool_options.h"

// Splits on ':' (or another separator).
static std::vector<std::string> split(const std::string &s, char sep = ':')
{
    // The result holds at least one part, because a text without the separator comes back whole
    // and an empty text gives one empty part. Callers can therefore read p[0] without a size
    // check. Empty parts are kept: "5::7" gives "5", "" and "7".
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        size_t q = s.find(sep, p);
        out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            return out;
        p = q + 1;
    }
}

// Reads an unsigned number, decimal or hexadecimal after 0x, and accepts it only when the whole
// text is used. The other number parsers here are built on it. Signs and spaces are refused, so
// "-1" and " 5" fail; options that take negative values parse their text themselves.
static bool num(const std::string &s, u64 *out)
{
    const char *b = s.data(), *e = b + s.size();
    int base = 10;
    // The prefix is stripped by hand because from_chars does not accept 0x in base 16. "0x10"
    // becomes 16. A bare "0x" has only two characters, so it stays decimal and fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        b += 2;
        base = 16;
    }
    auto r = std::from_chars(b, e, *out, base);
    // The end pointer check refuses trailing text such as "12x". The error code is needed as well:
    // a value too large for 64 bits is consumed to its end but reports out of range.
    return b != e && r.ptr == e && r.ec == std::errc();
}

// Appends to the list instead of replacing it, so repeating an option adds up, also on top of what
// the preset put there. An empty item fails, which rules out "", "3," and "3,,7". Items before a
// bad one have been appended by then, but the failure ends the run.
static bool num_list(const std::string &s, std::vector<u32> *out)
{
    for (const std::string &p : split(s, ',')) {
        u64 v;
        if (!num(p, &v) || v > 0xFFFFFFFFu)
            return false;
        out->push_back((u32)v);
    }
    return true;
}

// POS: a byte offset, or cK for chunk K.
static bool position(const std::string &s, LwDamage *d)
{
    // Fills one of two targets: "c12" sets chunk 12 and puts pos back to -1, the value that means
    // "use the chunk", while "4096" sets the byte offset. The upper limits keep the casts to int
    // and i64 from changing the value.
    u64 v;
    if (!s.empty() && s[0] == 'c') {
        if (!num(s.substr(1), &v) || v > 0x7FFFFFFF)
            return false;
        d->chunk = (int)v;
        d->pos = -1;
        return true;
    }
    if (!num(s, &v) || v > (u64)INT64_MAX)
        return false;
    d->pos = (i64)v;
    return true;
}

// A whole number between min and max into *out.
template <class T> static bool uint_in(const char *v, u64 min, u64 max, T *out)
{
    // The limits are inclusive and the caller picks them to fit T, which is what makes the
    // narrowing cast keep the value. On failure the target is untouched, so the preset's value
    // stays in place.
    u64 n = 0;
    if (!num(v, &n) || n < min || n > max)
        return false;
    *out = (T)n;
    return true;
}

// The command line's record: the clip and what only the scan knows.
struct Mk {
    // Filled by the preset before the options are scanned, so each handler changes a complete
    // specification and whatever no option names keeps the preset's value.
    LwClipSpec s;
    // An empty manifest path stands for the default name, built from the output path once that is
    // known.
    std::string out, manifest;
    bool want_manifest = true;
    bool reported = false; // a handler said what was wrong itself
    char err[512] = "";
    // -1 means the option was not given. The option accepts 1 or more, so a positive value is
    // enough to recognise it in main.
    int frame_rows = -1;
    // -1 means not given. Unlike the slice rows, 0 is a value the user may ask for, so main tests
    // for 0 or above.
    long long sensor_rows = -1;
    // Kept as a flag until the scan is over, because the area depends on the final frame size and
    // on module blobs that later options may still add.
    bool full_area = false;
    u64 gap_pos = UINT64_MAX; // --audio-gap N@POS, resolved once the chunk size is known
};

// A handler's failure that it has reported itself.
static bool reported(Mk &m)
{
    // Returns false so that a handler can end with "return reported(m)". The flag tells main to
    // leave out its general "bad value" message, since a more precise one has been printed.
    m.reported = true;
    return false;
}

// A KEY:TYPECODES:VALUES field into fields.
static bool field_into(Mk &m, const char *v, LwFieldList *fields)
{
    // The field is added to the end of the list, which is what makes the field options repeatable.
    // The parser's own message is printed here because it says more than the general one would.
    if (lw_field_parse(v, fields, m.err, sizeof m.err) == 0)
        return true;
    fprintf(stderr, "mklirvo: %s\n", m.err);
    return reported(m);
}

// A file's bytes into out.
static bool file_into(Mk &m, const char *path, std::vector<u8> *out)
{
    if (lw_read_file(path, out, m.err, sizeof m.err) == 0)
        return true;
    fprintf(stderr, "mklirvo: %s\n", m.err);
    return reported(m);
}

// Takes "30" or a fraction such as "30000/1001"; without a denominator it is 1. Zero is refused in
// both places. The fields are stored even when the text is bad, which does no harm because a false
// result ends the program before anything is written.
static bool set_fps(Mk &m, const char *v)
{
    auto p = split(v, '/');
    u64 n = 0, den = 1;
    const bool ok = num(p[0], &n) && n > 0 && n <= 0xFFFFFFFFu &&
                    (p.size() == 1 || (num(p[1], &den) && den > 0 && den <= 0xFFFFFFFFu));
    LwClipSpec &s = m.s;
    s.fps_num = (u32)n;
    s.fps_den = (u32)den;
    // The clip's rate drives the frame times, while the header carries a capture and a nominal
    // rate of its own. All three are set together so that the header agrees with the timestamps.
    s.hdr.capture_num = s.hdr.nominal_num = s.fps_num;
    s.hdr.capture_den = s.hdr.nominal_den = s.fps_den;
    return ok;
}

// Both numbers are required and must fit 16 bits. The slice count and the header's sensor size
// depend on this size but are worked out in main, so --size and --rows can come in either order.
static bool set_size(Mk &m, const char *v)
{
    auto p = split(v, 'x');
    u64 w = 0, h = 0;
    const bool ok = p.size() == 2 && num(p[0], &w) && num(p[1], &h) && w <= 65535 && h <= 65535;
    m.s.frame.width = (u16)w;
    m.s.frame.height = (u16)h;
    return ok;
}

static bool set_slices(Mk &m, const char *v)
{
    if (!strcmp(v, "random"))
        m.s.slice_fill = LW_SLICES_RANDOM;
    else if (!strcmp(v, "zero"))
        m.s.slice_fill = LW_SLICES_ZERO;
    else if (!strcmp(v, "hole"))
        m.s.slice_fill = LW_SLICES_HOLE;
    else
        return false;
    return true;
}

static bool set_tz(Mk &m, const char *v)
{
    // Parsed as a signed int because num() takes no sign. "-90" is accepted, but "+60" is not,
    // since from_chars knows only the minus sign. The range is that of the i16 header field.
    int tz = 0;
    const char *end = v + strlen(v);
    auto r = std::from_chars(v, end, tz);
    const bool ok = r.ec == std::errc() && r.ptr == end && tz >= -32768 && tz <= 32767;
    m.s.hdr.tz_minutes = (i16)tz;
    return ok;
}

static bool add_blob(Mk &m, const char *v)
{
    auto p = split(v);
    u64 kind = 0, id = 0;
    // The three leading parts are checked before the file is opened, so a malformed option is
    // reported as a bad value and not as a file error.
    if (!(p.size() >= 3 && num(p[0], &kind) && kind <= 65535 && num(p[1], &id) && id <= 0xFFFFFFFFu))
        return false;
    LwBlobSpec b;
    b.kind = (u16)kind;
    b.id = (u32)id;
    if (!file_into(m, p[2].c_str(), &b.payload))
        return false;
    b.in_head = p.size() > 3 && p[3] == "inhead";
    m.s.blobs.push_back(b);
    return true;
}

static bool add_module(Mk &m, const char *v)
{
    auto p = split(v);
    u64 id = 0, cfa = 0;
    // The name must not be empty and is limited to 65535 bytes because a field's length is stored
    // as a u16. The CFA index is optional and is 0 when left out.
    if (!(p.size() >= 2 && num(p[0], &id) && id <= 0xFFFFFFFFu && !p[1].empty() && p[1].size() <= 0xFFFF &&
          (p.size() < 3 || (num(p[2], &cfa) && cfa <= 255))))
        return false;
    LwBlobSpec b;
    // Kind 6 marks the blob as a camera module; the payload is a ready-made field list, so no file
    // is read.
    b.kind = 6;
    b.id = (u32)id;
    b.payload = lw_module_fields(p[1], (u8)cfa);
    m.s.blobs.push_back(b);
    return true;
}

// Builds a table whose values form a straight ramp. COUNT is the number stored in the chunk and
// VALUES is how many values are really written; giving both makes a table whose stored count
// disagrees with its content.
static bool add_table(Mk &m, const char *v)
{
    auto p = split(v);
    u64 id = 0, count = 0, top = 0, flags = 0, vals = 0;
    if (!(p.size() >= 3 && num(p[0], &id) && num(p[1], &count) && count <= 65535 && num(p[2], &top) &&
          top <= 65535 && (p.size() < 4 || (num(p[3], &flags) && flags <= 65535)) &&
          (p.size() < 5 || (num(p[4], &vals) && vals <= 65535))))
        return false;
    LwTableSpec t;
    t.id = (u32)id;
    t.count = (int)count;
    t.top = (u16)top;
    t.flags = (u16)flags;
    // Without the fifth part the number of values equals the stored count.
    u64 nv = p.size() >= 5 ? vals : count;
    // The ramp starts at 0 and climbs by top/count per step, rounded down: count 4 and top 100
    // give 0, 25, 50, 75. With 6 values it runs on to 100 and 125. The product is formed in 64
    // bits, and a count of 0 gives zeros instead of a division by zero.
    for (u64 k = 0; k < nv; k++)
        t.values.push_back((u16)(count ? k * top / count : 0));
    m.s.tables.push_back(t);
    return true;
}

static bool set_preview(Mk &m, const char *v)
{
    // Switches the preview back on, so this option also overrides an earlier --no-preview or a
    // preset without one.
    m.s.preview = true;
    if (!file_into(m, v, &m.s.preview_bytes))
        return false;
    // An empty byte list tells the clip writer to use its built-in picture, so an empty file would
    // silently produce that instead of the requested one.
    if (m.s.preview_bytes.empty()) {
        fprintf(stderr, "mklirvo: preview file %s is empty\n", v);
        return reported(m);
    }
    return true;
}

// --audio RATE:CHANNELS:FORMAT:FILE (with_file) or --audio-gen
// RATE:CHANNELS:FORMAT.
static bool set_audio(Mk &m, const char *v, bool with_file)
{
    // The number of parts must match exactly, three for generated sound and four with a file. A
    // path containing a colon is therefore refused.
    auto p = split(v);
    u64 rate = 0, ch = 0, fmt = 0;
    const size_t want = with_file ? 4 : 3;
    if (!(p.size() == want && num(p[0], &rate) && rate <= 0xFFFFFFFFu && num(p[1], &ch) && ch <= 65535 &&
          num(p[2], &fmt) && fmt <= 255))
        return false;
    LwClipSpec &s = m.s;
    s.audio = true;
    s.audio_rate = (u32)rate;
    s.audio_channels = (u16)ch;
    s.audio_format = (u8)fmt;
    // Empty sample data means "generate". Clearing it lets --audio-gen replace the file of an
    // earlier --audio, so the last sound option wins.
    s.audio_pcm.clear();
    return !with_file || file_into(m, p[3].c_str(), &s.audio_pcm);
}

// --audio-gap J[:N] (chunk J) or N@POS (N frames of silence at sample frame
// POS, a chunk boundary).
static bool set_audio_gap(Mk &m, const std::string &v)
{
    // The two forms are told apart by the '@'. "5:200" is a gap of 200 sample frames at chunk 5,
    // while "200@8000" names a sample frame. The second form cannot be turned into a chunk number
    // here, because --audio-chunk may still follow, so only the position is kept.
    LwClipSpec &s = m.s;
    if (v.find('@') != std::string::npos) {
        auto p = split(v, '@');
        u64 g = 0;
        const bool ok = p.size() == 2 && num(p[0], &g) && g <= 0xFFFFFFFFu && num(p[1], &m.gap_pos);
        s.audio_gap_frames = (u32)g;
        return ok;
    }
    auto p = split(v);
    // The length starts from the current setting, so "5" alone moves the gap and keeps its length.
    u64 j = 0, g = s.audio_gap_frames;
    const bool ok = num(p[0], &j) && j < 0x7FFFFFFF && (p.size() < 2 || (num(p[1], &g) && g <= 0xFFFFFFFFu));
    s.audio_gap_at = (int)j;
    s.audio_gap_frames = (u32)g;
    // Drops a position left by an earlier N@POS; otherwise main would compute the chunk from it
    // and overwrite this one.
    m.gap_pos = UINT64_MAX;
    return ok;
}

static bool set_audio_lead(Mk &m, const char *v)
{
    char *end = nullptr;
    // strtoll is used for the sign. An empty text is caught first because strtoll would report no
    // error for it, only a pointer that has not moved.
    const long long lead = *v ? strtoll(v, &end, 10) : 0;
    m.s.audio_lead_ns = lead;
    // A number too large for 64 bits comes back as the largest or smallest long long. Both lie
    // outside these limits, so overflow is refused without looking at errno.
    return *v && end && *end == 0 && lead > -1000000000000000000LL && lead < 1000000000000000000LL;
}

static bool omit_from_end_index(Mk &m, const char *v)
{
    // Goes through a temporary list because num_list() delivers u32 and the specification holds
    // ints. The indices are added to those already there.
    std::vector<u32> l;
    const bool ok = num_list(v, &l);
    for (u32 x : l)
        m.s.end_index_omit.push_back((int)x);
    return ok;
}

static bool add_cut(Mk &m, const char *v, bool frame)
{
    LwDamage d;
    d.kind = LW_DAMAGE_CUT;
    u64 n = 0;
    // In the frame form the comma expression stores the frame and then yields true; the assignment
    // alone would make frame 0 count as a failure. Position and chunk both stay -1, so the frame
    // is the only target named.
    const bool ok = frame ? num(v, &n) && n < 0x7FFFFFFF && (d.frame = (int)n, true) : position(v, &d);
    // Each damage option adds one entry, and the order of entries is the order in which the damage
    // is applied. Offsets and chunk numbers should be chosen with the earlier entries in mind.
    m.s.damage.push_back(d);
    return ok;
}

// --flip-head K[:BYTE[:BIT]] (head) or --flip-payload.
static bool add_flip_chunk(Mk &m, const char *v, bool head)
{
    LwDamage d;
    d.kind = head ? LW_DAMAGE_FLIP_HEAD : LW_DAMAGE_FLIP_PAYLOAD;
    d.byte = head ? 24 : 0; // the sequence: the head still looks like a head
    auto p = split(v);
    // The byte starts from the default chosen above, so "5" flips bit 0 of head byte 24, or of
    // payload byte 0, in chunk 5. "5:30:2" flips bit 2 of byte 30.
    u64 k = 0, by = d.byte, bit = 0;
    const bool ok = num(p[0], &k) && k < 0x7FFFFFFF && (p.size() < 2 || (num(p[1], &by) && by <= 0xFFFFFFFFu)) &&
                    (p.size() < 3 || (num(p[2], &bit) && bit < 8));
    d.chunk = (int)k;
    d.byte = (u32)by;
    d.bit = (u32)bit;
    m.s.damage.push_back(d);
    return ok;
}

// --flip-slice F[:S[:BYTE[:BIT]]], or --flip slice:F:S[:BYTE[:BIT]] (tagged).
static bool add_flip_slice(Mk &m, const char *v, bool tagged)
{
    LwDamage d;
    d.kind = LW_DAMAGE_FLIP_SLICE;
    auto p = split(v);
    bool ok = true;
    // The tagged form differs only by its leading word. Once that is removed, "slice:3:1" reads
    // like "3:1" and the same checks serve both. The word is removed only when at least two
    // numbers follow it, so p[0] still exists.
    if (tagged) {
        ok = p.size() >= 3 && p[0] == "slice";
        if (ok)
            p.erase(p.begin());
    }
    // Parts left out stay 0: the first slice, its first byte, its lowest bit.
    u64 f = 0, sl = 0, by = 0, bit = 0;
    ok = ok && num(p[0], &f) && f < 0x7FFFFFFF && (p.size() < 2 || (num(p[1], &sl) && sl < 65536)) &&
         (p.size() < 3 || (num(p[2], &by) && by <= 0xFFFFFFFFu)) && (p.size() < 4 || (num(p[3], &bit) && bit < 8));
    d.frame = (int)f;
    d.slice = (int)sl;
    d.byte = (u32)by;
    d.bit = (u32)bit;
    m.s.damage.push_back(d);
    return ok;
}

// --overwrite POS:LEN[:VALUE] or --junk POS:LEN[:SEED].
static bool add_overwrite(Mk &m, const char *v, bool junk)
{
    LwDamage d;
    d.kind = junk ? LW_DAMAGE_JUNK : LW_DAMAGE_OVERWRITE;
    auto p = split(v);
    // The optional third part is a seed for junk and a fill byte for an overwrite, so the limit of
    // 255 applies to the overwrite alone.
    u64 len = 0, x = 0;
    const bool ok = p.size() >= 2 && position(p[0], &d) && num(p[1], &len) &&
                    (p.size() < 3 || (num(p[2], &x) && (junk || x <= 255)));
    d.len = len;
    // The seed is replaced only when one was given; otherwise the default of LwDamage stays. An
    // overwrite without a value writes zeros.
    if (junk && p.size() >= 3)
        d.seed = x;
    else
        d.value = (u8)x;
    m.s.damage.push_back(d);
    return ok;
}

static bool add_foreign(Mk &m, const char *v)
{
    LwDamage d;
    d.kind = LW_DAMAGE_FOREIGN;
    auto p = split(v);
    // The id starts from the default of LwDamage, so a bare count keeps it. At least one chunk is
    // required, and the count stays below 100000.
    u64 cnt = 0, id = d.id;
    const bool ok =
        num(p[0], &cnt) && cnt > 0 && cnt < 100000 && (p.size() < 2 || (num(p[1], &id) && id <= 0xFFFFFFFFu));
    d.count = (u32)cnt;
    d.id = (u32)id;
    m.s.damage.push_back(d);
    return ok;
}

// Each name stands for a pair of coder and slice layout. Since both are set, a --layout meant to
// change the layout has to come after --coder.
static bool set_coder(Mk &m, const char *v)
{
    m.s.coded = true;
    LwFrameCoding &c = m.s.coding;
    if (!strcmp(v, "packed"))
        c.coder = 0, c.layout = 0;
    else if (!strcmp(v, "lanes"))
        c.coder = 0, c.layout = 1;
    else if (!strcmp(v, "rice"))
        c.coder = 1, c.layout = 0;
    else if (!strcmp(v, "split"))
        c.coder = 1, c.layout = 2;
    else
        return false;
    return true;
}

// A coding number: the clip is then coded.
template <class T> static bool coding_in(Mk &m, const char *v, u64 min, u64 max, T *out)
{
    // The assignment is part of the result: it runs only when the number was accepted, and its
    // value true is then the handler's success.
    return uint_in(v, min, max, out) && (m.s.coded = true);
}

static bool set_table_params(Mk &m, const char *v)
{
    auto p = split(v);
    float f[4] = {0, 0, 0, 0};
    u64 white = 0;
    // Four numbers are required and the white point is optional, 0 when left out. Everything is
    // parsed into locals first, so a bad part leaves the coding parameters as they were.
    bool ok = (p.size() == 4 || p.size() == 5) && (p.size() < 5 || (num(p[4], &white) && white <= 65535));
    for (int k = 0; ok && k < 4; k++) {
        double d = 0;
        // The parser's count of characters used must equal the length of the part, which refuses
        // trailing text such as "1.5x". Infinity and NaN are refused too. The loop stops at the
        // first bad part because ok is in its condition.
        ok = vx_strtod_c(p[k].c_str(), nullptr, &d) == p[k].size() && std::isfinite(d);
        f[k] = (float)d;
    }
    if (!ok)
        return false;
    LwFrameCoding &c = m.s.coding;
    c.a = f[0];
    c.b = f[1];
    c.c = f[2];
    c.d = f[3];
    c.white_point = (u16)white;
    m.s.coded = true;
    return true;
}

static bool set_content(Mk &m, const char *v)
{
    m.s.coded = true;
    // The position in this list is cast to LwContent, so the names must stay in the order of that
    // enum. A new content kind needs its name here and a larger loop limit.
    static const char *names[] = {"mix", "noise", "gradient", "flat", "texture", "cfa"};
    for (int k = 0; k < 6; k++)
        if (!strcmp(v, names[k])) {
            m.s.coding.content = (LwContent)k;
            return true;
        }
    return false;
}

// Declared ahead because the help rows of the table call it, while its body prints that same
// table.
static void usage();

using Row = ToolOption<Mk>;
// Makes the handler of an option without a value: it runs one statement and succeeds. The
// statement must have no comma outside parentheses, or the preprocessor would take it for a second
// argument.
#define ON(body) [](Mk &m, char **) { body; return true; }
// One row per option: name, number of values, the value's form in the help, the help text, and the
// handler. The parser, the help and main's error messages all read this table, so a new option
// needs only a row. The limits in each row must fit the field it writes, since the handlers cast
// without a further check. Single settings overwrite, so the last one wins; list options add up.
static const Row OPTIONS[] = {
    {"--preset", 1, "NAME",
     "clean cut noindex chainonly foreign overlap loopchain dupheader v2 incompat part1 notlast "
     "dupframe backwards meta blobs sound gyro tables big frames tags (default clean)",
     [](Mk &, char **) { return true; }}, // applied before the scan
    {"--help", 0, nullptr, "this text",
     [](Mk &, char **) {
         // Ends the program here, before an output path is asked for. The return after exit is not
         // reached; it gives the lambda the bool result a handler must have.
         usage();
         exit(0);
         return true;
     }},
    {"-h", 0, nullptr, "this text",
     [](Mk &, char **) {
         usage();
         exit(0);
         return true;
     }},
    {"--seed", 1, "N", "seed of the generated content",
     [](Mk &m, char **v) { return uint_in(v[0], 0, UINT64_MAX, &m.s.seed); }},
    {"--recording-id", 1, "N", "the recording's id",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.recording_id); }},
    {"--frames", 1, "N", "frames written",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 10000000, &m.s.frames); }},
    {"--fps", 1, "NUM[/DEN]", "frame rate",
     [](Mk &m, char **v) { return set_fps(m, v[0]); }},
    {"--jitter-ns", 1, "N", "timestamp jitter",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 1000000000, &m.s.jitter_ns); }},
    {"--drop", 1, "LIST", "frames left out (comma-separated numbers)",
     [](Mk &m, char **v) { return num_list(v[0], &m.s.drop_frames); }},
    {"--dup", 1, "LIST", "frames written twice",
     [](Mk &m, char **v) { return num_list(v[0], &m.s.dup_frames); }},
    {"--backwards", 1, "LIST", "frames whose timestamp goes back",
     [](Mk &m, char **v) { return num_list(v[0], &m.s.backwards_frames); }},
    {"--size", 1, "WxH", "frame size", [](Mk &m, char **v) { return set_size(m, v[0]); }},
    {"--full-area", 0, nullptr,
     "the active area and crop of header and modules cover the whole frame",
     ON(m.full_area = true)},
    {"--rows", 1, "N", "rows per slice",
     [](Mk &m, char **v) { return uint_in(v[0], 1, 65535, &m.frame_rows); }},
    {"--slice-bytes", 1, "N", "bytes per slice",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.slice_bytes); }},
    {"--slices", 1, "random|zero|hole", "slice payload",
     [](Mk &m, char **v) { return set_slices(m, v[0]); }},
    {"--no-slice-crc", 0, nullptr, "frames without slice CRCs", ON(m.s.frame.crc_flag = 0)},
    {"--frame-head-length", 1, "N", "frame head length",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.frame_head_length); }},
    {"--mode", 1, "N", "frame mode",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 255, &m.s.frame.mode); }},
    {"--table-id", 1, "N", "the frames' decode table",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.frame.table_id); }},
    {"--header-field", 1, "KEY:TYPECODES:VALUES",
     "a header field (repeatable; codes qiIHBfds)",
     [](Mk &m, char **v) { return field_into(m, v[0], &m.s.header_fields); }},
    {"--header-cut", 1, "N", "header field list cut after N bytes",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.header_fields_cut); }},
    {"--header-flags", 1, "N", "header flags",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.header_flags); }},
    {"--header-head-length", 1, "N", "header head length",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.header_head_length); }},
    {"--version", 1, "N", "format version",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.hdr.version); }},
    {"--incompat", 1, "N", "incompatible-feature bits",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.hdr.incompat); }},
    {"--part", 1, "N", "part number",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.hdr.part); }},
    {"--no-header", 0, nullptr, "no header", ON(m.s.header = false)},
    {"--meta-every", 1, "N", "a metadata record every N frames",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.meta_every); }},
    {"--meta-key-every", 1, "N", "a key metadata record every N records",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.meta_key_every); }},
    {"--meta-first-delta", 0, nullptr, "the first metadata record is a delta",
     ON(m.s.meta_first_delta = true)},
    {"--meta-delete", 1, "LIST", "metadata records that delete fields",
     [](Mk &m, char **v) { return num_list(v[0], &m.s.meta_delete_at); }},
    {"--meta-missing-base", 1, "LIST", "metadata records whose base is missing",
     [](Mk &m, char **v) { return num_list(v[0], &m.s.meta_missing_base_at); }},
    {"--meta-field", 1, "KEY:TYPECODES:VALUES",
     "a field in every metadata record (repeatable)",
     [](Mk &m, char **v) { return field_into(m, v[0], &m.s.meta_fields); }},
    {"--no-builtin-meta", 0, nullptr, "no built-in metadata fields",
     ON(m.s.meta_builtin = false)},
    {"--wall-ns", 1, "N", "wall clock of the start",
     [](Mk &m, char **v) { return uint_in(v[0], 0, UINT64_MAX, &m.s.hdr.wall_ns); }},
    {"--tz-minutes", 1, "N", "time zone offset",
     [](Mk &m, char **v) { return set_tz(m, v[0]); }},
    {"--rotation", 1, "N", "rotation",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.hdr.rotation); }},
    {"--sensor-rows", 1, "N", "header 110 (default the frame height)",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.sensor_rows); }},
    {"--recorded-rows", 1, "N", "header 118",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 32767, &m.s.hdr.v112[3]); }},
    {"--ts-source", 1, "N", "header 106",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 255, &m.s.hdr.b106); }},
    {"--blob", 1, "KIND:ID:FILE[:inhead]", "a blob from a file",
     [](Mk &m, char **v) { return add_blob(m, v[0]); }},
    {"--module", 1, "ID:NAME[:CFA]", "a module blob",
     [](Mk &m, char **v) { return add_module(m, v[0]); }},
    {"--table", 1, "ID:COUNT:TOP[:FLAGS[:VALUES]]", "a decode table",
     [](Mk &m, char **v) { return add_table(m, v[0]); }},
    {"--preview", 1, "FILE", "the preview picture",
     [](Mk &m, char **v) { return set_preview(m, v[0]); }},
    {"--no-preview", 0, nullptr, "no preview", ON(m.s.preview = false)},
    {"--audio", 1, "RATE:CHANNELS:FORMAT:FILE", "sound from a file",
     [](Mk &m, char **v) { return set_audio(m, v[0], true); }},
    {"--audio-gen", 1, "RATE:CHANNELS:FORMAT", "generated sound",
     [](Mk &m, char **v) { return set_audio(m, v[0], false); }},
    {"--no-audio", 0, nullptr, "no sound", ON(m.s.audio = false)},
    {"--audio-chunk", 1, "N", "sample frames per sound chunk",
     [](Mk &m, char **v) { return uint_in(v[0], 1, 0xFFFFFFFFu, &m.s.audio_chunk_frames); }},
    {"--audio-gap", 1, "J[:N]|N@FRAME",
     "a gap of N sample frames at chunk J, or at sample frame FRAME",
     [](Mk &m, char **v) { return set_audio_gap(m, v[0]); }},
    {"--audio-swap", 1, "LIST", "chunk J written after J+1",
     [](Mk &m, char **v) { return num_list(v[0], &m.s.audio_swap); }},
    {"--audio-other-rate", 1, "J", "chunk J written at 44100 Hz",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.audio_other_rate_at); }},
    {"--audio-short", 1, "J", "chunk J holds half its frames",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.audio_short_at); }},
    {"--audio-lead-ns", 1,
     "N", "signed: every sound chunk's timestamp N ns later than the frames'",
     [](Mk &m, char **v) { return set_audio_lead(m, v[0]); }},
    {"--audio-backstep", 1, "J", "chunk J's first sample frame goes back",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.audio_backstep_at); }},
    {"--gyro-step-ns", 1, "N", "gyro sample step (default 1000000)",
     [](Mk &m, char **v) { return uint_in(v[0], 0, UINT64_MAX, &m.s.gyro_step_ns); }},
    {"--gyro-every", 1, "N", "a gyro record every N frames",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.gyro_every); }},
    {"--gyro-records", 1, "N", "samples per gyro record",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 1000000, &m.s.gyro_records); }},
    {"--gyro-type", 1, "N", "gyro sample type",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 255, &m.s.gyro_type); }},
    {"--gyro-size", 1, "N", "gyro sample size (at least 8)",
     [](Mk &m, char **v) { return uint_in(v[0], 8, 255, &m.s.gyro_size); }},
    {"--gyro-type2", 1, "J", "gyro record J of type 2",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.gyro_type2_at); }},
    {"--gyro-size24", 1, "J", "gyro record J of 24-byte samples",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.gyro_size24_at); }},
    {"--gyro-size40", 1, "J", "gyro record J of 40-byte samples",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.gyro_size40_at); }},
    {"--gyro-overcount", 1, "J", "gyro record J claims more samples than it holds",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0x7FFFFFFF, &m.s.gyro_overcount_at); }},
    {"--index-every", 1, "N", "an index every N frames",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.index_every); }},
    {"--no-index", 0, nullptr, "no index", ON(m.s.index_every = 0)},
    {"--index-entry-size", 1, "N", "index entry size",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 65535, &m.s.index_entry_size); }},
    {"--index-overlap", 0, nullptr, "indexes whose entries overlap",
     ON(m.s.index_overlap = true)},
    {"--index-loop", 1, "1|2", "an index chain that loops",
     [](Mk &m, char **v) { return uint_in(v[0], 1, 2, &m.s.index_loop); }},
    {"--no-end-index", 0, nullptr, "no end index", ON(m.s.end_index = false)},
    {"--end-index-omit-header", 0, nullptr, "the end index leaves out the header",
     ON(m.s.end_index_omit_header = true)},
    {"--end-index-omit", 1, "LIST", "chunks the end index leaves out",
     [](Mk &m, char **v) { return omit_from_end_index(m, v[0]); }},
    {"--no-trailer", 0, nullptr, "no trailer", ON(m.s.trailer = false)},
    {"--trailer-flags", 1, "N", "trailer flags",
     [](Mk &m, char **v) { return uint_in(v[0], 0, 0xFFFFFFFFu, &m.s.trailer_flags); }},
    {"--coder", 1, "packed|lanes|rice|split", "coded frames: the slice coder",
     [](Mk &m, char **v) { return set_coder(m, v[0]); }},
    {"--layout", 1, "N", "coded frames: slice layout",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 3, &m.s.coding.layout); }},
    {"--parts", 1, "N", "coded frames: parts",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 255, &m.s.coding.parts); }},
    {"--boundary", 1, "N", "coded frames: part boundary",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 65535, &m.s.coding.boundary); }},
    {"--predictor", 1, "0|1", "coded frames: predictor",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 1, &m.s.coding.predictor); }},
    {"--threshold", 1, "N", "coded frames: threshold",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 65535, &m.s.coding.threshold); }},
    {"--k", 1, "N", "coded frames: forced k",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 15, &m.s.coding.force_k); }},
    {"--tail", 1, "0|1|2", "coded frames: tail",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 2, &m.s.coding.tail); }},
    {"--kind", 1, "0|1|2", "coded frames: table kind",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 2, &m.s.coding.kind); }},
    {"--bits", 1, "N", "coded frames: bits (1..16)",
     [](Mk &m, char **v) { return coding_in(m, v[0], 1, 16, &m.s.coding.bits); }},
    {"--shift", 1, "N", "coded frames: shift",
     [](Mk &m, char **v) { return coding_in(m, v[0], 0, 255, &m.s.coding.shift); }},
    {"--table-params", 1, "A:B:C:D[:WHITE]", "coded frames: decode table parameters",
     [](Mk &m, char **v) { return set_table_params(m, v[0]); }},
    {"--content", 1, "mix|noise|gradient|flat|texture|cfa", "coded frames: content",
     [](Mk &m, char **v) { return set_content(m, v[0]); }},
    {"--cfa-pgm", 1,
     "FILE", "coded frames: CFA values (default: the real crop kept with the sources)",
     [](Mk &m, char **v) {
         // Naming a source implies coded frames. The assignment's value, true, doubles as the
         // handler's result. A path set here also stops main from looking for the default crop.
         m.s.coding.cfa_pgm = v[0];
         return m.s.coded = true;
     }},
    {"--truth", 1, "DIR",
     "coded frames: writes DIR/frame-N.pgm, the samples a decoder must deliver",
     [](Mk &m, char **v) {
         // Only the name is kept; main creates the directory after the scan, so a later error on
         // the command line leaves none behind.
         m.s.coding.truth_dir = v[0];
         return m.s.coded = true;
     }},
    {"--cut", 1, "POS", "damage: the file cut at POS (a byte offset or cK for chunk K)",
     [](Mk &m, char **v) { return add_cut(m, v[0], false); }},
    {"--cut-frame", 1, "F", "damage: the file cut at frame F",
     [](Mk &m, char **v) { return add_cut(m, v[0], true); }},
    {"--flip-head", 1, "K[:BYTE[:BIT]]", "damage: a bit flipped in chunk K's head",
     [](Mk &m, char **v) { return add_flip_chunk(m, v[0], true); }},
    {"--flip-payload", 1, "K[:BYTE[:BIT]]", "damage: a bit flipped in chunk K's payload",
     [](Mk &m, char **v) { return add_flip_chunk(m, v[0], false); }},
    {"--flip-slice", 1, "F[:S[:BYTE[:BIT]]]", "damage: a bit flipped in slice S of frame F",
     [](Mk &m, char **v) { return add_flip_slice(m, v[0], false); }},
    {"--flip", 1, "slice:F:S[:BYTE[:BIT]]", "damage: the same",
     [](Mk &m, char **v) { return add_flip_slice(m, v[0], true); }},
    {"--overwrite", 1, "POS:LEN[:VALUE]", "damage: LEN bytes at POS overwritten",
     [](Mk &m, char **v) { return add_overwrite(m, v[0], false); }},
    {"--junk", 1, "POS:LEN[:SEED]", "damage: LEN bytes of junk at POS",
     [](Mk &m, char **v) { return add_overwrite(m, v[0], true); }},
    {"--foreign", 1, "N[:ID]", "damage: N chunks of another recording",
     [](Mk &m, char **v) { return add_foreign(m, v[0]); }},
    {"--manifest", 1, "PATH", "the manifest (default OUT.manifest.json)",
     [](Mk &m, char **v) {
         // Sets the path but not whether a manifest is wanted, so --no-manifest wins in either
         // order.
         m.manifest = v[0];
         return true;
     }},
    {"--no-manifest", 0, nullptr, "no manifest", ON(m.want_manifest = false)},
};
#undef ON

static void usage()
{
    fprintf(stderr, "usage: mklirvo [options] OUT.lirvo\n"
                    "damage is applied after writing, in the order given\n");
    // Printed from the option table, so the help cannot name an option the parser does not know.
    tool_options_help(stderr, OPTIONS);
}

// Applies the preset, scans the options over it, derives the values that depend on several
// options, then writes the clip and the manifest. The exit status is 2 when the run stops before
// the clip is written and 1 when writing the clip or the manifest fails.
int main(int argc, char **argv)
{
    Mk mk;
    const char *preset = "clean";
    // The preset is looked up before the scan because it fills the whole specification and would
    // otherwise undo options given ahead of it. The last one named wins. The loop stops one short
    // of the end so that argv[i + 1] exists; a final --preset without a value is left to the
    // parser.
    for (int i = 1; i < argc - 1; i++)
        if (!strcmp(argv[i], "--preset"))
            preset = argv[i + 1];
    if (lw_preset(preset, &mk.s) != 0) {
        fprintf(stderr, "mklirvo: unknown preset \"%s\"\n", preset);
        return 2;
    }
    const char *positional[1] = {nullptr};
    int n_positional = 0, at = 0;
    // On failure, at is the index of the offending argument, which the messages below quote. One
    // positional argument, the output path, is allowed.
    const int parsed = tool_options_parse(argc, argv, OPTIONS, mk, positional, 1, &n_positional, &at);
    if (parsed == TOOL_ARGS_BAD_VALUE) {
        // Options without a value have handlers that succeed, so argv[at + 1] is the refused
        // value. An empty one is left out together with its colon.
        if (!mk.reported)
            fprintf(stderr, "mklirvo: bad value for %s%s%s\n", argv[at], argv[at + 1][0] ? ": " : "", argv[at + 1]);
        return 2;
    }
    if (parsed == TOOL_ARGS_USAGE) {
        // The parser gives one result for three mistakes. A name found in the table means its
        // value is missing, another argument with a dash is an unknown option, and anything else
        // is a second output path.
        if (tool_option_find(OPTIONS, argv[at])) {
            fprintf(stderr, "mklirvo: %s needs a value\n", argv[at]);
            fprintf(stderr, "mklirvo: bad value for %s\n", argv[at]);
        } else if (argv[at][0] == '-') {
            fprintf(stderr, "mklirvo: unknown option %s\n", argv[at]);
            usage();
        } else {
            fprintf(stderr, "mklirvo: more than one output file\n");
        }
        return 2;
    }
    if (n_positional == 1)
        mk.out = positional[0];
    LwClipSpec &s = mk.s;
    std::string &out = mk.out;
    // A reference to the array, not a pointer, so that sizeof err below is still 512.
    char (&err)[512] = mk.err;
    const u64 gap_pos = mk.gap_pos;

    if (out.empty()) {
        usage();
        return 2;
    }
    if (gap_pos != UINT64_MAX) {
        // A gap can only lie between chunks, so the position must be a multiple of the final chunk
        // size. With 1600 sample frames per chunk, 48000 becomes chunk 30 and 48100 is refused.
        // The second test keeps the chunk number within an int.
        if (gap_pos % s.audio_chunk_frames != 0 || gap_pos / s.audio_chunk_frames >= 0x7FFFFFFF) {
            fprintf(stderr, "mklirvo: --audio-gap position %llu is not a multiple of the chunk size %u\n",
                    (unsigned long long)gap_pos, s.audio_chunk_frames);
            return 2;
        }
        s.audio_gap_at = (int)(gap_pos / s.audio_chunk_frames);
    }
    if (mk.frame_rows > 0)
        s.frame.rows = (u16)mk.frame_rows;
    // The slice count is rounded up so that the last rows get a slice: height 100 with 32 rows
    // gives (100 + 31) / 32 = 4, the last slice holding 4 rows. It is recomputed without --rows
    // too, because --size may have changed the height. With 0 rows the preset's count stays and
    // the division is avoided.
    if (s.frame.rows)
        s.frame.slices = (u16)((s.frame.height + s.frame.rows - 1) / s.frame.rows);
    // The header's sensor size follows the frame, replacing the preset's values, unless
    // --sensor-rows gave the height.
    s.hdr.sensor_w = s.frame.width;
    s.hdr.sensor_h = mk.sensor_rows >= 0 ? (u16)mk.sensor_rows : s.frame.height;
    if (mk.full_area) {
        // The active area and the crop are stored as signed 16-bit numbers, so 32767 is the
        // largest side they can hold.
        if (s.frame.width > 32767 || s.frame.height > 32767) {
            fprintf(stderr, "mklirvo: --full-area needs a frame size below 32768\n");
            return 2;
        }
        // Runs after all options are in, so it sees the final size and reaches modules named after
        // --full-area.
        lw_set_full_area(&s);
    }
    if (s.coded) {
        // The sample generator has a seed of its own; copying it makes --seed govern the coded
        // pictures as well as the other content.
        s.coding.seed = s.seed;
        if (s.coding.cfa_pgm.empty()) {
            // Real CFA values: the crop kept with the sources ($VX_SRC, else
            // the tree this program was built from), when it is there.
            const char *src = getenv("VX_SRC");
            std::string p = std::string(src && *src ? src : VX_SRC_DEFAULT) +
                            "/tests/data/real/dng/derived/ml_crop_512x256_reference_16bit.pgm";
            // When the file cannot be read the path stays empty, which selects the built-in
            // pattern, so the tool also works away from its source tree.
            if (access(p.c_str(), R_OK) == 0)
                s.coding.cfa_pgm = p;
        }
        // The directory must exist before the clip is written, because the truth files are
        // produced along with the frames. One that is already there is fine. Only the last part of
        // the path is created, so its parent must exist.
        if (!s.coding.truth_dir.empty() && mkdir(s.coding.truth_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "mklirvo: cannot make %s: %s\n", s.coding.truth_dir.c_str(), strerror(errno));
            return 2;
        }
    }

    LwManifest m;
    // The manifest is filled after the damage has been applied. On failure it is not used and no
    // manifest is written.
    if (lw_write_clip(out.c_str(), s, &m, err, sizeof err) != 0) {
        fprintf(stderr, "mklirvo: %s\n", err);
        return 1;
    }
    if (mk.want_manifest) {
        // The default name is added to the full output name: "a.lirvo" gets
        // "a.lirvo.manifest.json".
        std::string manifest = mk.manifest.empty() ? out + ".manifest.json" : mk.manifest;
        std::string j = lw_manifest_json(m);
        // The clip is complete by now and stays on disk when this fails; the exit status tells the
        // caller that its manifest is missing.
        if (lw_write_file(manifest.c_str(), j.data(), j.size(), err, sizeof err) != 0) {
            fprintf(stderr, "mklirvo: %s\n", err);
            return 1;
        }
    }
    return 0;
}
