// The settings window's values apart from their widgets (see imp_fields.h).
#include "importer/imp_fields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "importer/ui_text.h"

// Turns the text of the settings window's numeric edits into limited numbers and back, with this
// table giving each field's steps, range and decimals. Rows are reached by ImpField value, so
// their order must follow that enum. A step parses the edit's text, adds a signed amount, limits
// the sum and formats it again, so the text itself is the state between steps. Showing and reading
// a whole ImportSettings use the same parser and limits. The remaining functions work out wheel
// steps, a note key and the preview's values from their arguments alone.
const ImpFieldRow imp_field_rows[IMP_FIELD_COUNT] = {
    {0.1, 0.01, 0.5, -4, 4, 2, true},        // exposure
    {50, 10, 500, 2000, 15000, 0, false},    // temperature
    {1, 1, 10, -150, 150, 0, true},          // tint
    {1, 1, 10, 0, 100, 0, false},            // lens distortion
    {1, 1, 10, 0, 100, 0, false},            // vignetting
    {1, 1, 10, 0, 150, 0, false},            // noise reduction
};

namespace {

constexpr double DEFAULT_TEMPERATURE = 5600;
constexpr int WHEEL_NOTCH = 120;

// NaN fails both comparisons and comes back unchanged, so callers filter it out first.
double limit(double v, double lo, double hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

bool valid_field(int field)
{
    return field >= 0 && field < IMP_FIELD_COUNT;
}

// A whole number of a field read from its text: cut toward zero, limited.
int32_t whole(const char *text, double unreadable, double lo, double hi)
{
    double v;
    if (!imp_field_parse(text, &v))
        v = unreadable;
    // Limiting before the cast keeps a text such as 1e300 inside int32_t. A tint of -3.7 becomes
    // -3.
    return (int32_t)std::trunc(limit(v, lo, hi));
}

}  // namespace

bool imp_field_parse(const char *text, double *out)
{
    if (!text)
        return false;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // from_chars would also take inf, nan or a minus sign of its own, so a digit or a decimal mark
    // must follow here; --5 is refused.
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == ','))
        return false;
    std::string s(p);
    for (char &c : s)
        if (c == ',')
            c = '.';
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // A lone point and an overflowing 1e999 end here, with *out left untouched.
    if (r.ec != std::errc() || !std::isfinite(v))
        return false;
    *out = negative ? -v : v;
    return true;
}

void imp_field_format(int field, double value, char *buf, size_t cap)
{
    if (!buf || cap == 0)
        return;
    buf[0] = 0;
    if (!valid_field(field) || !std::isfinite(value))
        return;
    const ImpFieldRow &row = imp_field_rows[field];
    // The largest double has over 300 digits in fixed form. The last byte is held back from
    // to_chars for the NUL.
    char num[IMP_FIELD_TEXT_BYTES + 320];
    const auto r = std::to_chars(num, num + sizeof num - 1, value, std::chars_format::fixed, row.decimals);
    if (r.ec != std::errc())
        return;
    *r.ptr = 0;
    // A value that shows as zero has no minus sign.
    const char *digits = num[0] == '-' ? num + 1 : num;
    // Zero is judged on the rounded text: an exposure of -0.004 prints as -0.00, which holds
    // nothing but 0 and the point, and becomes +0.00.
    const bool zero = strspn(digits, "0.") == strlen(digits);
    if (zero)
        snprintf(buf, cap, "%s%s", row.sign ? "+" : "", digits);
    else
        snprintf(buf, cap, "%s%s", row.sign && num[0] != '-' ? "+" : "", num);
}

double imp_field_step(int field, const char *text, int direction, int kind, char *buf, size_t cap)
{
    if (!valid_field(field))
        return 0;
    const ImpFieldRow &row = imp_field_rows[field];
    const double step = kind == IMP_STEP_FINE ? row.fine : kind == IMP_STEP_COARSE ? row.coarse : row.step;
    double v = 0;
    if (!imp_field_parse(text, &v))
        v = 0;
    v = limit((direction > 0 ? 1 : -1) * step + v, row.min, row.max);
    // These fields have whole limits, so rounding after limiting cannot leave the range:
    // temperature 5605.5 plus 50 gives 5655.5, then 5656.
    if (row.step >= 1)
        v = std::round(v);
    imp_field_format(field, v, buf, cap);
    return v;
}

