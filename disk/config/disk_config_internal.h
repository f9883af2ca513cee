// Helpers shared by the disk configuration's files: the line reader, the
// replace-through-a-sibling writer, a growing byte buffer and path conversion.
#pragma once
#include <cstddef>
#include <cstdint>

#include "disk/config/disk_config.h"

// Room for any path field of the records in UTF-8 (at most 3 bytes a unit).
constexpr size_t DISK_UTF8_PATH_BYTES = 4096;
static_assert(DISK_CURRENT_PATH_UNITS * 3 + 1 <= (int)DISK_UTF8_PATH_BYTES, "path fields fit in UTF-8");

// Reads a file line by line through its own buffer. A line longer than the
// caller's buffer is cut at a whole UTF-8 sequence and the rest of it is
// dropped (it never turns into a line of its own).
struct DiskLineReader {
    int fd;
    size_t pos, end;
    char buf[16384];
};

// Opens a record's file path. 0; 1 when there is no such file (or a
// directory in its place, or the path cannot be given to the system); -1
// when the file is there but cannot be opened.
int disk_lines_open(DiskLineReader *r, const char16_t *path);
// The start of a load: keeps the path argument in the record's path field
// (disk_keep_path) and opens it. 0, 1 when it is not kept or there is no
// such file, or -1 as disk_lines_open.
int disk_lines_open_kept(DiskLineReader *r, char16_t *field, const char16_t *path);
// The next line without its LF into line (cap bytes, terminated); *cut_out
// is 1 when the line was longer. Returns 1, or 0 at the end of the file or
// on a read error.
int disk_lines_next(DiskLineReader *r, char *line, size_t cap, size_t *len_out, int *cut_out);
void disk_lines_close(DiskLineReader *r);

// Bytes gathered for a file; failed is sticky after an allocation failure.
struct DiskBuf {
    char *data;
    size_t len, cap;
    int failed;
};

void disk_buf_put(DiskBuf *b, const void *p, size_t n);
void disk_buf_puts(DiskBuf *b, const char *s);
void disk_buf_free(DiskBuf *b);

// Replaces the file at path with data: creates the missing directories of
// its parent (mode 0700), writes a sibling "<path>.new.<pid>.<n>" of its
// own, flushes it, and renames it over path (keeping the old file's
// permission bits). 0, or -1 with the old file untouched and the sibling
// removed.
int disk_file_replace(const char *path, const void *data, size_t n);

// Writes the gathered bytes to a record's file path with disk_file_replace
// and frees the buffer. 0, or -1 (also after an allocation failure while
// gathering).
int disk_save_buf(const char16_t *path, DiskBuf *b);

// A record's path in UTF-8 for the system. 0, or -1 when it is empty or does
// not fit.
int disk_path_utf8(const char16_t *path, char *buf, size_t n);

// Copies a file path argument into a record's path field: 1 when it is
// non-empty and fits, else 0 (the field is left empty).
int disk_keep_path(char16_t *field, const char16_t *path);

// A decimal int32 after optional blanks and a sign, as far as digits go;
// saturates; 0 when there is no number.
int32_t disk_parse_int(const char *s, size_t n);
