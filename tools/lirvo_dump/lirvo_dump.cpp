// lirvo_dump: opens a .lirvo file with the core reader and prints what it
// found.
//   chunks F                    offset tag sequence timestamp, one chunk a line
//   info F                      the open's result as one JSON object
//   preview F OUT [--fd]        writes the preview picture (exit 1: none)
//   append-preview F PICTURE    appends a preview (exit 0 appended, 1 present)
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/container/lirvo_meta.h"
#include "core/container/lirvo_reader.h"

static void usage()
{
    fprintf(stderr,
            "usage: lirvo_dump chunks FILE\n"
            "       lirvo_dump info FILE\n"
            "       lirvo_dump preview FILE OUT [--fd]\n"
            "       lirvo_dump append-preview FILE PICTURE\n"
            "options: --trust (trust-index mode), --size-limit N\n");
}

static void tag_text(u32 tag, char out[5])
{
    for (int i = 0; i < 4; i++) {
        u8 c = (u8)(tag >> (8 * i));
        out[i] = c >= 32 && c < 127 ? (char)c : '?';
    }
    out[4] = 0;
}

// JSON text helpers (numbers through to_chars: no locale).
static void jnum(std::string &s, u64 v)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

static void jstr(std::string &s, const char *t)
{
    s += '"';
    for (; *t; t++) {
        unsigned char c = (unsigned char)*t;
        if (c == '"' || c == '\\') {
            s += '\\';
            s += (char)c;
        } else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            s += b;
        } else {
            s += (char)c;
        }
    }
    s += '"';
}

static void jkey(std::string &s, const char *k)
{
    if (s.back() != '{' && s.back() != '[')
        s += ',';
    jstr(s, k);
    s += ':';
}

static std::string info_json(const LirvoReader &r)
{
    std::string s = "{";
    auto kv = [&](const char *k, u64 v) {
        jkey(s, k);
        jnum(s, v);
    };
    kv("openMode", (u64)r.open_mode);
    kv("elected", (u64)r.elected);
    kv("recordingId", r.filter_id);
    kv("chunks", (u64)r.n_chunks);
    kv("frames", (u64)r.n_frames);
    kv("duplicateFrames", (u64)r.n_dup_frames);
    jkey(s, "damagedAreas");
    s += '[';
    for (i32 i = 0; i < r.n_damaged; i++) {
        if (i)
            s += ',';
        s += '[';
        jnum(s, r.damaged[i].start);
        s += ',';
        jnum(s, r.damaged[i].end);
        s += ']';
    }
    s += ']';
    jkey(s, "unconfirmed");
    s += '[';
    for (i32 i = 0; i < r.n_unconfirmed; i++) {
        char tag[5];
        tag_text(r.unconfirmed[i].tag, tag);
        s += i ? ",{" : "{";
        kv("offset", r.unconfirmed[i].offset);
        jkey(s, "tag");
        jstr(s, tag);
        kv("sequence", r.unconfirmed[i].sequence);
        kv("timestamp", r.unconfirmed[i].timestamp);
        s += '}';
    }
    s += ']';
    jkey(s, "counters");
    s += '{';
    kv("quickTest", r.n_quick);
    kv("foreignInvalid", r.n_foreign_bad);
    kv("crcMismatch", r.n_crc_mismatch);
    kv("foreignValid", r.n_foreign_valid);
    kv("resync", r.n_resync);
    s += '}';
    jkey(s, "trailer");
    s += '{';
    kv("found", (u64)r.trailer_found);
    kv("offset", r.trailer_found ? r.trailer_offset : 0);
    kv("flags", r.trailer_flags);
    kv("framesPart", r.trailer_frames_part);
    kv("framesTotal", r.trailer_frames_total);
    kv("partBytes", r.trailer_part_bytes);
    s += '}';
    kv("endIndexUsed", (u64)r.end_index_used);
    jkey(s, "header");
    s += '{';
    kv("present", (u64)r.header_present);
    kv("offset", r.header_present ? r.header_offset : 0);
    kv("version", r.header.version);
    kv("part", r.header.part);
    kv("flag0", (u64)r.header_flag0);
    s += '}';
    jkey(s, "parts");
    s += '[';
    for (i32 i = 0; i < r.n_parts; i++) {
        if (i)
            s += ',';
        jnum(s, r.parts[i]);
    }
    s += ']';
    jkey(s, "notes");
    jstr(s, r.notes);
    int source = 0;
    kv("expectedFrames", (u64)lirvo_expected_frames(&r, &source));
    kv("expectedSource", (u64)source);
    kv("cacheStatus", (u64)r.cache_status);
    s += "}\n";
    return s;
}

