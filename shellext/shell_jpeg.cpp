// JPEG decoding of the shell handlers, on TurboJPEG: the accurate integer
// DCT and smooth chroma upsampling (the library's defaults), straight into
// BGRA rows. The side limit is checked on the header, before anything is
// allocated; a JPEG the library only warns about (truncated data) counts as
// damaged.
#include <turbojpeg.h>

#include <cstdlib>

#include "shellext/shell_picture.h"

int shell_wic_decode(const uint8_t *jpeg, size_t n, uint32_t **pixels_out, int *width_out, int *height_out)
{
    if (!pixels_out || !width_out || !height_out)
        return -1;
    *pixels_out = nullptr;
    *width_out = 0;
    *height_out = 0;
    if (!jpeg || n == 0 || n > 0xffffffffu)
        return -1;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return -1;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    uint32_t *pixels = nullptr;
    int rc = -1;
    if (tjDecompressHeader3(tj, jpeg, (unsigned long)n, &width, &height, &subsamp, &colorspace) != 0)
        goto done;
    if (width <= 0 || height <= 0 || width > SHELL_JPEG_MAX_SIDE || height > SHELL_JPEG_MAX_SIDE)
        goto done;
    pixels = (uint32_t *)malloc((size_t)width * (size_t)height * 4);
    if (!pixels)
        goto done;
    // TJFLAG_LIMITSCANS refuses progressive JPEGs of more than 500 scans,
    // which cost much time and give nothing a thumbnail needs.
    if (tjDecompress2(tj, jpeg, (unsigned long)n, (unsigned char *)pixels, width, width * 4, height, TJPF_BGRA,
                      TJFLAG_LIMITSCANS) != 0) {
        free(pixels);
        pixels = nullptr;
        goto done;
    }
    for (size_t i = 0, count = (size_t)width * (size_t)height; i < count; i++)
        pixels[i] |= 0xff000000u;
    *pixels_out = pixels;
    *width_out = width;
    *height_out = height;
    rc = 0;
done:
    tjDestroy(tj);
    return rc;
}
