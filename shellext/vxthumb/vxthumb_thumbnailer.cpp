// vxthumb-thumbnailer -s SIZE INPUT OUTPUT: the freedesktop thumbnailer of
// clips. It takes the road a shell would take through the vxthumb server (a
// stream over INPUT, named after it; the thumbnail provider; a bitmap of
// SIZE) and writes the picture as an 8-bit RGBA PNG to OUTPUT. Exit status 0,
// or 1 with one line on stderr and no OUTPUT. A file manager runs it as a
// process of its own, so a fault in the core ends this process only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shellext/file_stream.h"
#include "shellext/vxthumb/thumb_road.h"

static const char USAGE[] = "usage: vxthumb-thumbnailer -s SIZE INPUT OUTPUT\n";

int main(int argc, char **argv)
{
    if (argc != 5 || strcmp(argv[1], "-s") != 0) {
        fputs(USAGE, stderr);
        return 2;
    }
    char *end = nullptr;
    const unsigned long size = strtoul(argv[2], &end, 10);
    if (!*argv[2] || *end || size == 0 || size > 0xffffffffu) {
        fputs(USAGE, stderr);
        return 2;
    }
    const char *input = argv[3], *output = argv[4];
    char err[512];
    ThumbLib lib;
    if (thumb_lib_open(&lib, nullptr, err, sizeof err) != 0) {
        fprintf(stderr, "vxthumb-thumbnailer: %s\n", err);
        return 1;
    }
    IStream *stream = file_stream_open(input, err, sizeof err);
    if (!stream) {
        fprintf(stderr, "vxthumb-thumbnailer: %s\n", err);
        thumb_lib_close(&lib);
        return 1;
    }
    HBITMAP bitmap = nullptr;
    const HRESULT hr = thumb_make(&lib, stream, (uint32_t)size, &bitmap);
    stream->lpVtbl->Release(stream);
    int rc = 0;
    if (!com_succeeded(hr) || !bitmap) {
        fprintf(stderr, "vxthumb-thumbnailer: %s: no thumbnail (0x%08x)\n", input, (unsigned)hr);
        rc = 1;
    } else if (thumb_write_png(output, bitmap, err, sizeof err) != 0) {
        fprintf(stderr, "vxthumb-thumbnailer: %s\n", err);
        rc = 1;
    }
    lib.delete_bitmap(bitmap);
    thumb_lib_close(&lib);
    return rc;
}
