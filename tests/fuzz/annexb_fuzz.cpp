// Fuzz target for the Annex-B tools: the input, as an exact-size copy, is
// scanned (every unit must lie inside it and the scan must advance),
// captured and turned into a sample (which must hold exactly the kept
// units, each behind its length), and each unit goes through escape then
// unescape, which must give it back. The scalar scan kernel must find the
// same units and make the same sample as the one the processor picks. The
// first byte picks H.264 or HEVC.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoders/annexb/annexb.h"
#include "encoders/bits/emulation.h"
#include "platform/vx_cpu.h"

static void fail(const char *what)
{
    fprintf(stderr, "annexb_fuzz: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int hevc = data[0] & 1;
    size_t n = size - 1;
    uint8_t *buf = (uint8_t *)malloc(n ? n : 1);
    if (!buf)
        return 0;
    memcpy(buf, data + 1, n);

    // The sample the kept units make, built here from the scan.
    uint8_t *want = (uint8_t *)malloc(n + n / 3 + 8);
    if (!want) {
        free(buf);
        return 0;
    }
    uint64_t pos = 0, last = 0, kept = 0;
    NalUnit nal;
    int units = 0;
    while (annexb_next_nal(buf, n, &pos, &nal)) {
        if (nal.data < buf + 3 || nal.data + nal.length > buf + n || pos <= last)
            fail("unit outside the packet or scan not advancing");
        last = pos;
        units++;
        size_t e_len = 0, u_len = 0;
        uint8_t *e = annexb_escape_rbsp(nal.data, (size_t)nal.length, &e_len);
        uint8_t *u = e ? annexb_unescape_rbsp(e, e_len, &u_len) : nullptr;
        if (!e || !u || u_len != nal.length || memcmp(u, nal.data, u_len))
            fail("escape then unescape changed a unit");
        free(e);
        free(u);
        int type = annexb_nal_type(hevc, &nal);
        bool dropped = nal.length == 0 || type == (hevc ? NAL_HEVC_AUD : NAL_H264_AUD) ||
                       (hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8));
        if (!dropped) {
            // Each kept unit has 3 start-code bytes in front of it and takes
            // 4 + its length: at most n + n / 3 bytes in all.
            uint8_t *w = want + kept;
            w[0] = (uint8_t)(nal.length >> 24);
            w[1] = (uint8_t)(nal.length >> 16);
            w[2] = (uint8_t)(nal.length >> 8);
            w[3] = (uint8_t)nal.length;
            memcpy(w + 4, nal.data, (size_t)nal.length);
            kept += 4 + nal.length;
        }
    }

    ParameterSets ps{};
    annexb_capture_parameter_sets(hevc, buf, n, &ps);
    uint8_t *out = nullptr;
    uint64_t cap = 0, len = 0;
    int rc = annexb_to_length_prefixed(hevc, buf, n, &ps, &out, &cap, &len);
    if (rc == 0 && (len != kept || (len && memcmp(out, want, (size_t)len))))
        fail("sample differs from the kept units");
    if (rc != 0 && len != 0)
        fail("failed sample with a length");

    // The scalar kernel: the same units and the same sample.
    const uint32_t prev = vx_cpu_set_mask(0);
    uint64_t pos0 = 0, pos1 = 0;
    NalUnit a, b;
    for (;;) {
        int ra = annexb_next_nal(buf, n, &pos0, &a);
        vx_cpu_set_mask(prev);
        int rb = annexb_next_nal(buf, n, &pos1, &b);
        vx_cpu_set_mask(0);
        if (ra != rb || (ra && (a.data != b.data || a.length != b.length || pos0 != pos1)))
            fail("the scalar kernel finds other units");
        if (!ra)
            break;
    }
    uint8_t *out0 = nullptr;
    uint64_t cap0 = 0, len0 = 0;
    int rc0 = annexb_to_length_prefixed(hevc, buf, n, &ps, &out0, &cap0, &len0);
    vx_cpu_set_mask(prev);
    if (rc0 != rc || len0 != len || cap0 != cap || (len && memcmp(out0, out, (size_t)len)))
        fail("the scalar kernel makes another sample");
    free(out0);
    free(out);
    free(want);
    annexb_clear_parameter_sets(&ps);
    free(buf);
    return 0;
}
