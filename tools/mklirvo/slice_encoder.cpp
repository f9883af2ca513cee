// Slice encoder: residuals by the predictor rules, a k per block, then the
// bytes of the slice's code form.
#include "tools/mklirvo/slice_encoder.h"

#include <cstring>

namespace {

// Appends bits least-significant first: bit n of the stream is bit n % 8
// of byte n / 8.
struct BitSink {
    std::vector<u8> *bytes;
    u64 acc = 0;
    int held = 0;
    u64 total = 0;  // bits written

    explicit BitSink(std::vector<u8> *b) : bytes(b) {}
    void put(u32 value, int n)
    {
        acc |= (u64)value << held;
        held += n;
        total += (u64)n;
        while (held >= 8) {
            bytes->push_back((u8)acc);
            acc >>= 8;
            held -= 8;
        }
    }
    void ones(int n)
    {
        for (int i = 0; i < n; i++)
            put(1, 1);
    }
    void flush()
    {
        if (held > 0)
            bytes->push_back((u8)acc);
        acc = 0;
        held = 0;
    }
};

// Signed difference modulo 2^16, folded to an unsigned code: 0, -1, 1, -2,
// 2 ... become 0, 1, 2, 3, 4 ...
u16 fold(u16 value, u16 predicted)
{
    const u16 d = (u16)(value - predicted);
    const u16 sign = (d & 0x8000) ? 0xFFFF : 0;
    return (u16)((u16)(d << 1) ^ sign);
}

// Prediction of the gradient rule from the sample above (two rows up),
// the one to its left (two samples back), the upper left and upper right.
int gradient_prediction(int above, int left, int above_left, int above_right, int threshold)
{
    int top = above, bottom = above;
    for (int x : {left, above_left, above_right}) {
        if (x > top)
            top = x;
        if (x < bottom)
            bottom = x;
    }
    if (top - bottom > threshold) {
        const int big = above > left ? above : left;
        const int small = above > left ? left : above;
        if (above_left >= big)
            return small;
        if (above_left <= small)
            return big;
        return above + left - above_left;
    }
    int sum = above + left + above_left + above_right;
    if (sum > 65535)
        sum = 65535;
    return (sum + 2) / 4;
}

// Residuals of one row. above: the row two rows up, or null for the
// horizontal rule.
void row_residuals(const u16 *row, const u16 *above, int width, int threshold, u16 *res)
{
    for (int i = 0; i < width; i++) {
        if (!above) {
            res[i] = i < 2 ? row[i] : fold(row[i], row[i - 2]);
            continue;
        }
        if (i < 2) {
            res[i] = fold(row[i], above[i]);
            continue;
        }
        const int right = i + 2 < width ? above[i + 2] : above[i];
        res[i] = fold(row[i], (u16)gradient_prediction(above[i], row[i - 2], above[i - 2], right, threshold));
    }
}

int bit_length(u32 v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

// Bits one block costs in a coder-1 form with parameter k.
u64 rice_cost(const u16 *v, int k)
{
    u64 bits = 0;
    for (int i = 0; i < 32; i++) {
        const u32 q = (u32)v[i] >> k;
        bits += q < 16 ? q + 1 + (u32)k : 32;
    }
    return bits;
}

u64 split_cost(const u16 *v, int k)
{
    u64 bits = 32 * (u64)k;
    for (int i = 0; i < 32; i++) {
        const u32 q = (u32)v[i] >> k;
        bits += q < 16 ? q + 1 : 16 + 16 - (u32)k;
    }
    return bits;
}

// 32 k-bit values as one bit string (4k bytes).
void put_packed(const u16 *v, int k, std::vector<u8> *out)
{
    BitSink s(out);
    for (int i = 0; i < 32; i++)
        s.put(v[i] & ((1u << k) - 1), k);
    s.flush();
}

// 32 k-bit values in lane order: lane j carries values j, j + 8, j + 16,
// j + 24 one after the other from its bit 0; the lanes go out as u16 words
// (eight a group), then a byte each, then a nibble each.
void put_lanes(const u16 *v, int k, std::vector<u8> *out)
{
    if (k == 0)
        return;
    u64 lanes[8];
    for (int j = 0; j < 8; j++) {
        lanes[j] = 0;
        for (int i = 3; i >= 0; i--)
            lanes[j] = (lanes[j] << k) | (v[j + 8 * i] & ((1u << k) - 1));
    }
    int at = 0;
    for (int g = 0; g < k / 4; g++, at += 16)
        for (int j = 0; j < 8; j++) {
            out->push_back((u8)(lanes[j] >> at));
            out->push_back((u8)(lanes[j] >> (at + 8)));
        }
    if (k & 2) {
        for (int j = 0; j < 8; j++)
            out->push_back((u8)(lanes[j] >> at));
        at += 8;
    }
    if (k & 1)
        for (int m = 0; m < 4; m++)
            out->push_back((u8)(((lanes[2 * m] >> at) & 15) | (((lanes[2 * m + 1] >> at) & 15) << 4)));
}

}  // namespace

int lw_slice_type_of(int coder, int layout, int parts, int boundary, int slices, int index)
{
    const int coders_type = coder == 0 ? 1 : 2;
    if (layout == 0)
        return 0;
    if (layout == 1 || layout == 2)
        return layout == coders_type ? layout : -1;
    if (layout != 3 || boundary < 1 || boundary > slices - 1)
        return -1;
    const int below = parts & 0x0F, from = parts >> 4;
    for (int t : {below, from})
        if (t != 0 && t != coders_type)
            return -1;
    return index >= boundary ? from : below;
}

int lw_encode_slice(const u16 *values, int width, int rows, int type, const LwSliceCoding &c, std::vector<u8> *out,
                    char *err, int errlen)
{
    out->clear();
    const bool coder1 = c.coder == 1;
    if (width <= 0 || rows <= 0 || !(type == 0 || type == (coder1 ? 2 : 1)) || c.coder < 0 || c.coder > 1) {
        vx_err(err, errlen, "no slice of %dx%d with coder %d and type %d", width, rows, c.coder, type);
        return -1;
    }
    const int per_row = (width + 31) / 32;
    const int n_blocks = per_row * rows;

    // Residual blocks, padded past the width with seeded values no larger
    // than the block's own largest (they are decoded and dropped).
    std::vector<u16> blocks((size_t)n_blocks * 32, 0);
    std::vector<u16> res(width);
    u64 rng = c.pad_seed * 0x9E3779B97F4A7C15ull + 1;
    for (int r = 0; r < rows; r++) {
        const u16 *row = values + (size_t)r * width;
        const u16 *above = c.predictor == 1 && r >= 2 ? values + (size_t)(r - 2) * width : nullptr;
        row_residuals(row, above, width, c.threshold, res.data());
        for (int b = 0; b < per_row; b++) {
            u16 *blk = &blocks[((size_t)r * per_row + b) * 32];
            u16 largest = 0;
            for (int i = 0; i < 32; i++) {
                const int x = b * 32 + i;
                if (x < width) {
                    blk[i] = res[x];
                    largest = blk[i] > largest ? blk[i] : largest;
                } else if (c.pad_seed) {
                    rng = rng * 6364136223846793005ull + 1442695040888963407ull;
                    blk[i] = (u16)((rng >> 33) % ((u32)largest + 1));
                } else {
                    blk[i] = 0;
                }
            }
        }
    }

    // A k for every block.
    std::vector<int> ks(n_blocks);
    for (int n = 0; n < n_blocks; n++) {
        const u16 *blk = &blocks[(size_t)n * 32];
        u16 largest = 0;
        for (int i = 0; i < 32; i++)
            largest = blk[i] > largest ? blk[i] : largest;
        int k;
        const int forced = c.block_k.empty() ? c.force_k : c.block_k[n % c.block_k.size()];
        if (!coder1) {
            const int need = bit_length(largest);
            if (need > 15) {
                vx_err(err, errlen, "coder 0 cannot hold a 16-bit residual (block %d)", n);
                return -1;
            }
            k = forced >= 0 ? forced : need;
            if (k < need || k > 15) {
                vx_err(err, errlen, "k %d cannot hold the values of block %d (%d bits)", k, n, need);
                return -1;
            }
        } else if (forced >= 0) {
            k = forced;
            if (k > 15 || (k == 15 && largest != 0)) {
                vx_err(err, errlen, "k %d cannot code block %d", k, n);
                return -1;
            }
        } else if (largest == 0) {
            k = 15;
        } else {
            k = 0;
            u64 best = ~0ull;
            for (int kk = 0; kk <= 14; kk++) {
                const u64 cost = type == 2 ? split_cost(blk, kk) : rice_cost(blk, kk);
                if (cost < best) {
                    best = cost;
                    k = kk;
                }
            }
        }
        ks[n] = k;
    }

    // The parameter nibbles: block n in byte n / 2, even blocks low.
    out->assign((size_t)(n_blocks + 1) / 2, 0);
    for (int n = 0; n < n_blocks; n++)
        (*out)[n / 2] |= (u8)(ks[n] << (n % 2 ? 4 : 0));

    if (!coder1) {
        for (int n = 0; n < n_blocks; n++) {
            if (type == 0)
                put_packed(&blocks[(size_t)n * 32], ks[n], out);
            else
                put_lanes(&blocks[(size_t)n * 32], ks[n], out);
        }
        return 0;
    }

    std::vector<u8> stream;
    BitSink bits(&stream);
    if (type == 0) {
        for (int n = 0; n < n_blocks; n++) {
            const int k = ks[n];
            if (k == 15)
                continue;
            for (int i = 0; i < 32; i++) {
                const u32 v = blocks[(size_t)n * 32 + i], q = v >> k;
                if (q >= 16) {
                    bits.ones(16);
                    bits.put(v, 16);
                } else {
                    bits.ones((int)q);
                    bits.put(0, 1);
                    bits.put(v & ((1u << k) - 1), k);
                }
            }
        }
        bits.flush();
        // Bits past the end read as zeros: a zero tail may be cut off.
        const u64 used = bits.total;
        if (c.tail > 0 && !stream.empty() && stream.back() == 0) {
            const bool partly = used < 8 * (u64)stream.size();
            if (partly || c.tail == 2)
                stream.pop_back();
        }
    } else {
        for (int n = 0; n < n_blocks; n++)
            if (ks[n] != 15) {
                std::vector<u16> low(32);
                for (int i = 0; i < 32; i++)
                    low[i] = blocks[(size_t)n * 32 + i] & ((1u << ks[n]) - 1);
                put_lanes(low.data(), ks[n], out);
            }
        for (int n = 0; n < n_blocks; n++) {
            const int k = ks[n];
            if (k == 15)
                continue;
            for (int i = 0; i < 32; i++) {
                const int s = (i / 4) + 8 * (i % 4);  // samples 0, 8, 16, 24, 1, 9 ...
                const u32 q = (u32)blocks[(size_t)n * 32 + s] >> k;
                if (q >= 16) {
                    bits.ones(16);
                    bits.put(q, 16 - k);
                } else {
                    bits.ones((int)q);
                    bits.put(0, 1);
                }
            }
        }
        bits.flush();
    }
    out->insert(out->end(), stream.begin(), stream.end());
    return 0;
}
