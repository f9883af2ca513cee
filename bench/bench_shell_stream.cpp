// Stream descriptors: a 200 MB file read through a stream descriptor over
// file_stream (the shell extension's file table installed) against vx_pread
// on the file itself, in the same run: in the core's 4 MiB pieces and in
// 64 KiB pieces (where the lock and the seek of every read weigh most).
// Target: stream throughput / file throughput >= 0.9.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/vx_file.h"
#include "shellext/file_stream.h"
#include "shellext/stream_fd.h"

namespace {

constexpr uint64_t FILE_BYTES = 200ull << 20;

bool read_all(int fd, std::vector<uint8_t> &buf, uint64_t piece)
{
    for (uint64_t at = 0; at < FILE_BYTES; at += piece)
        if (vx_pread(fd, buf.data(), piece, at) != (int64_t)piece)
            return false;
    vxbench::sink = vxbench::sink + buf[0];
    return true;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_shell_stream");
    if (dir.empty()) {
        fprintf(stderr, "bench_shell_stream: no temporary folder\n");
        return 1;
    }
    const std::string path = dir + "/clip.bin";
    {
        FILE *f = fopen(path.c_str(), "wb");
        std::vector<uint8_t> block(1 << 20);
        for (size_t i = 0; i < block.size(); i++)
            block[i] = (uint8_t)(i * 2654435761u >> 13);
        bool ok = f != nullptr;
        for (uint64_t n = 0; ok && n < FILE_BYTES; n += block.size())
            ok = fwrite(block.data(), 1, block.size(), f) == block.size();
        if (!f || fclose(f) != 0 || !ok) {
            fprintf(stderr, "bench_shell_stream: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const int real = open(path.c_str(), O_RDONLY);
    char err[256];
    IStream *s = file_stream_open(path.c_str(), err, sizeof err);
    if (real < 0 || !s) {
        fprintf(stderr, "bench_shell_stream: %s\n", s ? path.c_str() : err);
        return 1;
    }
    vx_file_set_ops(stream_fd_file_ops());
    const int fd = stream_fd_open(s, istream_read_at, FILE_BYTES);
    std::vector<uint8_t> buf(4 << 20);
    bool ok = true;
    printf("200 MB read through a stream descriptor over file_stream against vx_pread on the file\n");
    for (uint64_t piece : {(uint64_t)4 << 20, (uint64_t)64 << 10}) {
        read_all(real, buf, piece);  // warm the page cache
        // Alternating runs, the best of each, so that a busy machine's
        // slower moments fall on both sides alike.
        double file_s = 1e30, stream_s = 1e30;
        for (int run = 0; run < 15; run++) {
            file_s = std::min(file_s, vxbench::best_of(1, [&] { ok &= read_all(real, buf, piece); }));
            stream_s = std::min(stream_s, vxbench::best_of(1, [&] { ok &= read_all(fd, buf, piece); }));
        }
        printf("pieces of %4llu KiB: file %7.1f MB/s, stream %7.1f MB/s, ratio %.3f (target >= 0.9)\n",
               (unsigned long long)(piece >> 10), FILE_BYTES / 1e6 / file_s, FILE_BYTES / 1e6 / stream_s,
               file_s / stream_s);
    }
    stream_fd_close(fd);
    vx_file_set_ops(nullptr);
    s->lpVtbl->Release(s);
    close(real);
    remove(path.c_str());
    rmdir(dir.c_str());
    if (!ok) {
        fprintf(stderr, "bench_shell_stream: a read came up short\n");
        return 1;
    }
    return 0;
}
