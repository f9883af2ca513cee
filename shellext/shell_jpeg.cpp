// JPEG decoding of the shell handlers, on TurboJPEG: the accurate integer
// DCT and smooth chroma upsampling (the library's defaults), straight into
// BGRA rows. The side limit is checked on the header, before anything is
// allocated; a JPEG the library only warns about (truncated data) counts as
// damaged. A picture meant for a thumbnail may be decoded at a reduced DCT
// scale: the library then computes fewer pixels from the same coefficients
// (an 8 × 8 block becomes k × k), which spares most of the inverse DCT, the
// colour conversion and the memory of the full picture, and the area
// averaging after it has much less to read.
#include <turbojpeg.h>

#include <cstdlib>

#include "shellext/shell_picture.h"

namespace {

// The side of a picture decoded at the scale num/denom, as the library
// rounds it (up).
int scaled_side(int side, const tjscalingfactor &f)
{
    return (int)(((long long)side * f.num + f.denom - 1) / f.denom);
}

// The sides to decode a width × height JPEG at for a picture of longer side
// `target`: the smallest scale of the library's (never above 1) whose
// reduction to the target comes out at the very size the full picture's
// does. A picture that is not reduced at all (neither side above the
// target) is decoded at full size, since it is used as it is.
void decode_sides(int width, int height, int target, int *dec_w, int *dec_h)
{
    *dec_w = width;
    *dec_h = height;
    if (target <= 0 || (width <= target && height <= target))
        return;
    int want_w = 0, want_h = 0;
    shell_downscale_size(width, height, target, &want_w, &want_h);
    int n = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&n);
    if (!factors)
        return;
    for (int i = 0; i < n; i++) {
        const tjscalingfactor &f = factors[i];
        if (f.num <= 0 || f.denom <= 0 || f.num >= f.denom)
            continue;
        const int w = scaled_side(width, f), h = scaled_side(height, f);
        if ((long long)w * h >= (long long)*dec_w * *dec_h)
            continue;
        int got_w = 0, got_h = 0;
        shell_downscale_size(w, h, target, &got_w, &got_h);
        if (got_w == want_w && got_h == want_h) {
            *dec_w = w;
            *dec_h = h;
        }
    }
}

}  // namespace

int shell_wic_decode(const uint8_t *jpeg, size_t n, uint32_t **pixels_out, int *width_out, int *height_out)
{
    return shell_jpeg_decode_for(jpeg, n, 0, pixels_out, width_out, height_out);
}

int shell_jpeg_decode_for(const uint8_t *jpeg, size_t n, int target, uint32_t **pixels_out, int *width_out,
                          int *height_out)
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
    decode_sides(width, height, target, &width, &height);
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
