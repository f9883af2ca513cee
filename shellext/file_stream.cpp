// IStream over a file (positional reads at the stream's own position) or
// over memory, with switchable faults.
#include "shellext/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/vx_base.h"
#include "platform/vx_file.h"

namespace {

// Serves an IStream over a file descriptor or a memory block and lets the caller make its calls
// fail or fall short on demand. Both creating functions go through make, which attaches the shared
// function table and gives the object one reference; the last release closes and frees what it
// owns. Seek sets the position and read advances it, with reads bounded by the size taken at
// creation. The functions that set faults or a hook, or fetch the counters, cast the pointer
// straight back, so they accept only streams made here.
struct FileStream {
    IStream base;  // first: the IStream* is the FileStream*
    std::atomic<ULONG> refs;
    int fd;                 // -1 for memory
    const uint8_t *mem;
    uint8_t *owned;
    uint64_t size;
    uint64_t pos;
    char16_t *name;         // NUL-terminated, UTF-16 as the shell gives names
    FileStreamFaults faults;
    void (*on_read)(void *arg);
    void *on_read_arg;
    FileStreamCounts counts;
};

FileStream *from(IStream *s) { return reinterpret_cast<FileStream *>(s); }

HRESULT query_interface(IStream *self, const IID *riid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!riid)
        return E_INVALIDARG;
    if (guid_equal(*riid, IID_IUnknown) || guid_equal(*riid, IID_ISequentialStream) ||
        guid_equal(*riid, IID_IStream)) {
        // The caller receives a reference of its own to release. One pointer serves all three ids
        // because the slots of the smaller interfaces come first in the same table.
        self->lpVtbl->AddRef(self);
        *out = self;
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG add_ref(IStream *self) { return from(self)->refs.fetch_add(1) + 1; }

ULONG release(IStream *self)
{
    FileStream *s = from(self);
    // fetch_sub returns the count before the subtraction, so of several threads releasing at once
    // exactly one sees 0 and frees the object.
    const ULONG left = s->refs.fetch_sub(1) - 1;
    if (left == 0) {
        if (s->fd >= 0)
            close(s->fd);
        free(s->owned);
        free(s->name);
        // The object was constructed in malloc memory, so it is destroyed by hand and its memory
        // goes back through free.
        s->~FileStream();
        free(s);
    }
    return left;
}

HRESULT read(IStream *self, void *buf, ULONG cb, ULONG *read_out)
{
    FileStream *s = from(self);
    s->counts.reads++;
    // Runs before the faults are looked at, so a hook that calls file_stream_set_faults changes
    // the outcome of this very read.
    if (s->on_read)
        s->on_read(s->on_read_arg);
    if (read_out)
        *read_out = 0;
    if (!buf && cb)
        return STG_E_INVALIDFUNCTION;
    if (s->faults.read_fails)
        return STG_E_READFAULT;
    uint64_t want = cb;
    if (s->faults.read_limit > 0 && want > s->faults.read_limit)
        want = s->faults.read_limit;
    // A seek may have left pos past the end, where the subtraction would wrap. With size 10, pos 8
    // and cb 4, left is 2: two bytes are read, pos becomes 10 and the result is S_FALSE.
    const uint64_t left = s->pos < s->size ? s->size - s->pos : 0;
    if (want > left)
        want = left;
    uint64_t got = 0;
    if (s->fd >= 0) {
        // The plain file functions, whatever table the core reads through:
        // this stream is a real file.
        const VxFileOps *posix = vx_file_posix_ops();
        while (got < want) {
            const int64_t r = posix->read_at(s->fd, (uint8_t *)buf + got, (size_t)(want - got), s->pos + got);
            // An error after some bytes have arrived only ends the loop: those bytes are reported
            // and pos moves past them.
            if (r < 0 && got == 0)
                return STG_E_READFAULT;
            if (r <= 0)
                break;
            got += (uint64_t)r;
        }
    } else if (want) {
        memcpy(buf, s->mem + s->pos, (size_t)want);
        got = want;
    }
    s->pos += got;
    if (read_out)
        *read_out = (ULONG)got;
    return got == cb ? S_OK : S_FALSE;
}

HRESULT write(IStream *, const void *, ULONG, ULONG *written_out)
{
    if (written_out)
        *written_out = 0;
    return STG_E_INVALIDFUNCTION;
}

HRESULT seek(IStream *self, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position_out)
{
    FileStream *s = from(self);
    s->counts.seeks++;
    if (s->faults.seek_fails)
        return STG_E_INVALIDFUNCTION;
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = (int64_t)s->pos;
        break;
    case STREAM_SEEK_END:
        base = (int64_t)s->size;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    int64_t to;
    // Refused before pos changes. With size 10 and STREAM_SEEK_END, a move of -4 gives 6, while
    // -11 gives -1 and fails.
    if (__builtin_add_overflow(base, move.QuadPart, &to) || to < 0)
        return STG_E_INVALIDFUNCTION;
    s->pos = (uint64_t)to;  // beyond the end is allowed; reads there give 0 bytes
    if (position_out)
        position_out->QuadPart = s->pos;
    return S_OK;
}

HRESULT not_implemented_size(IStream *, ULARGE_INTEGER) { return STG_E_INVALIDFUNCTION; }
HRESULT not_implemented_copy(IStream *, IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *)
{
    return E_NOTIMPL;
}
HRESULT not_implemented_commit(IStream *, DWORD) { return E_NOTIMPL; }
HRESULT not_implemented_revert(IStream *) { return E_NOTIMPL; }
HRESULT not_implemented_lock(IStream *, ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT not_implemented_clone(IStream *, IStream **out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

size_t name_units(const char16_t *n)
{
    size_t k = 0;
    while (n[k])
        k++;
    return k;
}

HRESULT stat(IStream *self, STATSTG *out, DWORD flags)
{
    FileStream *s = from(self);
    if (!out)
        return E_POINTER;
    memset(out, 0, sizeof *out);
    if (s->faults.stat_fails)
        return E_FAIL;
    out->type = STGTY_STREAM;
    // Unsigned addition wraps, so a negative delta shrinks the reported size: 100 with -1 gives
    // 99. Reads still go by the real size.
    out->cbSize.QuadPart = s->size + (uint64_t)s->faults.stat_size_delta;
    if (!(flags & STATFLAG_NONAME) && !s->faults.stat_no_name && s->name) {
        const size_t n = name_units(s->name) + 1;
        out->pwcsName = (OLECHAR *)com_task_mem_alloc(n * sizeof(OLECHAR));
        if (!out->pwcsName)
            return E_OUTOFMEMORY;
        memcpy(out->pwcsName, s->name, n * sizeof(OLECHAR));
    }
    return S_OK;
}

// Filled by position, so the order must follow IStreamVtbl slot for slot. LockRegion and
// UnlockRegion share one refusal.
const IStreamVtbl file_stream_vtbl = {
    query_interface,        add_ref, release,
    read,                   write,   seek,
    not_implemented_size,   not_implemented_copy,
    not_implemented_commit, not_implemented_revert,
    not_implemented_lock,   not_implemented_lock,
    stat,                   not_implemented_clone,
};

// The name as UTF-16 (ASCII bytes widened; other bytes as '?', enough for
// the names a test host gives).
char16_t *widened(const char *name)
{
    if (!name)
        return nullptr;
    const size_t n = strlen(name);
    char16_t *w = (char16_t *)malloc((n + 1) * sizeof(char16_t));
    if (!w)
        return nullptr;
    // Works byte by byte, so a two-byte UTF-8 character becomes two question marks.
    for (size_t i = 0; i < n; i++)
        w[i] = (unsigned char)name[i] < 0x80 ? (char16_t)name[i] : u'?';
    w[n] = 0;
    return w;
}

FileStream *make(const char *name)
{
    void *p = malloc(sizeof(FileStream));
    if (!p)
        return nullptr;
    // The empty parentheses zero the members, so pointers, position, faults and counters start out
    // clear.
    FileStream *s = new (p) FileStream();
    s->base.lpVtbl = &file_stream_vtbl;
    s->refs.store(1);
    // Descriptor 0 is a valid one, and release would close it when a memory stream ends.
    s->fd = -1;
    if (name && !(s->name = widened(name))) {
        s->~FileStream();
        free(p);
        return nullptr;
    }
    return s;
}

}  // namespace

IStream *file_stream_open(const char *path, char *err, int errlen)
{
    // Opened without waiting: a named pipe under a clip's name would hold
    // the caller until some writer turned up. The flag goes at once, so a
    // regular file reads as before; a pipe then holds no bytes.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        vx_err(err, errlen, "%s: %s", path, strerror(errno));
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        vx_err(err, errlen, "%s: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    const int64_t size = vx_file_posix_ops()->size(fd);
    if (size < 0) {
        vx_err(err, errlen, "%s: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    const char *slash = strrchr(path, '/');
    FileStream *s = make(slash ? slash + 1 : path);
    // The stream does not own fd until it is stored below, so this path has to close it.
    if (!s) {
        vx_err(err, errlen, "out of memory");
        close(fd);
        return nullptr;
    }
    s->fd = fd;
    // Fixed at opening: reads stop here even if the file grows later.
    s->size = (uint64_t)size;
    return &s->base;
}

// Without copy the stream borrows data, which then has to outlive the last reference. With copy it
// reads a private block that release frees.
IStream *file_stream_from_memory(const void *data, size_t n, int copy, const char *name)
{
    FileStream *s = make(name);
    if (!s)
        return nullptr;
    s->size = n;
    s->mem = (const uint8_t *)data;
    if (copy) {
        s->owned = (uint8_t *)malloc(n ? n : 1);
        if (!s->owned) {
            release(&s->base);
            return nullptr;
        }
        if (n)
            memcpy(s->owned, data, n);
        s->mem = s->owned;
    }
    return &s->base;
}

void file_stream_set_faults(IStream *stream, const FileStreamFaults *faults)
{
    FileStream *s = from(stream);
    // Null faults therefore switch them all off. A given record is copied, so the caller need not
    // keep it.
    memset(&s->faults, 0, sizeof s->faults);
    if (faults)
        s->faults = *faults;
}

void file_stream_set_read_hook(IStream *stream, void (*fn)(void *arg), void *arg)
{
    from(stream)->on_read = fn;
    from(stream)->on_read_arg = arg;
}

void file_stream_counts(IStream *stream, FileStreamCounts *out) { *out = from(stream)->counts; }
