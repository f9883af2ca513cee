// Lossless JPEG test encoder.
#include "tools/lj92enc/lj92enc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns interleaved samples into a complete JPEG stream in two passes. The first predicts each
// sample, reduces the difference to a category with extra bits in a Coded record, and counts the
// categories per table. Codes are then built from those counts or taken from given tables, since
// the header carries the tables ahead of the coded data. The second pass replays the records in
// the same order through Writer, which appends to the same vector as the marker functions and so
// must be flushed before a marker.
struct Coded {
    uint8_t cat;
    uint8_t table;
    uint32_t extra;  // the extra bits (cat of them, or 16 for category 16 with extra bits)
    uint8_t extra_len;
};

// Bits enter at the low end of acc and leave from the top. Fewer than 8 wait between calls, so a
// put of up to 32 bits needs at most 39 bits of acc.
struct Writer {
    std::vector<uint8_t> *out;
    uint64_t acc = 0;
    int n = 0;

    void byte(uint8_t b)
    {
        out->push_back(b);
        if (b == 0xFF)
            out->push_back(0x00);  // stuffing inside entropy-coded data
    }
    void put(uint32_t bits, int len)
    {
        if (!len)
            return;
        acc = (acc << len) | (bits & ((len == 32 ? 0xFFFFFFFFull : (1ull << len) - 1)));
        n += len;
        while (n >= 8) {
            byte((uint8_t)(acc >> (n - 8)));
            n -= 8;
        }
        acc &= (1ull << n) - 1;
    }
    // Pads the last byte with 1-bits.
    void flush()
    {
        // With 3 bits waiting this puts five 1-bits; a resulting FF byte is still stuffed, as it
        // passes through byte().
        if (n)
            put((1u << (8 - n)) - 1, 8 - n);
    }
};

void put16(std::vector<uint8_t> &o, int v)
{
    o.push_back((uint8_t)(v >> 8));
    o.push_back((uint8_t)v);
}

void marker(std::vector<uint8_t> &o, int m, int fill)
{
    for (int i = 0; i < fill; i++)
        o.push_back(0xFF);
    o.push_back(0xFF);
    o.push_back((uint8_t)m);
}

// Counts the bits of the magnitude: 0 gives 0, 5 and -5 give 3, 32768 to 65535 give 16.
int category(int d)
{
    int a = d < 0 ? -d : d, c = 0;
    while (a) {
        c++;
        a >>= 1;
    }
    return c;
}

struct Table {
    std::vector<uint8_t> counts, values;
    uint32_t code[17] = {};
    int len[17] = {};
};

void assign_codes(Table &t)
{
    for (int s = 0; s < 17; s++)
        t.len[s] = 0;
    uint32_t code = 0;
    size_t k = 0;
    for (int l = 1; l <= 16; l++) {
        for (int j = 0; j < t.counts[l - 1]; j++, k++, code++) {
            const int sym = t.values[k];
            // The first listing of a symbol wins. A repeat still uses up a code, which keeps the
            // later codes in step with the table as written.
            if (sym <= 16 && !t.len[sym]) {
                t.len[sym] = l;
                t.code[sym] = code;
            }
        }
        code <<= 1;
    }
}

}  // namespace

