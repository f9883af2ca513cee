// Fuzz target: the importer's preferences-block reader on an exact-size copy
// of the input, with the generation and valid-length queries. Whatever the
// reader accepts must survive a write and a second read unchanged (a record
// the reader leaves is always one the writer can store); a difference aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "importer/import_prefs.h"

static bool valid_utf16(const char16_t *s)
{
    for (size_t i = 0; i < IMP_LUT_PATH_UNITS && s[i]; i++) {
        const bool high = s[i] >= 0xD800 && s[i] <= 0xDBFF;
        const bool low = s[i] >= 0xDC00 && s[i] <= 0xDFFF;
        if (low)
            return false;
        if (high) {
            if (i + 1 >= IMP_LUT_PATH_UNITS || !(s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF))
                return false;
            i++;
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(copy.get(), data, size);
    ImportSettings s;
    const int rc = imp_prefs_read(size ? copy.get() : nullptr, size, &s);
    (void)imp_prefs_generation(copy.get(), size);
    if (size >= 12)
        (void)imp_prefs_valid_length(copy.get());
    if (rc != 0)
        return 0;

    uint8_t block[IMP_PREFS_BLOCK_BYTES];
    ImportSettings again;
    if (imp_prefs_write(&s, 1, block, sizeof block) != 0 ||
        imp_prefs_read(block, sizeof block, &again) != 0) {
        fprintf(stderr, "vxps_read: an accepted record did not write back\n");
        abort();
    }
    // A lone surrogate (kept from a version 2 path) is written as U+FFFD.
    const bool same_path = !valid_utf16(s.lutPath) ||
                           memcmp(s.lutPath, again.lutPath, sizeof s.lutPath) == 0;
    if (!same_path || s.curve != again.curve || s.narrowRange != again.narrowRange ||
        s.cpuOnly != again.cpuOnly || s.ev != again.ev || s.wbKelvin != again.wbKelvin ||
        s.temperature != again.temperature || s.tint != again.tint ||
        s.debayer != again.debayer || s.warp != again.warp || s.vignette != again.vignette ||
        s.nr != again.nr || s.hotPixels != again.hotPixels || s.stabilize != again.stabilize ||
        s.autoMode != again.autoMode) {
        fprintf(stderr, "vxps_read: the record changed through a write and a read\n");
        abort();
    }
    return 0;
}
