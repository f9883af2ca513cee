// .lirvo open of damaged data made of false heads every 40 bytes, each
// claiming the rest of the file with a wrong CRC: the 4 MiB file against four
// times the 1 MiB one (the heads share their CRC work, so the open grows with
// the file, not with its square).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "platform/vx_file.h"

namespace {

bool write_false_heads(const std::string &path, size_t size)
{
    std::vector<uint8_t> f(size, 0);
    for (size_t o = 0; o + 40 <= size; o += 40) {
        const uint32_t length = (uint32_t)(size - o < LIRVO_MAX_CHUNK_BYTES ? size - o : LIRVO_MAX_CHUNK_BYTES);
        memcpy(&f[o], "VXPI", 4);
        vx_put_le32(&f[o + 4], (length + 7) & ~7u);
        vx_put_le32(&f[o + 8], length);
        vx_put_le32(&f[o + 12], 0x12345678);  // no chunk's CRC
        vx_put_le32(&f[o + 16], 7);
        vx_put_le16(&f[o + 30], 40);
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = vx_write_all(fd, f.data(), f.size()) == 0;
    close(fd);
    return ok;
}

double open_time(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    static LirvoReader r;
    const double t = vxbench::best_time([&] {
        lirvo_open_cached(&r, fd, nullptr);
        lirvo_reader_close(&r);
    });
    close(fd);
    return t;
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/bench_false_heads_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string small = std::string(tmpl) + "/1m.lirvo", big = std::string(tmpl) + "/4m.lirvo";
    if (!write_false_heads(small, 1u << 20) || !write_false_heads(big, 4u << 20))
        return 1;
    const double t1 = open_time(small), t4 = open_time(big);
    printf("lirvo open, false heads claiming the rest: 1 MiB %.2f ms, 4 MiB %.2f ms: ratio to 4 x 1 MiB %.2f "
           "(target <= 1.5)\n",
           t1 * 1e3, t4 * 1e3, t4 / (4 * t1));
    unlink(small.c_str());
    unlink(big.c_str());
    rmdir(tmpl);
    return 0;
}
