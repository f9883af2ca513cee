// mkrawzip OUT.zip [options]: writes a RAW-ZIP test clip with the RAW-ZIP
// builder. Run without arguments for the options.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/vx_base.h"
#include "tools/mkrawzip/rawzip_build.h"
#include "tools/wavgen/wav_gen.h"

static const char USAGE[] =
    "usage: mkrawzip OUT.zip [options]\n"
    "frames:\n"
    "  --frames N, --first N     numbers first .. first + N - 1\n"
    "  --pattern FMT             printf pattern of a frame name (one %lld)\n"
    "  --names A,B,...           explicit frame names in directory order\n"
    "  --drop N,...  --repeat N,...\n"
    "  --shuffle SEED, --swap I,J (frame entries in directory order)\n"
    "  --method M, --method-at I=M   store, deflate, zstd\n"
    "every frame's DNG:\n"
    "  --size WxH, --bits N, --be, --strips-before, --value-before-ifd0\n"
    "  --fps-tag NUM/DEN[:rational]  FrameRate (SRATIONAL unless :rational)\n"
    "  --reel TEXT\n"
    "  --dng-preset NAME         every frame from a dngbuild preset (TimeCodes and\n"
    "                            private data dropped); give it before other DNG options\n"
    "  --make TEXT, --model TEXT, --unique-model TEXT, --software TEXT, --lens TEXT\n"
    "  --iso N, --exposure S, --fnumber F, --focal MM\n"
    "  --gps LAT,LON[,ALT]       GPS position (and altitude in metres)\n"
    "  --neutral R,G,B           AsShotNeutral\n"
    "  --linearization N         a LinearizationTable of N entries (0 .. 65535 evenly), the\n"
    "                            samples a pattern within the table's bits\n"
    "  --first-dng PATH          frame entry 0 holds this file's bytes\n"
    "  --timecode HH:MM:SS:FF    TimeCodes of the first number, counting on by number\n"
    "  --tc-fps N                rate of those TimeCodes (default 30)\n"
    "  --tc-mark SOURCE:START[@I]  private timecode mark (every frame, or entry I)\n"
    "  --tc-jump I:N             TimeCodes of frame entries I and later N frames on\n"
    "  --tc-bad I                frame entry I: TimeCodes with a digit above 9\n"
    "  --ljpeg-first             frame entry 0 in lossless JPEG (Compression 7)\n"
    "  --warp radial|full, --warp-full-at I,...\n"
    "  --damage-at I             frame entry I: bytes that are no TIFF\n"
    "  --usize-at I=N            frame entry I: declared uncompressed size\n"
    "other entries:\n"
    "  --comment-line TEXT       one comment line (repeatable)\n"
    "  --comment TEXT            the whole comment (\\n for a line feed)\n"
    "  --sound PATH[=NAME]       a file as the sound entry (default name audio.wav)\n"
    "  --wav FRAMES              a generated 48 kHz stereo 16-bit audio.wav\n"
    "  --sound-method M\n"
    "  --extra NAME[=PATH|:BYTES][@I]   another entry, before frame entry I\n"
    "  --extra-method M          method of the --extra entries that follow (default store)\n"
    "  --index PATH              clip.frames.csv from a file\n"
    "generated frame index (clip.frames.csv):\n"
    "  --index-gen               rows from sensor timestamps of each frame's slot\n"
    "  --index-fps F, --index-ts0 NS, --index-jitter NS, --index-slot-base N\n"
    "  --index-columns A,B,...   header columns (others hold x)\n"
    "  --index-crlf, --index-blanks (trailing blanks after every field), --index-reverse\n"
    "  --index-missing I,...  --index-dup I,...  --index-same-ts I=J\n"
    "  --index-unknown NAME      a row of a name that is no frame\n"
    "  --index-raw-row K:TEXT    a line of its own before row K\n"
    "  --index-method M, --index-at I\n";

