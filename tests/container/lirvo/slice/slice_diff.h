// The slice decoding paths compared: a seeded corpus of slice groups (every
// code form and geometry from the writer's encoder, scene content from the
// real CFA crop, forced k, Rice tails, streams around the unchecked-load
// margin, and seeded mutations of all of them), and the comparison of the
// reference decoder, the generic and the fast path on one group, with every
// slice in a heap block of exactly its size. Shared by the tests and the
// fuzz target's seed writer; no test framework here.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/slice_encoder.h"

namespace vxtest {

// Seeded xorshift numbers for test content.
struct Xs {
    u64 s;
    explicit Xs(u64 seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    u32 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (u32)(s >> 16);
    }
    u32 below(u32 n) { return n ? next() % n : 0; }
};

struct DiffSlice {
    std::vector<u8> bytes;
    int rows = 1;
    int type = 0;
};

// Slices that share a width and coding, decoded side by side as one group.
struct DiffGroup {
    std::string name;
    int width = 1, coder = 1, predictor = 0, threshold = 0;
    std::vector<DiffSlice> slices;  // 1 to 4 (8 for the eight-slice run)
};

// One path's decode of a group: per slice, rows x stride samples in a heap
// block that ends with the last row's last sample.
struct DiffOut {
    std::vector<std::unique_ptr<u16[]>> rows;
    u8 good[VXDEC_WIDE] = {};
};

// Runs one path (fast: the fast path, with `eight` the one that reads eight
// slices side by side; else the generic one) on the group (up to eight
// slices).
// stride is the output row stride; each slice's bytes are copied into a
// heap block of exactly their size.
inline void diff_run(const DiffGroup &g, bool fast, u64 stride, DiffOut *out, bool eight = false)
{
    const int n = (int)g.slices.size();
    std::unique_ptr<u8[]> data[VXDEC_WIDE];
    VxdecSlice s[VXDEC_WIDE];
    out->rows.clear();
    for (int i = 0; i < n; i++) {
        const DiffSlice &d = g.slices[i];
        data[i].reset(new u8[d.bytes.size()]);
        if (!d.bytes.empty())
            memcpy(data[i].get(), d.bytes.data(), d.bytes.size());
        const u64 len = (u64)(d.rows - 1) * stride + (u64)g.width;
        out->rows.emplace_back(new u16[len]);
        for (u64 j = 0; j < len; j++)
            out->rows[i][j] = 0x5A5A;
        s[i] = {data[i].get(), d.bytes.size(), d.rows, d.type, out->rows[i].get()};
    }
    const u64 scratch_bytes = vxdec_scratch_bytes(g.width);
    std::unique_ptr<u16[]> scratch(new u16[scratch_bytes / 2]);
    VxdecRun run = {g.width, g.coder, g.predictor, g.threshold, stride, scratch.get(), scratch_bytes};
#if VXDEC_HAVE_FAST
    if (fast) {
        (eight ? vxdec_decode_run_fast8 : vxdec_decode_run_fast)(&run, s, n, out->good);
        return;
    }
#endif
    (void)eight;
    vxdec_decode_run_generic(&run, s, n, out->good);
}

// Whether the processor runs the fast path (it is compared only then), and
// the one that reads eight slices side by side.
inline bool diff_fast_available() { return VXDEC_HAVE_FAST && vxdec_fast_supported(); }
inline bool diff_wide_available() { return VXDEC_HAVE_FAST && vxdec_wide_supported(); }

// "" when the reference decoder, the generic path and the fast path (the
// whole group, then, with `alone`, each slice alone with a wider stride)
// agree on every verdict and on the rows of every good slice; otherwise
// what differs. n_good_out (when given) gets the number of good slices.
inline std::string diff_paths(const DiffGroup &g, int *n_good_out = nullptr, bool alone = true)
{
    const int n = (int)g.slices.size();
    const int w = g.width;
    std::unique_ptr<u16[]> scratch(new u16[(size_t)(w + 31) / 32 * 32]);
    std::vector<std::vector<u16>> ref(n);
    int verdict[VXDEC_GROUP], n_good = 0;
    for (int i = 0; i < n; i++) {
        const DiffSlice &d = g.slices[i];
        int same = 0;  // a copy of an earlier slice has its verdict
        while (same < i && (g.slices[same].bytes != d.bytes || g.slices[same].rows != d.rows ||
                            g.slices[same].type != d.type))
            same++;
        if (same < i) {
            ref[i] = ref[same];
            verdict[i] = verdict[same];
            n_good += verdict[i];
            continue;
        }
        std::unique_ptr<u8[]> data(new u8[d.bytes.size()]);
        if (!d.bytes.empty())
            memcpy(data.get(), d.bytes.data(), d.bytes.size());
        ref[i].assign((size_t)d.rows * w, 0);
        verdict[i] = vxdec_decode_slice(data.get(), d.bytes.size(), w, d.rows, g.coder, d.type, g.predictor,
                                        g.threshold, scratch.get(), ref[i].data(), (u64)w);
        n_good += verdict[i];
    }
    if (n_good_out)
        *n_good_out = n_good;

    // Slice i of a run is slice first + i of the group, or with `pick`
    // slice pick[i].
    auto compare = [&](const char *path, const DiffOut &o, int first, u64 stride,
                       const int *pick = nullptr) -> std::string {
        for (int i = 0; i < (int)o.rows.size(); i++) {
            const int at = pick ? pick[i] : first + i;
            char msg[256];
            if (o.good[i] != verdict[at]) {
                snprintf(msg, sizeof msg, "%s: %s: slice %d: verdict %d, the reference decoder's %d", g.name.c_str(),
                         path, at, o.good[i], verdict[at]);
                return msg;
            }
            if (!verdict[at])
                continue;
            for (int r = 0; r < g.slices[at].rows; r++)
                for (int x = 0; x < w; x++)
                    if (o.rows[i][(u64)r * stride + x] != ref[at][(size_t)r * w + x]) {
                        snprintf(msg, sizeof msg, "%s: %s: slice %d row %d sample %d: %u, the reference decoder's %u",
                                 g.name.c_str(), path, at, r, x, o.rows[i][(u64)r * stride + x],
                                 ref[at][(size_t)r * w + x]);
                        return msg;
                    }
        }
        return "";
    };

    DiffOut o;
    diff_run(g, false, (u64)w, &o);
    std::string m = compare("generic", o, 0, (u64)w);
    if (!m.empty() || !diff_fast_available())
        return m;
    diff_run(g, true, (u64)w, &o);
    m = compare("fast", o, 0, (u64)w);
    for (int i = 0; i < n && m.empty() && n > 1 && alone; i++) {
        DiffGroup one = g;
        one.slices = {g.slices[i]};
        diff_run(one, true, (u64)w + 7, &o);
        m = compare("fast, alone", o, i, (u64)w + 7);
    }
    if (m.empty() && diff_wide_available()) {
        // Eight slices side by side: the group's own in turn.
        DiffGroup eight = g;
        eight.slices.clear();
        int pick[VXDEC_WIDE];
        for (int i = 0; i < VXDEC_WIDE; i++) {
            pick[i] = (i + i / n) % n;
            eight.slices.push_back(g.slices[pick[i]]);
        }
        diff_run(eight, true, (u64)w + 3, &o, true);
        m = compare("fast, eight", o, 0, (u64)w + 3, pick);
    }
    return m;
}

// ---------------------------------------------------------------------------
// The corpus.

// Content of one slice: flat zeros (coder-1 zero blocks), small noise, noise
// over the whole range (escapes), a ramp, or halves of small and full noise.
// Coder 0 stays within 14 bits so that its residuals fit 15.
inline std::vector<u16> diff_content(Xs &rng, int width, int rows, int coder, int kind)
{
    std::vector<u16> v((size_t)width * rows);
    const u32 full = coder == 0 ? 1u << 14 : 1u << 16;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < width; x++) {
            u32 s = 0;
            switch (kind % 5) {
            case 0: s = 0; break;
            case 1: s = 1000 + rng.below(7); break;
            case 2: s = rng.below(full); break;
            case 3: s = (u32)(x * 37 + y * 11) % full; break;
            default: s = x % 64 < 32 ? rng.below(32) : rng.below(full); break;
            }
            v[(size_t)y * width + x] = (u16)s;
        }
    return v;
}

