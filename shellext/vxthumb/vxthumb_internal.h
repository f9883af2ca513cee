// Inside the vxthumb server: the two module counters, the thumbnail
// provider and the property store.
#pragma once
#include <atomic>
#include <mutex>

#include "shellext/com_base.h"
#include "shellext/preview_com.h"
#include "shellext/prop_store.h"

struct ClipProps;

// Live thumbnail and property objects plus references and locks on the
// factories; live preview objects. The server may unload when both are 0.
extern std::atomic<long> g_vxthumb_objects;
extern std::atomic<long> g_vxthumb_previews;

// Files smaller than this hold no clip.
constexpr uint64_t VXTHUMB_MIN_CLIP_BYTES = 64;

// The name test of the picture handlers: a ".zip" must be one of ours by
// its name (".orvistudio.zip", at least 15 characters, any case); every
// other name, and no name, passes.
bool vxthumb_name_accepted(const OLECHAR *name);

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

// The preview handler: one picture of the clip (longer side 1024), shown
// scaled to fit and centred on the host's background in a child window of
// the host's. All calls come from the host's thread.
class VxPreview final : public IPreviewHandler,
                        public IInitializeWithStream,
                        public IObjectWithSite,
                        public IOleWindow,
                        public IPreviewHandlerVisuals {
public:
    VxPreview();
    HRESULT QueryInterface(const IID *riid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetWindow(HWND parent, const RECT *rect) override;
    HRESULT SetRect(const RECT *rect) override;
    HRESULT DoPreview() override;
    HRESULT Unload() override;
    HRESULT SetFocus() override;
    HRESULT QueryFocus(HWND *window_out) override;
    HRESULT TranslateAccelerator(MSG *message) override;
    // Follows TranslateAccelerator in the first base's table.
    virtual ~VxPreview();
    HRESULT Initialize(IStream *stream, DWORD mode) override;
    HRESULT SetSite(IUnknownMethods *site) override;
    HRESULT GetSite(const IID *riid, void **out) override;
    HRESULT GetWindow(HWND *window_out) override;
    HRESULT ContextSensitiveHelp(BOOL enter) override;
    HRESULT SetBackgroundColor(COLORREF colour) override;
    HRESULT SetFont(const LOGFONTW *font) override;
    HRESULT SetTextColor(COLORREF colour) override;

    static LRESULT previewWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void preparePicture();
    void paint(HWND hwnd, HDC target);
    void invalidate();

    std::atomic<uint32_t> refs_{1};
    IStream *stream_ = nullptr;
    IUnknownMethods *site_ = nullptr;
    HWND parent_ = nullptr;
    HWND window_ = nullptr;
    RECT rect_ = {0, 0, 0, 0};
    HBITMAP picture_ = nullptr;
    int picture_w_ = 0, picture_h_ = 0;
    COLORREF background_;
    COLORREF text_colour_;
    HFONT font_ = nullptr;
};
