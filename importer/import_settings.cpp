// The settings record's defaults and the LIRVO_IMPORT_CURVE override.
#include "importer/import_settings.h"

#include <cstdlib>
#include <cstring>

// Fills and compares settings records and picks an output curve from the environment. A reset
// clears the whole record before setting the non-zero defaults, while comparison goes field by
// field, with a path test of its own. The override passes the variable's text through a
// case-insensitive name table that falls back to S-Log3.
void imp_settings_reset(ImportSettings *s)
{
    if (!s)
        return;
    memset(s, 0, sizeof *s);
    s->warp = 100;
    s->vignette = 100;
    s->autoMode = 1;
}

// Units behind a shared NUL are ignored; without a NUL all 260 units are compared.
static bool lut_path_same(const char16_t *a, const char16_t *b)
{
    for (size_t i = 0; i < IMP_LUT_PATH_UNITS; i++) {
        if (a[i] != b[i])
            return false;
        if (!a[i])
            return true;
    }
    return true;
}

bool imp_settings_equal(const ImportSettings *a, const ImportSettings *b)
{
    // A NaN in ev, temperature or tint makes a record unequal even to itself.
    return a->curve == b->curve && a->narrowRange == b->narrowRange && a->cpuOnly == b->cpuOnly &&
           lut_path_same(a->lutPath, b->lutPath) && a->ev == b->ev && a->wbKelvin == b->wbKelvin &&
           a->temperature == b->temperature && a->tint == b->tint && a->debayer == b->debayer &&
           a->warp == b->warp && a->vignette == b->vignette && a->nr == b->nr && a->hotPixels == b->hotPixels &&
           a->stabilize == b->stabilize && a->autoMode == b->autoMode;
}

// The variable is read into a 16-byte buffer: a value that needs more (15
// characters and the NUL) is not read at all and counts as unknown.
static constexpr size_t k_curve_value_bytes = 16;

static bool ascii_ieq(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z')
            x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (char)(y - 'A' + 'a');
        // Tested before the end check, so a text that is only a prefix of the other differs at its
        // NUL.
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

int32_t imp_curve_from_name(const char *text)
{
    static const struct {
        const char *name;
        int32_t curve;
    } k_names[] = {
        {"di", IMP_CURVE_DI},       {"rec709", IMP_CURVE_REC709}, {"linear", IMP_CURVE_LINEAR},
        {"vlog", IMP_CURVE_VLOG},   {"clog2", IMP_CURVE_CLOG2},   {"clog3", IMP_CURVE_CLOG3},
    };
    if (!text || strnlen(text, k_curve_value_bytes) >= k_curve_value_bytes)
        return IMP_CURVE_SLOG3;
    for (const auto &n : k_names)
        if (ascii_ieq(text, n.name))
            return n.curve;
    return IMP_CURVE_SLOG3;
}

bool imp_curve_from_env(int32_t *curve_out)
{
    const char *v = getenv("LIRVO_IMPORT_CURVE");
    // An empty value counts as unset, but an unknown name still overrides: "foo" returns true with
    // S-Log3.
    if (!v || !*v)
        return false;
    if (curve_out)
        *curve_out = imp_curve_from_name(v);
    return true;
}
