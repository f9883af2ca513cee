// MOV writing rate: 256 samples of 1 MiB through vx_mov into a temporary file,
// against the same bytes in the same sizes written with plain write(2); and
// 10,000 H.264 samples of 100 KB with composition offsets against the same
// samples in a CineForm track (the H.264 path's own cost: its tables).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "converter/mov/vx_mov.h"

namespace
{

// The SPS and PPS of a 64x48 High-profile stream from libx264.
const uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0A, 0xAC, 0xD9, 0x44, 0x7A, 0x10, 0x00, 0x00, 0x03,
                        0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x22, 0x59, 0x60};
const uint8_t kPps[] = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};

// Writes n samples of the buffer as H.264 (groups of four in decode order,
// shown as I, B, B, P with a shift of one frame) or as CineForm;
// false on failure.
bool write_small(const std::string &path, bool h264, const std::vector<uint8_t> &buf, size_t n)
{
    vx_mov *m = nullptr;
    if (vx_mov_create(&m, path.c_str()))
        return false;
    int rc;
    if (h264) {
        VideoTrackDesc d{};
        d.width = 1920;
        d.height = 1080;
        d.timescale = 30000;
        d.sps = kSps;
        d.pps = kPps;
        d.sps_length = sizeof kSps;
        d.pps_length = sizeof kPps;
        d.colour.primaries = d.colour.transfer = d.colour.matrix = 1;
        rc = vx_mov_add_video_track(m, &d);
        vx_mov_set_shift(m, 1001);
    } else {
        rc = vx_mov_add_cfhd_track(m, 1920, 1080, 30000, 1, 1, 1);
    }
    // Decoded as I, P, B, B and shown as I, B, B, P: pts = dts + shift +
    // {0, 2, -1, -1} frames.
    static const int64_t reorder[4] = {0, 2, -1, -1};
    for (size_t i = 0; i < n && rc == 0; i++) {
        uint64_t dts = i * 1001;
        if (h264) {
            int64_t off = (1 + reorder[i % 4]) * 1001;
            rc = vx_mov_append_video(m, buf.data(), buf.size(), dts, dts + (uint64_t)off, i % 4 == 0);
        } else {
            rc = vx_mov_append_cfhd(m, buf.data(), buf.size(), dts);
        }
    }
    if (rc == 0 && vx_mov_finish_simple(m, 1001) == 0)
        return true;
    vx_mov_discard(m);
    return false;
}

} // namespace

int main()
{
    const size_t n_samples = 256, sample_bytes = 1u << 20;
    std::vector<uint8_t> buf(sample_bytes);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = (uint8_t)(i * 2654435761u >> 13);
    const char *tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string mov_path = dir + "/bench_mov_write.mov", raw_path = dir + "/bench_mov_write.raw";

    bool ok = true;
    auto write_mov = [&] {
        vx_mov *m = nullptr;
        if (vx_mov_create(&m, mov_path.c_str()) ||
            vx_mov_add_cfhd_track(m, 3840, 2160, 30000, 1, 1, 1)) {
            ok = false;
            vx_mov_discard(m);
            return;
        }
        for (size_t i = 0; i < n_samples && ok; i++)
            ok = vx_mov_append_cfhd(m, buf.data(), buf.size(), i * 1001) == 0;
        if (vx_mov_finish_simple(m, 1001)) {
            ok = false;
            vx_mov_discard(m);
        }
    };
    auto write_raw = [&] {
        int fd = open(raw_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            ok = false;
            return;
        }
        for (size_t i = 0; i < n_samples && ok; i++)
            ok = write(fd, buf.data(), buf.size()) == (ssize_t)buf.size();
        close(fd);
    };
    // The two alternate so that both see the same state of the page cache and
    // the same load; the rates are the best of each, the share is the median
    // of the paired ratios (robust against bursts from other processes).
    double t_mov = 1e30, t_raw = 1e30;
    std::vector<double> ratios;
    for (int round = 0; round < 16 && ok; round++) {
        double t0 = vxbench::now_s();
        write_mov();
        double t1 = vxbench::now_s();
        write_raw();
        double t2 = vxbench::now_s();
        t_mov = std::min(t_mov, t1 - t0);
        t_raw = std::min(t_raw, t2 - t1);
        ratios.push_back((t2 - t1) / (t1 - t0));
    }
    unlink(mov_path.c_str());
    unlink(raw_path.c_str());
    if (!ok) {
        printf("mov_write: writing failed in %s\n", dir.c_str());
        return 1;
    }
    const double mb = (double)(n_samples * sample_bytes) / 1e6;
    std::sort(ratios.begin(), ratios.end());
    printf("mov_write: vx_mov %.0f MB/s, plain write(2) %.0f MB/s (median %.0f%% of plain; target "
           ">= 90%%)\n",
           mb / t_mov, mb / t_raw, 100.0 * ratios[ratios.size() / 2]);

    // H.264 with composition offsets against CineForm: 10,000 samples of
    // 100 KB each, alternating, the median of the paired ratios.
    std::vector<uint8_t> small(100 * 1000);
    for (size_t i = 0; i < small.size(); i++)
        small[i] = (uint8_t)(i * 40503u >> 7);
    std::string h264_path = dir + "/bench_mov_write_h264.mov", cfhd_path = dir + "/bench_mov_write_cfhd.mov";
    std::vector<double> h_ratios;
    double t_h = 1e30, t_c = 1e30;
    for (int round = 0; round < 5 && ok; round++) {
        double t0 = vxbench::now_s();
        ok = write_small(h264_path, true, small, 10000);
        double t1 = vxbench::now_s();
        ok = ok && write_small(cfhd_path, false, small, 10000);
        double t2 = vxbench::now_s();
        t_h = std::min(t_h, t1 - t0);
        t_c = std::min(t_c, t2 - t1);
        h_ratios.push_back((t1 - t0) / (t2 - t1));
    }
    unlink(h264_path.c_str());
    unlink(cfhd_path.c_str());
    if (!ok) {
        printf("mov_write: the H.264 or CineForm case failed in %s\n", dir.c_str());
        return 1;
    }
    std::sort(h_ratios.begin(), h_ratios.end());
    printf("mov_write_h264: 10000 x 100 KB with composition offsets %.3f s, CineForm %.3f s "
           "(median ratio %.2f; target <= 1.2)\n",
           t_h, t_c, h_ratios[h_ratios.size() / 2]);
    return 0;
}
