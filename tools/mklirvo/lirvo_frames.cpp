// Coded frames: sample content, coded values per table kind, slices.
#include "tools/mklirvo/lirvo_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/raw_table.h"
#include "tools/mklirvo/slice_encoder.h"

namespace {

// Makes the sample content of a coded test frame, turns it into coded values and cuts those into
// encoded slices. lw_coded_frame_encoder runs the whole path: it fills the head, then calls
// lw_frame_samples, lw_frame_values and lw_encode_frame in that order, since each needs the output
// of the one before and the slices depend on the head's size and rows. Beside the coded values it
// carries a second array, the expected decoder output, which goes to a PGM file when a folder is
// set. Pseudo-random content is seeded from the coding, the frame index and the band's first row,
// so a frame can be regenerated exactly.
struct Mix {
    u64 s;
    explicit Mix(u64 seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    // A xorshift step on the 64-bit state; the result is bits 16 to 47 of it.
    u32 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (u32)(s >> 16);
    }
};

// A CFA-like built-in picture: four channels of smooth shapes.
u16 builtin_cfa(int x, int y, int max)
{
    // Indexed by row parity times two plus column parity, so each 2 x 2 cell repeats the four
    // gains.
    const double ch[4] = {0.55, 0.8, 0.78, 0.4};
    // Lies between 0.25 and 0.95: the waves add at most 0.25 either way and the integer tile
    // number adds 0, 0.1 or 0.2. With the largest gain of 0.8 a sample stays near 0.76 of max.
    const double shape = 0.5 + 0.25 * std::sin(x * 0.031) * std::cos(y * 0.047) + 0.2 * ((x / 37 + y / 23) % 3) / 2.0;
    return (u16)std::min<double>(max, shape * ch[(y & 1) * 2 + (x & 1)] * max);
}

// Fills rows y0 up to but not including y1 with one kind of content. Parity and tiling use the
// absolute row, so a band that starts on an odd row keeps the frame's CFA phase. The caller must
// have sized out for the whole frame.
void fill_band(const LwFrameCoding &c, LwContent kind, int width, int y0, int y1, u32 index, const std::vector<u16> &src,
               int src_w, int src_h, std::vector<u16> *out)
{
    const int max = (int)((1u << c.bits) - 1);
    Mix rng(c.seed * 1000003u + index * 7919u + (u64)y0);
    const int mid = max / 2;
    // At least 1, so a threshold of zero still gives the texture some variation.
    const int t = std::max(c.threshold, 1);
    for (int y = y0; y < y1; y++) {
        u16 *row = out->data() + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            int v = 0;
            switch (kind) {
            case LW_CONTENT_NOISE:
                v = (int)(rng.next() % ((u32)max + 1));
                break;
            case LW_CONTENT_GRADIENT: {
                static const double gain[4] = {1.0, 0.8, 0.75, 0.6};
                // Runs from 0 at the band's top left to 1 at its bottom right, whatever the band's
                // height. The max calls keep a one-column or one-row band from dividing by zero.
                const double g = (0.7 * x / std::max(width - 1, 1) + 0.3 * (y - y0) / std::max(y1 - y0 - 1, 1));
                v = (int)(g * max * gain[(y & 1) * 2 + (x & 1)]);
                break;
            }
            case LW_CONTENT_FLAT:
                // One of the top four codes; at 1 bit this can go below zero, which the clamp
                // below catches.
                v = max - (int)(rng.next() % 4);
                break;
            case LW_CONTENT_TEXTURE: {
                // Tiles whose variation lies just below and above the
                // threshold, so the predictor takes both branches.
                const int amp = ((x / 16 + y / 8) % 2) ? t / 3 : 3 * t;
                // Uniform in mid - amp to mid + amp. With t = 1 the calm tiles have amp 0 and are
                // exactly mid, while the busy ones span mid - 3 to mid + 3.
                v = mid + (int)(rng.next() % (2u * amp + 1)) - amp;
                break;
            }
            case LW_CONTENT_CFA:
                if (!src.empty()) {
                    // Tiled in whole 2 x 2 cells, so the CFA phase stays.
                    const int sv = src[(size_t)(y % src_h) * src_w + (x % src_w)];
                    // The source is scaled as 14-bit data: at 12 bits 8000 becomes 2000, at 16
                    // bits it becomes 32000. Larger source values end at max through the clamp.
                    v = c.bits >= 14 ? sv << (c.bits - 14) : sv >> (14 - c.bits);
                } else {
                    v = builtin_cfa(x, y, max);
                }
                break;
            default:
                break;
            }
            row[x] = (u16)std::clamp(v, 0, max);
        }
    }
}

}  // namespace