// Codes one slice; false when the encoder refuses (a coder-0 residual of
// 16 bits).
inline bool diff_encode(const std::vector<u16> &values, int width, int rows, int type, const LwSliceCoding &c,
                        DiffSlice *out)
{
    char err[128];
    out->rows = rows;
    out->type = type;
    return lw_encode_slice(values.data(), width, rows, type, c, &out->bytes, err, sizeof err) == 0;
}

// An empty group, and the encoder settings that go with it.
inline DiffGroup diff_group(const std::string &name, int width, int coder, int predictor, int threshold,
                            LwSliceCoding *c)
{
    DiffGroup g;
    g.name = name;
    g.width = width;
    g.coder = coder;
    g.predictor = predictor;
    g.threshold = threshold;
    *c = LwSliceCoding();
    c->coder = coder;
    c->predictor = predictor;
    c->threshold = threshold;
    return g;
}

// The k-nibble bytes of a slice.
inline size_t diff_nibble_bytes(int width, int rows) { return ((size_t)rows * ((width + 31) / 32) + 1) / 2; }

// One seeded damage: flipped bits, a cut of 1 to 200 bytes, random nibbles,
// random bytes, endless one-bits after the nibbles or from the start, a
// spare byte, or a cut inside the nibble array.
inline void diff_mutate(Xs &rng, int width, DiffSlice *s)
{
    std::vector<u8> &b = s->bytes;
    const size_t nib = diff_nibble_bytes(width, s->rows);
    switch (rng.below(8)) {
    case 0:
        for (int i = 0, n = 1 + (int)rng.below(4); i < n && !b.empty(); i++)
            b[rng.below((u32)b.size())] ^= (u8)(1u << rng.below(8));
        break;
    case 1: {
        const size_t cut = 1 + rng.below(200);
        b.resize(b.size() > cut ? b.size() - cut : 0);
        break;
    }
    case 2:
        for (size_t i = 0; i < nib && i < b.size(); i++)
            b[i] = (u8)rng.next();
        break;
    case 3:
        b.resize(rng.below(2) ? b.size() : rng.below(700));
        for (auto &x : b)
            x = (u8)rng.next();
        break;
    case 4:
        for (size_t i = nib; i < b.size(); i++)
            b[i] = 0xFF;
        break;
    case 5:
        for (auto &x : b)
            x = 0xFF;
        break;
    case 6:
        b.push_back((u8)rng.next());
        break;
    default:
        b.resize(nib > 0 ? rng.below((u32)nib) : 0);
        break;
    }
}

