// The packet sink's own cost: 5,000 recorded libx265 packets (300 frames of
// a 320x180 picture, replayed in turn) through conv_drain_packets (colour
// rewrite, length prefix, append) against vx_mov_append_video of the same
// ready samples, each into a new movie, alternating in the same run; the
// median of the paired ratios (target <= 1.5).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "converter/conv_packets.h"
#include "converter/mov/vx_mov.h"
#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "tests/converter/enc_record.h"

namespace {

// Both sides write this many packets, and the timestamps and flags are sized from it. With 300
// recorded packets that is 16 full passes plus 200 packets.
constexpr int kPackets = 5000;

// Filled once by main, before prepare() and drain() take packets from it; append() works from the
// copies in Ready.
std::vector<encrecord::Packet> g_rec;

// drain() and prepare() give their rewriters this same description, and both track headers start
// from it, so the two movies carry matching colour work.
StreamColour pq_colour()
{
    StreamColour c = {};
    c.primaries = 9, c.transfer = 16, c.matrix = 9;
    c.has_mastering = 1;
    c.max_luminance = 10000000, c.min_luminance = 1;
    c.has_light_level = 1;
    c.max_cll = c.max_fall = 257;
    return c;
}

VideoTrackDesc track_head(const StreamColour &c)
{
    VideoTrackDesc d = {};
    d.hevc = 1;
    d.width = 320;
    d.height = 180;
    d.timescale = 30000;
    d.colour = c;
    // Only the flag is cleared; max_cll and max_fall keep their 257 in the copy.
    d.colour.has_light_level = 0;
    return d;
}

// Every packet through the sink into a new movie: false on failure.
bool drain(const std::string &path, const std::vector<u64> &pts, std::vector<u8> *flags)
{
    const StreamColour c = pq_colour();
    PacketSink s = {};
    s.encoder = encrecord::open_replay(1, &g_rec, kPackets, true);
    s.rewriter = annexb_rewriter_create(1, &c);
    // The movie is created only when the encoder and the rewriter both exist; otherwise s.writer
    // stays null from the zero initialisation.
    bool ok = s.encoder && s.rewriter && vx_mov_create(&s.writer, path.c_str()) == 0;
    s.track = track_head(c);
    s.pts = pts.data();
    s.timescale = 30000;
    s.total = kPackets;
    // The buffer is reused from round to round, so marks left by the previous drain must go first.
    std::fill(flags->begin(), flags->end(), 0);
    s.sei_flags = flags->data();
    // The count is checked too: a drain that ends early without an error would otherwise look
    // fast.
    ok = ok && conv_drain_packets(&s) == 0 && s.packets == kPackets;
    // 1001 is also the timestamp step set in main; at a timescale of 30000 it makes 29.97 frames
    // per second.
    ok = ok && vx_mov_finish_simple(s.writer, 1001) == 0;
    if (!ok)
        vx_mov_discard(s.writer);
    // Has to come before conv_packet_sink_free: the memory belongs to main's vector, which the
    // next round uses again.
    s.sei_flags = nullptr; // the caller's
    enc_close(s.encoder);
    annexb_rewriter_free(s.rewriter);
    conv_packet_sink_free(&s);
    return ok;
}

// The same samples, already rewritten and length-prefixed, appended.
struct Ready {
    // Owned here and released by main after the last round; append() only lends these pointers to
    // the track description.
    ParameterSets sets = {};
    // samples and keys run in parallel: index i in both is recorded packet i.
    std::vector<std::vector<u8>> samples;
    std::vector<int> keys;
};

bool prepare(Ready *r)
{
    const StreamColour c = pq_colour();
    AnnexbRewriter *rw = annexb_rewriter_create(1, &c);
    u8 *buf = nullptr;
    u64 cap = 0;
    bool ok = rw != nullptr;
    for (size_t i = 0; i < g_rec.size() && ok; i++) {
        const u8 *data = nullptr;
        u64 size = 0, length = 0;
        // The steps depend on each other: the parameter sets are taken from the rewritten first
        // packet, before any packet is converted with them. The first failure ends the loop.
        ok = annexb_rewrite_packet(rw, g_rec[i].data.data(), g_rec[i].data.size(), &data, &size) == 0 &&
             (i > 0 || annexb_capture_parameter_sets(1, data, size, &r->sets) == 0) &&
             annexb_to_length_prefixed(1, data, size, &r->sets, &buf, &cap, &length) == 0;
        if (ok) {
            // Copied, because the next packet is converted into the same buf.
            r->samples.emplace_back(buf, buf + length);
            r->keys.push_back(g_rec[i].key);
        }
    }
    free(buf);
    annexb_rewriter_free(rw);
    return ok;
}

bool append(const std::string &path, const std::vector<u64> &pts, const Ready &r)
{
    VideoTrackDesc d = track_head(pq_colour());
    d.vps = r.sets.vps, d.sps = r.sets.sps, d.pps = r.sets.pps;
    d.vps_length = r.sets.vps_length, d.sps_length = r.sets.sps_length, d.pps_length = r.sets.pps_length;
    vx_mov *m = nullptr;
    bool ok = vx_mov_create(&m, path.c_str()) == 0 && vx_mov_add_video_track(m, &d) == 0;
    for (int i = 0; i < kPackets && ok; i++) {
        // Samples repeat while the timestamps keep rising: with 300 samples, packet 300 is sample
        // 0 again at time 300300.
        const std::vector<u8> &smp = r.samples[(size_t)i % r.samples.size()];
        ok = vx_mov_append_video(m, smp.data(), smp.size(), pts[(size_t)i], pts[(size_t)i],
                                 r.keys[(size_t)i % r.keys.size()]) == 0;
    }
    ok = ok && vx_mov_finish_simple(m, 1001) == 0;
    if (!ok)
        vx_mov_discard(m);
    return ok;
}

} // namespace