void lw_coding_table(const LwFrameCoding &c, float *a, float *b, float *cc, float *d)
{
    *a = c.a;
    *b = c.b;
    *cc = c.c;
    *d = c.d;
    // One field that is not zero keeps all four as given; the defaults below replace only a full
    // set of zeros. Kind 0 has no defaults and stays at zero.
    if (c.a != 0 || c.b != 0 || c.c != 0 || c.d != 0)
        return;
    // At 12 bits this gives d = -10 and c = 4095; for kind 1 at 12 bits, a is 4096 / 64 = 64.
    if (c.kind == 2) {
        *d = -(float)std::max(c.bits - 2, 1);  // a bit-depth map two bits down
        *cc = (float)((1u << c.bits) - 1);
    } else if (c.kind == 1) {
        *a = (float)(1u << c.bits) / 64;  // pedestal, slope, offset, scale
        *b = 1.5f;
        *cc = 8;
        *d = 1;
    }
}

int lw_frame_samples(const LwFrameCoding &c, int width, int height, u32 index, std::vector<u16> *out, char *err,
                     int errlen)
{
    if (c.bits < 1 || c.bits > 16) {
        vx_err(err, errlen, "sample bits %d outside 1..16", c.bits);
        return -1;
    }
    out->assign((size_t)width * height, 0);
    // A caller's own sample source takes precedence over the content kind, and gets a zeroed
    // buffer of the full size.
    if (c.samples)
        return c.samples(c.samples_user, index, width, height, out, err, errlen);
    std::vector<u16> src;
    int sw = 0, sh = 0;
    if ((c.content == LW_CONTENT_CFA || c.content == LW_CONTENT_MIX) && !c.cfa_pgm.empty()) {
        if (lw_read_pgm16(c.cfa_pgm, &sw, &sh, &src, err, errlen) != 0)
            return -1;
        // Whole 2 x 2 cells only.
        sw &= ~1;
        sh &= ~1;
        // An image under two pixels wide or high has no whole cell. Emptying src selects the
        // built-in picture and avoids a modulo by zero in fill_band.
        if (sw == 0 || sh == 0)
            src.clear();
    }
    if (c.content != LW_CONTENT_MIX) {
        fill_band(c, c.content, width, 0, height, index, src, sw, sh, out);
        return 0;
    }
    // Bands of every content, in an order that turns with the frame.
    static const LwContent order[5] = {LW_CONTENT_NOISE, LW_CONTENT_GRADIENT, LW_CONTENT_FLAT, LW_CONTENT_TEXTURE,
                                       LW_CONTENT_CFA};
    for (int band = 0; band < 5; band++) {
        // Neighbouring bands share their bound, so each row is filled once. A height of 3 gives
        // bounds 0, 0, 1, 1, 2, 3, which leaves two bands empty.
        const int y0 = height * band / 5, y1 = height * (band + 1) / 5;
        fill_band(c, order[(band + index) % 5], width, y0, y1, index, src, sw, sh, out);
    }
    return 0;
}