// A single used category pairs with the reserved symbol and gets the 1-bit code 0. With none used,
// the 16 counts are zero and values is empty. max_bits must not exceed 16, the longest length that
// counts can hold.
void lj92_enc_table(const uint32_t freq_in[17], int max_bits, std::vector<uint8_t> *counts,
                    std::vector<uint8_t> *values)
{
    // Code lengths by the usual merging of the two least frequent groups,
    // with a reserved symbol so that no code is all ones, then lengths above
    // the limit moved up the tree.
    const int NS = 18;  // categories 0..16 and the reserved symbol
    long freq[NS];
    int size[NS], others[NS];
    for (int i = 0; i < NS; i++) {
        freq[i] = i < 17 ? (long)freq_in[i] : 1;
        size[i] = 0;
        others[i] = -1;
    }
    for (;;) {
        int v1 = -1, v2 = -1;
        // On a tie the higher index wins, so the reserved symbol, last and with frequency 1, is
        // part of the first merge.
        for (int i = 0; i < NS; i++)
            if (freq[i] > 0 && (v1 < 0 || freq[i] <= freq[v1]))
                v1 = i;
        for (int i = 0; i < NS; i++)
            if (i != v1 && freq[i] > 0 && (v2 < 0 || freq[i] <= freq[v2]))
                v2 = i;
        if (v2 < 0)
            break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        size[v1]++;
        while (others[v1] >= 0) {
            v1 = others[v1];
            size[v1]++;
        }
        others[v1] = v2;
        size[v2]++;
        while (others[v2] >= 0) {
            v2 = others[v2];
            size[v2]++;
        }
    }
    int bits[40] = {0};
    for (int i = 0; i < NS; i++)
        if (size[i])
            bits[size[i]]++;
    // Each step removes two codes of length i: one symbol takes their shared prefix at i - 1, the
    // other joins a code of length j that is split into two of j + 1. With a limit of 3, counts of
    // 1, 1, 1, 2 for lengths 1 to 4 become 1, 0, 4 for lengths 1 to 3.
    for (int i = 39; i > max_bits; i--) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                j--;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    }
    int longest = max_bits;
    while (longest > 0 && bits[longest] == 0)
        longest--;
    bits[longest]--;  // the reserved symbol's code
    counts->assign(16, 0);
    for (int l = 1; l <= 16; l++)
        (*counts)[l - 1] = (uint8_t)bits[l];
    // Values by code length, then by symbol (the reserved one sorts last).
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < 17; i++)
        if (size[i])
            order.push_back({size[i], i});
    std::sort(order.begin(), order.end());
    values->clear();
    for (auto &p : order)
        values->push_back((uint8_t)p.second);
}

