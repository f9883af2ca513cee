// Annex-B scanning, parameter-set capture and length-prefixed samples.
// Start codes are found by testing many bytes at a time for two zero bytes
// in a row, which slice data almost never has (escaped data at most as
// 00 00 03): 64 bytes (SSE2), checked byte by byte when they have a pair,
// or 128 bytes (AVX-512BW), where the start codes of a step with a pair
// then fall out of its zero and one masks exactly. A packet of a few
// megabytes costs about one pass at memory speed; the zeros a unit is
// trimmed of are looked at at most twice more (trim, and the search for
// the next start code). The sample and the rewriter copy a unit in the same
// pass that looks for its end (annexb_scan.h).
#include "encoders/annexb/annexb.h"

#include <cstdlib>
#include <cstring>

#include "encoders/annexb/annexb_scan.h"
#include "platform/vx_dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

static bool start_code_at(const uint8_t *buf, uint64_t i)
{
    return buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1;
}

// The kernels: the first j in [i + 2, length) with buf[j] == 1 and
// buf[j-1] == buf[j-2] == 0; length when there is none. With dst, the bytes
// buf[i, e) also go to dst[0, e - i), e being j - 2 (length when there is
// no start code), as long as e - i <= room; *copied says whether they did
// (it is 0 when they did not fit: dst then holds a part of them). Without
// dst nothing is written.
typedef uint64_t (*ScanFn)(const uint8_t *buf, uint64_t length, uint64_t i, uint8_t *dst, uint64_t room,
                           int *copied);

static uint64_t scan_blocks(const uint8_t *buf, uint64_t length, uint64_t i)
{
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

// The scalar kernel (SSE2 blocks where there are): the search, then a copy.
static uint64_t scan_c(const uint8_t *buf, uint64_t length, uint64_t i, uint8_t *dst, uint64_t room, int *copied)
{
    const uint64_t j = scan_blocks(buf, length, i);
    if (dst) {
        const uint64_t e = j < length ? j - 2 : length;
        *copied = e - i <= room;
        if (*copied)
            memcpy(dst, buf + i, (size_t)(e - i));
    }
    return j;
}

#if defined(__x86_64__)
#define VX_ANNEXB_AVX512 __attribute__((target("avx512f,avx512bw,bmi")))

// The zero bytes of a block: bit k for v's byte k.
VX_ANNEXB_AVX512 static inline uint64_t zero_mask(__m512i v)
{
    return _mm512_testn_epi8_mask(v, v);
}

// Bit k: byte k of the block ends a start code (it is 1 and the two bytes
// before it are 0); z is the block's zero mask, prev_zero that of the block
// before, whose top two bits stand for the two bytes in front of byte 0.
VX_ANNEXB_AVX512 static inline uint64_t start_code_ends(__m512i v, uint64_t z, uint64_t prev_zero)
{
    const uint64_t ones = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(1));
    return ones & ((z << 1) | (prev_zero >> 63)) & ((z << 2) | (prev_zero >> 62));
}

// Where a copy stands: the first source byte, the destination and its room,
// and whether every byte so far went there.
struct BlockCopy {
    uint64_t first;
    uint8_t *dst;
    uint64_t room;
    bool on;
};

// Bytes [0, bytes) of the block at source index at go to the destination,
// when the copy is still on and they fit; else the copy stops for good.
VX_ANNEXB_AVX512 static inline void put_block(BlockCopy *c, uint64_t at, __m512i v, uint64_t bytes)
{
    if (!c->on)
        return;
    c->on = at - c->first + bytes <= c->room;
    if (c->on && bytes)
        _mm512_mask_storeu_epi8(c->dst + (at - c->first), bytes >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << bytes) - 1, v);
}

// The bytes of the block at source index at that lie before e (0 to 64).
static inline uint64_t bytes_before(uint64_t at, uint64_t e)
{
    return e <= at ? 0 : e - at >= 64 ? 64 : e - at;
}