int lw_frame_values(const LwFrameCoding &c, const std::vector<u16> &samples, std::vector<u16> *coded,
                    std::vector<u16> *truth, char *err, int errlen)
{
    coded->resize(samples.size());
    truth->resize(samples.size());
    if (c.kind == 0) {
        // Coding drops the low bits and the truth shows that loss: with shift 3, sample 1003 is
        // coded as 125 and comes back as 1000.
        const int shift = std::clamp(c.shift, 0, 16);
        for (size_t i = 0; i < samples.size(); i++) {
            (*coded)[i] = (u16)(samples[i] >> shift);
            (*truth)[i] = shift >= 16 ? 0 : (u16)((*coded)[i] << shift);
        }
        return 0;
    }
    // Codes of the clip's decode table, synthesised from the head fields as
    // the reader will.
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    f.mode = 1;
    f.table_id = c.table_id;
    lw_coding_table(c, &f.table_a, &f.table_b, &f.table_c, &f.table_d);
    f.white_point = c.white_point;
    f.table_top = (u16)((1u << c.bits) - 1);
    static LirvoReader no_tables;  // no VXRL chunks: the table is synthesised
    RawTableSet set;
    // The set must start zeroed, and each exit after rawtab_get frees it only once the entry has
    // been used.
    memset(&set, 0, sizeof set);
    char msg[RAWTAB_MSG_BYTES];
    const RawTableEntry *e = rawtab_get(&no_tables, &f, &set, msg, sizeof msg);
    if (!e) {
        vx_err(err, errlen, "%s", msg);
        rawtab_set_free(&set);
        return -1;
    }
    // Only bit-depth map or not is compared. A mismatch would make the choice of truth below
    // wrong, as it goes by c.kind and not by the table.
    if ((e->kind == RAWTAB_KIND_BITDEPTH) != (c.kind == 2)) {
        vx_err(err, errlen, "the table fields make a table of kind %d, not %d", e->kind, c.kind);
        rawtab_set_free(&set);
        return -1;
    }
    for (size_t i = 0; i < samples.size(); i++) {
        // The code whose interval holds the sample.
        const u16 *at = std::upper_bound(e->firsts, e->firsts + e->n_codes, samples[i]);
        const int code = at == e->firsts ? 0 : (int)(at - e->firsts) - 1;
        (*coded)[i] = (u16)code;
        (*truth)[i] = c.kind == 2 ? e->code_values[code] : (u16)code;
    }
    rawtab_set_free(&set);
    return 0;
}

int lw_encode_frame(const LwFrameCoding &c, const LwFrameHead &head, const std::vector<u16> &coded,
                    std::vector<std::vector<u8>> *slices, char *err, int errlen)
{
    const int w = head.width, h = head.height, r = head.rows;
    if (w == 0 || h == 0 || r == 0) {
        vx_err(err, errlen, "frame %dx%d with %d rows a slice cannot be coded", w, h, r);
        return -1;
    }
    // Rounded up: 1080 rows at 256 a slice make 5 slices, the last with 1080 - 1024 = 56 rows.
    const int n = (h + r - 1) / r;
    slices->assign(n, {});
    LwSliceCoding sc;
    sc.coder = c.coder;
    sc.predictor = c.predictor;
    sc.threshold = c.threshold;
    sc.force_k = c.force_k;
    sc.tail = c.tail;
    for (int i = 0; i < n; i++) {
        const int type = lw_slice_type_of(c.coder, c.layout, c.parts, c.boundary, n, i);
        const int rows = std::min(r, h - i * r);
        // Differs from slice to slice but not from frame to frame, as the frame index is not part
        // of it.
        sc.pad_seed = c.seed + (u64)i;
        if (type < 0) {
            vx_err(err, errlen, "layout %d (parts 0x%02X, boundary %d) gives slice %d no type", c.layout, c.parts,
                   c.boundary, i);
            return -1;
        }
        if (lw_encode_slice(coded.data() + (size_t)i * r * w, w, rows, type, sc, &(*slices)[i], err, errlen) != 0)
            return -1;
    }
    return 0;
}

