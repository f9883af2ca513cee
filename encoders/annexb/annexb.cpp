// Annex-B scanning, parameter-set capture and length-prefixed samples.
// Start codes are found by testing 64 bytes at a time (SSE2) for two zero
// bytes in a row, which slice data almost never has (escaped data at most
// as 00 00 03), and checking byte by byte only the blocks that do, so a
// packet of a few megabytes costs about one pass at memory speed; the zeros
// a unit is trimmed of are looked at at most twice more (trim, and the
// search for the next start code).
#include "encoders/annexb/annexb.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static bool start_code_at(const uint8_t *buf, uint64_t i)
{
    return buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1;
}

// The first j in [from, length) with buf[j] == 1 and buf[j-1] == buf[j-2] ==
// 0, where j - 2 >= lo; length when there is none. from >= 2.
static uint64_t find_start_code_end(const uint8_t *buf, uint64_t length, uint64_t lo, uint64_t from)
{
    uint64_t i = from - 2 > lo ? from - 2 : lo;  // where the 00 00 pair starts
    while (i + 2 < length) {
#if defined(__SSE2__)
        if (i + 64 <= length) {
            // Bit k of m: buf[i + k] is zero. A pair starting at i..i+62 has
            // both its zeros in the block; one starting at i+63 has its first.
            const __m128i zero = _mm_setzero_si128();
            uint64_t m = 0;
            for (int k = 0; k < 4; k++) {
                __m128i v = _mm_loadu_si128((const __m128i *)(buf + i + 16 * k));
                m |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) << (16 * k);
            }
            uint64_t end = i + 64;
            if ((m & (m >> 1)) == 0 && (m >> 63) == 0) {
                i = end;
                continue;
            }
            for (; i < end && i + 2 < length; i++)
                if (start_code_at(buf, i))
                    return i + 2;
            continue;
        }
#endif
        if (start_code_at(buf, i))
            return i + 2;
        i++;
    }
    return length;
}

int annexb_next_nal(const uint8_t *buf, uint64_t length, uint64_t *position, NalUnit *out)
{
    if (!buf || !position || !out || *position >= length)
        return 0;
    uint64_t pos = *position;
    uint64_t j = find_start_code_end(buf, length, pos, pos + 2);
    if (j >= length)
        return 0;
    uint64_t start = j + 1;
    // The unit ends where the next 00 00 01 begins (a 00 00 00 01 leaves its
    // first zero in the unit, and the trim below takes it off).
    uint64_t next = find_start_code_end(buf, length, start, start + 2);
    uint64_t end = next < length ? next - 2 : length;
    while (end > start && buf[end - 1] == 0)
        end--;
    out->data = buf + start;
    out->length = end - start;
    *position = end;
    return 1;
}

int annexb_nal_type(int hevc, const NalUnit *nal)
{
    if (!nal || !nal->data || nal->length == 0)
        return -1;
    return hevc ? (nal->data[0] >> 1) & 63 : nal->data[0] & 31;
}

// Which slot of ParameterSets a unit type goes to: 0 VPS, 1 SPS, 2 PPS, -1 none.
static int set_kind(int hevc, int type)
{
    if (hevc) {
        if (type == NAL_HEVC_VPS)
            return 0;
        if (type == NAL_HEVC_SPS)
            return 1;
        if (type == NAL_HEVC_PPS)
            return 2;
        return -1;
    }
    if (type == NAL_H264_SPS)
        return 1;
    if (type == NAL_H264_PPS)
        return 2;
    return -1;
}

static void set_slot(ParameterSets *ps, int kind, uint8_t ***block, int32_t **len)
{
    switch (kind) {
    case 0: *block = &ps->vps; *len = &ps->vps_length; break;
    case 1: *block = &ps->sps; *len = &ps->sps_length; break;
    default: *block = &ps->pps; *len = &ps->pps_length; break;
    }
}

