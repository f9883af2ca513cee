// crc32c_sum FILE [ALIGN]: prints the CRC32C of each line-listed range of a
// file. Reads "OFFSET LENGTH" pairs from standard input and prints one
// 8-digit hex CRC per pair, computed on a copy placed ALIGN bytes past a
// 64-byte boundary. Prints the path in use ("table" or "sse42") first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/crc32c.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: crc32c_sum FILE [ALIGN] < ranges\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    size_t align = argc > 2 ? strtoul(argv[2], nullptr, 10) % 64 : 0;
    printf("%s\n", crc32c_path() == 2 ? "sse42" : "table");
    unsigned long long off, len;
    std::vector<unsigned char> copy;
    while (scanf("%llu %llu", &off, &len) == 2) {
        if (off > data.size() || len > data.size() - off) {
            printf("range\n");
            continue;
        }
        copy.assign(len + 128, 0);
        unsigned char *base = copy.data();
        unsigned char *p = base + ((64 - ((uintptr_t)base & 63)) & 63) + align;
        memcpy(p, data.data() + off, len);
        printf("%08x\n", crc32c_update(0, p, len));
    }
    return 0;
}
