// Emulation prevention. Both directions look at one byte and the two before
// it, so each is a single pass over the input.
#include "encoders/bits/emulation.h"

#include <cstdlib>

uint8_t *annexb_unescape_rbsp(const uint8_t *in, size_t length, size_t *length_out)
{
    if (length_out)
        *length_out = 0;
    if (!in && length)
        return nullptr;
    uint8_t *out = (uint8_t *)malloc(length ? length : 1);
    if (!out)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        if (i >= 2 && in[i] == 0x03 && in[i - 1] == 0 && in[i - 2] == 0)
            continue;
        out[n++] = in[i];
    }
    if (length_out)
        *length_out = n;
    return out;
}

uint8_t *annexb_escape_rbsp(const uint8_t *in, size_t length, size_t *length_out)
{
    if (length_out)
        *length_out = 0;
    if (!in && length)
        return nullptr;
    // At most one 0x03 per two input bytes, so twice the length is ample.
    if (length > SIZE_MAX / 2)
        return nullptr;
    uint8_t *out = (uint8_t *)malloc(length ? length * 2 : 1);
    if (!out)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        uint8_t b = in[i];
        if (n >= 2 && out[n - 1] == 0 && out[n - 2] == 0 && b <= 0x03)
            out[n++] = 0x03;
        out[n++] = b;
    }
    if (length_out)
        *length_out = n;
    return out;
}
