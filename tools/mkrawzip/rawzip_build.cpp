// RAW-ZIP test-clip builder.
#include "tools/mkrawzip/rawzip_build.h"

#include <algorithm>
#include <cstdio>
#include <random>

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

std::vector<uint8_t> rz_warp_list(bool full, double kr1)
{
    DngbOpcodes ops;
    const double coef[1][6] = {{1.0, kr1, 0.015625, full ? 0.001 : 0.0, full ? 0.0005 : 0.0,
                                full ? -0.00025 : 0.0}};
    dngb_op_warp(ops, 1, coef, 0.5, 0.5);
    return dngb_op_list(ops);
}

static std::string frame_name(const RzSpec &s, int64_t number)
{
    char buf[512];
    snprintf(buf, sizeof buf, s.pattern.c_str(), (long long)number);
    return buf;
}

static std::string repeat_name(const RzSpec &s, const std::string &name)
{
    const size_t slash = name.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, at) + s.repeat_prefix + name.substr(at);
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
    if (s.shuffle_seed) {
        std::mt19937 rng(s.shuffle_seed);
        for (size_t i = frames.size(); i > 1; i--)
            std::swap(frames[i - 1], frames[rng() % i]);
    }
    for (auto &sw : s.swaps)
        if (sw.first >= 0 && sw.second >= 0 && (size_t)sw.first < frames.size() &&
            (size_t)sw.second < frames.size())
            std::swap(frames[(size_t)sw.first], frames[(size_t)sw.second]);
    for (size_t i = 0; i < frames.size(); i++)
        frames[i].entry = (int)i;

    char msg[256] = "";
    ZipWriter *w = zipw_create(path.c_str(), msg, sizeof msg);
    if (!w) {
        if (err)
            *err = msg;
        return -1;
    }
    auto add = [&](const std::string &name, const std::vector<uint8_t> &data, const ZipwEntryOptions &o) {
        if (zipw_add(w, name.c_str(), data.data(), data.size(), &o) != 0) {
            if (err)
                *err = zipw_error(w);
            return false;
        }
        return true;
    };
    auto extras_before = [&](int k) {
        for (const RzExtra &x : s.extras)
            if (x.before_frame == k && !add(x.name, x.data, x.o))
                return false;
        return true;
    };
    bool ok = true;
    for (size_t i = 0; ok && i < frames.size(); i++) {
        ok = extras_before((int)i);
        if (!ok)
            break;
        DngbSpec d = s.dng;
        if (s.frame_dng)
            s.frame_dng(frames[i], d);
        std::vector<uint8_t> bytes = dngb_build(d);
        ZipwEntryOptions o;
        o.method = s.method;
        for (auto &m : s.method_at)
            if (m.first == (int)i)
                o.method = m.second;
        if (s.frame_entry)
            s.frame_entry(frames[i], bytes, o);
        ok = add(frames[i].name, bytes, o);
        r.dngs.push_back(std::move(bytes));
    }
    if (ok) {
        for (const RzExtra &x : s.extras)
            if (x.before_frame < 0 || x.before_frame >= (int)frames.size())
                if (!(ok = add(x.name, x.data, x.o)))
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
    if (ok) {
        for (int i = 0; i < zipw_entry_count(w); i++)
            r.entries.push_back(*zipw_entry(w, i));
        r.frames = frames;
    }
    zipw_free(w);
    return ok ? 0 : -1;
}
