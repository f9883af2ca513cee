// The encoder-packet path of an HEVC conversion: every packet through the
// rewriter (SPS colour patch, HDR SEI) and into a length-prefixed sample,
// against a plain memcpy of the same bytes in the same run. 10,000 packets
// of about 200 KB, an SPS (always the same) every 30 packets; the ratio must
// stay at or below 3: one scan and one copy per step, the SPS re-made only
// when its bytes change.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "encoders/bits/emulation.h"
#include "tests/encoders/ps_hevc_craft.h"

namespace {

constexpr int kPackets = 10000;
constexpr int kKeyInterval = 30;
constexpr size_t kSliceBytes = 200 * 1000;

void put_unit(std::vector<uint8_t> *p, const uint8_t *u, size_t n)
{
    p->insert(p->end(), {0, 0, 0, 1});
    p->insert(p->end(), u, u + n);
}

// A slice unit of pseudo-random payload, escaped as an encoder writes it.
std::vector<uint8_t> slice_unit(int type, uint32_t seed)
{
    std::vector<uint8_t> raw(kSliceBytes);
    for (size_t i = 0; i < raw.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        raw[i] = (uint8_t)(seed >> 24);
    }
    raw[0] = 0x80 | (raw[0] & 0x7F);  // first slice of the picture
    size_t n = 0;
    uint8_t *esc = annexb_escape_rbsp(raw.data(), raw.size(), &n);
    std::vector<uint8_t> u = {(uint8_t)(type << 1), 1};
    u.insert(u.end(), esc, esc + n);
    free(esc);
    return u;
}

}  // namespace

int main()
{
    // Parameter sets as an encoder writes them: an SPS with a VUI and timing.
    vxtest::HevcSpsSpec spec;
    spec.vui = spec.timing = true;
    const std::vector<uint8_t> vps = vxtest::nal_of(vxtest::hevc_header(NAL_HEVC_VPS), vxtest::emit_hevc_vps_for(spec));
    const std::vector<uint8_t> sps = vxtest::nal_of(vxtest::hevc_header(NAL_HEVC_SPS), vxtest::emit_hevc_sps(spec));
    const std::vector<uint8_t> pps =
        vxtest::nal_of(vxtest::hevc_header(NAL_HEVC_PPS), vxtest::emit_hevc_pps(vxtest::HevcPpsSpec()));
    // The packets of one key-frame interval, reused round.
    std::vector<std::vector<uint8_t>> gop(kKeyInterval);
    for (int i = 0; i < kKeyInterval; i++) {
        if (i == 0) {
            put_unit(&gop[i], vps.data(), vps.size());
            put_unit(&gop[i], sps.data(), sps.size());
            put_unit(&gop[i], pps.data(), pps.size());
        }
        std::vector<uint8_t> s = slice_unit(i == 0 ? 19 : 1, 12345u + (uint32_t)i);
        put_unit(&gop[i], s.data(), s.size());
    }
    StreamColour c{};
    c.primaries = 9, c.transfer = 16, c.matrix = 9;
    c.has_mastering = c.has_light_level = 1;
    c.max_luminance = 10000000, c.min_luminance = 1, c.max_cll = c.max_fall = 257;
    AnnexbRewriter *rw = annexb_rewriter_create(1, &c);
    ParameterSets ps{};
    uint8_t *sample = nullptr;
    uint64_t sample_cap = 0;
    std::vector<uint8_t> copy(kSliceBytes * 2);
    uint64_t bytes = 0;
    for (int i = 0; i < kPackets; i++)
        bytes += gop[i % kKeyInterval].size();
    bool failed = !rw;
    auto rewrite_all = [&] {
        for (int i = 0; i < kPackets && !failed; i++) {
            const std::vector<uint8_t> &p = gop[i % kKeyInterval];
            const uint8_t *out = nullptr;
            uint64_t n = 0, sample_n = 0;
            if (annexb_rewrite_packet(rw, p.data(), p.size(), &out, &n) < 0 ||
                (!ps.sps && annexb_capture_parameter_sets(1, out, n, &ps) < 0) ||
                annexb_to_length_prefixed(1, out, n, &ps, &sample, &sample_cap, &sample_n) < 0) {
                fprintf(stderr, "bench_annexb: packet %d: %s\n", i, rw ? annexb_rewriter_message(rw) : "no rewriter");
                failed = true;
            }
            vxbench::sink = sample_n ? sample[sample_n - 1] : 0;
        }
    };
    auto copy_all = [&] {
        for (int i = 0; i < kPackets; i++) {
            const std::vector<uint8_t> &p = gop[i % kKeyInterval];
            memcpy(copy.data(), p.data(), p.size());
            vxbench::sink = copy[p.size() - 1];
        }
    };
    // Taken in turns, so that both see the same load of the machine.
    double t_rewrite = 1e30, t_copy = 1e30;
    for (int round = 0; round < 5 && !failed; round++) {
        t_rewrite = std::min(t_rewrite, vxbench::best_of(1, rewrite_all));
        t_copy = std::min(t_copy, vxbench::best_of(1, copy_all));
    }
    annexb_rewriter_free(rw);
    annexb_clear_parameter_sets(&ps);
    free(sample);
    if (failed)
        return 1;
    double ratio = t_rewrite / t_copy;
    printf("annexb: %d packets, %.0f MB: rewrite + length prefix %.3f s, memcpy %.3f s: ratio %.2f (target <= 3: %s)\n",
           kPackets, (double)bytes / 1e6, t_rewrite, t_copy, ratio, ratio <= 3.0 ? "met" : "not met");
    return 0;
}
