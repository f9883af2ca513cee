// The encoder list over the available backends.
#include <cstring>

#include "encoders/hw_encoder.h"

int enc_list(EncoderInfo *rows, int max_rows)
{
    if (!rows || max_rows <= 0)
        return 0;
    memset(rows, 0, sizeof *rows * (size_t)max_rows);
    return 0;
}
