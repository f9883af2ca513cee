// mkzip OUT.zip [options] ENTRY...: writes a ZIP archive with the test writer.
// Entry options hold for the entries after them; archive options may stand
// anywhere. Run without arguments for the list.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkzip/zip_writer.h"

static const char USAGE[] =
    "usage: mkzip OUT.zip [options] ENTRY...\n"
    "  ENTRY: NAME=PATH (the file's bytes under NAME) or PATH (under its own name)\n"
    "entry options (for the entries after them):\n"
    "  -m store|deflate|zstd|N    method; other numbers need --raw\n"
    "  --raw                      bytes stored as given, method only a label\n"
    "  --level N                  DEFLATE 1-12, ZSTD 1-19\n"
    "  --frames N                 ZSTD frames per entry\n"
    "  --no-content-size          ZSTD frames without content size\n"
    "  --checksum                 ZSTD frames with checksum\n"
    "  --local full|zero|recorder sizes in the local header\n"
    "  --local-crc auto|yes|no    CRC-32 in the local header\n"
    "  --descriptor none|sig|nosig\n"
    "  --desc64 auto|yes|no       64-bit descriptor sizes (auto: with --local-zip64)\n"
    "  --local-zip64, --no-local-zip64\n"
    "  --central-zip64, --no-central-zip64\n"
    "  --pad N                    unknown extra field of N bytes in the local header\n"
    "  --crc-xor N                stored CRC-32 XOR N\n"
    "  --usize N, --csize N       declared sizes (-1: the real ones)\n"
    "  --cut-data N               the data's last N bytes left out (sizes stay)\n"
    "archive options:\n"
    "  --no-directory, --dir-records N, --declare N, --zip64-end,\n"
    "  --comment TEXT, --comment-lie N, --cut N\n";

static bool parse_i64(const char *s, long long *out)
{
    const char *end = s + strlen(s);
    int base = 10;
    bool neg = false;
    if (*s == '-') {
        neg = true;
        s++;
    }
    if (end - s > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    unsigned long long v = 0;
    auto r = std::from_chars(s, end, v, base);
    if (r.ec != std::errc() || r.ptr != end || v > (unsigned long long)INT64_MAX)
        return false;
    *out = neg ? -(long long)v : (long long)v;
    return true;
}

static int tri(const char *s)
{
    if (!strcmp(s, "yes"))
        return 1;
    if (!strcmp(s, "no"))
        return 0;
    return -1;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs(USAGE, stderr);
        return 2;
    }
    struct Item {
        std::string name, path;
        ZipwEntryOptions o;
    };
    std::vector<Item> items;
    ZipwEntryOptions eo;
    ZipwArchiveOptions ao;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        auto num = [&](long long *out) {
            if (!v || !parse_i64(v, out)) {
                fprintf(stderr, "mkzip: %s needs a number\n", a.c_str());
                return false;
            }
            i++;
            return true;
        };
        auto word = [&]() -> const char * {
            if (!v) {
                fprintf(stderr, "mkzip: %s needs a value\n", a.c_str());
                return nullptr;
            }
            i++;
            return v;
        };
        if (a == "-m") {
            const char *w = word();
            if (!w)
                return 2;
            if (!strcmp(w, "store"))
                eo.method = 0;
            else if (!strcmp(w, "deflate"))
                eo.method = 8;
            else if (!strcmp(w, "zstd"))
                eo.method = 93;
            else if (parse_i64(w, &n) && n >= 0 && n <= 0xFFFF)
                eo.method = (int)n;
            else {
                fprintf(stderr, "mkzip: unknown method %s\n", w);
                return 2;
            }
        } else if (a == "--raw") {
            eo.raw = true;
        } else if (a == "--level" || a == "--frames" || a == "--pad" || a == "--crc-xor" ||
                   a == "--usize" || a == "--csize" || a == "--cut-data") {
            if (!num(&n))
                return 2;
            if (a == "--level")
                eo.level = (int)n;
            else if (a == "--frames")
                eo.zstd_frames = (int)n;
            else if (a == "--pad")
                eo.local_pad_bytes = (uint16_t)n;
            else if (a == "--crc-xor")
                eo.crc_xor = (uint32_t)n;
            else if (a == "--usize")
                eo.declared_usize = n, eo.raw_usize = n < 0 ? 0 : (uint64_t)n;
            else if (a == "--cut-data")
                eo.data_cut_bytes = n < 0 ? 0 : (uint64_t)n;
            else
                eo.declared_csize = n;
        } else if (a == "--no-content-size") {
            eo.zstd_content_size = false;
        } else if (a == "--checksum") {
            eo.zstd_checksum = true;
        } else if (a == "--local") {
            const char *w = word();
            if (!w)
                return 2;
            eo.local_sizes = !strcmp(w, "zero")       ? ZIPW_LOCAL_ZERO
                             : !strcmp(w, "recorder") ? ZIPW_LOCAL_RECORDER
                                                      : ZIPW_LOCAL_FULL;
        } else if (a == "--local-crc") {
            const char *w = word();
            if (!w)
                return 2;
            eo.local_crc = tri(w);
        } else if (a == "--descriptor") {
            const char *w = word();
            if (!w)
                return 2;
            eo.descriptor = !strcmp(w, "sig")     ? ZIPW_DESC_SIG
                            : !strcmp(w, "nosig") ? ZIPW_DESC_NOSIG
                                                  : ZIPW_DESC_NONE;
        } else if (a == "--desc64") {
            const char *w = word();
            if (!w)
                return 2;
            eo.descriptor64 = tri(w);
        } else if (a == "--local-zip64" || a == "--no-local-zip64") {
            eo.local_zip64 = a == "--local-zip64";
        } else if (a == "--central-zip64" || a == "--no-central-zip64") {
            eo.central_zip64 = a == "--central-zip64";
        } else if (a == "--no-directory") {
            ao.directory = false;
        } else if (a == "--zip64-end") {
            ao.zip64_end = true;
        } else if (a == "--dir-records" || a == "--declare" || a == "--comment-lie" ||
                   a == "--cut") {
            if (!num(&n))
                return 2;
            if (a == "--dir-records")
                ao.dir_records = (int)n;
            else if (a == "--declare")
                ao.declared_count = n;
            else if (a == "--comment-lie")
                ao.comment_len_delta = (int)n;
            else
                ao.cut_at = n < 0 ? 0 : (uint64_t)n;
        } else if (a == "--comment") {
            const char *w = word();
            if (!w)
                return 2;
            ao.comment = w;
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "mkzip: unknown option %s\n%s", a.c_str(), USAGE);
            return 2;
        } else {
            size_t eq = a.find('=');
            Item it;
            it.name = eq == std::string::npos ? a : a.substr(0, eq);
            it.path = eq == std::string::npos ? a : a.substr(eq + 1);
            it.o = eo;
            items.push_back(it);
        }
    }
    char err[256] = "";
    ZipWriter *w = zipw_create(argv[1], err, sizeof err);
    if (!w) {
        fprintf(stderr, "mkzip: %s\n", err);
        return 1;
    }
    int rc = 0;
    for (const Item &it : items)
        if ((rc = zipw_add_file(w, it.name.c_str(), it.path.c_str(), &it.o)) < 0)
            break;
    if (rc == 0)
        rc = zipw_finish(w, &ao);
    if (rc < 0)
        fprintf(stderr, "mkzip: %s\n", zipw_error(w));
    zipw_free(w);
    return rc < 0 ? 1 : 0;
}
