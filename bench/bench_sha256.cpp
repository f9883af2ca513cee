// SHA-256 of a 256 MiB file: sha256_hex (file read included, and the hash
// alone per block path) against the system's sha256sum on the same file in the
// same run (target: at least 80% of sha256sum's rate).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/sha256.h"

// Fills a file with pseudo-random bytes, then times hashing it in several ways and compares the
// rates. The reader fills the caller's buffer, whose size decides how many bytes are expected, so
// it must be sized beforehand. The main comparison reads the file inside the timed part because
// the sha256sum command has to read it too, while the runs on the hash alone use the bytes already
// in memory.
static bool read_all(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    size_t n = fread(out->data(), 1, out->size(), f);
    fclose(f);
    return n == out->size();
}

int main()
{
    const size_t n = 256u << 20;
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_bench_sha256.bin";
    std::vector<uint8_t> data(n);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; i += 8) {
        // A xorshift step: a state that starts non-zero never becomes zero, and the fixed seed
        // gives the same file on every run. The size is a multiple of 8, so the last copy ends
        // exactly at the buffer's end.
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        memcpy(&data[i], &s, 8);
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data.data(), 1, n, f) != n) {
        fprintf(stderr, "sha256: cannot write %s\n", path.c_str());
        return 1;
    }
    fclose(f);

    char hex[65];
    std::vector<uint8_t> buf(n);
    double t_ours = vxbench::best_time(
        [&] {
            read_all(path, &buf);
            sha256_hex(buf.data(), n, hex);
        },
        1.0);
    uint8_t d[32];
    double t_c = vxbench::best_time([&] { sha256_digest_with(0, data.data(), n, d); }, 1.0);
    // Stays 0 when the SHA instructions are not the chosen path, and the report then leaves that
    // figure out.
    double t_ni = 0;
    if (sha256_path() == 1)
        t_ni = vxbench::best_time([&] { sha256_digest_with(1, data.data(), n, d); }, 1.0);
    std::string cmd = "sha256sum '" + path + "' > /dev/null";
    double t_sys = vxbench::best_time(
        [&] {
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "sha256: sha256sum failed\n");
        },
        1.0);
    remove(path.c_str());

    const double mb = (double)n / 1e6;
    printf("sha256: sha256sum %.0f MB/s on a %zu MiB file\n", mb / t_sys, n >> 20);
    // Rates are inverse to times, so the share is sha256sum's time over ours: 0.5 s against 0.4 s
    // gives 125%.
    printf("sha256: sha256_hex with the file read (%s path) %.0f MB/s = %.0f%% of sha256sum "
           "(target >= 80%%)\n",
           sha256_path() ? "SHA instructions" : "portable", mb / t_ours, 100.0 * t_sys / t_ours);
    printf("sha256: hash alone: portable %.0f MB/s", mb / t_c);
    if (t_ni > 0)
        printf(", SHA instructions %.0f MB/s", mb / t_ni);
    printf("\n");
    return 0;
}