// The AVX-512BW kernel, 128 bytes a step: two loads, two zero masks and a
// test for a pair of zero bytes (in a block or across the edge of one),
// which slice data almost never has; only a step that has one works out
// where its start codes end, exactly, from the masks of its one bytes. With
// a copy, each step is stored whole, and the block of the start code and
// the tail under a mask that keeps the bytes before e.
VX_ANNEXB_AVX512 static uint64_t scan_avx512(const uint8_t *buf, uint64_t length, uint64_t i, uint8_t *dst,
                                             uint64_t room, int *copied)
{
    BlockCopy c = {i, dst, room, dst != nullptr};
    uint64_t prev_zero = 0;  // no start code begins before i
    uint64_t j = length;
    for (; i + 128 <= length; i += 128) {
        const __m512i a = _mm512_loadu_si512((const void *)(buf + i));
        const __m512i b = _mm512_loadu_si512((const void *)(buf + i + 64));
        const uint64_t za = zero_mask(a), zb = zero_mask(b);
        // Pairs in a, in b, across a's front edge and b's, and at the end of
        // the step before (whose start code may end at byte 0 of a).
        const uint64_t pairs = (za & ((za << 1) | (prev_zero >> 63))) | (zb & ((zb << 1) | (za >> 63))) |
                               ((prev_zero & (prev_zero << 1)) >> 63);
        if (pairs) {
            uint64_t hit = start_code_ends(a, za, prev_zero);
            if (hit) {
                j = i + (uint64_t)_tzcnt_u64(hit);
            } else if ((hit = start_code_ends(b, zb, za)) != 0) {
                j = i + 64 + (uint64_t)_tzcnt_u64(hit);
            }
            if (j < length) {
                put_block(&c, i, a, bytes_before(i, j - 2));
                put_block(&c, i + 64, b, bytes_before(i + 64, j - 2));
                if (copied)
                    *copied = c.on;
                return j;
            }
        }
        put_block(&c, i, a, 64);
        put_block(&c, i + 64, b, 64);
        prev_zero = zb;
    }
    // At most one whole block, then the tail under a mask (its missing bytes
    // read as zeros, which end no start code: they come after the ones).
    while (i < length) {
        const uint64_t n = length - i;
        const uint64_t live = n >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << n) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(live, buf + i);
        const uint64_t z = zero_mask(v);
        const uint64_t hit = start_code_ends(v, z, prev_zero) & live;
        if (hit) {
            j = i + (uint64_t)_tzcnt_u64(hit);
            put_block(&c, i, v, bytes_before(i, j - 2));
            break;
        }
        put_block(&c, i, v, n >= 64 ? 64 : n);
        prev_zero = z;
        i += n >= 64 ? 64 : n;
    }
    if (copied)
        *copied = c.on;
    return j;
}
#endif

struct AnnexbDsp {
    ScanFn scan;
};

static void annexb_dsp_init(AnnexbDsp *dsp, uint32_t cpu_flags)
{
    dsp->scan = scan_c;
#if defined(__x86_64__)
    if (cpu_flags & VX_CPU_AVX512BW)
        dsp->scan = scan_avx512;
#else
    (void)cpu_flags;
#endif
}

static VxDspTables<AnnexbDsp> g_dsp(annexb_dsp_init);

int annexb_unit_start(const uint8_t *buf, uint64_t length, uint64_t position, uint64_t *start)
{
    if (!buf || position >= length)
        return 0;
    const uint64_t j = g_dsp.get().scan(buf, length, position, nullptr, 0, nullptr);
    if (j >= length)
        return 0;
    *start = j + 1;
    return 1;
}

uint64_t annexb_unit_end(const uint8_t *buf, uint64_t length, uint64_t start, uint8_t *dst, uint64_t room,
                         int *copied)
{
    int got = 0;
    // A unit longer than the window is found first and copied after (by the
    // caller), so that one too long for the sample is refused before a byte
    // of it is written.
    constexpr uint64_t kCopyWindow = (uint64_t)1 << 26;
    if (room > kCopyWindow)
        room = kCopyWindow;
    // The unit ends where the next 00 00 01 begins (a 00 00 00 01 leaves its
    // first zero in the unit, and the trim below takes it off).
    const uint64_t next = g_dsp.get().scan(buf, length, start, dst, room, &got);
    uint64_t end = next < length ? next - 2 : length;
    while (end > start && buf[end - 1] == 0)
        end--;
    if (copied)
        *copied = dst ? got : 0;
    return end;
}

int annexb_next_nal(const uint8_t *buf, uint64_t length, uint64_t *position, NalUnit *out)
{
    uint64_t start = 0;
    if (!buf || !position || !out || !annexb_unit_start(buf, length, *position, &start))
        return 0;
    const uint64_t end = annexb_unit_end(buf, length, start, nullptr, 0, nullptr);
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
    uint64_t pos = 0, start = 0;
    while (annexb_unit_start(packet, length, pos, &start)) {
        // A unit that is kept is copied behind its length field while its end
        // is looked for (when it fits the buffer as it is); parameter sets
        // and delimiters are only compared or passed over.
        const NalUnit head = {packet + start, length - start};
        const int first = annexb_nal_type(hevc, &head);
        const bool direct = first >= 0 && set_kind(hevc, first) < 0 && first != aud && *capacity >= out + 4;
        int copied = 0;
        const uint64_t end = annexb_unit_end(packet, length, start, direct ? *buf + out + 4 : nullptr,
                                             direct ? *capacity - out - 4 : 0, &copied);
        pos = end;
        NalUnit nal = {packet + start, end - start};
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
        if (!copied)
            memcpy(dst + 4, nal.data, (size_t)nal.length);
        out = need;
    }
    *length_out = out;
    return 0;
}