// The corpus. crop_pgm: the real CFA crop (16-bit PGM of 14-bit values), or
// "" to leave the scene groups out.
inline std::vector<DiffGroup> diff_corpus(const std::string &crop_pgm, u64 seed)
{
    std::vector<DiffGroup> corpus;
    Xs rng(seed);
    auto own_type = [](int coder) { return coder == 0 ? 1 : 2; };
    const char *form_names[2][3] = {{"packed", "lanes", "?"}, {"rice", "?", "split"}};

    // 1. Every form, predictor and width of the round trip: four slices of
    // 3, 3, 3 and 2 rows with content that changes from slice to slice.
    for (int coder : {0, 1})
        for (int type : {0, own_type(coder)})
            for (int predictor : {0, 1})
                for (int width : {1, 2, 31, 32, 33, 4000}) {
                    LwSliceCoding c;
                    DiffGroup g = diff_group(std::string(form_names[coder][type]) + " p" + std::to_string(predictor) +
                                                 " w" + std::to_string(width),
                                             width, coder, predictor, 40, &c);
                    bool ok = true;
                    for (int i = 0; i < VXDEC_GROUP && ok; i++) {
                        const int rows = i == 3 ? 2 : 3;
                        DiffSlice s;
                        ok = diff_encode(diff_content(rng, width, rows, coder, i + width), width, rows, type, c, &s);
                        g.slices.push_back(std::move(s));
                    }
                    if (ok)
                        corpus.push_back(std::move(g));
                }

    // 2. Scene content: the real crop tiled, at 10 to 16 bits, four slices
    // of 4 rows from different places of the tile.
    if (!crop_pgm.empty()) {
        for (int bits : {10, 12, 14, 16})
            for (int coder : {0, 1})
                for (int type : {0, own_type(coder)})
                    for (int predictor : {0, 1})
                        for (int width : {333, 1500}) {
                            LwFrameCoding fc;
                            fc.content = LW_CONTENT_CFA;
                            fc.cfa_pgm = crop_pgm;
                            fc.bits = bits;
                            std::vector<u16> samples;
                            char err[256];
                            const int height = 64;
                            if (lw_frame_samples(fc, width, height, 0, &samples, err, sizeof err) != 0)
                                return {};
                            const int thresholds[3] = {0, 48, 65535};
                            LwSliceCoding c;
                            DiffGroup g = diff_group(std::string("scene ") + std::to_string(bits) + "-bit " +
                                                         form_names[coder][type] + " p" + std::to_string(predictor) +
                                                         " w" + std::to_string(width),
                                                     width, coder, predictor, thresholds[rng.below(3)], &c);
                            bool ok = true;
                            for (int i = 0; i < VXDEC_GROUP && ok; i++) {
                                const int y0 = (int)rng.below(height - 4);
                                std::vector<u16> v(samples.begin() + (size_t)y0 * width,
                                                   samples.begin() + (size_t)(y0 + 4) * width);
                                DiffSlice s;
                                ok = diff_encode(v, width, 4, type, c, &s);
                                g.slices.push_back(std::move(s));
                            }
                            if (ok)
                                corpus.push_back(std::move(g));
                        }
    }

    // 3. Every k of every form, and slices that mix k = 0 and k = 15 with
    // others block by block.
    for (int coder : {0, 1})
        for (int type : {0, own_type(coder)})
            for (int k = 0; k <= 16; k++) {
                LwSliceCoding c;
                DiffGroup g = diff_group(std::string(form_names[coder][type]) + " k" +
                                             (k == 16 ? "mix" : std::to_string(k)),
                                         70, coder, k & 1, 10, &c);
                bool ok = true;
                for (int i = 0; i < VXDEC_GROUP && ok; i++) {
                    std::vector<u16> v((size_t)g.width * 4, 0);
                    if (k == 16) {
                        c.block_k = coder == 0 ? std::vector<int>{0, 15, 3, 15, 0, 14} : std::vector<int>{15, 0, 15, 9};
                        for (auto &x : v)
                            x = (u16)(rng.below(coder == 0 ? 4 : 4096));
                    } else {
                        c.force_k = k;
                        const u32 range = coder == 0 ? (k == 0 ? 1u : 1u << (k > 14 ? 14 : k - 1))
                                                     : (k == 15 ? 1u : 1u << (2 + rng.below(14)));
                        for (auto &x : v)
                            x = (u16)rng.below(range);
                    }
                    DiffSlice s;
                    // Values a forced k cannot hold give way to zeros,
                    // which every k can.
                    if (!diff_encode(v, g.width, 4, type, c, &s)) {
                        std::fill(v.begin(), v.end(), 0);
                        ok = diff_encode(v, g.width, 4, type, c, &s);
                    }
                    g.slices.push_back(std::move(s));
                }
                if (ok)
                    corpus.push_back(std::move(g));
            }

    // 4. Rice tails: a last code that runs past the slice's end (good), and
    // a dropped last byte that was wholly used (bad).
    for (int tail : {1, 2})
        for (int predictor : {0, 1}) {
            LwSliceCoding c;
            DiffGroup g = diff_group("rice tail " + std::to_string(tail) + " p" + std::to_string(predictor),
                                     45 + 20 * tail, 1, predictor, 0, &c);
            c.tail = tail;
            for (int i = 0; i < VXDEC_GROUP; i++) {
                DiffSlice s;
                if (diff_encode(diff_content(rng, g.width, 2, 1, 1 + i), g.width, 2, 0, c, &s))
                    g.slices.push_back(std::move(s));
            }
            if (!g.slices.empty())
                corpus.push_back(std::move(g));
        }

    // 5. Streams around the unchecked-load margin: one row of small values,
    // so that the code data ends 100 to 200 bytes after a block starts.
    for (int type : {0, 2})
        for (int i = 0; i < 8; i++) {
            LwSliceCoding c;
            DiffGroup g = diff_group(std::string("margin ") + form_names[1][type] + " " + std::to_string(i),
                                     500 + (int)rng.below(700), 1, 0, 0, &c);
            for (int j = 0; j < VXDEC_GROUP; j++) {
                std::vector<u16> v((size_t)g.width);
                for (auto &x : v)
                    x = (u16)rng.below(1 + rng.below(4) * 3);
                DiffSlice s;
                if (diff_encode(v, g.width, 1, type, c, &s))
                    g.slices.push_back(std::move(s));
            }
            corpus.push_back(std::move(g));
        }

    // 7. Rice codes whose quotients sit around what four codes read from
    // one load may hold: every k with quotients of 0 to 7 and now and then
    // 12 to 15 or an escape, side by side in four streams of rows long
    // enough for the unchecked loads. The residuals are chosen and the
    // samples built from them (horizontal rule, predictor 0).
    for (int k = 0; k <= 14; k++) {
        LwSliceCoding c;
        c.force_k = k;
        DiffGroup g = diff_group("rice quotients k" + std::to_string(k), 640, 1, 0, 0, &c);
        for (int i = 0; i < VXDEC_GROUP; i++) {
            std::vector<u16> v((size_t)g.width * 2);
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < g.width; x++) {
                    const u32 pick = rng.below(64);
                    const u32 q = pick < 56 ? rng.below(8) : pick < 62 ? 12 + rng.below(4) : 16 + rng.below(64);
                    const u32 r = (u32)(((u64)q << k) | rng.below(1u << k)) & 0xFFFF;
                    const u16 delta = (u16)((r >> 1) ^ (0u - (r & 1)));
                    u16 &o = v[(size_t)y * g.width + x];
                    o = x < 2 ? (u16)r : (u16)(v[(size_t)y * g.width + x - 2] + delta);
                }
            DiffSlice s;
            if (diff_encode(v, g.width, 2, 0, c, &s))
                g.slices.push_back(std::move(s));
        }
        corpus.push_back(std::move(g));
    }

    // 6. Damaged copies of everything above: each slice damaged or left as
    // it is.
    const size_t n_clean = corpus.size();
    for (int round = 0; round < 4; round++)
        for (size_t i = 0; i < n_clean; i++) {
            DiffGroup g = corpus[i];
            g.name += " damaged " + std::to_string(round);
            for (DiffSlice &s : g.slices)
                if (rng.below(4) != 0)
                    diff_mutate(rng, g.width, &s);
            corpus.push_back(std::move(g));
        }
    return corpus;
}

}  // namespace vxtest
