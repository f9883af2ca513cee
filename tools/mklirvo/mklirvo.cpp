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

static void usage()
{
    fprintf(stderr,
            "usage: mklirvo [options] OUT.lirvo\n"
            "  --preset NAME            clean cut noindex chainonly foreign overlap loopchain dupheader v2\n"
            "                           incompat part1 notlast dupframe backwards meta blobs sound gyro\n"
            "                           tables big frames tags (default clean)\n"
            "  --seed N --recording-id N --frames N --fps NUM[/DEN] --jitter-ns N\n"
            "  --drop LIST --dup LIST --backwards LIST      frame numbers, comma-separated\n"
            "  --size WxH --rows N --slice-bytes N --slices random|zero|hole --no-slice-crc\n"
            "  --full-area (the active area and crop of header and modules cover the whole frame)\n"
            "  --frame-head-length N --mode N --table-id N\n"
            "  --header-field KEY:TYPECODES:VALUES (repeatable; codes qiIHBfds) --header-cut N\n"
            "  --header-flags N --header-head-length N --version N --incompat N --part N --no-header\n"
            "  --meta-every N --meta-key-every N --meta-first-delta --meta-delete LIST --meta-missing-base LIST\n"
            "  --meta-field KEY:TYPECODES:VALUES (in every record; repeatable) --no-builtin-meta\n"
            "  --wall-ns N --tz-minutes N --rotation N\n"
            "  --sensor-rows N (header 110; default the frame height) --recorded-rows N (118) --ts-source N (106)\n"
            "  --blob KIND:ID:FILE[:inhead] --module ID:NAME[:CFA] --table ID:COUNT:TOP[:FLAGS[:VALUES]]\n"
            "  --preview FILE | --no-preview\n"
            "  --audio RATE:CHANNELS:FORMAT:FILE | --audio-gen RATE:CHANNELS:FORMAT | --no-audio\n"
            "  --audio-chunk N --audio-gap J[:N] | --audio-gap N@FRAME --audio-other-rate J --audio-short J\n"
            "  --audio-backstep J --audio-swap LIST (chunk J written after J+1)\n"
            "  --audio-lead-ns N (signed: every sound chunk's timestamp N ns later than the frames')\n"
            "  --gyro-every N --gyro-records N --gyro-type N --gyro-size N --gyro-step-ns N (default 1000000)\n"
            "  --gyro-type2 J --gyro-size24 J --gyro-size40 J --gyro-overcount J\n"
            "  --index-every N | --no-index --index-entry-size N --index-overlap --index-loop 1|2\n"
            "  --no-end-index --end-index-omit-header --end-index-omit LIST --no-trailer --trailer-flags N\n"
            "coded frames (preset frames, or any of these options):\n"
            "  --coder packed|lanes|rice|split --layout N --parts N --boundary N\n"
            "  --predictor 0|1 --threshold N --k N (forced) --tail 0|1|2\n"
            "  --kind 0|1|2 --bits N --shift N --table-params A:B:C:D[:WHITE]\n"
            "  --content mix|noise|gradient|flat|texture|cfa --cfa-pgm FILE (default: the real crop kept with the sources)\n"
            "  --truth DIR   writes DIR/frame-N.pgm, the samples a decoder must deliver\n"
            "damage (applied after writing, in order; POS is a byte offset or cK for chunk K):\n"
            "  --cut POS | --cut-frame F   --flip-head K[:BYTE[:BIT]]   --flip-payload K[:BYTE[:BIT]]\n"
            "  --flip-slice F[:S[:BYTE[:BIT]]] | --flip slice:F:S[:BYTE[:BIT]]\n"
            "  --overwrite POS:LEN[:VALUE]   --junk POS:LEN[:SEED]\n"
            "  --foreign N[:ID]\n"
            "  --manifest PATH (default OUT.manifest.json) | --no-manifest\n");
}

