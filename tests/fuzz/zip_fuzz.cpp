// Fuzz target: the input as a ZIP archive in a memory file. The directory is
// read (ZIP64 end records, or the local-header scan when the directory is
// missing), then every regular record is read whole into a buffer of its
// declared size (up to a cap) and streamed in pieces (stopped after a few
// MiB), so STORE, DEFLATE and ZSTD data, data descriptors and the CRC-32 all
// run.
// Seeds: archives of mkzip and mkrawzip.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/container/zip/zip_archive.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

// Records up to this size are read whole; a larger one fails the size
// check. It is twice the longest input (MAX_LEN in scripts/fuzz-run), so any
// stored record and most compressed ones fit, and the buffer comes from the
// sanitizer's pools: a buffer of megabytes for a record that merely claims
// them is fresh memory for every input, and costs more than the input.
constexpr u64 kReadCap = 64u << 10;
constexpr u64 kStreamCap = 8u << 20;

struct StreamSum {
    u64 bytes;
    u32 crc;
};

int add_piece(void *user, const void *data, size_t n)
{
    StreamSum *s = (StreamSum *)user;
    s->bytes += n;
    s->crc = zip_crc32(s->crc, data, n);
    return s->bytes > kStreamCap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    ZipArchive a;
    char err[256];
    if (zip_read_directory(&a, fd, err, sizeof err) == 0) {
        ZipDecoder dec;
        zip_decoder_init(&dec);
        for (int i = 0; i < a.n_entries && i < 64; i++) {
            const ZipEntry &e = a.entries[i];
            if (!e.name)
                abort();
            zip_method_name(e.method);
            if (e.kind != ZIP_KIND_FILE)
                continue;
            const u64 cap = std::min(e.uncompressed_size, kReadCap);
            u8 *buf = (u8 *)malloc(cap ? cap : 1);
            if (!buf)
                break;
            const i64 got = zip_read_record(&a, i, buf, cap, &dec);
            if (got > (i64)cap)
                abort();
            if (got >= 0)
                zip_crc32(0, buf, (size_t)got);
            else
                zip_result_text((int)got);
            free(buf);
            StreamSum sum = {0, 0};
            zip_stream_record(&a, i, add_piece, &sum);
            zip_entry_data_offset(&a, i);
        }
        for (int i = 0; i < a.n_damaged; i++)
            zip_damage_text(a.damaged[i].reason);
        zip_decoder_free(&dec);
    }
    zip_archive_close(&a);
    close(fd);
    return 0;
}
