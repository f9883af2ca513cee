// Inside the vxthumb server: the two module counters, the thumbnail
// provider and the property store.
#pragma once
#include <atomic>
#include <mutex>

#include "shellext/com_base.h"
#include "shellext/prop_store.h"

struct ClipProps;

// Live thumbnail and property objects plus references and locks on the
// factories; live preview objects. The server may unload when both are 0.
extern std::atomic<long> g_vxthumb_objects;
extern std::atomic<long> g_vxthumb_previews;

// The thumbnail provider: created with one reference by its factory, given
// the file's stream once, asked for a bitmap. Each object serves one caller
// at a time; references are atomic.
class VxThumb final : public IThumbnailProvider, public IInitializeWithStream {
public:
    VxThumb();
    HRESULT QueryInterface(const IID *riid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetThumbnail(uint32_t cx, HBITMAP *bitmap_out, WTS_ALPHATYPE *alpha_out) override;
    // Follows GetThumbnail in the first base's table.
    virtual ~VxThumb();
    HRESULT Initialize(IStream *stream, DWORD mode) override;

private:
    std::atomic<uint32_t> refs_{1};
    IStream *stream_ = nullptr;
};

// The read-only property store: the clip is probed once, in Initialize,
// and its facts are served from an in-memory cache afterwards. The stream
// is not kept. The object's lock serialises Initialize and guards the
// cache (the system's cache is safe across threads; ours is not).
class VxProps final : public IPropertyStore, public IPropertyStoreCapabilities, public IInitializeWithStream {
public:
    VxProps();
    HRESULT QueryInterface(const IID *riid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetCount(DWORD *count_out) override;
    HRESULT GetAt(DWORD index, PROPERTYKEY *key_out) override;
    HRESULT GetValue(const PROPERTYKEY *key, PROPVARIANT *value_out) override;
    HRESULT SetValue(const PROPERTYKEY *key, const PROPVARIANT *value) override;
    HRESULT Commit() override;
    // Follows Commit in the first base's table.
    virtual ~VxProps();
    HRESULT IsPropertyWritable(const PROPERTYKEY *key) override;
    HRESULT Initialize(IStream *stream, DWORD mode) override;

private:
    HRESULT initializeLocked(IStream *stream);
    void fillStore(const ClipProps &props);

    std::atomic<uint32_t> refs_{1};
    PropCache *cache_ = nullptr;
    std::mutex lock_;
};

// Sets a UTF-8 text as a VT_LPWSTR value of the cache: nothing for an empty
// text or one that is not valid UTF-8 or longer than 127 UTF-16 units.
void props_set_string(PropCache *cache, const PROPERTYKEY &key, const char *text);