static bool parse_ll(const std::string &t, long long *out)
{
    auto r = std::from_chars(t.data(), t.data() + t.size(), *out, 10);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

static bool parse_list(const std::string &t, std::vector<long long> *out)
{
    size_t at = 0;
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
        if (part.empty() || vx_strtod_c(part.c_str(), nullptr, &v) != part.size())
            return false;
        out->push_back(v);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out->size() >= min && out->size() <= max;
}

static std::vector<uint8_t> bcd_timecode(long long frames, int fps)
{
    const long long f = frames % fps, total = frames / fps;
    return dngb_timecode((int)(total / 3600 % 24), (int)(total / 60 % 60), (int)(total % 60), (int)f);
}

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::string out = argv[1];
    RzSpec s;
    long long tc_start = -1, tc_fps = 30, mark_source = -1, mark_start = 0, mark_at = -1;
    std::string warp;
    std::vector<long long> full_at, damage_at, tc_bad;
    std::vector<std::pair<long long, long long>> tc_jumps;
    bool ljpeg_first = false;
    std::vector<std::pair<long long, long long>> usize_at;
    ZipwEntryOptions sound_o;
    int sound_index = -1;
    int extra_method = 0;
    std::vector<uint8_t> first_dng;
    bool has_first_dng = false;
    long long lin_entries = 0;
    std::vector<double> nums;
    auto bad = [&](const std::string &a) {
        fprintf(stderr, "mkrawzip: bad option %s\n", a.c_str());
        return 2;
    };
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_v = i + 1 < argc;
        const std::string v = has_v ? argv[i + 1] : "";
        long long n = 0;
        std::vector<long long> list;
        if (a == "--be") {
            s.dng.big_endian = true;
            continue;
        } else if (a == "--ljpeg-first") {
            ljpeg_first = true;
            continue;
        } else if (a == "--index-gen") {
            s.index.enabled = true;
            continue;
        } else if (a == "--index-crlf") {
            s.index.crlf = true;
            continue;
        } else if (a == "--index-blanks") {
            s.index.field_tail = " \t ";
            continue;
        } else if (a == "--index-reverse") {
            s.index.reverse = true;
            continue;
        } else if (a == "--strips-before") {
            s.dng.data_before_ifd0 = true;
            continue;
        } else if (a == "--value-before-ifd0") {
            s.dng.values_before_ifd0 = true;
            continue;
        }
        if (!has_v)
            return bad(a);
        i++;
        if (a == "--frames" && parse_ll(v, &n)) {
            s.count = (int)n;
        } else if (a == "--first" && parse_ll(v, &n)) {
            s.first = n;
        } else if (a == "--pattern") {
            s.pattern = v;
        } else if (a == "--names") {
            size_t at = 0;
            while (true) {
                size_t c = v.find(',', at);
                s.names.push_back(v.substr(at, c == std::string::npos ? std::string::npos : c - at));
                if (c == std::string::npos)
                    break;
                at = c + 1;
            }
        } else if (a == "--drop" && parse_list(v, &list)) {
            s.drops.insert(s.drops.end(), list.begin(), list.end());
        } else if (a == "--repeat" && parse_list(v, &list)) {
            s.repeats.insert(s.repeats.end(), list.begin(), list.end());
        } else if (a == "--shuffle" && parse_ll(v, &n)) {
            s.shuffle_seed = (uint32_t)n;
        } else if (a == "--swap" && parse_list(v, &list) && list.size() == 2) {
            s.swaps.push_back({(int)list[0], (int)list[1]});
        } else if (a == "--method" && method_of(v) >= 0) {
            s.method = method_of(v);
        } else if (a == "--method-at" && v.find('=') != std::string::npos &&
                   parse_ll(v.substr(0, v.find('=')), &n) && method_of(v.substr(v.find('=') + 1)) >= 0) {
            s.method_at.push_back({(int)n, method_of(v.substr(v.find('=') + 1))});
        } else if (a == "--size" && v.find('x') != std::string::npos) {
            long long w, h;
            if (!parse_ll(v.substr(0, v.find('x')), &w) || !parse_ll(v.substr(v.find('x') + 1), &h))
                return bad(a);
            s.dng.width = (uint32_t)w;
            s.dng.height = (uint32_t)h;
        } else if (a == "--bits" && parse_ll(v, &n)) {
            s.dng.bits = (uint16_t)n;
        } else if (a == "--linearization" && parse_ll(v, &n) && n >= 1 && n <= 65536) {
            lin_entries = n;
        } else if (a == "--fps-tag") {
            std::string t = v;
            s.dng.frame_rate_type = 10;
            if (t.size() > 9 && t.compare(t.size() - 9, 9, ":rational") == 0) {
                s.dng.frame_rate_type = 5;
                t.resize(t.size() - 9);
            }
            long long num, den;
            size_t slash = t.find('/');
            if (slash == std::string::npos || !parse_ll(t.substr(0, slash), &num) ||
                !parse_ll(t.substr(slash + 1), &den))
                return bad(a);
            s.dng.frame_rate_num = (int32_t)num;
            s.dng.frame_rate_den = (int32_t)den;
        } else if (a == "--reel") {
            s.dng.reel_name = v;
        } else if (a == "--dng-preset") {
            if (!dngb_preset(v, &s.dng))
                return bad(a + " " + v);
            s.dng.timecodes.clear();
            s.dng.private_data.clear();
        } else if (a == "--make") {
            s.dng.make = v;
        } else if (a == "--model") {
            s.dng.model = v;
        } else if (a == "--unique-model") {
            s.dng.unique_camera_model = v;
        } else if (a == "--software") {
            s.dng.software = v;
        } else if (a == "--lens") {
            s.dng.lens_model = v;
        } else if (a == "--iso" && parse_ll(v, &n)) {
            s.dng.iso = (int)n;
        } else if (a == "--exposure" && parse_doubles(v, 1, 1, &nums)) {
            s.dng.exposure_time = nums[0];
        } else if (a == "--fnumber" && parse_doubles(v, 1, 1, &nums)) {
            s.dng.f_number = nums[0];
        } else if (a == "--focal" && parse_doubles(v, 1, 1, &nums)) {
            s.dng.focal_length = nums[0];
        } else if (a == "--gps" && parse_doubles(v, 2, 3, &nums)) {
            s.dng.gps = true;
            s.dng.latitude = nums[0];
            s.dng.longitude = nums[1];
            s.dng.gps_altitude = nums.size() == 3;
            s.dng.altitude = nums.size() == 3 ? nums[2] : 0;
        } else if (a == "--neutral" && parse_doubles(v, 3, 3, &nums)) {
            s.dng.as_shot_neutral = nums;
        } else if (a == "--first-dng") {
            if (!read_whole(v, &first_dng)) {
                fprintf(stderr, "mkrawzip: cannot read %s\n", v.c_str());
                return 1;
            }
            has_first_dng = true;
        } else if (a == "--timecode") {
            int hh, mm, ss, ff;
            if (sscanf(v.c_str(), "%d:%d:%d:%d", &hh, &mm, &ss, &ff) != 4)
                return bad(a);
            // Seconds and frames kept apart until the rate is known.
            tc_start = ((long long)hh * 3600 + mm * 60 + ss) * 1000000 + ff;
        } else if (a == "--tc-fps" && parse_ll(v, &n) && n > 0) {
            tc_fps = n;
        } else if (a == "--tc-mark") {
            std::string t = v;
            size_t atsign = t.find('@');
            if (atsign != std::string::npos) {
                if (!parse_ll(t.substr(atsign + 1), &mark_at))
                    return bad(a);
                t.resize(atsign);
            }
            size_t colon = t.find(':');
            if (colon == std::string::npos || !parse_ll(t.substr(0, colon), &mark_source) ||
                !parse_ll(t.substr(colon + 1), &mark_start))
                return bad(a);
        } else if (a == "--warp" && (v == "radial" || v == "full")) {
            warp = v;
        } else if (a == "--warp-full-at" && parse_list(v, &list)) {
            full_at.insert(full_at.end(), list.begin(), list.end());
        } else if (a == "--damage-at" && parse_list(v, &list)) {
            damage_at.insert(damage_at.end(), list.begin(), list.end());
        } else if (a == "--usize-at" && v.find('=') != std::string::npos) {
            long long e, sz;
            if (!parse_ll(v.substr(0, v.find('=')), &e) || !parse_ll(v.substr(v.find('=') + 1), &sz))
                return bad(a);
            usize_at.push_back({e, sz});
        } else if (a == "--tc-jump" && v.find(':') != std::string::npos) {
            long long e, by;
            if (!parse_ll(v.substr(0, v.find(':')), &e) || !parse_ll(v.substr(v.find(':') + 1), &by))
                return bad(a);
            tc_jumps.push_back({e, by});
        } else if (a == "--tc-bad" && parse_list(v, &list)) {
            tc_bad.insert(tc_bad.end(), list.begin(), list.end());
        } else if (a == "--index-fps") {
            double f;
            if (vx_strtod_c(v.c_str(), nullptr, &f) != v.size() || !(f > 0))
                return bad(a);
            s.index.fps = f;
        } else if (a == "--index-ts0" && parse_ll(v, &n)) {
            s.index.ts0 = n;
        } else if (a == "--index-jitter" && parse_ll(v, &n)) {
            s.index.jitter_ns = n;
        } else if (a == "--index-slot-base" && parse_ll(v, &n)) {
            s.index.slot_base = n;
        } else if (a == "--index-columns") {
            s.index.columns.clear();
            size_t at = 0;
            while (true) {
                size_t c = v.find(',', at);
                s.index.columns.push_back(v.substr(at, c == std::string::npos ? std::string::npos : c - at));
                if (c == std::string::npos)
                    break;
                at = c + 1;
            }
        } else if (a == "--index-missing" && parse_list(v, &list)) {
            s.index.missing.insert(s.index.missing.end(), list.begin(), list.end());
        } else if (a == "--index-dup" && parse_list(v, &list)) {
            s.index.duplicate.insert(s.index.duplicate.end(), list.begin(), list.end());
        } else if (a == "--index-same-ts" && v.find('=') != std::string::npos) {
            long long e, o;
            if (!parse_ll(v.substr(0, v.find('=')), &e) || !parse_ll(v.substr(v.find('=') + 1), &o))
                return bad(a);
            s.index.same_ts.push_back({(int)e, (int)o});
        } else if (a == "--index-unknown") {
            s.index.unknown.push_back(v);
        } else if (a == "--index-raw-row" && v.find(':') != std::string::npos &&
                   parse_ll(v.substr(0, v.find(':')), &n)) {
            s.index.raw_rows.push_back({(int)n, v.substr(v.find(':') + 1)});
        } else if (a == "--index-method" && method_of(v) >= 0) {
            s.index.method = method_of(v);
        } else if (a == "--index-at" && parse_ll(v, &n)) {
            s.index.before_frame = (int)n;
        } else if (a == "--comment-line") {
            s.comment_lines.push_back(v);
        } else if (a == "--comment") {
            s.raw_comment = true;
            s.comment.clear();
            for (size_t k = 0; k < v.size(); k++) {
                if (v[k] == '\\' && k + 1 < v.size() && v[k + 1] == 'n') {
                    s.comment += '\n';
                    k++;
                } else {
                    s.comment += v[k];
                }
            }
        } else if (a == "--sound") {
            RzExtra x;
            size_t eq = v.find('=');
            x.name = eq == std::string::npos ? "audio.wav" : v.substr(eq + 1);
            if (!read_whole(v.substr(0, eq), &x.data)) {
                fprintf(stderr, "mkrawzip: cannot read %s\n", v.substr(0, eq).c_str());
                return 1;
            }
            sound_index = (int)s.extras.size();
            s.extras.push_back(x);
        } else if (a == "--wav" && parse_ll(v, &n) && n >= 0) {
            WavgSpec w;
            w.frames = (uint64_t)n;
            RzExtra x;
            x.name = "audio.wav";
            x.data = wavg_build(w);
            sound_index = (int)s.extras.size();
            s.extras.push_back(x);
        } else if (a == "--sound-method" && method_of(v) >= 0) {
            sound_o.method = method_of(v);
        } else if (a == "--extra-method" && method_of(v) >= 0) {
            extra_method = method_of(v);
        } else if (a == "--extra") {
            RzExtra x;
            x.o.method = extra_method;
            std::string t = v;
            size_t atsign = t.rfind('@');
            if (atsign != std::string::npos && parse_ll(t.substr(atsign + 1), &n)) {
                x.before_frame = (int)n;
                t.resize(atsign);
            }
            size_t eq = t.find('='), colon = t.rfind(':');
            if (eq != std::string::npos) {
                x.name = t.substr(0, eq);
                if (!read_whole(t.substr(eq + 1), &x.data)) {
                    fprintf(stderr, "mkrawzip: cannot read %s\n", t.substr(eq + 1).c_str());
                    return 1;
                }
            } else if (colon != std::string::npos && parse_ll(t.substr(colon + 1), &n) && n >= 0) {
                x.name = t.substr(0, colon);
                x.data.assign((size_t)n, 'x');
            } else {
                x.name = t;
            }
            s.extras.push_back(x);
        } else if (a == "--index") {
            RzExtra x;
            x.name = "clip.frames.csv";
            if (!read_whole(v, &x.data)) {
                fprintf(stderr, "mkrawzip: cannot read %s\n", v.c_str());
                return 1;
            }
            s.extras.push_back(x);
        } else {
            return bad(a);
        }
    }
    if (sound_index >= 0)
        s.extras[(size_t)sound_index].o.method = sound_o.method;
    if (lin_entries > 0) {
        const long long last = lin_entries - 1;
        s.dng.linearization.resize((size_t)lin_entries);
        for (long long i = 0; i < lin_entries; i++)
            s.dng.linearization[(size_t)i] = (uint16_t)(last ? (i * 65535 + last / 2) / last : 0);
        uint16_t bits = 1;
        while (bits < 16 && (last >> bits) != 0)
            bits++;
        s.dng.samples = dngb_pattern(s.dng.width, s.dng.height, 1, bits);
    }

    const long long first = s.first;
    s.frame_dng = [&](const RzFrameInfo &f, DngbSpec &d) {
        if (tc_start >= 0) {
            const long long secs = tc_start / 1000000, ff = tc_start % 1000000;
            const long long number = f.number >= 0 ? f.number : f.slot;
            long long at = secs * tc_fps + ff + (number - first);
            for (auto &j : tc_jumps)
                if (f.entry >= j.first)
                    at += j.second;
            d.timecodes = bcd_timecode(at, (int)tc_fps);
            for (long long k : tc_bad)
                if (k == f.entry)
                    d.timecodes[1] = 0x0C;  // seconds units 12
        }
        if (ljpeg_first && f.entry == 0)
            d.compression = 7;
        if (mark_source >= 0 && (mark_at < 0 || mark_at == f.entry))
            d.private_data = dngb_private_timecode((int)mark_source, mark_start);
        bool full = warp == "full";
        for (long long k : full_at)
            if (k == f.entry)
                full = true;
        if (!warp.empty() || full)
            d.opcode_list[2] = rz_warp_list(full);
    };
    s.frame_entry = [&](const RzFrameInfo &f, std::vector<uint8_t> &bytes, ZipwEntryOptions &o) {
        if (has_first_dng && f.entry == 0)
            bytes = first_dng;
        for (long long k : damage_at)
            if (k == f.entry)
                for (size_t b = 0; b < 8 && b < bytes.size(); b++)
                    bytes[b] = 'x';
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
