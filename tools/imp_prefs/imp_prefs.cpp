// imp_prefs: writes and reads the importer's per-clip preferences blocks,
// shows and sets the default for new clips, and prints the interface texts
// of one language.
//   imp_prefs write OUT.bin [--gen N] [--len N] [KEY=VALUE ...]
//   imp_prefs read IN.bin
//   imp_prefs default [--write KEY=VALUE ...]
//   imp_prefs texts LANG
// Settings start from the defaults; KEY is a field name of the settings
// record (curve, ev, lutPath, ...), and one argument may hold several
// assignments separated by commas ("curve=2,ev=1.5"). Results are JSON on
// stdout; exit 0, 1 when the block writer refused (write) or the block was not
// accepted (read), 2 for usage and file errors.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/base/vx_base.h"
#include "importer/imp_utf.h"
#include "importer/import_prefs.h"
#include "importer/ui_text.h"
#include "platform/vx_file.h"

static const char k_usage[] =
    "usage: imp_prefs write OUT.bin [--gen N] [--len N] [KEY=VALUE ...]\n"
    "       imp_prefs read IN.bin\n"
    "       imp_prefs default [--write KEY=VALUE ...]\n"
    "       imp_prefs texts LANG\n"
    "KEY: curve narrowRange cpuOnly lutPath ev wbKelvin temperature tint debayer\n"
    "     warp vignette nr hotPixels stabilize autoMode\n";

// The largest file `read` takes: far above any block a host keeps.
static constexpr size_t k_read_max_bytes = 1 << 20;

enum FieldKind { F_INT, F_FLOAT, F_DOUBLE, F_PATH };
struct Field {
    const char *name;
    FieldKind kind;
    size_t offset;
};
#define FIELD(n, k) {#n, k, offsetof(ImportSettings, n)}
static const Field k_fields[] = {
    FIELD(curve, F_INT),       FIELD(narrowRange, F_INT), FIELD(cpuOnly, F_INT),
    FIELD(lutPath, F_PATH),    FIELD(ev, F_FLOAT),        FIELD(wbKelvin, F_INT),
    FIELD(temperature, F_DOUBLE), FIELD(tint, F_DOUBLE),  FIELD(debayer, F_INT),
    FIELD(warp, F_INT),        FIELD(vignette, F_INT),    FIELD(nr, F_INT),
    FIELD(hotPixels, F_INT),   FIELD(stabilize, F_INT),   FIELD(autoMode, F_INT),
};
#undef FIELD

static const Field *find_field(const char *name, size_t n)
{
    for (const Field &f : k_fields)
        if (strlen(f.name) == n && memcmp(f.name, name, n) == 0)
            return &f;
    return nullptr;
}

