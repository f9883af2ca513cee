// The reader ring of the movie runs: 1-8 reader threads, each with its own
// clip descriptor and frame source (reader 0 reads through the run's own
// source), read and decode the frames of the output slots ahead into a ring of
// records, which the consumer takes strictly in list order. A frame that came
// with bad slices while several readers ran is read once more through a source
// of its own, after the last clean frame, so that it is repaired from the same
// frame as a one-reader read would use. When reader 0's source decodes on a
// worker pool, the other readers' sources and the repair source decode on
// that pool too, so the frames read side by side finish in the order they
// were claimed and the oldest has the processors first. The readers'
// arguments are one
// process-wide array: one ring runs at a time per process. Start, take,
// release and stop belong to one consumer thread.
#pragma once
#include "converter/conv_threads.h"
#include "core/container/source/frame_source.h"

struct Timeline;
struct RingSync;

constexpr int READER_RING_MAX_READERS = 8;

// Opens a frame source on a descriptor (fsrc_open's contract).
typedef int (*ReaderOpenFn)(FrameSource **out, int fd, char *err, int errlen);

struct ReaderRing {
    i32 readers;
    FrameSource *sources[READER_RING_MAX_READERS]; // [0] the caller's (borrowed)
    i32 fds[READER_RING_MAX_READERS];              // -1 for reader 0 and unopened
    FrameSource *repair_source;                    // opened on first need
    i32 repair_fd;
    SourceFrame scratch; // the repair source's read of the last clean frame
    const char *path;    // borrowed
    i32 clip_fd;         // the run's descriptor of the clip (borrowed), or -1
    i32 *list;           // source frame of every list entry, output order
    i64 list_length;
    i32 depth;           // readers + extra + 2
    i32 read_flags;
    SourceFrame *records; // [depth]
    i32 *ok;              // [depth]
    i32 *bad;             // [depth]
    i64 *seq;             // [depth], list index in the record, -1 none
    i64 next_read;
    i64 released;
    i64 next_take;
    i32 last_good;        // source frame last taken clean, -1 none
    i32 stop;
    double read_seconds_total;
    double read_seconds[READER_RING_MAX_READERS];
    i64 rereads;
    RingSync *sync;       // lock and condition variable
    VxThread threads[READER_RING_MAX_READERS];
    ReaderOpenFn open_source; // fsrc_open unless a test set another
    WorkerPool *decode_pool;  // reader 0's (borrowed), or null
    i32 running;          // 1 while this ring holds the process-wide arguments
};

// Threads of the slice pool of each reader source after the first when
// `readers` read side by side, one source alone has pool_threads and reader
// 0's source has no pool to share: the share per reader, rounded up, at
// least 1.
int reader_pool_threads(int pool_threads, int readers);

// Test seam: the opener of the readers' and the repair source (null: fsrc_open)
// for rings started afterwards.
void reader_ring_set_opener(ReaderOpenFn open_source);

// Starts the readers on the list of output slots 0 .. total - 1 (slot j shows
// timeline slot j modulo n_slots; a slot enters the list when it brings a new
// frame, conv_slot_brings_frame). readers below 1 run 1, above 8 run 8; extra
// deepens the ring (3 when an upload thread consumes it). 0, or -1 (another
// ring runs, no memory, a source or thread that cannot be made): the ring is
// left as far as it got, and reader_ring_stop undoes exactly that. The
// readers after the first and the repair source open the file clip_fd has
// open, whatever path names by now (path only where /proc is not there, and
// only while it names that file); with clip_fd -1 they open path.
int reader_ring_start(ReaderRing *r, FrameSource *src0, const char *path, int clip_fd, int readers,
                      const Timeline *t, i64 total, i64 n_slots, int read_flags, int extra);
// The record of the next list entry, waiting for it; *ok 1 when it holds a
// good read. Null once the list is taken (nothing to wait for). The record
// stays the caller's until reader_ring_release.
SourceFrame *reader_ring_take(ReaderRing *r, int *ok);
// Gives the oldest taken record back.
void reader_ring_release(ReaderRing *r);
// Stops the readers (also while they wait for room), joins them, adds up the
// read times and frees everything the ring made. Reader 0's source stays the
// caller's. A zeroed or stopped ring is fine.
void reader_ring_stop(ReaderRing *r);