int lw_coded_frame_encoder(void *user, u32 frame_index, LwFrameHead *head, std::vector<std::vector<u8>> *slices,
                           char *err, int errlen)
{
    const LwFrameCoding &c = *(const LwFrameCoding *)user;
    head->coder = (u8)c.coder;
    head->predictor = (u8)c.predictor;
    head->pred_threshold = (u16)c.threshold;
    head->layout = (u8)c.layout;
    head->parts = (u8)c.parts;
    head->boundary = (u16)c.boundary;
    head->mode = c.kind == 0 ? 0 : 1;
    head->shift = (u8)(c.kind == 0 ? c.shift : 0);
    if (c.kind != 0) {
        head->table_id = c.table_id;
        // lw_frame_values calls the same function, so the head describes the table that the coded
        // values came from.
        lw_coding_table(c, &head->a, &head->b, &head->c, &head->d);
        head->white_point = c.white_point;
        head->table_top = (u16)((1u << c.bits) - 1);
    }
    // Uses the same rounding as lw_encode_frame. Zero rows skip the division here and are refused
    // there.
    if (head->rows)
        head->slices = (u16)((head->height + head->rows - 1) / head->rows);
    std::vector<u16> samples, coded, truth;
    if (lw_frame_samples(c, head->width, head->height, frame_index, &samples, err, errlen) != 0 ||
        lw_frame_values(c, samples, &coded, &truth, err, errlen) != 0 ||
        lw_encode_frame(c, *head, coded, slices, err, errlen) != 0)
        return -1;
    // Written last, so a frame that fails to encode leaves no new truth file.
    if (!c.truth_dir.empty()) {
        char name[64];
        snprintf(name, sizeof name, "/frame-%u.pgm", frame_index);
        if (lw_write_pgm16(c.truth_dir + name, head->width, head->height, truth.data(), err, errlen) != 0)
            return -1;
    }
    return 0;
}

int lw_write_pgm16(const std::string &path, int width, int height, const u16 *samples, char *err, int errlen)
{
    char head[64];
    const int n = snprintf(head, sizeof head, "P5\n%d %d\n65535\n", width, height);
    std::vector<u8> bytes(head, head + n);
    const size_t count = (size_t)width * height;
    // A 4 x 2 picture has a 13-byte head and 16 sample bytes, 29 in all.
    bytes.resize(n + 2 * count);
    for (size_t i = 0; i < count; i++)
        vx_put_be16(&bytes[n + 2 * i], samples[i]);
    return lw_write_file(path.c_str(), bytes.data(), bytes.size(), err, errlen);
}

int lw_read_pgm16(const std::string &path, int *width, int *height, std::vector<u16> *samples, char *err,
                  int errlen)
{
    std::vector<u8> b;
    if (lw_read_file(path.c_str(), &b, err, errlen) != 0)
        return -1;
    // "P5", then width, height and maxval, each after white space; one
    // white-space byte before the samples.
    size_t at = 2;
    long nums[3];
    for (long &v : nums) {
        while (at < b.size() && (b[at] == ' ' || b[at] == '\n' || b[at] == '\r' || b[at] == '\t'))
            at++;
        v = 0;
        const size_t from = at;
        // Six digits at most, so the value cannot overflow. A header comment has no digit here and
        // makes the file fail.
        while (at < b.size() && b[at] >= '0' && b[at] <= '9' && at - from < 6)
            v = v * 10 + (b[at++] - '0');
        if (at == from) {
            v = -1;
            break;
        }
    }
    // The order matters: a failed number is -1 and leaves the later ones unset, and the test stops
    // at it before reading them. Checking at against the size first keeps the subtraction from
    // wrapping. Extra bytes after the samples are accepted.
    if (b.size() < 2 || b[0] != 'P' || b[1] != '5' || nums[0] <= 0 || nums[1] <= 0 || nums[2] != 65535 ||
        at >= b.size() || b.size() - at - 1 < (size_t)nums[0] * nums[1] * 2) {
        vx_err(err, errlen, "%s is not a 16-bit binary PGM", path.c_str());
        return -1;
    }
    at++;
    *width = (int)nums[0];
    *height = (int)nums[1];
    samples->resize((size_t)nums[0] * nums[1]);
    for (size_t i = 0; i < samples->size(); i++)
        (*samples)[i] = vx_be16(&b[at + 2 * i]);
    return 0;
}
