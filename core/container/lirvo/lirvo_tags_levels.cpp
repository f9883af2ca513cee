// The black level of a frame with a bit-depth decode table on the table's
// code scale, for the levels of the frame's DNG description.
#include <cmath>

#include "core/container/lirvo/lirvo_tags_internal.h"

// Step 7 for kind 2: a positive black level re-expressed on the table's
// code scale (M codes over W linear values).
float lirvo_tags_bitdepth_black(float b, int table_log, int m_codes, int w, int *probes_out)
{
    if (probes_out)
        *probes_out = 0;
    if (table_log)
        return std::round(b * (float)m_codes / (float)w);
    // Single precision like the table's quantiser: the linear values that
    // share the black level's code run from lo to hi; the black sits at its
    // distance from their middle.
    const float q = (float)m_codes / (float)w;
    const float bc = b < 0 ? 0.0f : b > 65535.0f ? 65535.0f : b;
    const long c = std::lroundf(bc);
    auto code = [&](long v) {
        if (probes_out)
            (*probes_out)++;
        return std::nearbyint((double)((float)v * q));
    };
    const double q0 = code(c);
    // The code never falls as the value grows (each step rounds a
    // non-decreasing value with q > 0), so the values sharing q0 form one
    // run around c and its ends are found by halving. The white comes from
    // the frame head: a run of up to 2^31 values walked one by one would cost
    // seconds on every load of the frame.
    long lo = c, hi = c;
    for (long below = 0; below < lo;) {  // the values below `below` have other codes
        const long mid = below + (lo - below) / 2;
        if (code(mid) == q0)
            lo = mid;
        else
            below = mid + 1;
    }
    const long top = w > c ? w : c;
    for (long above = top; hi < above;) {  // the values above `above` have other codes
        const long mid = hi + (above - hi + 1) / 2;
        if (code(mid) == q0)
            hi = mid;
        else
            above = mid - 1;
    }
    return (float)(q0 - (double)q * ((lo + hi) / 2.0 - (double)b));
}
