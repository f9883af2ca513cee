// zip_dump: lists a ZIP archive as the reader sees it, or writes one entry.
//   zip_dump list [-v] A.zip   one line per entry, tab-separated: name, method,
//                              CRC-32 (8 hex digits), compressed size,
//                              uncompressed size, local header offset; -v puts
//                              "# " lines with the archive's state first
//   zip_dump cat A.zip NAME    the entry's uncompressed bytes on standard output
//   zip_dump raw A.zip NAME    the entry's stored bytes on standard output
// Exit status: 0 done, 1 failure (message on standard error), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/container/zip/zip_archive.h"
#include "platform/vx_file.h"

// Opens the archive, has zip_read_directory fill a ZipArchive and then either prints its entries
// or sends one entry to standard output. For cat and raw, find turns the name into an index:
// write_record decodes the entry in memory, write_raw copies its stored bytes piece by piece.
// Messages go to standard error, so standard output carries the listing or entry bytes alone. The
// helpers return the exit status, which main passes on after flushing and closing.
static int usage()
{
    fputs("usage: zip_dump list [-v] A.zip | cat A.zip NAME | raw A.zip NAME\n", stderr);
    return 2;
}

// Compares names byte for byte and returns the first match, so of two entries with the same name
// the later one cannot be reached. Returns -1 when there is none.
static int find(const ZipArchive *a, const char *name)
{
    for (int i = 0; i < a->n_entries; i++)
        if (!strcmp(a->entries[i].name, name))
            return i;
    return -1;
}

static void list(const ZipArchive *a, bool verbose, const char *msg)
{
    if (verbose) {
        printf("# entries %d rebuilt %d zip64 %d compressed %d data_end %llu file_size %llu\n",
               a->n_entries, a->rebuilt, a->zip64, a->n_compressed,
               (unsigned long long)a->data_end, (unsigned long long)a->file_size);
        printf("# scan_bytes %llu scan_reads %d\n", (unsigned long long)a->scan_bytes,
               a->scan_reads);
        // The message can hold text even though the directory was read; main starts it as an empty
        // string.
        if (*msg)
            printf("# message %s\n", msg);
        if (a->comment)
            printf("# comment %s\n", a->comment);
    }
    for (int i = 0; i < a->n_entries; i++) {
        const ZipEntry &e = a->entries[i];
        printf("%s\t%u\t%08x\t%llu\t%llu\t%llu\n", e.name, e.method, e.crc32,
               (unsigned long long)e.compressed_size, (unsigned long long)e.uncompressed_size,
               (unsigned long long)e.local_header_offset);
    }
}

static int write_raw(ZipArchive *a, int index)
{
    const ZipEntry &e = a->entries[index];
    u64 off = zip_entry_data_offset(a, index);
    // Zero can only mean failure, because a local header always comes before an entry's data.
    if (!off) {
        fprintf(stderr, "zip_dump: %s: %s\n", e.name, zip_result_text(ZIP_ERR_READ));
        return 1;
    }
    const u64 piece = 4u << 20;
    u8 *buf = (u8 *)malloc(piece);
    if (!buf) {
        fprintf(stderr, "zip_dump: out of memory\n");
        return 1;
    }
    int rc = 0;
    for (u64 done = 0; done < e.compressed_size;) {
        // An entry of 10 MiB goes out as pieces of 4, 4 and 2 MiB, so memory use does not grow
        // with the entry. An empty entry skips the loop and succeeds.
        u64 n = e.compressed_size - done < piece ? e.compressed_size - done : piece;
        // A short read or write ends the copy with status 1; pieces already sent stay in the
        // output.
        if (vx_pread(a->fd, buf, n, off + done) != (i64)n || fwrite(buf, 1, n, stdout) != n) {
            fprintf(stderr, "zip_dump: %s: %s\n", e.name, zip_result_text(ZIP_ERR_READ));
            rc = 1;
            break;
        }
        done += n;
    }
    free(buf);
    return rc;
}

static int write_record(ZipArchive *a, int index)
{
    const ZipEntry &e = a->entries[index];
    // An empty entry gets no buffer, so a null pointer counts as out of memory only when bytes
    // were needed.
    void *buf = e.uncompressed_size ? malloc(e.uncompressed_size) : nullptr;
    if (e.uncompressed_size && !buf) {
        fprintf(stderr, "zip_dump: %s: %s\n", e.name, zip_result_text(ZIP_ERR_MEMORY));
        return 1;
    }
    ZipDecoder d;
    zip_decoder_init(&d);
    i64 r = zip_read_record(a, index, buf, e.uncompressed_size, &d);
    int rc = 0;
    // A negative result is an error code for zip_result_text, otherwise it is the number of bytes
    // to write.
    if (r < 0) {
        fprintf(stderr, "zip_dump: %s: %s\n", e.name, zip_result_text((int)r));
        rc = 1;
    } else if (r && fwrite(buf, 1, (size_t)r, stdout) != (size_t)r) {
        fprintf(stderr, "zip_dump: write failed\n");
        rc = 1;
    }
    zip_decoder_free(&d);
    free(buf);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const char *cmd = argv[1];
    bool verbose = false;
    int ai = 2;
    // The argc test above guarantees argv[2]. After -v the path may still be absent, hence the
    // second check.
    if (!strcmp(cmd, "list") && !strcmp(argv[ai], "-v")) {
        verbose = true;
        ai++;
    }
    if (ai >= argc)
        return usage();
    const char *path = argv[ai++];
    const char *name = ai < argc ? argv[ai] : nullptr;
    if (strcmp(cmd, "list") && (strcmp(cmd, "cat") && strcmp(cmd, "raw")))
        return usage();
    if (strcmp(cmd, "list") && !name)
        return usage();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    ZipArchive a;
    char msg[256] = "";
    int rc = 0;
    if (zip_read_directory(&a, fd, msg, sizeof msg) < 0) {
        fprintf(stderr, "zip_dump: %s: %s\n", path, msg);
        rc = 1;
    } else if (!strcmp(cmd, "list")) {
        list(&a, verbose, msg);
    } else {
        int i = find(&a, name);
        if (i < 0) {
            fprintf(stderr, "zip_dump: %s: no entry %s\n", path, name);
            rc = 1;
        } else {
            rc = !strcmp(cmd, "cat") ? write_record(&a, i) : write_raw(&a, i);
        }
    }
    // Small outputs may still sit in the stdio buffer, so a full disk or closed pipe can show up
    // only here and must change the exit status.
    if (fflush(stdout) != 0)
        rc = 1;
    // Runs after a failed directory read as well, and before the descriptor that the archive reads
    // through is closed.
    zip_archive_close(&a);
    close(fd);
    return rc;
}
