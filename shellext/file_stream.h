// An IStream over a file or a memory buffer, as the shell would hand one to
// a handler: Read and Seek move one shared position, Stat gives the size and
// a name. Faults can be switched on to play a stream that misbehaves. The
// stream is reference-counted (created with one reference; Release frees
// it) and, like a shell stream, not safe for use from two threads at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "shellext/com_base.h"

struct FileStreamFaults {
    int seek_fails;         // every Seek fails (STG_E_INVALIDFUNCTION)
    int read_fails;         // every Read fails (STG_E_READFAULT), nothing read
    uint32_t read_limit;    // above 0: a Read gives at most this many bytes (short reads)
    int stat_no_name;       // Stat gives no name even when asked for one
    int stat_fails;         // Stat fails (E_FAIL)
    int64_t stat_size_delta;  // added to the size Stat reports (a stream that lies about its size)
};

// A stream over the file at path (opened read-only; the name Stat gives is
// the path's last part). Null with a message in err when the file cannot be
// opened, or "out of memory".
IStream *file_stream_open(const char *path, char *err, int errlen);

// A stream over n bytes at data, copied when copy is 1, else read in place
// (the bytes must then outlive the stream). Null when memory runs out.
IStream *file_stream_from_memory(const void *data, size_t n, int copy, const char *name);

// Switches faults on (null: all off). Set while no other call runs.
void file_stream_set_faults(IStream *stream, const FileStreamFaults *faults);

// Calls fn(arg) at the start of every Read (null: none), so that a host can
// hold a reader where it wants it (e.g. to keep a descriptor busy). Set
// while no other call runs.
void file_stream_set_read_hook(IStream *stream, void (*fn)(void *arg), void *arg);

// Calls made so far: Seek and Read.
struct FileStreamCounts {
    uint64_t seeks, reads;
};
void file_stream_counts(IStream *stream, FileStreamCounts *out);
