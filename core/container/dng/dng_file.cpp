// The sparse image of a DNG file and its reads.
#include "core/container/dng/dng_file.h"

#include <cstdlib>

#include "platform/vx_file.h"
#include "platform/vx_memory.h"

// Sets up the zero-filled state the rest works on: a reserved range as large as the file and one
// flag a page. Parsing pulls pages through dng_file_fetch, which reads the missing ones with
// dng_file_read and sets their flags. Strip reads call dng_file_read directly and change nothing
// in f.
DngFile *dng_file_create(int fd, u64 size)
{
    if (size < 8 || size > SIZE_MAX - DNG_FILE_PAGE)
        return nullptr;
    DngFile *f = (DngFile *)calloc(1, sizeof(DngFile));
    if (!f)
        return nullptr;
    f->fd = fd;
    f->size = size;
    f->image = (u8 *)vx_reserve((size_t)size);
    f->fetched = (u8 *)calloc((size_t)((size + DNG_FILE_PAGE - 1) / DNG_FILE_PAGE), 1);
    if (!f->image || !f->fetched) {
        dng_file_free(f);
        return nullptr;
    }
    return f;
}

void dng_file_free(DngFile *f)
{
    if (!f)
        return;
    vx_release(f->image, (size_t)f->size);
    free(f->fetched);
    free(f);
}

bool dng_file_read(const DngFile *f, u64 at, u64 n, void *out)
{
    if (at > f->size || n > f->size - at)
        return false;
    return !n || vx_pread(f->fd, out, n, at) == (i64)n;
}

bool dng_file_fetch(DngFile *f, u64 at, u64 n)
{
    if (at > f->size || n > f->size - at)
        return false;
    if (!n)
        return true;
    // The last byte's page, not the end's: at 4000 with n 96 ends at byte 4095 and needs page 0
    // alone. An n of 0 must be gone by now, or the subtraction would wrap at offset 0.
    const u64 last = (at + n - 1) / DNG_FILE_PAGE;
    // Runs of pages not yet read, each in one read.
    for (u64 p = at / DNG_FILE_PAGE; p <= last;) {
        if (f->fetched[p]) {
            p++;
            continue;
        }
        u64 q = p;
        while (q + 1 <= last && !f->fetched[q + 1])
            q++;
        const u64 from = p * DNG_FILE_PAGE, to = (q + 1) * DNG_FILE_PAGE < f->size ? (q + 1) * DNG_FILE_PAGE : f->size;
        // The flags are set after a good read, so a failed run stays unfetched and a later call
        // tries it again.
        if (!dng_file_read(f, from, to - from, f->image + from))
            return false;
        f->bytes_read += to - from;
        for (u64 k = p; k <= q; k++)
            f->fetched[k] = 1;
        p = q + 1;
    }
    return true;
}

int dng_file_parse(DngFile *f, DngInfo *info, char *err, int errlen)
{
    return dng_parse_fetch(
        f->image, f->size, [](void *user, u64 at, u64 n) { return dng_file_fetch((DngFile *)user, at, n); }, f,
        info, err, errlen);
}
