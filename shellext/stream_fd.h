// Stream descriptors: a handler registers the stream the shell gave it in one
// of 64 process-wide slots and passes the number it gets back, 0x40000000 +
// slot, to the clip core wherever a file descriptor is expected. The core's
// reads reach the stream through the file table of stream_fd_file_ops(),
// which vxthumb installs once (vx_file_set_ops) before any handler runs.
// Slots are claimed by compare-and-swap; each slot's lock keeps a seek and
// its read together when the core's worker threads read one descriptor.
// The slot takes no reference on the stream: the handler keeps the stream
// alive and closes the descriptor as soon as its core call returns.
#pragma once
#include <cstdint>

#include "platform/vx_file.h"
#include "shellext/com_base.h"

constexpr int STREAM_FD_BASE = 0x40000000;
constexpr int STREAM_FD_SLOTS = 64;

// Reads up to length bytes at offset of the stream into buf: the bytes read
// (a failure shows as a short read).
typedef uint64_t (*StreamReadFn)(IStream *stream, void *buf, uint64_t length, uint64_t offset);

// Claims a slot for the stream of `size` bytes (its Stat size): the
// descriptor, or -1 when all 64 slots are in use. The first call in the
// process switches the core's trust-index mode on, for good.
int stream_fd_open(IStream *stream, StreamReadFn read, uint64_t size);

// Frees the descriptor's slot; a number outside the range is ignored.
void stream_fd_close(int fd);

// 1 with the slot's size when fd is a stream descriptor whose slot is in
// use, else 0.
int stream_fd_size(int fd, uint64_t *size_out);

// 0 when fd is not a stream descriptor in use. Otherwise 1, with *got_out
// the bytes read: min(length, size - offset) asked of the stream under the
// slot's lock, 0 at or after the end.
int stream_fd_read(int fd, void *buf, uint64_t length, uint64_t offset, uint64_t *got_out);

// The handlers' read function: Seek to offset from the start, then Read in
// pieces of at most 1 GiB until length, a failure or a 0-byte read. The
// total read; 0 when the seek fails.
uint64_t istream_read_at(IStream *stream, void *buf, uint64_t length, uint64_t offset);

// The core's file table of the shell extension: stream descriptors in use
// first, every other descriptor through the POSIX table.
const VxFileOps *stream_fd_file_ops();
