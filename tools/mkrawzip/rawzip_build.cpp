// RAW-ZIP test-clip builder.
#include "tools/mkrawzip/rawzip_build.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

// Builds a RAW-ZIP clip from a spec. rz_write first fixes the list of frames and their final
// order, then makes the optional CSV index from that list, since its rows refer to final
// positions. It then builds each frame's DNG, lets the spec's hooks alter it, and adds frames and
// extra entries in turn before closing the archive with its comment. Shuffle and jitter come from
// seeded generators, so the same spec gives the same order and timestamps.
DngbSpec RzSpec::small_dng()
{
    DngbSpec d;
    d.width = 16;
    d.height = 16;
    d.bits = 12;
    d.make = "Vxraw";
    d.model = "RawZip";
    return d;
}

// One coefficient set, centred at 0.5, 0.5. In the order of the DNG WarpRectilinear opcode the
// first four are radial and the last two tangential; full makes the last radial and both
// tangential terms non-zero.
std::vector<uint8_t> rz_warp_list(bool full, double kr1)
{
    DngbOpcodes ops;
    const double coef[1][6] = {{1.0, kr1, 0.015625, full ? 0.001 : 0.0, full ? 0.0005 : 0.0,
                                full ? -0.00025 : 0.0}};
    dngb_op_warp(ops, 1, coef, 0.5, 0.5);
    return dngb_op_list(ops);
}

// The pattern must take exactly one long long. Names are cut at 511 characters.
static std::string frame_name(const RzSpec &s, int64_t number)
{
    char buf[512];
    snprintf(buf, sizeof buf, s.pattern.c_str(), (long long)number);
    return buf;
}

// The prefix goes after the last slash, so the repeat stays in the same folder under another file
// name.
static std::string repeat_name(const RzSpec &s, const std::string &name)
{
    const size_t slash = name.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, at) + s.repeat_prefix + name.substr(at);
}

// With first = 100, number 103 is slot 3 wherever it lies in the archive. Frames with explicit
// names have number -1 and use their stored slot.
int64_t rz_slot(const RzSpec &s, const RzFrameInfo &f) { return f.number >= 0 ? f.number - s.first : f.slot; }