std::vector<uint8_t> lj92_encode(const uint16_t *samples, int X, int Y, const Lj92EncOptions &o)
{
    const int nc = o.components, pt = o.point_transform;
    const int lines = Y - o.frame_lines_short;
    const int xn = X * nc;
    const int n_tables = o.table_per_component ? nc : 1;
    std::vector<Coded> coded((size_t)lines * xn);
    std::vector<int> rows[2] = {std::vector<int>(xn), std::vector<int>(xn)};
    const int initial = 1 << (o.precision - pt - 1);
    uint32_t freq[4][17] = {};
    size_t k = 0;
    for (int y = 0; y < lines; y++) {
        // Must pick the same lines as the marker test in the second pass, because prediction
        // starts over after a restart marker.
        const bool fresh = y == 0 || (o.restart_rows && y % o.restart_rows == 0);
        std::vector<int> &cur = rows[y & 1], &prev = rows[(y + 1) & 1];
        for (int i = 0; i < xn; i++) {
            const int x = i / nc, c = i % nc;
            const int s = samples[(size_t)y * xn + i] >> pt;
            cur[i] = s;
            int pred;
            if (x == 0) {
                pred = fresh ? initial : prev[i];
            } else if (fresh) {
                pred = cur[i - nc];
            } else {
                const int ra = cur[i - nc], rb = prev[i], rc = prev[i - nc];
                switch (o.predictor) {
                case 1: pred = ra; break;
                case 2: pred = rb; break;
                case 3: pred = rc; break;
                case 4: pred = ra + rb - rc; break;
                case 5: pred = ra + ((rb - rc) >> 1); break;
                case 6: pred = rb + ((ra - rc) >> 1); break;
                default: pred = (ra + rb) >> 1; break;
                }
            }
            Coded cd;
            cd.table = (uint8_t)(o.table_per_component ? c : 0);
            int d;
            if (o.cat16_extra_bits) {
                // Predictor 4 can leave the 16-bit range: ra = rb = 0 with rc = 65535 predicts
                // -65535, so a sample of 65535 gives 131070, folded to 65534. This bound keeps the
                // category within the 17 entries of freq.
                d = s - pred;
                while (d > 65535)
                    d -= 65536;
                while (d < -65535)
                    d += 65536;
            } else {
                // The result runs from -32767 to 32768: 65535 becomes -1, while 32768 stays
                // positive and alone reaches category 16.
                d = (s - pred) & 0xFFFF;
                if (d > 32768)
                    d -= 65536;
            }
            const int cat = category(d);
            cd.cat = (uint8_t)cat;
            if (cat == 16 && !o.cat16_extra_bits) {
                cd.extra = 0;
                cd.extra_len = 0;
            } else {
                // A negative difference is sent with its top bit 0: 5 goes out as 101, -5 as -5 +
                // 7 = 2, or 010.
                cd.extra = (uint32_t)(d >= 0 ? d : d + (1 << cat) - 1);
                cd.extra_len = (uint8_t)cat;
            }
            freq[cd.table][cat]++;
            coded[k++] = cd;
        }
    }

    Table tables[4];
    for (int t = 0; t < n_tables; t++) {
        if (!o.counts.empty()) {
            tables[t].counts = o.counts;
            tables[t].values = o.values;
        } else {
            lj92_enc_table(freq[t], o.max_code_bits, &tables[t].counts, &tables[t].values);
            if (o.duplicate_category) {
                // The spare code of the longest length repeats a category.
                int longest = 16;
                while (longest > 1 && tables[t].counts[longest - 1] == 0)
                    longest--;
                bool has16 = false;
                for (uint8_t v : tables[t].values)
                    has16 |= v == 16;
                // This takes the code left free by the reserved symbol. The repeat is appended
                // last, so assign_codes keeps the earlier code for encoding.
                tables[t].counts[longest - 1]++;
                tables[t].values.push_back(has16 ? 16 : tables[t].values.back());
            }
        }
        assign_codes(tables[t]);
    }

    std::vector<uint8_t> out;
    out.push_back(0xFF);
    out.push_back(0xD8);
    marker(out, o.sof_marker, o.fill_bytes);
    put16(out, 8 + 3 * nc);
    out.push_back((uint8_t)o.precision);
    put16(out, lines);
    put16(out, X);
    out.push_back((uint8_t)nc);
    for (int c = 0; c < nc; c++) {
        out.push_back((uint8_t)(c + 1));
        out.push_back(0x11);
        out.push_back(0);
    }
    if (!o.omit_dht) {
        for (int t = 0; t < n_tables; t++) {
            marker(out, 0xC4, o.fill_bytes);
            put16(out, (int)(2 + 17 + tables[t].values.size()));
            out.push_back((uint8_t)t);
            out.insert(out.end(), tables[t].counts.begin(), tables[t].counts.end());
            out.insert(out.end(), tables[t].values.begin(), tables[t].values.end());
        }
    }
    // The override changes only the announced interval; the markers still follow restart_rows. An
    // override of 0 leaves the segment out.
    const int dri = o.restart_interval_override >= 0 ? o.restart_interval_override : o.restart_rows * X;
    if (dri) {
        marker(out, 0xDD, o.fill_bytes);
        put16(out, 4);
        put16(out, dri);
    }
    marker(out, 0xDA, o.fill_bytes);
    put16(out, 6 + 2 * nc);
    out.push_back((uint8_t)nc);
    for (int c = 0; c < nc; c++) {
        out.push_back((uint8_t)(c + 1));
        out.push_back((uint8_t)((o.table_per_component ? c : 0) << 4));
    }
    out.push_back((uint8_t)o.predictor);
    out.push_back(0);
    out.push_back((uint8_t)pt);

    Writer w;
    w.out = &out;
    int rst = 0;
    k = 0;
    for (int y = 0; y < lines; y++) {
        if (o.restart_rows && y > 0 && y % o.restart_rows == 0) {
            w.flush();
            // The low three bits of rst cycle through RST0 to RST7. A replaced marker still
            // counts, so RST2 follows it.
            const int m = o.wrong_restart_marker && rst == 1 ? 0xE1 : 0xD0 + (rst & 7);
            marker(out, m, o.fill_bytes);
            rst++;
        }
        for (int i = 0; i < xn; i++, k++) {
            const Coded &cd = coded[k];
            const Table &t = tables[cd.table];
            // This can only happen with given tables, as built ones cover each category that was
            // counted.
            if (!t.len[cd.cat]) {
                fprintf(stderr, "lj92_encode: category %d is not in the table\n", cd.cat);
                abort();
            }
            w.put(t.code[cd.cat], t.len[cd.cat]);
            w.put(cd.extra, cd.extra_len);
        }
    }
    w.flush();
    marker(out, 0xD9, o.fill_bytes);
    return out;
}
