// The task allocator of our COM declarations (the C heap) and the bitmap
// record.
#include "shellext/com_base.h"

#include <cstdlib>
#include <cstring>

// Hands out C heap memory and builds bitmap records from two blocks, the record and its pixels,
// which com_bitmap_free releases together. A request for 0 bytes asks for 1, so null means only
// that memory ran out.
void *com_task_mem_alloc(size_t n) { return malloc(n ? n : 1); }

void com_task_mem_free(void *p) { free(p); }

HBITMAP com_bitmap_create(int width, int height, const uint32_t *pixels)
{
    if (width <= 0 || height <= 0 || !pixels)
        return nullptr;
    const size_t bytes = (size_t)width * (size_t)height * 4;
    VxBitmap *b = (VxBitmap *)calloc(1, sizeof(VxBitmap));
    uint8_t *bits = (uint8_t *)malloc(bytes);
    if (!b || !bits) {
        free(b);
        free(bits);
        return nullptr;
    }
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biWidth = width;
    // A height of 90 is stored as -90, since a positive one would mean rows bottom to top.
    b->header.biHeight = -height;
    b->header.biPlanes = 1;
    b->header.biBitCount = 32;
    b->header.biCompression = BI_RGB;
    memcpy(bits, pixels, bytes);
    b->bits = bits;
    return b;
}

void com_bitmap_free(HBITMAP bitmap)
{
    if (!bitmap)
        return;
    free(bitmap->bits);
    free(bitmap);
}
