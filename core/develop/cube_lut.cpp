// .cube parser, LUT sampling and the LUT file loader.
#include "core/develop/cube_lut.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/vx_base.h"
#include "core/develop/sha256.h"
#include "platform/vx_file.h"

static const char MSG_EMPTY[] = "empty file";
static const char MSG_TOO_LARGE[] = "file larger than 64 MB";
static const char MSG_NOMEM[] = "out of memory";

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline const char *skip_blank(const char *p, const char *end)
{
    while (p < end && is_blank(*p))
        p++;
    return p;
}

// A value ends at a space, a tab or the end of the line.
inline bool at_separator(const char *p, const char *end) { return p == end || is_blank(*p); }

// After the last value only spaces, tabs and an optional comment may follow.
inline bool rest_is_empty(const char *p, const char *end)
{
    p = skip_blank(p, end);
    return p == end || *p == '#';
}

// For a decimal number that the double range cannot hold: true when it is
// too small (it then reads as zero, as the C library's conversion gives), false
// when it is too large. The position of its first significant digit plus its
// exponent decides.
bool too_small(const char *p, const char *end)
{
    int64_t mag = 0;
    bool seen = false;
    int64_t int_digits = 0, lead_zeros = 0;
    while (p < end && is_digit(*p)) {
        if (*p != '0' || int_digits)
            int_digits++;
        p++;
    }
    if (int_digits) {
        mag = int_digits - 1;
        seen = true;
    }
    if (p < end && *p == '.') {
        p++;
        while (p < end && is_digit(*p)) {
            if (!seen) {
                if (*p == '0') {
                    lead_zeros++;
                } else {
                    mag = -(lead_zeros + 1);
                    seen = true;
                }
            }
            p++;
        }
    }
    if (!seen)
        return true;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-'))
            neg = *p++ == '-';
        int64_t e = 0;
        while (p < end && is_digit(*p)) {
            if (e < 1000000000)
                e = e * 10 + (*p - '0');
            p++;
        }
        mag += neg ? -e : e;
    }
    return mag < 0;
}

