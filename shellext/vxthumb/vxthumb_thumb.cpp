// The thumbnail provider: the stream the shell gives it, a picture of the
// clip through a stream descriptor, and the bitmap it hands back.
#include <cstdlib>
#include <new>

#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/vxthumb_internal.h"

namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? (char16_t)(c + 32) : c; }

// Whether the n-unit name ends in the ASCII suffix, in any case.
bool ends_with(const OLECHAR *name, size_t n, const char *suffix)
{
    size_t k = 0;
    while (suffix[k])
        k++;
    // The length test comes first because n - k is unsigned and would wrap for a name shorter than
    // the suffix.
    if (n < k)
        return false;
    // Only the name is folded to lower case, so callers must pass the suffix in lower case.
    for (size_t i = 0; i < k; i++)
        if (lower(name[n - k + i]) != (char16_t)suffix[i])
            return false;
    return true;
}

}  // namespace

bool vxthumb_name_accepted(const OLECHAR *name)
{
    // A stream that gives no name cannot be judged by it, so it passes.
    if (!name)
        return true;
    size_t n = 0;
    while (name[n])
        n++;
    // Only names ending in .zip are narrowed: "a.mp4" passes here, "a.ZIP" goes on to the longer
    // suffix and fails, "a.OrviStudio.zip" passes both.
    if (!ends_with(name, n, ".zip"))
        return true;
    return n >= 15 && ends_with(name, n, ".orvistudio.zip");
}

VxThumb::VxThumb() { g_vxthumb_objects.fetch_add(1); }

VxThumb::~VxThumb()
{
    if (stream_)
        stream_->lpVtbl->Release(stream_);
    g_vxthumb_objects.fetch_sub(1);
}

HRESULT VxThumb::QueryInterface(const IID *riid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!riid)
        return E_INVALIDARG;
    // IUnknown is answered through the IThumbnailProvider base, so a client gets the same identity
    // pointer whichever interface it asks from, as COM requires.
    if (guid_equal(*riid, IID_IUnknown) || guid_equal(*riid, IID_IThumbnailProvider))
        *out = static_cast<IThumbnailProvider *>(this);
    else if (guid_equal(*riid, IID_IInitializeWithStream))
        *out = static_cast<IInitializeWithStream *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG VxThumb::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG VxThumb::Release()
{
    // The count is kept in a local because the object's fields are gone after the delete.
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT VxThumb::Initialize(IStream *stream, DWORD)
{
    if (!stream)
        return E_INVALIDARG;
    // A second call is refused and leaves the first stream in place.
    if (stream_)
        return HRESULT_ALREADY_INITIALIZED;
    // This reference is held for the life of the object and given back in the destructor.
    stream->lpVtbl->AddRef(stream);
    stream_ = stream;
    return S_OK;
}

HRESULT VxThumb::GetThumbnail(uint32_t cx, HBITMAP *bitmap_out, WTS_ALPHATYPE *alpha_out)
{
    if (!bitmap_out || !alpha_out)
        return E_POINTER;
    *bitmap_out = nullptr;
    *alpha_out = WTSAT_ARGB;
    if (!stream_)
        return E_UNEXPECTED;
    STATSTG st;
    if (!com_succeeded(stream_->lpVtbl->Stat(stream_, &st, STATFLAG_DEFAULT)))
        return E_FAIL;
    // The name is freed right after the check, before its result is acted on, so a refusal does
    // not leak it.
    const bool accepted = vxthumb_name_accepted(st.pwcsName);
    com_task_mem_free(st.pwcsName);
    if (!accepted)
        return WTS_E_FAILEDEXTRACTION;
    const uint64_t size = st.cbSize.QuadPart;
    if (size < VXTHUMB_MIN_CLIP_BYTES)
        return E_FAIL;
    const int fd = stream_fd_open(stream_, istream_read_at, size);
    if (fd < 0)
        return E_OUTOFMEMORY;
    uint32_t *pixels = nullptr;
    int width = 0, height = 0;
    // The comparison is unsigned and precedes the cast, so a cx of 0xFFFFFFFF becomes the maximum
    // and not -1.
    const int target = cx < (uint32_t)SHELL_PICTURE_MAX_TARGET ? (int)cx : SHELL_PICTURE_MAX_TARGET;
    const int rc = shell_picture(fd, target, &pixels, &width, &height, nullptr, 0);
    // The descriptor is closed before the result is looked at, so success and failure share one
    // close.
    stream_fd_close(fd);
    if (rc != 0 || !pixels) {
        free(pixels);
        return E_FAIL;
    }
    HBITMAP bitmap = com_bitmap_create(width, height, pixels);
    // The pixel buffer is freed whether or not the bitmap was made.
    free(pixels);
    if (!bitmap)
        return E_OUTOFMEMORY;
    *bitmap_out = bitmap;
    return S_OK;
}
