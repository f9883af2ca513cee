// The start-up switches of the plug-in and the pixel formats it offers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "importer/host/imp_host.h"
#include "importer/imp_convert.h"
#include "importer/imp_pipeline.h"

namespace {

// Holds the switches and format lists that the selectors read through imp_host_config. The
// configuration starts as the built-in defaults; startup, run once through the once flag, fills a
// local copy from the environment and assigns it whole at the end. Reads take no lock, so
// imp_host_startup must have returned before other threads read. The format functions work on the
// same four-character codes: imp_formats_from_env admits to the environment's list only codes that
// imp_format_kind knows, and imp_offered_format serves the resulting lists by index.
constexpr ImpFormatList DEFAULT_LIST = {{imp_fourcc_mem("Bgra"), imp_fourcc_mem("BGra"), imp_fourcc_mem("bgra")}, 3};
constexpr ImpFormatList REC709_LIST = {{imp_fourcc_mem("vUYa"), imp_fourcc_mem("v211"), imp_fourcc_mem("uyv7")}, 3};
constexpr ImpFormatList LINEAR_LIST = {{imp_fourcc_mem("BGaL"), imp_fourcc_mem("BGra")}, 2};

// Buffer sizes the switches are read with: a value that does not fit is
// not read at all (as if unset).
constexpr size_t SWITCH_BYTES = 8;
constexpr size_t FMT_BYTES = 16;
constexpr size_t CS_BYTES = 16;
constexpr size_t FMTLIST_BYTES = 128;

ImpHostConfig make_defaults()
{
    // Zeroing leaves from_env.count at 0, which imp_offered_format takes as no list from the
    // environment.
    ImpHostConfig c = {};
    c.tag = true;
    c.defaults = DEFAULT_LIST;
    c.rec709 = REC709_LIST;
    c.linear = LINEAR_LIST;
    return c;
}

ImpHostConfig g_config = make_defaults();
std::once_flag g_startup_once;

// The variable's value when it is set and fits a buffer of `bytes` with its
// terminator; null otherwise.
const char *env_value(const char *name, size_t bytes)
{
    const char *v = getenv(name);
    if (!v || strnlen(v, bytes) >= bytes)
        return nullptr;
    return v;
}

// Only the first character counts, so "1", "10" and "1abc" all match '1'; an unset, empty or
// overlong value gives false.
bool first_is(const char *name, char c)
{
    const char *v = env_value(name, SWITCH_BYTES);
    return v && v[0] == c;
}

void pipeline_log_sink(const char *line)
{
    imp_log_line(line);
}

const char *fourcc_text(uint32_t f, char out[5])
{
    memcpy(out, &f, 4);
    out[4] = 0;
    return out;
}

void startup()
{
    ImpHostConfig c = make_defaults();
    // LIRVO_IMPORT_LOG: no fixed buffer on Linux; a path longer than the
    // system's limit leaves logging off.
    const char *log = getenv("LIRVO_IMPORT_LOG");
    // The path is set before anything else, because the sink choice below and the log lines
    // written during start-up depend on imp_log_on.
    imp_log_set_path(log);
    imp_set_log_sink(imp_log_on() ? pipeline_log_sink : nullptr);
    c.cpu_only = first_is("LIRVO_IMPORT_CPU", '1');
    imp_set_cpu_only(c.cpu_only ? 1 : 0);
    c.narrow_range = first_is("LIRVO_IMPORT_SLOG3_NARROW", '1');
    c.async = first_is("LIRVO_IMPORT_ASYNC", '1');
    // The test is inverted so that an unset variable keeps tagging on.
    c.tag = !first_is("LIRVO_IMPORT_TAG", '0');
    const char *cs = env_value("LIRVO_IMPORT_CS", CS_BYTES);
    c.cs_predefined = cs && strcasecmp(cs, "predef") == 0;
    imp_formats_from_env(env_value("LIRVO_IMPORT_FMT", FMT_BYTES), env_value("LIRVO_IMPORT_FMTLIST", FMTLIST_BYTES),
                         &c);
    // Test seam: the handler of this selector throws.
    if (const char *t = env_value("LIRVO_IMPORT_TEST_THROW", SWITCH_BYTES)) {
        c.test_throw_on = true;
        // atoi gives 0 for text without a leading number, so such a value picks selector 0.
        c.test_throw = atoi(t);
    }
    g_config = c;
    char first[5];
    imp_logf("settings: async %s, tag %s, cpu %s, slog3 range %s, color space %s, formats %d (first %.4s)",
             c.async ? "on" : "off", c.tag ? "on" : "off", c.cpu_only ? "only" : "auto",
             c.narrow_range ? "narrow" : "full", c.cs_predefined ? "predefined" : "H.273", c.defaults.count,
             fourcc_text(c.defaults.formats[0], first));
}

}  // namespace