static bool listed(const std::vector<int> &v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string rz_frames_csv(const RzSpec &s, const std::vector<RzFrameInfo> &frames, std::vector<int64_t> *ts_out)
{
    const RzIndexSpec &x = s.index;
    const char *eol = x.crlf ? "\r\n" : "\n";
    std::mt19937 rng(x.seed);
    std::vector<int64_t> ts(frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        // At 25 fps, slot 3 lies 3 * 1e9 / 25 = 120000000 ns after ts0.
        const double t = (double)x.ts0 + (double)rz_slot(s, frames[i]) * 1e9 / x.fps;
        int64_t j = 0;
        // A jitter of 5 gives rng() % 11 - 5, so -5 .. 5 with both ends included.
        if (x.jitter_ns > 0)
            j = (int64_t)(rng() % (uint64_t)(2 * x.jitter_ns + 1)) - x.jitter_ns;
        ts[i] = (int64_t)llround(t) + j;
    }
    // Copied after the jitter, so the two timestamps are exactly equal. Pairs out of range are
    // ignored.
    for (auto &p : x.same_ts)
        if (p.first >= 0 && p.second >= 0 && (size_t)p.first < ts.size() && (size_t)p.second < ts.size())
            ts[(size_t)p.first] = ts[(size_t)p.second];
    // Holds one timestamp per frame, also for frames whose row is left out below.
    if (ts_out)
        *ts_out = ts;
    auto row = [&](const std::string &name, int64_t t, int64_t slot) {
        std::string r;
        for (size_t c = 0; c < x.columns.size(); c++) {
            if (c)
                r += ',';
            if (x.columns[c] == "name")
                r += name;
            else if (x.columns[c] == "sensor_timestamp_ns")
                r += std::to_string(t);
            else if (x.columns[c] == "slot")
                r += std::to_string(slot);
            else
                r += "x";
            r += x.field_tail;
        }
        return r + eol;
    };
    std::vector<std::string> rows;
    for (size_t i = 0; i < frames.size(); i++) {
        if (listed(x.missing, (int)i))
            continue;
        // slot_base shifts the slot column but not the timestamp.
        const std::string r = row(frames[i].name, ts[i], rz_slot(s, frames[i]) + x.slot_base);
        rows.push_back(r);
        if (listed(x.duplicate, (int)i))
            rows.push_back(r);
    }
    for (size_t k = 0; k < x.unknown.size(); k++)
        rows.push_back(row(x.unknown[k], x.ts0 + 1000 + (int64_t)k, 1000000 + (int64_t)k));
    // Done before the raw rows go in, so their positions count in the final order.
    if (x.reverse)
        std::reverse(rows.begin(), rows.end());
    std::string text;
    for (size_t c = 0; c < x.columns.size(); c++)
        text += (c ? "," : "") + x.columns[c];
    text += eol;
    // Runs one step past the last row, so a raw row with K equal to the row count ends the text.
    for (size_t k = 0; k <= rows.size(); k++) {
        for (auto &r : x.raw_rows)
            if (r.first == (int)k)
                text += r.second + eol;
        if (k < rows.size())
            text += rows[k];
    }
    return text;
}

int rz_write(const std::string &path, const RzSpec &s, RzResult *out, std::string *err)
{
    RzResult local;
    RzResult &r = out ? *out : local;
    r = RzResult();
    // Frame entries in directory order.
    std::vector<RzFrameInfo> frames;
    if (!s.names.empty()) {
        for (size_t i = 0; i < s.names.size(); i++) {
            RzFrameInfo f{(int)i, 0, -1, s.names[i], false};
            frames.push_back(f);
        }
    } else {
        for (int i = 0; i < s.count; i++) {
            // The slot i counts dropped numbers too, which keeps the gap visible in timestamps.
            const int64_t n = s.first + i;
            if (std::find(s.drops.begin(), s.drops.end(), n) != s.drops.end())
                continue;
            RzFrameInfo f{i, 0, n, frame_name(s, n), false};
            frames.push_back(f);
            if (std::find(s.repeats.begin(), s.repeats.end(), n) != s.repeats.end()) {
                f.name = repeat_name(s, f.name);
                f.repeat = true;
                frames.push_back(f);
            }
        }
    }
    // Seed 0 keeps the order. The swaps are spelled out because std::shuffle may give different
    // orders on different standard libraries.
    if (s.shuffle_seed) {
        std::mt19937 rng(s.shuffle_seed);
        for (size_t i = frames.size(); i > 1; i--)
            std::swap(frames[i - 1], frames[rng() % i]);
    }
    for (auto &sw : s.swaps)
        if (sw.first >= 0 && sw.second >= 0 && (size_t)sw.first < frames.size() &&
            (size_t)sw.second < frames.size())
            std::swap(frames[(size_t)sw.first], frames[(size_t)sw.second]);
    // Has to follow all reordering: the hooks select frames by this position.
    for (size_t i = 0; i < frames.size(); i++)
        frames[i].entry = (int)i;

    std::vector<RzExtra> extras = s.extras;
    if (s.index.enabled) {
        RzExtra x;
        x.name = s.index.name;
        x.before_frame = s.index.before_frame;
        x.o.method = s.index.method;
        // Raw text replaces the generated rows, and sensor_ts then stays empty.
        r.index = s.index.raw.empty() ? rz_frames_csv(s, frames, &r.sensor_ts) : s.index.raw;
        x.data.assign(r.index.begin(), r.index.end());
        extras.push_back(x);
    }

    char msg[256] = "";
    ZipWriter *w = zipw_create(path.c_str(), msg, sizeof msg);
    if (!w) {
        if (err)
            *err = msg;
        return -1;
    }
    // A non-zero hole writes an entry of that size and ignores data.
    auto add = [&](const std::string &name, const std::vector<uint8_t> &data, const ZipwEntryOptions &o,
                   uint64_t hole = 0) {
        const int rc = hole ? zipw_add_hole(w, name.c_str(), hole, &o)
                            : zipw_add(w, name.c_str(), data.data(), data.size(), &o);
        if (rc != 0) {
            if (err)
                *err = zipw_error(w);
            return false;
        }
        return true;
    };
    auto extras_before = [&](int k) {
        for (const RzExtra &x : extras)
            if (x.before_frame == k && !add(x.name, x.data, x.o, x.hole_bytes))
                return false;
        return true;
    };
    bool ok = true;
    std::vector<uint8_t> shared;
    for (size_t i = 0; ok && i < frames.size(); i++) {
        ok = extras_before((int)i);
        if (!ok)
            break;
        std::vector<uint8_t> bytes;
        if (s.frame_dng) {
            DngbSpec d = s.dng;
            s.frame_dng(frames[i], d);
            bytes = dngb_build(d);
        } else {
            // Without a per-frame hook every frame is the same: build once.
            if (shared.empty())
                shared = dngb_build(s.dng);
            bytes = shared;
        }
        ZipwEntryOptions o;
        o.method = s.method;
        for (auto &m : s.method_at)
            if (m.first == (int)i)
                o.method = m.second;
        // Called last, so it can override the method chosen above as well as the bytes.
        if (s.frame_entry)
            s.frame_entry(frames[i], bytes, o);
        ok = add(frames[i].name, bytes, o);
        // Moved out after the add, which still needs the bytes; the result keeps them as the hook
        // left them.
        r.dngs.push_back(std::move(bytes));
    }
    if (ok) {
        // Takes the extras whose position matches no frame, which the loop above did not write.
        for (const RzExtra &x : extras)
            if (x.before_frame < 0 || x.before_frame >= (int)frames.size())
                if (!(ok = add(x.name, x.data, x.o, x.hole_bytes)))
                    break;
    }
    if (ok) {
        ZipwArchiveOptions ao = s.archive;
        if (s.raw_comment) {
            ao.comment = s.comment;
        } else {
            ao.comment.clear();
            for (size_t i = 0; i < s.comment_lines.size(); i++)
                ao.comment += (i ? "\n" : "") + s.comment_lines[i];
        }
        if (zipw_finish(w, &ao) != 0) {
            ok = false;
            if (err)
                *err = zipw_error(w);
        }
    }
    // Entries are copied out here because zipw_free below releases the writer.
    if (ok) {
        for (int i = 0; i < zipw_entry_count(w); i++)
            r.entries.push_back(*zipw_entry(w, i));
        r.frames = frames;
    }
    zipw_free(w);
    return ok ? 0 : -1;
}