// One number: spaces and tabs, an optional sign, then a digit or '.'; decimal
// only (no hexadecimal), exponents allowed; finite, also as a float, and
// followed by a separator. Returns the position after it, or null.
const char *read_number(const char *p, const char *end, float *out)
{
    p = skip_blank(p, end);
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-'))
        neg = *p++ == '-';
    if (p == end || !(is_digit(*p) || *p == '.'))
        return nullptr;
    if (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X'))
        return nullptr;
    double v = 0;
    // from_chars reads the same text in every locale.
    std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return nullptr;
    if (r.ec == std::errc::result_out_of_range) {
        if (!too_small(p, r.ptr))
            return nullptr;
        v = 0;
    }
    if (!at_separator(r.ptr, end))
        return nullptr;
    // Tables hold floats: a value that rounds beyond the float range would
    // become an infinity and poison every sample that touches it. The largest
    // float written to 8 digits (3.4028235e38) lies a little above it in
    // decimal but rounds to it, and stays.
    const float f = (float)(neg ? -v : v);
    if (!std::isfinite(f))
        return nullptr;
    *out = f;
    return r.ptr;
}

// A LUT size: spaces and tabs, decimal digits only, at most 100000000,
// followed by a separator.
const char *read_size(const char *p, const char *end, long *out)
{
    p = skip_blank(p, end);
    if (p == end || !is_digit(*p))
        return nullptr;
    long v = 0;
    while (p < end && is_digit(*p)) {
        if (v <= 100000000)
            v = v * 10 + (*p - '0');
        p++;
    }
    if (v > 100000000 || !at_separator(p, end))
        return nullptr;
    *out = v;
    return p;
}

// The line starts with the keyword and the keyword ends there.
bool keyword_is(const char *p, const char *end, const char *kw, const char **after)
{
    size_t n = strlen(kw);
    if ((size_t)(end - p) < n || memcmp(p, kw, n) != 0 || !at_separator(p + n, end))
        return false;
    *after = p + n;
    return true;
}

const char *read_numbers(const char *p, const char *end, float *v, int count)
{
    for (int i = 0; i < count && p; i++)
        p = read_number(p, end, &v[i]);
    return p && rest_is_empty(p, end) ? p : nullptr;
}

uint32_t fnv1a(uint32_t h, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

uint32_t lut_identity(const CubeLut *lut)
{
    uint32_t h = 2166136261u;
    h = fnv1a(h, &lut->size_1d, sizeof lut->size_1d);
    h = fnv1a(h, &lut->size_3d, sizeof lut->size_3d);
    if (lut->size_1d)
        h = fnv1a(h, lut->table_1d, (size_t)lut->size_1d * 3 * sizeof(float));
    if (lut->size_3d) {
        size_t n = (size_t)lut->size_3d;
        h = fnv1a(h, lut->table_3d, n * n * n * 3 * sizeof(float));
    }
    h = fnv1a(h, lut->domain_1d_min, sizeof lut->domain_1d_min);
    h = fnv1a(h, lut->domain_1d_max, sizeof lut->domain_1d_max);
    h = fnv1a(h, lut->domain_3d_min, sizeof lut->domain_3d_min);
    h = fnv1a(h, lut->domain_3d_max, sizeof lut->domain_3d_max);
    return h ? h : 1;
}

struct Range {
    bool given;
    float min, max;
};

void set_domain(float mn[3], float mx[3], const Range &range, const float dmin[3],
                const float dmax[3])
{
    for (int c = 0; c < 3; c++) {
        mn[c] = range.given ? range.min : dmin[c];
        mx[c] = range.given ? range.max : dmax[c];
    }
}

bool domain_ok(const float mn[3], const float mx[3])
{
    return mx[0] > mn[0] && mx[1] > mn[1] && mx[2] > mn[2];
}

}  // namespace

void lut_clear(CubeLut *lut)
{
    if (!lut)
        return;
    free(lut->table_1d);
    free(lut->table_3d);
    memset(lut, 0, sizeof *lut);
}

namespace {

// The parse of one .cube text: what the lines gave so far.
struct CubeParse {
    CubeLut *lut;
    bool have_1d = false, have_3d = false, data_started = false;
    size_t rows = 0, rows_needed = 0;
    float dmin[3] = {0, 0, 0}, dmax[3] = {1, 1, 1};
    Range range_1d = {false, 0, 1}, range_3d = {false, 0, 1};
    char msg[160] = ""; // what is wrong with the line
};

// Results of one line.
enum { LINE_OK = 0, LINE_BAD = -1, LINE_NOMEM = -2 };

// A line's failure: its text into the parse, LINE_BAD.
int line_bad(CubeParse *c, const char *text)
{
    vx_snprintf_c(c->msg, sizeof c->msg, "%s", text);
    return LINE_BAD;
}

// The tables, made when the first data row comes.
int start_data(CubeParse *c)
{
    CubeLut *lut = c->lut;
    size_t n = (size_t)lut->size_3d;
    size_t n3 = n * n * n;
    if (lut->size_1d) {
        lut->table_1d = (float *)malloc((size_t)lut->size_1d * 3 * sizeof(float));
        if (!lut->table_1d)
            return LINE_NOMEM;
    }
    if (n3) {
        lut->table_3d = (float *)malloc(n3 * 3 * sizeof(float));
        if (!lut->table_3d)
            return LINE_NOMEM;
    }
    c->rows_needed = (size_t)lut->size_1d + n3;
    c->data_started = true;
    return LINE_OK;
}

// A data row: three numbers into the 1D table, then the 3D table.
int data_row(CubeParse *c, const char *p, const char *e)
{
    if (!c->have_1d && !c->have_3d)
        return line_bad(c, "data before LUT_1D_SIZE / LUT_3D_SIZE");
    if (!c->data_started) {
        const int rc = start_data(c);
        if (rc != LINE_OK)
            return rc;
    }
    if (c->rows >= c->rows_needed) {
        vx_snprintf_c(c->msg, sizeof c->msg, "extra data row (%zu needed)", c->rows_needed);
        return LINE_BAD;
    }
    float v[3];
    if (!read_numbers(p, e, v, 3))
        return line_bad(c, "three numbers expected");
    CubeLut *lut = c->lut;
    float *dst = c->rows < (size_t)lut->size_1d ? lut->table_1d + c->rows * 3
                                                : lut->table_3d + (c->rows - (size_t)lut->size_1d) * 3;
    memcpy(dst, v, sizeof v);
    c->rows++;
    return LINE_OK;
}

// TITLE "text": the text up to the closing quote, cut on a character
// boundary to the room.
void read_title(CubeLut *lut, const char *q, const char *e)
{
    q = skip_blank(q, e);
    if (q >= e || *q != '"')
        return;
    q++;
    const char *r = q;
    while (r < e && *r != '"')
        r++;
    size_t n = (size_t)(r - q);
    bool cut = n > sizeof lut->title - 1;
    if (cut)
        n = sizeof lut->title - 1;
    memcpy(lut->title, q, n);
    lut->title[n] = 0;
    if (cut)
        vx_utf8_trim_tail(lut->title);
}

// LUT_1D_SIZE or LUT_3D_SIZE (p at the keyword, q after it).
int size_line(CubeParse *c, const char *p, const char *q, const char *e)
{
    bool one = p[4] == '1';
    long v = 0;
    const char *r = read_size(q, e, &v);
    if (!r || !rest_is_empty(r, e))
        return line_bad(c, "LUT size must be an integer");
    int max = one ? LUT_1D_SIZE_MAX : LUT_3D_SIZE_MAX;
    if (v < 2 || v > max) {
        vx_snprintf_c(c->msg, sizeof c->msg, "%s %ld \xE2\x80\x94 allowed 2\xE2\x80\xA6%d",
                      one ? "LUT_1D_SIZE" : "LUT_3D_SIZE", v, max);
        return LINE_BAD;
    }
    if (one ? c->have_1d : c->have_3d)
        return line_bad(c, "size given twice");
    if (one) {
        c->have_1d = true;
        c->lut->size_1d = (int32_t)v;
    } else {
        c->have_3d = true;
        c->lut->size_3d = (int32_t)v;
    }
    return LINE_OK;
}

// A keyword line before the data; keywords not known here are ignored.
int keyword_line(CubeParse *c, const char *p, const char *e)
{
    if (c->data_started)
        return line_bad(c, "keyword after the data started");
    const char *q;
    if (keyword_is(p, e, "TITLE", &q)) {
        read_title(c->lut, q, e);
    } else if (keyword_is(p, e, "LUT_1D_SIZE", &q) || keyword_is(p, e, "LUT_3D_SIZE", &q)) {
        return size_line(c, p, q, e);
    } else if (keyword_is(p, e, "DOMAIN_MIN", &q) || keyword_is(p, e, "DOMAIN_MAX", &q)) {
        bool is_min = p[8] == 'I';
        if (!read_numbers(q, e, is_min ? c->dmin : c->dmax, 3)) {
            vx_snprintf_c(c->msg, sizeof c->msg, "%s \xE2\x80\x94 three numbers",
                          is_min ? "DOMAIN_MIN" : "DOMAIN_MAX");
            return LINE_BAD;
        }
    } else if (keyword_is(p, e, "LUT_1D_INPUT_RANGE", &q) ||
               keyword_is(p, e, "LUT_3D_INPUT_RANGE", &q)) {
        float v[2];
        if (!read_numbers(q, e, v, 2))
            return line_bad(c, "INPUT_RANGE \xE2\x80\x94 two numbers");
        Range &range = p[4] == '1' ? c->range_1d : c->range_3d;
        range = {true, v[0], v[1]};
    }
    return LINE_OK;
}

// After the last line: a size given, every row there, sound domains. 0 or
// -1 with the message.
int finish_lut(CubeParse *c, char *err, int errlen)
{
    CubeLut *lut = c->lut;
    if (!c->have_1d && !c->have_3d) {
        vx_err(err, errlen, "no LUT_1D_SIZE / LUT_3D_SIZE");
        return -1;
    }
    size_t n = (size_t)lut->size_3d;
    size_t needed = (size_t)lut->size_1d + n * n * n;
    if (c->rows != needed) {
        vx_err(err, errlen, "data rows %zu, %zu needed", c->rows, needed);
        return -1;
    }
    set_domain(lut->domain_1d_min, lut->domain_1d_max, c->range_1d, c->dmin, c->dmax);
    set_domain(lut->domain_3d_min, lut->domain_3d_max, c->range_3d, c->dmin, c->dmax);
    if ((lut->size_1d && !domain_ok(lut->domain_1d_min, lut->domain_1d_max)) ||
        (lut->size_3d && !domain_ok(lut->domain_3d_min, lut->domain_3d_max))) {
        vx_err(err, errlen, "domain: maximum is not greater than minimum");
        return -1;
    }
    lut->identity = lut_identity(lut);
    return 0;
}

}  // namespace

int lut_parse_cube(const char *text, size_t length, CubeLut *lut, char *err, int errlen)
{
    memset(lut, 0, sizeof *lut);
    if (!text || length == 0) {
        vx_err(err, errlen, "%s", MSG_EMPTY);
        return -1;
    }
    if (length > LUT_FILE_BYTES_MAX) {
        vx_err(err, errlen, "%s", MSG_TOO_LARGE);
        return -1;
    }
    // The text is read in place within [text, end): every scan is bounded by
    // the line's end, so a NUL byte is an ordinary (invalid) character.
    const char *s = text;
    const char *const end = text + length;
    if (length > 2 && (uint8_t)s[0] == 0xEF && (uint8_t)s[1] == 0xBB && (uint8_t)s[2] == 0xBF)
        s += 3;

    CubeParse c;
    c.lut = lut;
    int line_no = 0;
    while (s < end) {
        line_no++;
        const char *e = s;
        while (e < end && *e != '\n' && *e != '\r')
            e++;
        const char *next = e;
        if (next < end)
            next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
        const char *p = skip_blank(s, e);
        s = next;
        if (p == e || *p == '#')
            continue;
        const bool data = is_digit(*p) || *p == '+' || *p == '-' || *p == '.';
        const int rc = data ? data_row(&c, p, e) : keyword_line(&c, p, e);
        if (rc == LINE_NOMEM) {
            vx_err(err, errlen, "%s", MSG_NOMEM);
            lut_clear(lut);
            return -1;
        }
        if (rc == LINE_BAD) {
            vx_err(err, errlen, "line %d: %s", line_no, c.msg);
            lut_clear(lut);
            return -1;
        }
    }
    if (finish_lut(&c, err, errlen) != 0) {
        lut_clear(lut);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sampling, all in single precision.

namespace {

// Position of x on a table axis of m entries over [lo, hi]: the lower index i
// (0..m - 2) and the fraction above it. NaN lands on the low end.
inline float axis(float x, float lo, float hi, int m, int *i_out)
{
    float top = (float)(m - 1);
    float t = (x - lo) / (hi - lo) * top;
    if (!(t > 0.0f))
        t = 0.0f;
    else if (t > top)
        t = top;
    int i = (int)t;
    if (i > m - 2)
        i = m - 2;
    *i_out = i;
    return t - (float)i;
}

inline float clamp01(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

void lut_apply(const CubeLut *lut, const float in[3], float out[3])
{
    float c[3] = {in[0], in[1], in[2]};
    if (lut && lut->size_1d >= 2 && lut->table_1d) {
        const int m = lut->size_1d;
        const float *t = lut->table_1d;
        for (int k = 0; k < 3; k++) {
            int i;
            float f = axis(c[k], lut->domain_1d_min[k], lut->domain_1d_max[k], m, &i);
            float a = t[3 * i + k], b = t[3 * (i + 1) + k];
            c[k] = a + (b - a) * f;
        }
    }
    if (lut && lut->size_3d >= 2 && lut->table_3d) {
        const int n = lut->size_3d;
        int ir, ig, ib;
        float fr = axis(c[0], lut->domain_3d_min[0], lut->domain_3d_max[0], n, &ir);
        float fg = axis(c[1], lut->domain_3d_min[1], lut->domain_3d_max[1], n, &ig);
        float fb = axis(c[2], lut->domain_3d_min[2], lut->domain_3d_max[2], n, &ib);
        // Steps in the table for +1 red, green, blue (red changes fastest).
        const size_t sr = 3, sg = 3 * (size_t)n, sb = 3 * (size_t)n * (size_t)n;
        const float *c0 = lut->table_3d + (size_t)ir * sr + (size_t)ig * sg + (size_t)ib * sb;
        const float *c1 = c0 + sr + sg + sb;
        const float *a, *b;
        float w0, w1, w2, w3;
        if (fr > fg) {
            if (fg > fb) {
                a = c0 + sr, b = c0 + sr + sg;
                w0 = 1 - fr, w1 = fr - fg, w2 = fg - fb, w3 = fb;
            } else if (fr > fb) {
                a = c0 + sr, b = c0 + sr + sb;
                w0 = 1 - fr, w1 = fr - fb, w2 = fb - fg, w3 = fg;
            } else {
                a = c0 + sb, b = c0 + sr + sb;
                w0 = 1 - fb, w1 = fb - fr, w2 = fr - fg, w3 = fg;
            }
        } else {
            if (fb > fg) {
                a = c0 + sb, b = c0 + sg + sb;
                w0 = 1 - fb, w1 = fb - fg, w2 = fg - fr, w3 = fr;
            } else if (fb > fr) {
                a = c0 + sg, b = c0 + sg + sb;
                w0 = 1 - fg, w1 = fg - fb, w2 = fb - fr, w3 = fr;
            } else {
                a = c0 + sg, b = c0 + sr + sg;
                w0 = 1 - fg, w1 = fg - fr, w2 = fr - fb, w3 = fb;
            }
        }
        for (int k = 0; k < 3; k++)
            c[k] = c0[k] * w0 + a[k] * w1 + b[k] * w2 + c1[k] * w3;
    }
    out[0] = clamp01(c[0]);
    out[1] = clamp01(c[1]);
    out[2] = clamp01(c[2]);
}

// ---------------------------------------------------------------------------
// The converter's loader.

int conv_load_lut(const char *path, CubeLut *lut, char sha256[65], char err[512])
{
    const int errlen = 512;
    memset(lut, 0, sizeof *lut);
    if (sha256)
        sha256[0] = 0;
    char *buf = nullptr;
    int rc = -1;
    // Non-blocking, so that a FIFO given as the path cannot stall the open;
    // only regular files are read.
    int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        vx_err(err, errlen, "cannot open the LUT");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        vx_err(err, errlen, "cannot read the LUT");
        goto done;
    }
    // The size is checked before anything is read, with the parser's words.
    if (st.st_size <= 0) {
        vx_err(err, errlen, "%s", MSG_EMPTY);
        goto done;
    }
    if ((uint64_t)st.st_size > LUT_FILE_BYTES_MAX) {
        vx_err(err, errlen, "%s", MSG_TOO_LARGE);
        goto done;
    }
    {
        size_t size = (size_t)st.st_size;
        buf = (char *)malloc(size);
        if (!buf) {
            vx_err(err, errlen, "%s", MSG_NOMEM);
            goto done;
        }
        // A file that shrank since the size was taken reads short.
        if (vx_pread(fd, buf, size, 0) != (int64_t)size) {
            vx_err(err, errlen, "cannot read the LUT");
            goto done;
        }
        if (lut_parse_cube(buf, size, lut, err, errlen) != 0)
            goto done;
        if (sha256)
            sha256_hex(buf, size, sha256);
        rc = 0;
    }
done:
    free(buf);
    close(fd);
    return rc;
}
