// A frame of 16-bit little-endian samples in one strip, as a source
// delivers an uncompressed 16-bit DNG, for the packing tests and benchmark.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/container/source/frame_source.h"

// The description in f points into this object: to strip, to table and to the samples. The object
// must therefore outlive each use of f.
struct PackTestFrame {
    std::vector<uint16_t> samples;
    u64 strip[2] = {0, 0};
    std::vector<u16> table;  // evenly 0 .. 65535 when given
    SourceFrame f = {};

    PackTestFrame(uint32_t w, uint32_t h, std::vector<uint16_t> s, uint32_t table_entries, float white)
        : samples(std::move(s))
    {
        DngInfo &d = f.dng;
        d.width = w;
        d.height = h;
        d.bits_per_sample = 16;
        d.samples_per_pixel = 1;
        d.compression = 1;
        d.planar_config = 1;
        d.fill_order = 1;
        d.rows_per_strip = h;
        d.strip_count = 1;
        // Widened before the multiplication, so a large frame doesn't overflow 32 bits.
        strip[1] = (u64)w * h * 2;
        d.strip_offsets = &strip[0];
        d.strip_byte_counts = &strip[1];
        d.contiguous = 1;
        d.data_bytes = strip[1];
        d.row_bytes = w * 2;
        d.active_area[2] = (i32)h;
        d.active_area[3] = (i32)w;
        d.white_level = white;
        // One entry gives no table, which also avoids dividing by zero. Four entries give 0,
        // 21845, 43690 and 65535; the product is 64 bits wide because i x 65535 can pass 32.
        if (table_entries > 1) {
            table.resize(table_entries);
            for (uint32_t i = 0; i < table_entries; i++)
                table[i] = (u16)(i * 65535ull / (table_entries - 1));
            d.linearization = table.data();
            d.n_linearization = table_entries;
        }
        f.samples_dng = &f.dng;
        f.raw_data = samples.data();
    }
    // A copy would keep pointers into the object it was made from.
    PackTestFrame(const PackTestFrame &) = delete;
    PackTestFrame &operator=(const PackTestFrame &) = delete;
};