int main()
{
    // A libx265 that cannot record counts as a skip, with exit code 0, not as a failure.
    if (!encrecord::record(1, 320, 180, 300, 30, &g_rec)) {
        printf("video_drain: libx265 could not record the packets (skipped)\n");
        return 0;
    }
    Ready ready;
    if (!prepare(&ready)) {
        printf("video_drain: the recorded packets could not be prepared\n");
        return 1;
    }
    std::vector<u64> pts(kPackets);
    for (int i = 0; i < kPackets; i++)
        pts[(size_t)i] = 1001u * (u64)i;
    std::vector<u8> flags(kPackets + 1);
    const char *tmp = getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string a = dir + "/bench_video_drain_a.mov", b = dir + "/bench_video_drain_b.mov";
    std::vector<double> ratios;
    double best_drain = 1e30, best_append = 1e30;
    bool ok = true;
    for (int round = 0; round < 7 && ok; round++) {
        const double t0 = vxbench::now_s();
        ok = drain(a, pts, &flags);
        const double t1 = vxbench::now_s();
        ok = ok && append(b, pts, ready);
        const double t2 = vxbench::now_s();
        best_drain = std::min(best_drain, t1 - t0);
        best_append = std::min(best_append, t2 - t1);
        // After a failure this ratio means nothing, but ok is then false and main returns before
        // using it.
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    unlink(a.c_str());
    unlink(b.c_str());
    annexb_clear_parameter_sets(&ready.sets);
    if (!ok) {
        printf("video_drain: writing failed in %s\n", dir.c_str());
        return 1;
    }
    std::sort(ratios.begin(), ratios.end());
    // The two times are separate minima, so their quotient need not equal the median, which is
    // element 3 of the 7 sorted ratios.
    printf("video_drain: %d x265 packets, sink %.1f ms, ready samples appended %.1f ms: median %.2fx (target <= 1.5x)\n",
           kPackets, best_drain * 1e3, best_append * 1e3, ratios[ratios.size() / 2]);
    return 0;
}
