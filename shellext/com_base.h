// Our own declarations of the few COM pieces the shell extension uses: result
// codes, GUIDs, and the IUnknown and IStream interfaces as tables of
// functions with the shell's layout (the object's first member points to its
// table; the methods in the interface's order, each taking the object
// first). Only Seek, Read and Stat of a stream are called by this code; the
// other slots exist so that the layout matches. The interfaces the server
// implements (class factory, thumbnail provider, stream initialisation) are
// abstract classes: their table has the same layout (x86-64 has one calling
// convention, and the object comes first), and a class with two bases gets
// the pointer adjustment of the second base for free. The bitmap record
// stands in for a device-independent bitmap section.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef char16_t OLECHAR;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001u;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002u;
constexpr HRESULT E_POINTER = (HRESULT)0x80004003u;
constexpr HRESULT E_FAIL = (HRESULT)0x80004005u;
constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000Eu;
constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057u;
constexpr HRESULT E_UNEXPECTED = (HRESULT)0x8000FFFFu;
constexpr HRESULT CLASS_E_NOAGGREGATION = (HRESULT)0x80040110u;
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = (HRESULT)0x80040111u;
// ERROR_ALREADY_INITIALIZED (1247) as an HRESULT.
constexpr HRESULT HRESULT_ALREADY_INITIALIZED = (HRESULT)0x800704DFu;
// The thumbnail provider could not make a picture of this file.
constexpr HRESULT WTS_E_FAILEDEXTRACTION = (HRESULT)0x8004B200u;
constexpr HRESULT STG_E_INVALIDFUNCTION = (HRESULT)0x80030001u;
constexpr HRESULT STG_E_READFAULT = (HRESULT)0x8003001Eu;

inline bool com_succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
typedef GUID IID;
typedef GUID CLSID;

inline bool guid_equal(const GUID &a, const GUID &b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; i++)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// The public interface ids.
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};
constexpr IID IID_IInitializeWithStream = {0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};

// 64-bit values as the interfaces pass them.
union LARGE_INTEGER {
    struct {
        uint32_t low_part;
        int32_t high_part;
    } u;
    int64_t QuadPart;
};
union ULARGE_INTEGER {
    struct {
        uint32_t low_part;
        uint32_t high_part;
    } u;
    uint64_t QuadPart;
};

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// Origins of IStream::Seek.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

// Flags of IStream::Stat.
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;

struct STATSTG {
    OLECHAR *pwcsName;  // with STATFLAG_DEFAULT: the name, freed by the caller with com_task_mem_free
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    GUID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct IUnknown;
struct IUnknownVtbl {
    HRESULT (*QueryInterface)(IUnknown *self, const IID *riid, void **out);
    ULONG (*AddRef)(IUnknown *self);
    ULONG (*Release)(IUnknown *self);
};
struct IUnknown {
    const IUnknownVtbl *lpVtbl;
};

struct IStream;
struct IStreamVtbl {
    // IUnknown
    HRESULT (*QueryInterface)(IStream *self, const IID *riid, void **out);
    ULONG (*AddRef)(IStream *self);
    ULONG (*Release)(IStream *self);
    // ISequentialStream
    HRESULT (*Read)(IStream *self, void *buf, ULONG cb, ULONG *read_out);
    HRESULT (*Write)(IStream *self, const void *buf, ULONG cb, ULONG *written_out);
    // IStream
    HRESULT (*Seek)(IStream *self, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position_out);
    HRESULT (*SetSize)(IStream *self, ULARGE_INTEGER size);
    HRESULT (*CopyTo)(IStream *self, IStream *to, ULARGE_INTEGER cb, ULARGE_INTEGER *read_out,
                      ULARGE_INTEGER *written_out);
    HRESULT (*Commit)(IStream *self, DWORD flags);
    HRESULT (*Revert)(IStream *self);
    HRESULT (*LockRegion)(IStream *self, ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lock_type);
    HRESULT (*UnlockRegion)(IStream *self, ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lock_type);
    HRESULT (*Stat)(IStream *self, STATSTG *out, DWORD flags);
    HRESULT (*Clone)(IStream *self, IStream **out);
};
struct IStream {
    const IStreamVtbl *lpVtbl;
};

// The task allocator's pair, for texts an interface hands to its caller
// (STATSTG::pwcsName).
void *com_task_mem_alloc(size_t n);
void com_task_mem_free(void *p);

// ---- interfaces the server implements -------------------------------------

// IUnknown's three methods as the first slots of an abstract class's table.
// No virtual destructor: an interface is released, never deleted.
class IUnknownMethods {
public:
    virtual HRESULT QueryInterface(const IID *riid, void **out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknownMethods() = default;
};

class IClassFactory : public IUnknownMethods {
public:
    // outer: the aggregating object (not supported: must be null).
    virtual HRESULT CreateInstance(IUnknown *outer, const IID *riid, void **out) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The picture a thumbnail provider hands back: a 32-bit top-down bitmap
// record in place of a DIB section, freed with the server's bitmap free
// function (where the shell would call DeleteObject).
constexpr DWORD BI_RGB = 0;
struct BITMAPINFOHEADER {
    DWORD biSize;  // 40
    int32_t biWidth;
    int32_t biHeight;  // negative: rows top to bottom
    uint16_t biPlanes;
    uint16_t biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the header's size is its first field");
struct VxBitmap {
    BITMAPINFOHEADER header;
    uint8_t *bits;  // width × height × 4 bytes (B, G, R, A), rows top to bottom
};
typedef VxBitmap *HBITMAP;

enum WTS_ALPHATYPE { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

class IThumbnailProvider : public IUnknownMethods {
public:
    virtual HRESULT GetThumbnail(uint32_t cx, HBITMAP *bitmap_out, WTS_ALPHATYPE *alpha_out) = 0;

protected:
    ~IThumbnailProvider() = default;
};

class IInitializeWithStream : public IUnknownMethods {
public:
    virtual HRESULT Initialize(IStream *stream, DWORD mode) = 0;

protected:
    ~IInitializeWithStream() = default;
};

// A bitmap record of width × height 32-bit pixels, copied from `pixels`
// (rows top to bottom, no gap); null when memory runs out.
HBITMAP com_bitmap_create(int width, int height, const uint32_t *pixels);
// Frees a bitmap record; null allowed.
void com_bitmap_free(HBITMAP bitmap);
