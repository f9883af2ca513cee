// MOV writing rate: 256 samples of 1 MiB through vx_mov into a temporary file,
// against the same bytes in the same sizes written with plain write(2).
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
    return 0;
}