static int write_all(const char *path, const u8 *data, u32 n)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok ? 0 : -1;
}

static int read_all(const char *path, std::string *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool bad = ferror(f);
    fclose(f);
    return bad ? -1 : 0;
}

int main(int argc, char **argv)
{
    std::string args[4];
    int n_args = 0;
    bool use_fd = false;
    LirvoOpenOptions opt;
    memset(&opt, 0, sizeof opt);
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--fd")) {
            use_fd = true;
        } else if (!strcmp(argv[i], "--trust")) {
            lirvo_set_trust_index(1);
        } else if (!strcmp(argv[i], "--size-limit") && i + 1 < argc) {
            const char *v = argv[++i];
            auto r = std::from_chars(v, v + strlen(v), opt.size_limit);
            if (r.ec != std::errc() || *r.ptr) {
                usage();
                return 2;
            }
        } else if (argv[i][0] == '-' || n_args == 4) {
            usage();
            return 2;
        } else {
            args[n_args++] = argv[i];
        }
    }
    const std::string cmd = n_args ? args[0] : "";
    const bool known = (cmd == "chunks" && n_args == 2) || (cmd == "info" && n_args == 2) ||
                       (cmd == "preview" && n_args == 3) || (cmd == "append-preview" && n_args == 3);
    if (!known) {
        usage();
        return 2;
    }
    const bool writes = cmd == "append-preview";
    int fd = open(args[1].c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "lirvo_dump: cannot open %s: %s\n", args[1].c_str(), strerror(errno));
        return 2;
    }
    if (cmd == "preview" && use_fd) {
        u8 *data = nullptr;
        u32 size = 0;
        int rc = lirvo_read_preview(fd, &data, &size, nullptr);
        close(fd);
        if (rc == 0 && write_all(args[2].c_str(), data, size) != 0)
            rc = -1;
        free(data);
        if (rc < 0)
            fprintf(stderr, "lirvo_dump: preview could not be read or written\n");
        return rc < 0 ? 2 : rc;
    }
    static LirvoReader r;
    int rc = lirvo_open_cached(&r, fd, opt.size_limit ? &opt : nullptr);
    if (rc != 0) {
        fprintf(stderr, "lirvo_dump: %s\n", r.error);
        lirvo_reader_close(&r);
        close(fd);
        return 2;
    }
    int status = 0;
    if (cmd == "chunks") {
        for (i32 i = 0; i < r.n_chunks; i++) {
            char tag[5];
            tag_text(r.chunks[i].tag, tag);
            printf("%llu %s %u %llu\n", (unsigned long long)r.chunks[i].offset, tag, r.chunks[i].sequence,
                   (unsigned long long)r.chunks[i].timestamp);
        }
    } else if (cmd == "info") {
        fputs(info_json(r).c_str(), stdout);
    } else if (cmd == "preview") {
        u8 *data = nullptr;
        u32 size = 0;
        int p = lirvo_read_preview(&r, &data, &size, nullptr);
        if (p == 0 && write_all(args[2].c_str(), data, size) != 0)
            p = -1;
        free(data);
        if (p < 0)
            fprintf(stderr, "lirvo_dump: preview could not be read or written\n");
        status = p < 0 ? 2 : p;
    } else {
        std::string pic;
        if (read_all(args[2].c_str(), &pic) != 0) {
            fprintf(stderr, "lirvo_dump: cannot read %s\n", args[2].c_str());
            status = 2;
        } else {
            u64 ts = r.header_present ? r.header.start_ns : 0;
            int a = appendPreview(&r, pic.data(), (u32)std::min<size_t>(pic.size(), 0xFFFFFFFFu), ts);
            if (a < 0)
                fprintf(stderr, "lirvo_dump: %s\n", r.error);
            status = a < 0 ? 2 : a;
        }
    }
    lirvo_reader_close(&r);
    close(fd);
    return status;
}