// Splits on ':' (or another separator).
static std::vector<std::string> split(const std::string &s, char sep = ':')
{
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

static bool num(const std::string &s, u64 *out)
{
    const char *b = s.data(), *e = b + s.size();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        b += 2;
        base = 16;
    }
    auto r = std::from_chars(b, e, *out, base);
    return b != e && r.ptr == e && r.ec == std::errc();
}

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

int main(int argc, char **argv)
{
    LwClipSpec s;
    const char *preset = "clean";
    for (int i = 1; i < argc - 1; i++)
        if (!strcmp(argv[i], "--preset"))
            preset = argv[i + 1];
    if (lw_preset(preset, &s) != 0) {
        fprintf(stderr, "mklirvo: unknown preset \"%s\"\n", preset);
        return 2;
    }
    std::string out, manifest;
    bool want_manifest = true;
    char err[512] = "";
    int frame_rows = -1;
    long long sensor_rows = -1;
    bool full_area = false;
    u64 gap_pos = UINT64_MAX;  // --audio-gap N@POS, resolved once the chunk size is known

    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto arg = [&](std::string *v) {
            if (i + 1 >= argc) {
                fprintf(stderr, "mklirvo: %s needs a value\n", a.c_str());
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        u64 n = 0;
        bool ok = true;
        auto u = [&](u64 max) { return arg(&v) && num(v, &n) && n <= max; };
        if (a == "--preset") {
            ok = arg(&v);
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--seed") {
            ok = u(UINT64_MAX) && (s.seed = n, true);
        } else if (a == "--recording-id") {
            ok = u(0xFFFFFFFFu) && (s.recording_id = (u32)n, true);
        } else if (a == "--frames") {
            ok = u(10000000) && (s.frames = (u32)n, true);
        } else if (a == "--fps") {
            ok = arg(&v);
            if (ok) {
                auto p = split(v, '/');
                u64 den = 1;
                ok = num(p[0], &n) && n > 0 && n <= 0xFFFFFFFFu && (p.size() == 1 || (num(p[1], &den) && den > 0 && den <= 0xFFFFFFFFu));
                s.fps_num = (u32)n;
                s.fps_den = (u32)den;
                s.hdr.capture_num = s.hdr.nominal_num = s.fps_num;
                s.hdr.capture_den = s.hdr.nominal_den = s.fps_den;
            }
        } else if (a == "--jitter-ns") {
            ok = u(1000000000) && (s.jitter_ns = n, true);
        } else if (a == "--drop") {
            ok = arg(&v) && num_list(v, &s.drop_frames);
        } else if (a == "--dup") {
            ok = arg(&v) && num_list(v, &s.dup_frames);
        } else if (a == "--backwards") {
            ok = arg(&v) && num_list(v, &s.backwards_frames);
        } else if (a == "--size") {
            ok = arg(&v);
            auto p = split(v, 'x');
            u64 w = 0, h = 0;
            ok = ok && p.size() == 2 && num(p[0], &w) && num(p[1], &h) && w <= 65535 && h <= 65535;
            s.frame.width = (u16)w;
            s.frame.height = (u16)h;
        } else if (a == "--full-area") {
            full_area = true;
        } else if (a == "--rows") {
            ok = u(65535) && n > 0 && (frame_rows = (int)n, true);
        } else if (a == "--slice-bytes") {
            ok = u(0xFFFFFFFFu) && (s.slice_bytes = (u32)n, true);
        } else if (a == "--slices") {
            ok = arg(&v);
            if (v == "random") s.slice_fill = LW_SLICES_RANDOM;
            else if (v == "zero") s.slice_fill = LW_SLICES_ZERO;
            else if (v == "hole") s.slice_fill = LW_SLICES_HOLE;
            else ok = false;
        } else if (a == "--no-slice-crc") {
            s.frame.crc_flag = 0;
        } else if (a == "--frame-head-length") {
            ok = u(65535) && (s.frame_head_length = (int)n, true);
        } else if (a == "--mode") {
            ok = u(255) && (s.frame.mode = (u8)n, true);
        } else if (a == "--table-id") {
            ok = u(0xFFFFFFFFu) && (s.frame.table_id = (u32)n, true);
        } else if (a == "--header-field") {
            ok = arg(&v);
            if (ok && lw_field_parse(v.c_str(), &s.header_fields, err, sizeof err) != 0) {
                fprintf(stderr, "mklirvo: %s\n", err);
                return 2;
            }
        } else if (a == "--header-cut") {
            ok = u(0xFFFFFFFFu) && (s.header_fields_cut = (u32)n, true);
        } else if (a == "--header-flags") {
            ok = u(65535) && (s.header_flags = (u16)n, true);
        } else if (a == "--header-head-length") {
            ok = u(65535) && (s.header_head_length = (int)n, true);
        } else if (a == "--version") {
            ok = u(65535) && (s.hdr.version = (u16)n, true);
        } else if (a == "--incompat") {
            ok = u(0xFFFFFFFFu) && (s.hdr.incompat = (u32)n, true);
        } else if (a == "--part") {
            ok = u(65535) && (s.hdr.part = (u16)n, true);
        } else if (a == "--no-header") {
            s.header = false;
        } else if (a == "--meta-every") {
            ok = u(0xFFFFFFFFu) && (s.meta_every = (u32)n, true);
        } else if (a == "--meta-key-every") {
            ok = u(0xFFFFFFFFu) && (s.meta_key_every = (u32)n, true);
        } else if (a == "--meta-first-delta") {
            s.meta_first_delta = true;
        } else if (a == "--meta-delete") {
            ok = arg(&v) && num_list(v, &s.meta_delete_at);
        } else if (a == "--meta-field") {
            ok = arg(&v);
            if (ok && lw_field_parse(v.c_str(), &s.meta_fields, err, sizeof err) != 0) {
                fprintf(stderr, "mklirvo: %s\n", err);
                return 2;
            }
        } else if (a == "--no-builtin-meta") {
            s.meta_builtin = false;
        } else if (a == "--wall-ns") {
            ok = u(UINT64_MAX) && (s.hdr.wall_ns = n, true);
        } else if (a == "--tz-minutes") {
            ok = arg(&v);
            int tz = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), tz);
            ok = ok && r.ec == std::errc() && r.ptr == v.data() + v.size() && tz >= -32768 && tz <= 32767;
            s.hdr.tz_minutes = (i16)tz;
        } else if (a == "--rotation") {
            ok = u(65535) && (s.hdr.rotation = (u16)n, true);
        } else if (a == "--sensor-rows") {
            ok = u(65535) && (sensor_rows = (long long)n, true);
        } else if (a == "--recorded-rows") {
            ok = u(32767) && (s.hdr.v112[3] = (i16)n, true);
        } else if (a == "--ts-source") {
            ok = u(255) && (s.hdr.b106 = (u8)n, true);
        } else if (a == "--meta-missing-base") {
            ok = arg(&v) && num_list(v, &s.meta_missing_base_at);
        } else if (a == "--blob") {
            ok = arg(&v);
            auto p = split(v);
            u64 kind = 0, id = 0;
            ok = ok && p.size() >= 3 && num(p[0], &kind) && kind <= 65535 && num(p[1], &id) && id <= 0xFFFFFFFFu;
            if (ok) {
                LwBlobSpec b;
                b.kind = (u16)kind;
                b.id = (u32)id;
                if (lw_read_file(p[2].c_str(), &b.payload, err, sizeof err) != 0) {
                    fprintf(stderr, "mklirvo: %s\n", err);
                    return 2;
                }
                b.in_head = p.size() > 3 && p[3] == "inhead";
                s.blobs.push_back(b);
            }
        } else if (a == "--module") {
            ok = arg(&v);
            auto p = split(v);
            u64 id = 0, cfa = 0;
            ok = ok && p.size() >= 2 && num(p[0], &id) && id <= 0xFFFFFFFFu && !p[1].empty() && p[1].size() <= 0xFFFF &&
                 (p.size() < 3 || (num(p[2], &cfa) && cfa <= 255));
            if (ok) {
                LwBlobSpec b;
                b.kind = 6;
                b.id = (u32)id;
                b.payload = lw_module_fields(p[1], (u8)cfa);
                s.blobs.push_back(b);
            }
        } else if (a == "--table") {
            ok = arg(&v);
            auto p = split(v);
            u64 id = 0, count = 0, top = 0, flags = 0, vals = 0;
            ok = ok && p.size() >= 3 && num(p[0], &id) && num(p[1], &count) && count <= 65535 && num(p[2], &top) &&
                 top <= 65535 && (p.size() < 4 || (num(p[3], &flags) && flags <= 65535)) &&
                 (p.size() < 5 || (num(p[4], &vals) && vals <= 65535));
            if (ok) {
                LwTableSpec t;
                t.id = (u32)id;
                t.count = (int)count;
                t.top = (u16)top;
                t.flags = (u16)flags;
                u64 nv = p.size() >= 5 ? vals : count;
                for (u64 k = 0; k < nv; k++)
                    t.values.push_back((u16)(count ? k * top / count : 0));
                s.tables.push_back(t);
            }
        } else if (a == "--preview") {
            ok = arg(&v);
            s.preview = true;
            if (ok && lw_read_file(v.c_str(), &s.preview_bytes, err, sizeof err) != 0) {
                fprintf(stderr, "mklirvo: %s\n", err);
                return 2;
            }
            if (ok && s.preview_bytes.empty()) {
                fprintf(stderr, "mklirvo: preview file %s is empty\n", v.c_str());
                return 2;
            }
        } else if (a == "--no-preview") {
            s.preview = false;
        } else if (a == "--audio" || a == "--audio-gen") {
            ok = arg(&v);
            auto p = split(v);
            u64 rate = 0, ch = 0, fmt = 0;
            size_t want = a == "--audio" ? 4 : 3;
            ok = ok && p.size() == want && num(p[0], &rate) && rate <= 0xFFFFFFFFu && num(p[1], &ch) && ch <= 65535 &&
                 num(p[2], &fmt) && fmt <= 255;
            if (ok) {
                s.audio = true;
                s.audio_rate = (u32)rate;
                s.audio_channels = (u16)ch;
                s.audio_format = (u8)fmt;
                s.audio_pcm.clear();
                if (want == 4 && lw_read_file(p[3].c_str(), &s.audio_pcm, err, sizeof err) != 0) {
                    fprintf(stderr, "mklirvo: %s\n", err);
                    return 2;
                }
            }
        } else if (a == "--no-audio") {
            s.audio = false;
        } else if (a == "--audio-chunk") {
            ok = u(0xFFFFFFFFu) && n > 0 && (s.audio_chunk_frames = (u32)n, true);
        } else if (a == "--audio-gap") {
            ok = arg(&v);
            if (ok && v.find('@') != std::string::npos) {
                // N@POS: N frames of silence at sample frame POS (a chunk boundary)
                auto p = split(v, '@');
                u64 g = 0;
                ok = p.size() == 2 && num(p[0], &g) && g <= 0xFFFFFFFFu && num(p[1], &gap_pos);
                s.audio_gap_frames = (u32)g;
            } else if (ok) {
                auto p = split(v);
                u64 j = 0, g = s.audio_gap_frames;
                ok = num(p[0], &j) && j < 0x7FFFFFFF && (p.size() < 2 || (num(p[1], &g) && g <= 0xFFFFFFFFu));
                s.audio_gap_at = (int)j;
                s.audio_gap_frames = (u32)g;
                gap_pos = UINT64_MAX;
            }
        } else if (a == "--audio-swap") {
            ok = arg(&v) && num_list(v, &s.audio_swap);
        } else if (a == "--audio-other-rate") {
            ok = u(0x7FFFFFFF) && (s.audio_other_rate_at = (int)n, true);
        } else if (a == "--audio-short") {
            ok = u(0x7FFFFFFF) && (s.audio_short_at = (int)n, true);
        } else if (a == "--audio-lead-ns") {
            char *end = nullptr;
            ok = arg(&v) && !v.empty();
            const long long lead = ok ? strtoll(v.c_str(), &end, 10) : 0;
            ok = ok && end && *end == 0 && lead > -1000000000000000000LL && lead < 1000000000000000000LL;
            s.audio_lead_ns = lead;
        } else if (a == "--audio-backstep") {
            ok = u(0x7FFFFFFF) && (s.audio_backstep_at = (int)n, true);
        } else if (a == "--gyro-step-ns") {
            ok = u(UINT64_MAX) && (s.gyro_step_ns = n, true);
        } else if (a == "--gyro-every") {
            ok = u(0xFFFFFFFFu) && (s.gyro_every = (u32)n, true);
        } else if (a == "--gyro-records") {
            ok = u(1000000) && (s.gyro_records = (u32)n, true);
        } else if (a == "--gyro-type") {
            ok = u(255) && (s.gyro_type = (u8)n, true);
        } else if (a == "--gyro-size") {
            ok = u(255) && n >= 8 && (s.gyro_size = (u8)n, true);
        } else if (a == "--gyro-type2") {
            ok = u(0x7FFFFFFF) && (s.gyro_type2_at = (int)n, true);
        } else if (a == "--gyro-size24") {
            ok = u(0x7FFFFFFF) && (s.gyro_size24_at = (int)n, true);
        } else if (a == "--gyro-size40") {
            ok = u(0x7FFFFFFF) && (s.gyro_size40_at = (int)n, true);
        } else if (a == "--gyro-overcount") {
            ok = u(0x7FFFFFFF) && (s.gyro_overcount_at = (int)n, true);
        } else if (a == "--index-every") {
            ok = u(0xFFFFFFFFu) && (s.index_every = (u32)n, true);
        } else if (a == "--no-index") {
            s.index_every = 0;
        } else if (a == "--index-entry-size") {
            ok = u(65535) && (s.index_entry_size = (u16)n, true);
        } else if (a == "--index-overlap") {
            s.index_overlap = true;
        } else if (a == "--index-loop") {
            ok = u(2) && n >= 1 && (s.index_loop = (int)n, true);
        } else if (a == "--no-end-index") {
            s.end_index = false;
        } else if (a == "--end-index-omit-header") {
            s.end_index_omit_header = true;
        } else if (a == "--end-index-omit") {
            std::vector<u32> l;
            ok = arg(&v) && num_list(v, &l);
            for (u32 x : l)
                s.end_index_omit.push_back((int)x);
        } else if (a == "--no-trailer") {
            s.trailer = false;
        } else if (a == "--trailer-flags") {
            ok = u(0xFFFFFFFFu) && (s.trailer_flags = (u32)n, true);
        } else if (a == "--cut" || a == "--cut-frame") {
            LwDamage d;
            d.kind = LW_DAMAGE_CUT;
            ok = arg(&v);
            if (a == "--cut")
                ok = ok && position(v, &d);
            else
                ok = ok && num(v, &n) && n < 0x7FFFFFFF && (d.frame = (int)n, true);
            s.damage.push_back(d);
        } else if (a == "--flip-head" || a == "--flip-payload") {
            LwDamage d;
            d.kind = a == "--flip-head" ? LW_DAMAGE_FLIP_HEAD : LW_DAMAGE_FLIP_PAYLOAD;
            d.byte = a == "--flip-head" ? 24 : 0;  // the sequence: the head still looks like a head
            ok = arg(&v);
            auto p = split(v);
            u64 k = 0, by = d.byte, bit = 0;
            ok = ok && num(p[0], &k) && k < 0x7FFFFFFF && (p.size() < 2 || (num(p[1], &by) && by <= 0xFFFFFFFFu)) &&
                 (p.size() < 3 || (num(p[2], &bit) && bit < 8));
            d.chunk = (int)k;
            d.byte = (u32)by;
            d.bit = (u32)bit;
            s.damage.push_back(d);
        } else if (a == "--flip-slice" || a == "--flip") {
            LwDamage d;
            d.kind = LW_DAMAGE_FLIP_SLICE;
            ok = arg(&v);
            auto p = split(v);
            if (a == "--flip") {
                // --flip slice:F:S[:BYTE[:BIT]]
                ok = ok && p.size() >= 3 && p[0] == "slice";
                if (ok)
                    p.erase(p.begin());
            }
            u64 f = 0, sl = 0, by = 0, bit = 0;
            ok = ok && num(p[0], &f) && f < 0x7FFFFFFF && (p.size() < 2 || (num(p[1], &sl) && sl < 65536)) &&
                 (p.size() < 3 || (num(p[2], &by) && by <= 0xFFFFFFFFu)) && (p.size() < 4 || (num(p[3], &bit) && bit < 8));
            d.frame = (int)f;
            d.slice = (int)sl;
            d.byte = (u32)by;
            d.bit = (u32)bit;
            s.damage.push_back(d);
        } else if (a == "--overwrite" || a == "--junk") {
            LwDamage d;
            d.kind = a == "--junk" ? LW_DAMAGE_JUNK : LW_DAMAGE_OVERWRITE;
            ok = arg(&v);
            auto p = split(v);
            u64 len = 0, x = 0;
            ok = ok && p.size() >= 2 && position(p[0], &d) && num(p[1], &len) &&
                 (p.size() < 3 || (num(p[2], &x) && (a == "--junk" || x <= 255)));
            d.len = len;
            if (a == "--junk" && p.size() >= 3)
                d.seed = x;
            else
                d.value = (u8)x;
            s.damage.push_back(d);
        } else if (a == "--foreign") {
            LwDamage d;
            d.kind = LW_DAMAGE_FOREIGN;
            ok = arg(&v);
            auto p = split(v);
            u64 cnt = 0, id = d.id;
            ok = ok && num(p[0], &cnt) && cnt > 0 && cnt < 100000 && (p.size() < 2 || (num(p[1], &id) && id <= 0xFFFFFFFFu));
            d.count = (u32)cnt;
            d.id = (u32)id;
            s.damage.push_back(d);
        } else if (a == "--coder") {
            ok = arg(&v);
            s.coded = true;
            LwFrameCoding &c = s.coding;
            if (v == "packed") c.coder = 0, c.layout = 0;
            else if (v == "lanes") c.coder = 0, c.layout = 1;
            else if (v == "rice") c.coder = 1, c.layout = 0;
            else if (v == "split") c.coder = 1, c.layout = 2;
            else ok = false;
        } else if (a == "--layout") {
            ok = u(3) && (s.coding.layout = (int)n, s.coded = true);
        } else if (a == "--parts") {
            ok = u(255) && (s.coding.parts = (int)n, s.coded = true);
        } else if (a == "--boundary") {
            ok = u(65535) && (s.coding.boundary = (int)n, s.coded = true);
        } else if (a == "--predictor") {
            ok = u(1) && (s.coding.predictor = (int)n, s.coded = true);
        } else if (a == "--threshold") {
            ok = u(65535) && (s.coding.threshold = (int)n, s.coded = true);
        } else if (a == "--k") {
            ok = u(15) && (s.coding.force_k = (int)n, s.coded = true);
        } else if (a == "--tail") {
            ok = u(2) && (s.coding.tail = (int)n, s.coded = true);
        } else if (a == "--kind") {
            ok = u(2) && (s.coding.kind = (int)n, s.coded = true);
        } else if (a == "--bits") {
            ok = u(16) && n >= 1 && (s.coding.bits = (int)n, s.coded = true);
        } else if (a == "--shift") {
            ok = u(255) && (s.coding.shift = (int)n, s.coded = true);
        } else if (a == "--table-params") {
            ok = arg(&v);
            auto p = split(v);
            float f[4] = {0, 0, 0, 0};
            u64 white = 0;
            ok = ok && (p.size() == 4 || p.size() == 5) && (p.size() < 5 || (num(p[4], &white) && white <= 65535));
            for (int k = 0; ok && k < 4; k++) {
                double d = 0;
                ok = vx_strtod_c(p[k].c_str(), nullptr, &d) == p[k].size() && std::isfinite(d);
                f[k] = (float)d;
            }
            if (ok) {
                s.coding.a = f[0];
                s.coding.b = f[1];
                s.coding.c = f[2];
                s.coding.d = f[3];
                s.coding.white_point = (u16)white;
                s.coded = true;
            }
        } else if (a == "--content") {
            ok = arg(&v);
            s.coded = true;
            static const char *names[] = {"mix", "noise", "gradient", "flat", "texture", "cfa"};
            ok = false;
            for (int k = 0; k < 6; k++)
                if (v == names[k]) {
                    s.coding.content = (LwContent)k;
                    ok = true;
                }
        } else if (a == "--cfa-pgm") {
            ok = arg(&s.coding.cfa_pgm) && (s.coded = true);
        } else if (a == "--truth") {
            ok = arg(&s.coding.truth_dir) && (s.coded = true);
        } else if (a == "--manifest") {
            ok = arg(&manifest);
        } else if (a == "--no-manifest") {
            want_manifest = false;
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "mklirvo: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else if (out.empty()) {
            out = a;
        } else {
            fprintf(stderr, "mklirvo: more than one output file\n");
            return 2;
        }
        if (!ok) {
            fprintf(stderr, "mklirvo: bad value for %s%s%s\n", a.c_str(), v.empty() ? "" : ": ", v.c_str());
            return 2;
        }
    }
    if (out.empty()) {
        usage();
        return 2;
    }
    if (gap_pos != UINT64_MAX) {
        if (gap_pos % s.audio_chunk_frames != 0 || gap_pos / s.audio_chunk_frames >= 0x7FFFFFFF) {
            fprintf(stderr, "mklirvo: --audio-gap position %llu is not a multiple of the chunk size %u\n",
                    (unsigned long long)gap_pos, s.audio_chunk_frames);
            return 2;
        }
        s.audio_gap_at = (int)(gap_pos / s.audio_chunk_frames);
    }
    if (frame_rows > 0)
        s.frame.rows = (u16)frame_rows;
    if (s.frame.rows)
        s.frame.slices = (u16)((s.frame.height + s.frame.rows - 1) / s.frame.rows);
    s.hdr.sensor_w = s.frame.width;
    s.hdr.sensor_h = sensor_rows >= 0 ? (u16)sensor_rows : s.frame.height;
    if (full_area) {
        if (s.frame.width > 32767 || s.frame.height > 32767) {
            fprintf(stderr, "mklirvo: --full-area needs a frame size below 32768\n");
            return 2;
        }
        lw_set_full_area(&s);
    }
    if (s.coded) {
        s.coding.seed = s.seed;
        if (s.coding.cfa_pgm.empty()) {
            // Real CFA values: the crop kept with the sources ($VX_SRC, else
            // the tree this program was built from), when it is there.
            const char *src = getenv("VX_SRC");
            std::string p = std::string(src && *src ? src : VX_SRC_DEFAULT) +
                            "/tests/data/real/dng/derived/ml_crop_512x256_reference_16bit.pgm";
            if (access(p.c_str(), R_OK) == 0)
                s.coding.cfa_pgm = p;
        }
        if (!s.coding.truth_dir.empty() && mkdir(s.coding.truth_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "mklirvo: cannot make %s: %s\n", s.coding.truth_dir.c_str(), strerror(errno));
            return 2;
        }
    }

    LwManifest m;
    if (lw_write_clip(out.c_str(), s, &m, err, sizeof err) != 0) {
        fprintf(stderr, "mklirvo: %s\n", err);
        return 1;
    }
    if (want_manifest) {
        if (manifest.empty())
            manifest = out + ".manifest.json";
        std::string j = lw_manifest_json(m);
        if (lw_write_file(manifest.c_str(), j.data(), j.size(), err, sizeof err) != 0) {
            fprintf(stderr, "mklirvo: %s\n", err);
            return 1;
        }
    }
    return 0;
}
