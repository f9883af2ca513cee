// A DNG read from an open file without holding the file: the parse reads the
// header, the IFDs and their values into a sparse image of the file (the
// pages it never reads take no memory), and the caller reads the strips it
// needs, where it needs them.
#pragma once
#include "core/container/dng/dng_info.h"

struct DngFile {
    int fd;         // the caller's
    u64 size;       // of the file when made
    u8 *image;      // size bytes: the file's bytes where fetched, else zero
    u8 *fetched;    // one flag a DNG_FILE_PAGE of the image
    u64 bytes_read; // into the image so far
};

// The unit of reading into the image.
constexpr u64 DNG_FILE_PAGE = 4096;

// The file fd of size bytes (at least 8): null when the size is out of reach
// or memory runs out.
DngFile *dng_file_create(int fd, u64 size);
// Null allowed; the descriptor stays open.
void dng_file_free(DngFile *f);
// dng_parse over the file's bytes (same result, err as there, or "read
// error"); info's strips are offsets into the file. The image keeps what the
// parse read, so the info may point into it (it lives as long as f).
int dng_file_parse(DngFile *f, DngInfo *info, char *err, int errlen);
// Makes the image hold the bytes at..at + n - 1 of the file (at + n within
// the size); reads only pages not read before. false when a read fails or
// comes short (a file cut since).
bool dng_file_fetch(DngFile *f, u64 at, u64 n);
// n bytes at offset at of the file into out, bypassing the image: false for
// a range outside the size, a failed or short read. Reentrant (any thread).
bool dng_file_read(const DngFile *f, u64 at, u64 n, void *out);