static bool parse_long(const std::string &s, long long lo, long long hi, long long *out)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 0);
    if (errno || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

static bool parse_double(const std::string &s, double *out)
{
    return !s.empty() && vx_strtod_c(s.c_str(), nullptr, out) == s.size();
}

static bool set_field(ImportSettings *st, const Field &f, const std::string &v)
{
    char *base = (char *)st + f.offset;
    switch (f.kind) {
    case F_INT: {
        long long x;
        if (!parse_long(v, INT32_MIN, INT32_MAX, &x))
            return false;
        const int32_t i = (int32_t)x;
        memcpy(base, &i, 4);
        return true;
    }
    case F_FLOAT:
    case F_DOUBLE: {
        double d;
        if (!parse_double(v, &d))
            return false;
        if (f.kind == F_FLOAT) {
            const float x = (float)d;
            memcpy(base, &x, 4);
        } else {
            memcpy(base, &d, 8);
        }
        return true;
    }
    case F_PATH: {
        // Converted into a larger buffer first: a path longer than the
        // record holds is refused rather than cut.
        std::vector<char16_t> u(v.size() + 1);
        size_t n = 0;
        if (imp_utf8_to_utf16(v.data(), v.size(), u.data(), u.size(), &n) != 0 ||
            n >= IMP_LUT_PATH_UNITS)
            return false;
        memcpy(st->lutPath, u.data(), (n + 1) * sizeof(char16_t));
        return true;
    }
    }
    return false;
}

// Applies "k=v" or "k=v,k=v,...": a comma starts a new assignment only when
// a field name and "=" follow it, so a LUT path may hold commas.
static bool apply_assignments(ImportSettings *st, const char *arg)
{
    const char *p = arg;
    while (*p) {
        const char *eq = strchr(p, '=');
        const Field *f = eq ? find_field(p, (size_t)(eq - p)) : nullptr;
        if (!f) {
            fprintf(stderr, "imp_prefs: not a KEY=VALUE assignment: %s\n", p);
            return false;
        }
        const char *v = eq + 1;
        const char *end = v;
        for (;;) {
            end = strchr(end, ',');
            if (!end) {
                end = v + strlen(v);
                break;
            }
            const char *e2 = strchr(end + 1, '=');
            if (e2 && find_field(end + 1, (size_t)(e2 - end - 1)))
                break;
            end++;
        }
        if (!set_field(st, *f, std::string(v, (size_t)(end - v)))) {
            fprintf(stderr, "imp_prefs: bad value for %s: %.*s\n", f->name, (int)(end - v), v);
            return false;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

// A UTF-16 text as a JSON string: printable ASCII as is, everything else as
// \uXXXX units (a lone surrogate stays visible as what it is).
static void print_u16_json(const char16_t *s)
{
    putchar('"');
    for (; *s; s++) {
        const unsigned c = *s;
        if (c == '"' || c == '\\')
            printf("\\%c", (char)c);
        else if (c >= 0x20 && c < 0x7F)
            putchar((int)c);
        else
            printf("\\u%04x", c);
    }
    putchar('"');
}

static void print_settings(const ImportSettings *st)
{
    printf("{");
    bool first = true;
    for (const Field &f : k_fields) {
        const char *base = (const char *)st + f.offset;
        printf("%s\"%s\":", first ? "" : ",", f.name);
        first = false;
        char num[64];
        switch (f.kind) {
        case F_INT: {
            int32_t i;
            memcpy(&i, base, 4);
            printf("%d", i);
            break;
        }
        case F_FLOAT:
        case F_DOUBLE: {
            double d;
            if (f.kind == F_FLOAT) {
                float x;
                memcpy(&x, base, 4);
                d = x;
            } else {
                memcpy(&d, base, 8);
            }
            // The reader turns every non-finite value into a number; a record
            // set on the command line may still hold one.
            if (d != d || d - d != 0)
                vx_snprintf_c(num, sizeof num, "\"%g\"", d);
            else
                vx_snprintf_c(num, sizeof num, "%.17g", d);
            fputs(num, stdout);
            break;
        }
        case F_PATH:
            print_u16_json(st->lutPath);
            break;
        }
    }
    printf("}");
}

static bool read_file(const char *path, std::vector<uint8_t> *out)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (uint64_t)st.st_size <= k_read_max_bytes;
    if (ok) {
        out->resize((size_t)st.st_size);
        ok = vx_pread(fd, out->data(), out->size(), 0) == (int64_t)out->size();
    }
    close(fd);
    return ok;
}

static bool write_file(const char *path, const void *data, size_t n)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = vx_write_all(fd, data, n) == 0;
    return close(fd) == 0 && ok;
}

static int cmd_write(int argc, char **argv)
{
    if (argc < 1) {
        fputs(k_usage, stderr);
        return 2;
    }
    const char *out = argv[0];
    long long gen = 1, len = (long long)IMP_PREFS_BLOCK_BYTES;
    ImportSettings st;
    imp_settings_reset(&st);
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--gen" || a == "--len") && i + 1 < argc) {
            long long *dst = a == "--gen" ? &gen : &len;
            const long long hi = a == "--gen" ? UINT32_MAX : (long long)k_read_max_bytes;
            if (!parse_long(argv[++i], 0, hi, dst)) {
                fprintf(stderr, "imp_prefs: bad %s: %s\n", a.c_str(), argv[i]);
                return 2;
            }
        } else if (!apply_assignments(&st, argv[i])) {
            return 2;
        }
    }
    std::vector<uint8_t> buf((size_t)len + 1, 0);  // +1: never an empty vector's null data
    const int rc = imp_prefs_write(&st, (uint32_t)gen, buf.data(), (size_t)len);
    // A refused block below 76 bytes has nothing written; a block without
    // room for its path is complete and is stored.
    const bool stored = len >= (long long)IMP_PREFS_MIN_BYTES;
    if (stored && !write_file(out, buf.data(), (size_t)len)) {
        fprintf(stderr, "imp_prefs: cannot write %s\n", out);
        return 2;
    }
    printf("{\"result\":%d,\"written\":%s,\"bytes\":%lld}\n", rc, stored ? "true" : "false",
           stored ? len : 0);
    return rc == 0 ? 0 : 1;
}

