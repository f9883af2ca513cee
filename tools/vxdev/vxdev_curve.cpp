// vxdev curve ID X...: for each linear value X one line
// "X VALUE EXACT FAST": the exact curve's value (0..1 scale), its 16-bit code,
// and the code the fast table gives. ID is a number (any unsigned value) or an option name.
#include <cstdlib>
#include <cstring>

#include "core/develop/curves.h"
#include "tools/vxdev/vxdev.h"

static bool parse_id(const char *text, unsigned *id)
{
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (*text >= '0' && *text <= '9' && end && *end == 0 && v <= 0xFFFFFFFFul) {
        *id = (unsigned)v;
        return true;
    }
    int named = curve_id_by_name(text);
    if (named < 0)
        return false;
    *id = (unsigned)named;
    return true;
}

// The 16-bit code of an exact value: below 0 and NaN give 0, above 65535
// gives 65535, else rounded half up.
static unsigned exact_code(float value)
{
    float e = value * 65535.0f;
    if (!(e >= 0.0f))
        return 0;
    if (e > 65535.0f)
        return 65535;
    return (unsigned)(e + 0.5f);
}

int vxdev_cmd_curve(int argc, char **argv)
{
    unsigned id;
    if (argc < 2 || !parse_id(argv[0], &id)) {
        vxdev_fail("usage: vxdev curve ID X...");
        return 2;
    }
    for (int i = 1; i < argc; i++) {
        double d;
        if (!vxdev_parse_double(argv[i], &d)) {
            vxdev_fail("not a number: '%s'", argv[i]);
            return 2;
        }
        float x = (float)d;
        float value = curve_encode(id, x);
        vxdev_print("%s %.9g %u %u\n", argv[i], (double)value, exact_code(value),
                    (unsigned)curve_fast_code(id, x));
    }
    return 0;
}