// True when the captured set of that kind holds exactly these bytes.
static bool same_as_captured(const ParameterSets *ps, int kind, const NalUnit *nal)
{
    const uint8_t *block = kind == 0 ? ps->vps : kind == 1 ? ps->sps : ps->pps;
    int32_t len = kind == 0 ? ps->vps_length : kind == 1 ? ps->sps_length : ps->pps_length;
    return block && len >= 0 && (uint64_t)len == nal->length && memcmp(block, nal->data, (size_t)nal->length) == 0;
}

int annexb_capture_parameter_sets(int hevc, const uint8_t *packet, uint64_t length, ParameterSets *ps)
{
    if (!ps)
        return -1;
    uint64_t pos = 0;
    NalUnit nal;
    while (annexb_next_nal(packet, length, &pos, &nal)) {
        if (nal.length == 0)
            continue;
        int kind = set_kind(hevc, annexb_nal_type(hevc, &nal));
        if (kind < 0)
            continue;
        uint8_t **block;
        int32_t *len;
        set_slot(ps, kind, &block, &len);
        if (*block)
            continue;
        if (nal.length > INT32_MAX)
            return -1;
        uint8_t *copy = (uint8_t *)malloc((size_t)nal.length);
        if (!copy)
            return -1;
        memcpy(copy, nal.data, (size_t)nal.length);
        *block = copy;
        *len = (int32_t)nal.length;
    }
    if (!ps->sps || !ps->pps || (hevc && !ps->vps))
        return -1;
    return 0;
}

void annexb_clear_parameter_sets(ParameterSets *ps)
{
    if (!ps)
        return;
    free(ps->vps);
    free(ps->sps);
    free(ps->pps);
    memset(ps, 0, sizeof(*ps));
}

// Grows the caller's buffer to exactly `want` bytes; false when that fails
// (the old buffer is kept) or does not fit a size_t.
static bool grow(uint8_t **buf, uint64_t *capacity, uint64_t want)
{
    if (want > SIZE_MAX)
        return false;
    uint8_t *p = (uint8_t *)realloc(*buf, (size_t)want);
    if (!p)
        return false;
    *buf = p;
    *capacity = want;
    return true;
}

int annexb_to_length_prefixed(int hevc, const uint8_t *packet, uint64_t length, const ParameterSets *ps,
                              uint8_t **buf, uint64_t *capacity, uint64_t *length_out)
{
    if (!length_out)
        return -1;
    *length_out = 0;
    if (!buf || !capacity || !ps || (!packet && length))
        return -1;
    // Up front: room for the whole packet and its length fields, computed
    // so that nothing wraps for any 64-bit packet length.
    if (length > UINT64_MAX - 4096 - length / 8)
        return -1;
    if (*capacity < length + 64 || !*buf) {
        if (!grow(buf, capacity, length + length / 8 + 4096))
            return -1;
    }
    const int aud = hevc ? NAL_HEVC_AUD : NAL_H264_AUD;
    uint64_t out = 0;
    uint64_t pos = 0;
    NalUnit nal;
    while (annexb_next_nal(packet, length, &pos, &nal)) {
        if (nal.length == 0)
            continue;
        int type = annexb_nal_type(hevc, &nal);
        int kind = set_kind(hevc, type);
        if (kind >= 0) {
            if (!same_as_captured(ps, kind, &nal))
                return -2;
            continue;
        }
        if (type == aud)
            continue;
        if (nal.length > UINT32_MAX)
            return -1;
        uint64_t need = out + nal.length + 4;  // out <= length + 4 * units: no wrap
        if (need > *capacity) {
            if (need > UINT64_MAX / 3 || !grow(buf, capacity, need * 3 / 2))
                return -1;
        }
        uint8_t *dst = *buf + out;
        dst[0] = (uint8_t)(nal.length >> 24);
        dst[1] = (uint8_t)(nal.length >> 16);
        dst[2] = (uint8_t)(nal.length >> 8);
        dst[3] = (uint8_t)nal.length;
        memcpy(dst + 4, nal.data, (size_t)nal.length);
        out = need;
    }
    *length_out = out;
    return 0;
}
