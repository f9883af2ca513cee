// wavdump FILE [--extract ID]: lists the chunks of a RIFF or RF64 WAV file,
// one line each after a line for the file ("riff id=RIFF size=N form=WAVE
// file=BYTES", then "chunk offset=O id=ID size=S" with the offset of the
// chunk's id); a bext chunk adds its TimeReference and version, a fact chunk
// its frame count. --extract writes the payload of the first chunk with that
// id to stdout instead. Exit status 0, 1 when the file cannot be read or the
// chunk is missing, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/vx_base.h"

static bool read_all(const char *path, std::vector<u8> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

static std::string id_text(const u8 *p)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s += p[i] >= 32 && p[i] < 127 ? (char)p[i] : '?';
    return s;
}

int main(int argc, char **argv)
{
    const char *extract = nullptr;
    if (argc == 4 && !strcmp(argv[2], "--extract") && strlen(argv[3]) == 4)
        extract = argv[3];
    else if (argc != 2) {
        fputs("usage: wavdump FILE [--extract ID]\n", stderr);
        return 2;
    }
    std::vector<u8> f;
    if (!read_all(argv[1], &f) || f.size() < 12) {
        fprintf(stderr, "wavdump: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!extract)
        printf("riff id=%s size=%u form=%s file=%zu\n", id_text(f.data()).c_str(), vx_le32(f.data() + 4),
               id_text(f.data() + 8).c_str(), f.size());
    for (u64 pos = 12; pos + 8 <= f.size();) {
        const u8 *c = f.data() + pos;
        const u64 size = vx_le32(c + 4);
        const u64 avail = f.size() - pos - 8;
        if (extract) {
            if (!memcmp(c, extract, 4)) {
                const u64 n = size < avail ? size : avail;
                fwrite(c + 8, 1, n, stdout);
                return n == size ? 0 : 1;
            }
        } else {
            printf("chunk offset=%llu id=%s size=%llu", (unsigned long long)pos, id_text(c).c_str(),
                   (unsigned long long)size);
            if (!memcmp(c, "bext", 4) && size >= 348 && avail >= 348)
                printf(" time_reference=%llu version=%u", (unsigned long long)vx_le64(c + 8 + 338),
                       vx_le16(c + 8 + 346));
            if (!memcmp(c, "fact", 4) && size >= 4 && avail >= 4)
                printf(" frames=%u", vx_le32(c + 8));
            printf("\n");
        }
        pos += 8 + size + (size & 1);
    }
    if (extract) {
        fprintf(stderr, "wavdump: no %s chunk\n", extract);
        return 1;
    }
    return 0;
}