const ImpHostConfig &imp_host_config()
{
    return g_config;
}

void imp_host_startup()
{
    std::call_once(g_startup_once, startup);
}

// 'BGra' and 'BGaL' share one kind: the pipeline writes the same layout for both, and only the
// host's format code tells linear output apart.
int imp_format_kind(uint32_t format)
{
    static const struct {
        uint32_t format;
        int kind;
    } kinds[] = {
        {imp_fourcc_mem("Bgra"), IMP_PIXEL_BGRA16}, {imp_fourcc_mem("bgra"), IMP_PIXEL_BGRA8},
        {imp_fourcc_mem("BGra"), IMP_PIXEL_BGRAF},  {imp_fourcc_mem("BGaL"), IMP_PIXEL_BGRAF},
        {imp_fourcc_mem("uyv7"), IMP_PIXEL_UYVY},   {imp_fourcc_mem("v211"), IMP_PIXEL_V210},
        {imp_fourcc_mem("vUYa"), IMP_PIXEL_VUYA},
    };
    for (const auto &k : kinds)
        if (k.format == format)
            return k.kind;
    return IMP_PIXEL_UNKNOWN;
}

void imp_formats_from_env(const char *fmt, const char *fmtlist, ImpHostConfig *cfg)
{
    ImpFormatList &d = cfg->defaults;
    if (fmt) {
        const uint32_t front = !strcmp(fmt, "32f") ? imp_fourcc_mem("BGra") : !strcmp(fmt, "8u") ? imp_fourcc_mem("bgra") : 0;
        if (!strcmp(fmt, "no8") && d.count > 2)
            d.count = 2;
        // Swaps instead of shifting: "8u" turns Bgra, BGra, bgra into bgra, BGra, Bgra. With front
        // 0 the loop does not run.
        for (int i = 1; front && i < d.count; i++)
            if (d.formats[i] == front) {
                d.formats[i] = d.formats[0];
                d.formats[0] = front;
            }
    }
    ImpFormatList &l = cfg->from_env;
    l.count = 0;
    // Entries that are not exactly four characters long or not supported are skipped without
    // ending the list: "Bgra,abc,v211" yields two formats. Spaces count as characters and
    // duplicates are kept.
    for (const char *p = fmtlist; p && *p && l.count < IMP_MAX_FORMATS;) {
        const char *comma = strchr(p, ',');
        const size_t len = comma ? (size_t)(comma - p) : strlen(p);
        if (len == 4) {
            uint32_t f;
            memcpy(&f, p, 4);
            if (imp_format_kind(f) != IMP_PIXEL_UNKNOWN)
                l.formats[l.count++] = f;
        }
        if (!comma)
            break;
        p = comma + 1;
    }
    if (l.count > 0) {
        char first[5];
        imp_logf("formats from LIRVO_IMPORT_FMTLIST: %d (first %.4s)", l.count, fourcc_text(l.formats[0], first));
    }
}

bool imp_offered_format(int n, uint32_t *format_out)
{
    const ImpHostConfig &c = g_config;
    if (n < 0)
        return false;
    // A list from the environment replaces both built-in lists; there is no fall-through to them
    // past its end.
    if (c.from_env.count > 0) {
        if (n >= c.from_env.count)
            return false;
        *format_out = c.from_env.formats[n];
        return true;
    }
    if (n < c.defaults.count) {
        *format_out = c.defaults.formats[n];
        return true;
    }
    // Rebases the index onto the Rec.709 list: with three defaults, n = 4 becomes 1 and gives
    // 'v211'.
    n -= c.defaults.count;
    if (n >= c.rec709.count)
        return false;
    *format_out = c.rec709.formats[n];
    return true;
}
