// mkzip OUT.zip [options] ENTRY...: writes a ZIP archive with the test writer.
// Entry options hold for the entries after them; archive options may stand
// anywhere. Run without arguments for the list.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mkzip/zip_writer.h"
#include "tools/toolopt/tool_options.h"

// Turns a command line into one ZIP archive, including archives whose headers deliberately
// disagree with their data. The handlers in the option table write into a single MzArgs: entry
// options change a running set that add_entry copies into each entry as it is named, while archive
// options land in one set used at the end. main scans the whole command line before it creates the
// output, then adds the entries in the order given, finishes the archive and frees the writer.
static bool parse_i64(const char *s, long long *out)
{
    const char *end = s + strlen(s);
    int base = 10;
    bool neg = false;
    // The sign is taken off by hand because from_chars into an unsigned type accepts none; a
    // second one, as in "--5", is therefore refused.
    if (*s == '-') {
        neg = true;
        s++;
    }
    // At least one character must follow the prefix: "-0x10" gives -16, while a bare "0x" stays
    // decimal, stops at the x and is refused.
    if (end - s > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    unsigned long long v = 0;
    auto r = std::from_chars(s, end, v, base);
    // The whole text must be used up, so "12k" and an empty string fail. The limit applies to the
    // magnitude, which keeps the negation below from overflowing but also refuses
    // -9223372036854775808.
    if (r.ec != std::errc() || r.ptr != end || v > (unsigned long long)INT64_MAX)
        return false;
    *out = neg ? -(long long)v : (long long)v;
    return true;
}

// "auto" has no case of its own: it gives -1, as does every word other than yes and no.
static int tri(const char *s)
{
    if (!strcmp(s, "yes"))
        return 1;
    if (!strcmp(s, "no"))
        return 0;
    return -1;
}

// The entries with the options in force where each was named, and the
// archive's options.
struct MzArgs {
    struct Item {
        std::string name, path;
        ZipwEntryOptions o;
    };
    std::vector<Item> items;
    // Running entry options. With "a.bin -m deflate b.bin", a.bin keeps the default method and
    // b.bin gets 8.
    ZipwEntryOptions eo;
    ZipwArchiveOptions ao;
    bool reported = false; // the handler said why
};

// ENTRY: NAME=PATH or PATH; any other argument that begins with '-' is
// no entry.
static bool add_entry(MzArgs &m, const char *arg)
{
    const std::string a = arg;
    // A lone "-" passes as an entry name; only longer arguments with a leading dash are turned
    // down here.
    if (a.size() > 1 && a[0] == '-')
        return false;
    // The split is at the first "=", so "a=b=c" stores the file "b=c" under the name "a"; a path
    // that itself contains "=" needs the NAME= form.
    size_t eq = a.find('=');
    MzArgs::Item it;
    it.name = eq == std::string::npos ? a : a.substr(0, eq);
    it.path = eq == std::string::npos ? a : a.substr(eq + 1);
    // Taken by value, so options that come later leave this entry alone.
    it.o = m.eo;
    m.items.push_back(it);
    return true;
}

// Accepts a word or any number from 0 to 65535, decimal or hex, so "0x5D" selects the same method
// as "zstd".
static bool set_method(MzArgs &m, const char *w)
{
    long long n = 0;
    if (!strcmp(w, "store"))
        m.eo.method = 0;
    else if (!strcmp(w, "deflate"))
        m.eo.method = 8;
    else if (!strcmp(w, "zstd"))
        m.eo.method = 93;
    else if (parse_i64(w, &n) && n >= 0 && n <= 0xFFFF)
        m.eo.method = (int)n;
    else {
        fprintf(stderr, "mkzip: unknown method %s\n", w);
        // Keeps main from adding its general "needs a value" line to the message just printed.
        m.reported = true;
        return false;
    }
    return true;
}

// Rows of a number (placeholder "N"): NUM(name, help, what to do with n).
using Row = ToolOption<MzArgs>;
// The body sees the parsed number as n and the arguments as m. A body with a comma outside
// parentheses would split into extra macro arguments, which is why the --usize row wraps its two
// assignments. The "N" placeholder also matters to main, which picks the word "number" in its
// error by it.
#define NUM(name, help, body)                                                                                          \
    {name, 1, "N", help, [](MzArgs &m, char **v) {                                                                     \
         long long n;                                                                                                  \
         if (!parse_i64(v[0], &n))                                                                                     \
             return false;                                                                                             \
         body;                                                                                                         \
         return true;                                                                                                  \
     }}
// For handlers that cannot fail. Only rows that declare one value may read v[0] in the body.
#define ON(body) [](MzArgs &m, [[maybe_unused]] char **v) { body; return true; }
// Columns are name, count of values, placeholder, help and handler; the two heading rows have no
// handler and only group the help.
static const Row OPTIONS[] = {
    {"entry options (for the entries after them):", 0, nullptr, nullptr, nullptr},
    {"-m", 1, "store|deflate|zstd|N", "method; other numbers need --raw",
     [](MzArgs &m, char **v) { return set_method(m, v[0]); }},
    {"--raw", 0, nullptr, "bytes stored as given, method only a label", ON(m.eo.raw = true)},
    NUM("--level", "DEFLATE 1-12, ZSTD 1-19", m.eo.level = (int)n),
    NUM("--frames", "ZSTD frames per entry", m.eo.zstd_frames = (int)n),
    {"--no-content-size", 0, nullptr, "ZSTD frames without content size", ON(m.eo.zstd_content_size = false)},
    {"--checksum", 0, nullptr, "ZSTD frames with checksum", ON(m.eo.zstd_checksum = true)},
    {"--local", 1, "full|zero|recorder", "sizes in the local header",
     ON(m.eo.local_sizes = !strcmp(v[0], "zero")       ? ZIPW_LOCAL_ZERO
                           : !strcmp(v[0], "recorder") ? ZIPW_LOCAL_RECORDER
                                                       : ZIPW_LOCAL_FULL)},
    {"--local-crc", 1, "auto|yes|no", "CRC-32 in the local header", ON(m.eo.local_crc = tri(v[0]))},
    {"--descriptor", 1, "none|sig|nosig", "data descriptor",
     ON(m.eo.descriptor = !strcmp(v[0], "sig")     ? ZIPW_DESC_SIG
                          : !strcmp(v[0], "nosig") ? ZIPW_DESC_NOSIG
                                                   : ZIPW_DESC_NONE)},
    {"--desc64", 1, "auto|yes|no", "64-bit descriptor sizes (auto: with --local-zip64)",
     ON(m.eo.descriptor64 = tri(v[0]))},
    {"--local-zip64", 0, nullptr, "ZIP64 sizes in the local header", ON(m.eo.local_zip64 = true)},
    {"--no-local-zip64", 0, nullptr, "none there", ON(m.eo.local_zip64 = false)},
    {"--central-zip64", 0, nullptr, "ZIP64 sizes in the central header", ON(m.eo.central_zip64 = true)},
    {"--no-central-zip64", 0, nullptr, "none there", ON(m.eo.central_zip64 = false)},
    NUM("--pad", "unknown extra field of N bytes in the local header", m.eo.local_pad_bytes = (uint16_t)n),
    NUM("--crc-xor", "stored CRC-32 XOR N", m.eo.crc_xor = (uint32_t)n),
    NUM("--usize", "declared uncompressed size (-1: the real one)",
        (m.eo.declared_usize = n, m.eo.raw_usize = n < 0 ? 0 : (uint64_t)n)),
    NUM("--csize", "declared compressed size (-1: the real one)", m.eo.declared_csize = n),
    NUM("--cut-data", "the data's last N bytes left out (sizes stay)", m.eo.data_cut_bytes = n < 0 ? 0 : (uint64_t)n),
    {"archive options:", 0, nullptr, nullptr, nullptr},
    {"--no-directory", 0, nullptr, "no central directory", ON(m.ao.directory = false)},
    NUM("--dir-records", "directory records declared", m.ao.dir_records = (int)n),
    NUM("--declare", "entries declared", m.ao.declared_count = n),
    {"--zip64-end", 0, nullptr, "ZIP64 end records", ON(m.ao.zip64_end = true)},
    {"--comment", 1, "TEXT", "archive comment", ON(m.ao.comment = v[0])},
    NUM("--comment-lie", "declared comment length off by N", m.ao.comment_len_delta = (int)n),
    NUM("--cut", "the file cut at N", m.ao.cut_at = n < 0 ? 0 : (uint64_t)n),
};
#undef NUM
#undef ON

static void usage()
{
    fputs("usage: mkzip OUT.zip [options] ENTRY...\n"
          "  ENTRY: NAME=PATH (the file's bytes under NAME) or PATH (under its own name)\n",
          stderr);
    tool_options_help(stderr, OPTIONS);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        usage();
        return 2;
    }
    MzArgs args;
    // The options follow the output: argv[1] takes the place of the name.
    int at = 0;
    const int parsed = tool_options_scan(argc - 1, argv + 1, OPTIONS, args, add_entry, &at);
    if (parsed != TOOL_ARGS_OK) {
        // The scan saw argv shifted by one, so its index needs the one added back: at = 1 means
        // argv[2].
        const char *a = argv[at + 1];
        const ToolOption<MzArgs> *row = tool_option_find(OPTIONS, a);
        if (!row) {
            fprintf(stderr, "mkzip: unknown option %s\n", a);
            usage();
        } else if (!args.reported) {
            fprintf(stderr, "mkzip: %s needs a %s\n", a, !strcmp(row->values, "N") ? "number" : "value");
        }
        return 2;
    }
    const std::vector<MzArgs::Item> &items = args.items;
    const ZipwArchiveOptions &ao = args.ao;
    char err[256] = "";
    // Created only now, so a mistake in the options leaves an existing output file untouched.
    ZipWriter *w = zipw_create(argv[1], err, sizeof err);
    if (!w) {
        fprintf(stderr, "mkzip: %s\n", err);
        return 1;
    }
    int rc = 0;
    for (const MzArgs::Item &it : items)
        if ((rc = zipw_add_file(w, it.name.c_str(), it.path.c_str(), &it.o)) < 0)
            break;
    // The directory and end records are written only if no entry failed; with an empty entry list
    // rc is still 0 and the archive is finished too.
    if (rc == 0)
        rc = zipw_finish(w, &ao);
    // The message is fetched from the writer, so this has to come before zipw_free.
    if (rc < 0)
        fprintf(stderr, "mkzip: %s\n", zipw_error(w));
    zipw_free(w);
    // Exit status 1 means the archive could not be written; 2 is kept for command line errors.
    return rc < 0 ? 1 : 0;
}
