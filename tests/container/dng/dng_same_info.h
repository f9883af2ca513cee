// Comparison of two parses of the same bytes.
#pragma once
#include <cstring>

#include "core/container/dng/dng_info.h"

namespace dngtest {

// Everything of two DngInfos, the owned tables by content.
inline bool same_info(const DngInfo &a, const DngInfo &b)
{
    // These counts size every memcmp and loop below, so they have to match before any table is
    // read.
    if (a.strip_count != b.strip_count || a.n_linearization != b.n_linearization ||
        a.gain_maps.n_maps != b.gain_maps.n_maps)
        return false;
    // A strip count of 0 still compares one 8-byte slot, so both offset and byte-count tables need
    // at least one entry.
    const u64 slots = a.strip_count ? a.strip_count : 1;
    if (memcmp(a.strip_offsets, b.strip_offsets, slots * 8) || memcmp(a.strip_byte_counts, b.strip_byte_counts, slots * 8))
        return false;
    if (a.n_linearization && memcmp(a.linearization, b.linearization, a.n_linearization * 2))
        return false;
    DngInfo x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    for (u32 i = 0; i < a.gain_maps.n_maps; i++) {
        const GainMap &m = a.gain_maps.maps[i];
        if (memcmp(m.gains, b.gain_maps.maps[i].gains, (size_t)m.map_points_v * m.map_points_h * m.map_planes * 4))
            return false;
        x.gain_maps.maps[i].gains = y.gain_maps.maps[i].gains = nullptr;
    }
    // Two parses hold their tables at different addresses. With the pointers cleared in the
    // copies, the final memcmp sees only the fields stored in the struct itself, padding included.
    x.strip_offsets = y.strip_offsets = x.strip_byte_counts = y.strip_byte_counts = nullptr;
    x.linearization = y.linearization = nullptr;
    return memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace dngtest