static int cmd_read(int argc, char **argv)
{
    std::vector<uint8_t> data;
    if (argc != 1) {
        fputs(k_usage, stderr);
        return 2;
    }
    if (!read_file(argv[0], &data)) {
        fprintf(stderr, "imp_prefs: cannot read %s (a regular file of at most %zu bytes)\n",
                argv[0], k_read_max_bytes);
        return 2;
    }
    // The valid-length query reads the first 12 bytes whatever the size: give
    // it a copy padded with zeros.
    std::vector<uint8_t> head(16, 0);
    if (!data.empty())
        memcpy(head.data(), data.data(), data.size() < 16 ? data.size() : 16);
    ImportSettings st;
    const int rc = imp_prefs_read(data.data(), data.size(), &st);
    printf("{\"accepted\":%s,\"validLength\":%u,\"generation\":%u,\"settings\":",
           rc == 0 ? "true" : "false", imp_prefs_valid_length(head.data()),
           imp_prefs_generation(data.data(), data.size()));
    print_settings(&st);
    printf("}\n");
    return rc == 0 ? 0 : 1;
}

static int cmd_default(int argc, char **argv)
{
    if (argc > 0) {
        if (strcmp(argv[0], "--write") != 0) {
            fputs(k_usage, stderr);
            return 2;
        }
        ImportSettings st;
        imp_settings_reset(&st);
        for (int i = 1; i < argc; i++)
            if (!apply_assignments(&st, argv[i]))
                return 2;
        imp_defaults_write(&st);
    }
    char path[PATH_MAX];
    if (imp_defaults_path(path, sizeof path) != 0)
        path[0] = 0;
    ImportSettings st;
    imp_defaults_read(&st);
    // The path is printed with the same \u rule as the settings' texts (a
    // path that is not UTF-8 prints as "").
    std::vector<char16_t> u(strlen(path) + 1);
    if (imp_utf8_to_utf16(path, strlen(path), u.data(), u.size(), nullptr) != 0)
        u[0] = 0;
    printf("{\"file\":");
    print_u16_json(u.data());
    printf(",\"settings\":");
    print_settings(&st);
    printf("}\n");
    return 0;
}

static int cmd_texts(int argc, char **argv)
{
    if (argc != 1) {
        fputs(k_usage, stderr);
        return 2;
    }
    int lang = -2;
    for (int i = 0; i < IMP_LANGUAGES; i++)
        if (strcmp(argv[0], imp_language_codes[i]) == 0)
            lang = i;
    long long n;
    if (lang == -2 && parse_long(argv[0], INT_MIN, INT_MAX, &n))
        lang = (int)n;  // an index; outside the table gives English
    if (lang == -2) {
        fprintf(stderr, "imp_prefs: unknown language %s\n", argv[0]);
        return 2;
    }
    for (int k = 0; k < IMP_TEXT_KEYS; k++) {
        const char16_t *t = imp_text(lang, (ImpText)k);
        char utf8[4096];  // the longest text needs about 800 bytes
        imp_utf16_to_utf8(t, imp_u16_len(t, SIZE_MAX), utf8, sizeof utf8);
        const char *name = imp_text_key_name((ImpText)k);
        printf("%s\t%s\n", name ? name : "?", utf8);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs(k_usage, stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "write")
        return cmd_write(argc - 2, argv + 2);
    if (cmd == "read")
        return cmd_read(argc - 2, argv + 2);
    if (cmd == "default")
        return cmd_default(argc - 2, argv + 2);
    if (cmd == "texts")
        return cmd_texts(argc - 2, argv + 2);
    fputs(k_usage, stderr);
    return 2;
}
