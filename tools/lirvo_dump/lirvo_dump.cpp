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
#include "tools/mklirvo/lirvo_writer.h"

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

static std::string info_json(const LirvoReader &r)
{
    LwJson j;
    j.raw("{");
    j.kv("openMode", (u64)r.open_mode);
    j.kv("elected", (u64)r.elected);
    j.kv("recordingId", r.filter_id);
    j.kv("chunks", (u64)r.n_chunks);
    j.kv("frames", (u64)r.n_frames);
    j.kv("duplicateFrames", (u64)r.n_dup_frames);
    j.key("damagedAreas");
    j.raw("[");
    for (i32 i = 0; i < r.n_damaged; i++) {
        j.item();
        j.raw("[");
        j.num(r.damaged[i].start);
        j.raw(",");
        j.num(r.damaged[i].end);
        j.raw("]");
    }
    j.raw("]");
    j.key("unconfirmed");
    j.raw("[");
    for (i32 i = 0; i < r.n_unconfirmed; i++) {
        char tag[5];
        tag_text(r.unconfirmed[i].tag, tag);
        j.item();
        j.raw("{");
        j.kv("offset", r.unconfirmed[i].offset);
        j.ks("tag", tag);
        j.kv("sequence", r.unconfirmed[i].sequence);
        j.kv("timestamp", r.unconfirmed[i].timestamp);
        j.raw("}");
    }
    j.raw("]");
    j.key("counters");
    j.raw("{");
    j.kv("quickTest", r.n_quick);
    j.kv("foreignInvalid", r.n_foreign_bad);
    j.kv("crcMismatch", r.n_crc_mismatch);
    j.kv("foreignValid", r.n_foreign_valid);
    j.kv("resync", r.n_resync);
    j.raw("}");
    j.key("trailer");
    j.raw("{");
    j.kv("found", (u64)r.trailer_found);
    j.kv("offset", r.trailer_found ? r.trailer_offset : 0);
    j.kv("flags", r.trailer_flags);
    j.kv("framesPart", r.trailer_frames_part);
    j.kv("framesTotal", r.trailer_frames_total);
    j.kv("partBytes", r.trailer_part_bytes);
    j.raw("}");
    j.kv("endIndexUsed", (u64)r.end_index_used);
    j.key("header");
    j.raw("{");
    j.kv("present", (u64)r.header_present);
    j.kv("offset", r.header_present ? r.header_offset : 0);
    j.kv("version", r.header.version);
    j.kv("part", r.header.part);
    j.kv("flag0", (u64)r.header_flag0);
    j.raw("}");
    j.key("parts");
    j.raw("[");
    for (i32 i = 0; i < r.n_parts; i++) {
        j.item();
        j.num(r.parts[i]);
    }
    j.raw("]");
    j.ks("notes", r.notes);
    int source = 0;
    j.kv("expectedFrames", (u64)lirvo_expected_frames(&r, &source));
    j.kv("expectedSource", (u64)source);
    j.kv("cacheStatus", (u64)r.cache_status);
    j.raw("}\n");
    return j.s;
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
