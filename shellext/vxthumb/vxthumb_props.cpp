// The property store: the clip probed once through a stream descriptor,
// its facts set as the shell's properties (duration, frame size and rate,
// bit rate, compression, sound, camera, recording date) in an in-memory
// cache, and the store's read-only rules.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shellext/shell_props.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/vxthumb_internal.h"

namespace {

// UTF-16 units of a property text, the terminator included.
constexpr int PROPS_TEXT_UNITS = 128;
// FILETIME of 1970-01-01 00:00 UTC (100 ns units since 1601).
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;

constexpr GUID FMTID_MEDIA = {0x64440490, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
constexpr GUID FMTID_VIDEO = {0x64440491, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
constexpr GUID FMTID_PHOTO = {0x14B81DA1, 0x0135, 0x4D31, {0x96, 0xD9, 0x6C, 0xBF, 0xC9, 0x67, 0x1A, 0x99}};
constexpr GUID FMTID_DATE_ENCODED = {0x2E4B640D, 0x5019, 0x46D8, {0x88, 0x81, 0x55, 0x41, 0x4C, 0xC5, 0xCA, 0xA0}};

// A key is the format id and the number together: 3 is the duration under FMTID_MEDIA but the
// frame width under FMTID_VIDEO, so neither half can be changed alone.
constexpr PROPERTYKEY PKEY_Media_Duration = {FMTID_MEDIA, 3};
constexpr PROPERTYKEY PKEY_Video_FrameWidth = {FMTID_VIDEO, 3};
constexpr PROPERTYKEY PKEY_Video_FrameHeight = {FMTID_VIDEO, 4};
constexpr PROPERTYKEY PKEY_Video_FrameRate = {FMTID_VIDEO, 6};
constexpr PROPERTYKEY PKEY_Video_TotalBitrate = {FMTID_VIDEO, 43};
constexpr PROPERTYKEY PKEY_Video_Compression = {FMTID_VIDEO, 10};
constexpr PROPERTYKEY PKEY_Audio_SampleRate = {FMTID_MEDIA, 5};
constexpr PROPERTYKEY PKEY_Audio_ChannelCount = {FMTID_MEDIA, 7};
constexpr PROPERTYKEY PKEY_Audio_SampleSize = {FMTID_MEDIA, 6};
constexpr PROPERTYKEY PKEY_Photo_CameraManufacturer = {FMTID_PHOTO, 271};
constexpr PROPERTYKEY PKEY_Photo_CameraModel = {FMTID_PHOTO, 272};
constexpr PROPERTYKEY PKEY_Media_DateEncoded = {FMTID_DATE_ENCODED, 100};

// ⌊v + 0.5⌋ as an unsigned value at most max; 0 for NaN and below 0.5.
uint64_t rounded(double v, uint64_t max)
{
    const double r = std::floor(v + 0.5);
    // Written as a negated test because NaN fails every comparison: `r < 1` would let it through
    // to the cast below.
    if (!(r >= 1))
        return 0;
    // As a double, UINT64_MAX becomes 2^64, one more than the type holds. With >= that value
    // yields max, and only smaller ones reach the cast, which is undefined out of range.
    return r >= (double)max ? max : (uint64_t)r;
}

void set_ui4(PropCache *cache, const PROPERTYKEY &key, uint32_t v)
{
    PROPVARIANT value;
    memset(&value, 0, sizeof value);
    value.vt = VT_UI4;
    value.ulVal = v;
    prop_cache_set_value_and_state(cache, &key, &value, PSC_NORMAL);
}

void set_ui8(PropCache *cache, const PROPERTYKEY &key, uint64_t v)
{
    PROPVARIANT value;
    memset(&value, 0, sizeof value);
    value.vt = VT_UI8;
    value.uhVal.QuadPart = v;
    prop_cache_set_value_and_state(cache, &key, &value, PSC_NORMAL);
}

void set_filetime(PropCache *cache, const PROPERTYKEY &key, uint64_t v)
{
    PROPVARIANT value;
    memset(&value, 0, sizeof value);
    value.vt = VT_FILETIME;
    // The 64-bit count is split into halves, low 32 bits first.
    value.filetime.dwLowDateTime = (uint32_t)v;
    value.filetime.dwHighDateTime = (uint32_t)(v >> 32);
    prop_cache_set_value_and_state(cache, &key, &value, PSC_NORMAL);
}

}  // namespace

void props_set_string(PropCache *cache, const PROPERTYKEY &key, const char *text)
{
    if (!text || !text[0])
        return;
    OLECHAR wide[PROPS_TEXT_UNITS];
    // n leaves out the terminator, hence the n + 1 in the allocation and the copy below.
    const int n = prop_utf8_to_utf16(text, wide, PROPS_TEXT_UNITS);
    if (n < 0)
        return;
    // Task memory, because PropVariantClear at the end frees a VT_LPWSTR with the task allocator.
    OLECHAR *owned = (OLECHAR *)com_task_mem_alloc((size_t)(n + 1) * sizeof(OLECHAR));
    if (!owned)
        return;
    memcpy(owned, wide, (size_t)(n + 1) * sizeof(OLECHAR));
    PROPVARIANT value;
    memset(&value, 0, sizeof value);
    value.vt = VT_LPWSTR;
    value.pwszVal = owned;
    prop_cache_set_value_and_state(cache, &key, &value, PSC_NORMAL);
    // Runs whether or not the cache took the value, so the text is freed on both paths.
    PropVariantClear(&value);
}

// Counted for the object's whole life, so that DllCanUnloadNow answers S_FALSE while a store
// exists.
VxProps::VxProps() { g_vxthumb_objects.fetch_add(1); }

VxProps::~VxProps()
{
    prop_cache_free(cache_);
    g_vxthumb_objects.fetch_sub(1);
}

// Each base has its own method table, so the cast decides which one the caller gets. IUnknown is
// answered with the IPropertyStore pointer every time, since COM callers compare IUnknown pointers
// to tell whether two interfaces belong to one object.
HRESULT VxProps::QueryInterface(const IID *riid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!riid)
        return E_INVALIDARG;
    if (guid_equal(*riid, IID_IUnknown) || guid_equal(*riid, IID_IPropertyStore))
        *out = static_cast<IPropertyStore *>(this);
    else if (guid_equal(*riid, IID_IPropertyStoreCapabilities))
        *out = static_cast<IPropertyStoreCapabilities *>(this);
    else if (guid_equal(*riid, IID_IInitializeWithStream))
        *out = static_cast<IInitializeWithStream *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG VxProps::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG VxProps::Release()
{
    // The count is kept in a local because refs_ is gone once the object deletes itself.
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT VxProps::Initialize(IStream *stream, DWORD mode)
{
    if (!stream)
        return E_INVALIDARG;
    // Tested before the cache exists, so a refused mode does not use up the one Initialize; the
    // host can call again with a read mode.
    if (mode & STGM_READWRITE)
        return STG_E_ACCESSDENIED;
    // Held through the whole probe: a reader on another thread waits and then sees the finished
    // cache, not a half-filled one.
    std::lock_guard<std::mutex> hold(lock_);
    return initializeLocked(stream);
}

HRESULT VxProps::initializeLocked(IStream *stream)
{
    // The cache pointer doubles as the mark that Initialize has been tried.
    if (cache_)
        return HRESULT_ALREADY_INITIALIZED;
    cache_ = prop_cache_create();
    if (!cache_)
        return E_OUTOFMEMORY;
    // From here on a failure leaves the empty cache: the store reports no
    // properties and refuses a second Initialize.
    STATSTG st;
    // No name is asked for, so there is none to free; unlike the preview, the store does not apply
    // the name test.
    if (!com_succeeded(stream->lpVtbl->Stat(stream, &st, STATFLAG_NONAME)))
        return E_FAIL;
    const uint64_t size = st.cbSize.QuadPart;
    if (size < VXTHUMB_MIN_CLIP_BYTES)
        return E_FAIL;
    const int fd = stream_fd_open(stream, istream_read_at, size);
    if (fd < 0)
        return E_FAIL;
    ClipProps props;
    const int rc = shell_probe_props(fd, &props);
    // Closed before the result is looked at, so that a failed probe gives the descriptor back too.
    stream_fd_close(fd);
    if (rc != 0 || !props.ok)
        return E_FAIL;
    fillStore(props);
    return S_OK;
}

// Runs with the lock held and the cache made. A fact that is zero or missing is left out, so the
// shell shows no value instead of 0. The setters report nothing back: a property the cache refuses
// is just absent.
void VxProps::fillStore(const ClipProps &p)
{
    // Seconds to 100 ns units: 2.5 s is stored as 25000000.
    if (p.duration > 0)
        set_ui8(cache_, PKEY_Media_Duration, rounded(p.duration * 10000000.0, UINT64_MAX));
    if (p.width != 0)
        set_ui4(cache_, PKEY_Video_FrameWidth, (uint32_t)p.width);
    if (p.height != 0)
        set_ui4(cache_, PKEY_Video_FrameHeight, (uint32_t)p.height);
    // Frames per 1000 seconds: 23.976 becomes 23976. Tested after rounding, so a rate that is NaN
    // or rounds to 0 is left out.
    const uint64_t rate = rounded(p.fps * 1000.0, UINT32_MAX);
    if (rate != 0)
        set_ui4(cache_, PKEY_Video_FrameRate, (uint32_t)rate);
    // Capped instead of wrapped: 5000000000 is stored as 4294967295.
    if (p.bitrate > 0)
        set_ui4(cache_, PKEY_Video_TotalBitrate, p.bitrate > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)p.bitrate);
    // The fixed text takes 12 characters, which leaves 35 for the level; snprintf cuts a longer
    // one and still terminates it.
    char compression[48];
    if (p.level[0])
        snprintf(compression, sizeof compression, "lirvo RAW (%s)", p.level);
    else
        snprintf(compression, sizeof compression, "lirvo RAW");
    props_set_string(cache_, PKEY_Video_Compression, compression);
    if (p.hasAudio) {
        if (p.audioRate != 0)
            set_ui4(cache_, PKEY_Audio_SampleRate, (uint32_t)p.audioRate);
        if (p.audioChannels != 0)
            set_ui4(cache_, PKEY_Audio_ChannelCount, (uint32_t)p.audioChannels);
        if (p.audioBits != 0)
            set_ui4(cache_, PKEY_Audio_SampleSize, (uint32_t)p.audioBits);
    }
    props_set_string(cache_, PKEY_Photo_CameraManufacturer, p.make);
    props_set_string(cache_, PKEY_Photo_CameraModel, p.model);
    // Nanoseconds since 1970 to 100 ns units since 1601: one second past the epoch gives 10000000
    // + 116444736000000000 = 116444736010000000.
    if (p.hasDate)
        set_filetime(cache_, PKEY_Media_DateEncoded, (uint64_t)(p.recordingTime / 100) + FILETIME_UNIX_EPOCH);
}

HRESULT VxProps::GetCount(DWORD *count_out)
{
    if (!count_out)
        return E_POINTER;
    *count_out = 0;
    std::lock_guard<std::mutex> hold(lock_);
    // A store not yet initialised counts as empty, not as an error.
    return cache_ ? prop_cache_get_count(cache_, count_out) : S_OK;
}

HRESULT VxProps::GetAt(DWORD index, PROPERTYKEY *key_out)
{
    if (!key_out)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    // With no cache there is no valid index, and the key is zeroed so the caller does not read
    // leftovers.
    if (!cache_) {
        memset(key_out, 0, sizeof *key_out);
        return E_INVALIDARG;
    }
    return prop_cache_get_at(cache_, index, key_out);
}

HRESULT VxProps::GetValue(const PROPERTYKEY *key, PROPVARIANT *value_out)
{
    if (!value_out)
        return E_POINTER;
    memset(value_out, 0, sizeof *value_out);  // an out value owns nothing yet
    std::lock_guard<std::mutex> hold(lock_);
    // The zeroed value is VT_EMPTY, so before Initialize a key reads as having no value, with
    // success.
    if (!cache_)
        return S_OK;
    return prop_cache_get_value(cache_, key, value_out);
}

HRESULT VxProps::SetValue(const PROPERTYKEY *, const PROPVARIANT *) { return STG_E_ACCESSDENIED; }

HRESULT VxProps::Commit() { return STG_E_ACCESSDENIED; }

// S_FALSE is a success code, so a caller must compare with S_OK; a plain success test would take
// the property for writable.
HRESULT VxProps::IsPropertyWritable(const PROPERTYKEY *) { return S_FALSE; }
