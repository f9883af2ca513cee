// Fuzz target: the .lirvo reader-cache file (.rpvx). The input is a clip and
// the body of a cache file for it: a 32-bit little-endian byte count, that
// many bytes of clip, then the body. The clip goes into a memory file and is
// opened once with a cache folder of this process, which names its cache
// file and keys it; that file is then written with the head the key gives,
// the input's body and its CRC32C, so that the body is what the loader
// decodes, and the clip is opened again. A reader loaded from the cache is
// read as the clip layer reads it. Seeds: mklirvo clips with the cache
// files lirvo_dump wrote for them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "platform/vx_file.h"
#include "tests/fuzz/fuzz_lirvo.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

constexpr size_t kHeadBytes = 32;

std::string g_folder;

void remove_folder() { rmdir(g_folder.c_str()); }

// The cache folder of this process, made at the first input.
const char *cache_folder()
{
    if (g_folder.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/rpvx_fuzz.XXXXXX";
        if (!mkdtemp(t.data()))
            return nullptr;
        g_folder = t;
        atexit(remove_folder);
    }
    return g_folder.c_str();
}

bool write_cache(const LirvoReader &r, const uint8_t *body, size_t n)
{
    std::string f(kHeadBytes + n + 4, '\0');
    uint8_t *p = (uint8_t *)f.data();
    memcpy(p, "RPVX", 4);
    vx_put_le32(p + 4, 1);
    vx_put_le64(p + 8, r.file_size);
    vx_put_le64(p + 16, r.cache_mtime);
    vx_put_le32(p + 24, r.cache_key);
    p[28] = (uint8_t)r.cache_letter;
    if (n)
        memcpy(p + kHeadBytes, body, n);
    vx_put_le32(p + kHeadBytes + n, crc32c_update(0, p, kHeadBytes + n));
    const int fd = open(r.cache_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = vx_write_all(fd, p, f.size()) == 0;
    return close(fd) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t clip = vx_le32(data);
    if (clip > size - 4)
        return 0;
    const char *folder = cache_folder();
    if (!folder)
        return 0;
    const int fd = vxfuzz::memfile(data + 4, clip);
    if (fd < 0)
        return 0;
    LirvoOpenOptions o = {};
    o.cache_folder = folder;
    LirvoReader first{};
    const bool keyed = lirvo_open_cached(&first, fd, &o) == 0 && first.cache_path[0] &&
                       write_cache(first, data + 4 + clip, size - 4 - clip);
    if (keyed) {
        LirvoReader r{};
        if (lirvo_open_cached(&r, fd, &o) == 0 && r.cache_status == 1)
            vxfuzz::read_lirvo(&r);
        lirvo_reader_close(&r);
    }
    if (first.cache_path[0])
        unlink(first.cache_path);
    lirvo_reader_close(&first);
    close(fd);
    return 0;
}
