// Fuzz target for the H.264 and HEVC parameter-set codecs: the input (the
// first byte picks the codec and the set, the rest is the RBSP, as an
// exact-size copy) is parsed, written and parsed again; the two records must
// be equal and the second write must give the first write's bytes.
// First byte: bits 2-3 pick H.264 (0), the HEVC SPS (1), VPS (2) or PPS
// (3); for H.264 bit 0 picks the PPS and bit 1 a 4:4:4 SPS for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoders/paramsets/ps_h264.h"
#include "encoders/paramsets/ps_hevc.h"

static void fail(const char *what)
{
    fprintf(stderr, "ps_fuzz: %s\n", what);
    abort();
}

static void sps_case(const uint8_t *in, uint32_t n)
{
    H264Sps *a = (H264Sps *)calloc(1, sizeof(H264Sps));
    H264Sps *b = (H264Sps *)calloc(1, sizeof(H264Sps));
    if (a && b && ps_h264_sps_parse(in, n, a) == 0) {
        uint32_t len = 0, len2 = 0;
        uint8_t *out = ps_h264_sps_write(a, &len);
        if (!out)
            fail("a parsed SPS was not written");
        if (ps_h264_sps_parse(out, len, b) != 0 || memcmp(a, b, sizeof(H264Sps)) != 0)
            fail("SPS record changed through write and parse");
        uint8_t *out2 = ps_h264_sps_write(b, &len2);
        if (!out2 || len2 != len || memcmp(out, out2, len))
            fail("SPS written twice differs");
        free(out);
        free(out2);
    }
    free(a);
    free(b);
}

static void pps_case(const uint8_t *in, uint32_t n, int chroma444)
{
    H264Sps *sps = (H264Sps *)calloc(1, sizeof(H264Sps));
    if (!sps)
        return;
    sps->chroma_format_idc = chroma444 ? 3 : 1;
    H264Pps a, b;
    if (ps_h264_pps_parse(in, n, &a, sps) == 0) {
        int32_t len = 0;
        uint8_t *out = ps_h264_pps_write(&a, &len);
        if (!out)
            fail("a parsed PPS was not written");
        if (ps_h264_pps_parse(out, (uint32_t)len, &b, sps) != 0)
            fail("a written PPS was refused");
        bool same_ids = a.slice_group_id_count == b.slice_group_id_count &&
                        (a.slice_group_id_count == 0 ||
                         memcmp(a.slice_group_id, b.slice_group_id, a.slice_group_id_count) == 0);
        uint8_t *pa = a.slice_group_id, *pb = b.slice_group_id;
        a.slice_group_id = b.slice_group_id = nullptr;
        if (!same_ids || memcmp(&a, &b, sizeof(H264Pps)) != 0)
            fail("PPS record changed through write and parse");
        a.slice_group_id = pa;
        b.slice_group_id = pb;
        ps_h264_pps_free(&b);
        free(out);
    }
    ps_h264_pps_free(&a);
    free(sps);
}

// One HEVC parameter set: parse, write, parse again; equal records and
// equal writes. L is the writer's length type.
template <typename T, typename L>
static void hevc_case(const uint8_t *in, uint32_t n, int (*parse)(const uint8_t *, uint32_t, T *),
                      uint8_t *(*write)(const T *, L *))
{
    T *a = (T *)calloc(1, sizeof(T));
    T *b = (T *)calloc(1, sizeof(T));
    if (a && b && parse(in, n, a) == 0) {
        L len = 0, len2 = 0;
        uint8_t *out = write(a, &len);
        if (!out)
            fail("a parsed HEVC parameter set was not written");
        if (parse(out, (uint32_t)len, b) != 0 || memcmp(a, b, sizeof(T)) != 0)
            fail("HEVC parameter-set record changed through write and parse");
        uint8_t *out2 = write(b, &len2);
        if (!out2 || len2 != len || memcmp(out, out2, (size_t)len))
            fail("HEVC parameter set written twice differs");
        free(out);
        free(out2);
    }
    free(a);
    free(b);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    uint32_t n = (uint32_t)(size - 1);
    uint8_t *in = (uint8_t *)malloc(n ? n : 1);
    if (!in)
        return 0;
    memcpy(in, data + 1, n);
    switch ((data[0] >> 2) & 3) {
    case 0:
        if (data[0] & 1)
            pps_case(in, n, data[0] & 2);
        else
            sps_case(in, n);
        break;
    case 1:
        hevc_case(in, n, ps_hevc_sps_parse, ps_hevc_sps_write);
        break;
    case 2:
        hevc_case(in, n, ps_hevc_vps_parse, ps_hevc_vps_write);
        break;
    default:
        hevc_case(in, n, ps_hevc_pps_parse, ps_hevc_pps_write);
        break;
    }
    free(in);
    return 0;
}
