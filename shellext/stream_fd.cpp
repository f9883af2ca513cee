// The 64 stream slots and the file table over them.
#include "shellext/stream_fd.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "core/container/lirvo/lirvo_reader.h"
#include "shellext/stream_fd_internal.h"

// Slot i answers to descriptor STREAM_FD_BASE + i. Its state runs free, claiming, in use and back
// to free, and the other fields mean something only while it is in use.
StreamSlot stream_fd_slots[STREAM_FD_SLOTS];

namespace {

std::atomic<int> g_trust_set{0};

// The slot of a stream descriptor whose slot is in use, else null (a slot
// being claimed counts as not in use).
StreamSlot *slot_in_use(int fd)
{
    if (fd < STREAM_FD_BASE || fd >= STREAM_FD_BASE + STREAM_FD_SLOTS)
        return nullptr;
    StreamSlot *s = &stream_fd_slots[fd - STREAM_FD_BASE];
    // The acquire pairs with the release store that ends stream_fd_open, so a reader that sees the
    // slot in use also sees its stream, read function and size.
    return s->state.load(std::memory_order_acquire) == STREAM_SLOT_IN_USE ? s : nullptr;
}

int64_t stream_read_at(int fd, void *buf, size_t n, uint64_t offset)
{
    uint64_t got = 0;
    // A return of 1 settles the read even when got is 0, so the end of a stream or a failed read
    // never falls through to the POSIX table.
    if (stream_fd_read(fd, buf, n, offset, &got))
        return (int64_t)got;
    return vx_file_posix_ops()->read_at(fd, buf, n, offset);
}

int64_t stream_size(int fd)
{
    uint64_t size = 0;
    if (stream_fd_size(fd, &size))
        return size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)size;
    // Reached for a number outside the stream range and for a stream descriptor whose slot is not
    // in use.
    return vx_file_posix_ops()->size(fd);
}

// 0 for a stream: the reader cache never keys on a shell stream.
int64_t stream_mtime_ns(int fd) { return slot_in_use(fd) ? 0 : vx_file_posix_ops()->mtime_ns(fd); }

const VxFileOps g_ops = {stream_read_at, stream_size, stream_mtime_ns};

}  // namespace

int stream_fd_open(IStream *stream, StreamReadFn read, uint64_t size)
{
    // exchange hands back the old value, so of several threads opening at once exactly one sees 0
    // and sets the mode. This comes before the slot search and holds even if no slot is free.
    if (g_trust_set.exchange(1) == 0)
        lirvo_set_trust_index(1);
    for (int i = 0; i < STREAM_FD_SLOTS; i++) {
        StreamSlot &s = stream_fd_slots[i];
        // Set anew for each slot, because a failed compare-exchange overwrites it with the state
        // it found.
        uint32_t expected = STREAM_SLOT_FREE;
        if (!s.state.compare_exchange_strong(expected, STREAM_SLOT_CLAIMING, std::memory_order_acq_rel))
            continue;
        s.stream.store(stream, std::memory_order_relaxed);
        s.read.store(read, std::memory_order_relaxed);
        s.size.store(size, std::memory_order_relaxed);
        // Must stay the last store: until then slot_in_use refuses the slot, and other openers
        // skip it because it is not free.
        s.state.store(STREAM_SLOT_IN_USE, std::memory_order_release);
        return STREAM_FD_BASE + i;
    }
    return -1;
}

void stream_fd_close(int fd)
{
    if (fd < STREAM_FD_BASE || fd >= STREAM_FD_BASE + STREAM_FD_SLOTS)
        return;
    StreamSlot &s = stream_fd_slots[fd - STREAM_FD_BASE];
    // The fields are cleared before the state becomes free. The other way round, a new claim could
    // have its fresh fields wiped.
    s.stream.store(nullptr, std::memory_order_relaxed);
    s.read.store(nullptr, std::memory_order_relaxed);
    s.size.store(0, std::memory_order_release);
    s.state.store(STREAM_SLOT_FREE, std::memory_order_release);
}

int stream_fd_size(int fd, uint64_t *size_out)
{
    StreamSlot *s = slot_in_use(fd);
    if (!s)
        return 0;
    *size_out = s->size.load(std::memory_order_acquire);
    return 1;
}

int stream_fd_read(int fd, void *buf, uint64_t length, uint64_t offset, uint64_t *got_out)
{
    StreamSlot *s = slot_in_use(fd);
    if (!s)
        return 0;
    *got_out = 0;
    const uint64_t size = s->size.load(std::memory_order_acquire);
    if (offset < size && length > 0) {
        // Subtracting avoids the overflow that offset + length could have, and cannot wrap since
        // offset < size. With size 100, offset 90 and length 20, n is 10.
        const uint64_t n = length < size - offset ? length : size - offset;
        std::lock_guard<std::mutex> hold(s->lock);
        IStream *stream = s->stream.load(std::memory_order_relaxed);
        StreamReadFn read = s->read.load(std::memory_order_relaxed);
        if (stream && read) {
            const uint64_t got = read(stream, buf, n, offset);
            *got_out = got < n ? got : n;  // never more than was asked for
        }
    }
    return 1;
}

uint64_t istream_read_at(IStream *stream, void *buf, uint64_t length, uint64_t offset)
{
    if (offset > (uint64_t)INT64_MAX)
        return 0;  // no seek reaches it
    LARGE_INTEGER to;
    to.QuadPart = (int64_t)offset;
    if (!com_succeeded(stream->lpVtbl->Seek(stream, to, STREAM_SEEK_SET, nullptr)))
        return 0;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t left = length - done;
        // Capping the piece keeps the 64-bit remainder within a ULONG; a 2.5 GiB read goes out as
        // 1, 1 and 0.5 GiB.
        const ULONG piece = (ULONG)(left < VX_IO_PIECE_BYTES ? left : VX_IO_PIECE_BYTES);
        ULONG got = 0;
        const HRESULT hr = stream->lpVtbl->Read(stream, (char *)buf + done, piece, &got);
        // A failing Read ends the loop without its own bytes being counted, while the bytes of
        // earlier pieces are still returned.
        if (!com_succeeded(hr) || got == 0)
            break;
        done += got < piece ? got : piece;  // a stream that claims more than it was asked for is not believed
    }
    return done;
}

const VxFileOps *stream_fd_file_ops() { return &g_ops; }