int imp_wheel_add(ImpWheel *w, int delta)
{
    if (!w)
        return 0;
    // The product is negative just when the two signs differ; 64 bits keep it from overflowing.
    if ((int64_t)w->accumulated * delta < 0)
        w->accumulated = 0;
    // Far beyond any wheel: keeps the sum inside an int.
    if (delta > 1 << 24 || delta < -(1 << 24))
        delta = delta > 0 ? 1 << 24 : -(1 << 24);
    w->accumulated += delta;
    const int steps = w->accumulated / WHEEL_NOTCH;
    // The remainder keeps its sign and stays below one notch: 100 left over plus 50 gives one step
    // and leaves 30.
    w->accumulated -= steps * WHEEL_NOTCH;
    return steps;
}

void imp_fields_show(const ImportSettings *s, char texts[IMP_FIELD_COUNT][IMP_FIELD_TEXT_BYTES])
{
    const ImpFieldRow *r = imp_field_rows;
    const double ev = std::isnan(s->ev) ? 0 : limit(s->ev, r[IMP_FIELD_EV].min, r[IMP_FIELD_EV].max);
    // The negated test lets NaN take the default too.
    const double t = !(s->temperature > 0) ? DEFAULT_TEMPERATURE : s->temperature;
    const double tint = std::isnan(s->tint) ? 0 : s->tint;
    const double values[IMP_FIELD_COUNT] = {ev, t, tint, (double)s->warp, (double)s->vignette, (double)s->nr};
    for (int f = 0; f < IMP_FIELD_COUNT; f++) {
        double v = limit(values[f], r[f].min, r[f].max);
        if (r[f].step >= 1)
            v = std::round(v);
        imp_field_format(f, v, texts[f], IMP_FIELD_TEXT_BYTES);
    }
}

void imp_fields_read(const char *const texts[IMP_FIELD_COUNT], ImportSettings *s)
{
    const ImpFieldRow *r = imp_field_rows;
    double ev;
    if (imp_field_parse(texts[IMP_FIELD_EV], &ev))
        s->ev = (float)limit(ev, r[IMP_FIELD_EV].min, r[IMP_FIELD_EV].max);
    s->temperature = whole(texts[IMP_FIELD_TEMPERATURE], DEFAULT_TEMPERATURE, r[IMP_FIELD_TEMPERATURE].min,
                           r[IMP_FIELD_TEMPERATURE].max);
    s->tint = whole(texts[IMP_FIELD_TINT], 0, r[IMP_FIELD_TINT].min, r[IMP_FIELD_TINT].max);
    s->warp = whole(texts[IMP_FIELD_WARP], 100, r[IMP_FIELD_WARP].min, r[IMP_FIELD_WARP].max);
    s->vignette = whole(texts[IMP_FIELD_VIGNETTE], 100, r[IMP_FIELD_VIGNETTE].min, r[IMP_FIELD_VIGNETTE].max);
    s->nr = whole(texts[IMP_FIELD_NR], 0, r[IMP_FIELD_NR].min, r[IMP_FIELD_NR].max);
}

int imp_nr_note(const ImportSettings *s, int preview_nr_state)
{
    // The order of the tests is a priority: with one of these debayers the note names the debayer
    // even when cpuOnly is set.
    if (s->debayer == IMP_DEBAYER_BILINEAR || s->debayer == IMP_DEBAYER_AHD_NR)
        return (int)ImpText::nrDebayer;
    if (s->cpuOnly)
        return (int)ImpText::nrNeedsGpu;
    switch (preview_nr_state) {
    case 1:
        return (int)ImpText::nrNoModel;
    case 2:
        return (int)ImpText::nrTooSmall;
    case 5:
        return (int)ImpText::nrNeedsGpu;
    default:
        return -1;
    }
}

int64_t imp_preview_page(int64_t frames)
{
    // Division alone would give 0 below 20 frames; the cut at 40 keeps the page at 1 or more.
    return frames < 40 ? 1 : frames / 20;
}

void imp_preview_position(int64_t position, int64_t frames, int32_t rate_num, int32_t rate_den, char *buf,
                          size_t cap)
{
    const int64_t num = rate_num < 1 ? 30 : rate_num;
    const int64_t den = rate_den < 2 ? 1 : rate_den;
    // Rounds to the nearest whole rate: 24000/1001 gives 24500 / 1001 = 24. A very low rate can
    // round to 0, and the divisions below need at least 1.
    int64_t fps = (num + den / 2) / den;
    if (fps < 1)
        fps = 1;
    const int64_t pos = position < 0 ? 0 : position;
    const int64_t seconds = pos / fps;
    // The frame number counts from 1 but the timecode from 0: position 100 at 24 frames a second
    // shows 101 and 00:00:04:04.
    snprintf(buf, cap, "%lld / %lld    %02lld:%02lld:%02lld:%02lld", (long long)pos + 1, (long long)frames,
             (long long)(seconds / 3600), (long long)(seconds / 60 % 60), (long long)(seconds % 60),
             (long long)(pos % fps));
}
