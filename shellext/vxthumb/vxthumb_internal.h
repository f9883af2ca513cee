// Inside the vxthumb server: the two module counters and the thumbnail
// provider class.
#pragma once
#include <atomic>

#include "shellext/com_base.h"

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
