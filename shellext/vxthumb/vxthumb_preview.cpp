// The preview handler: the stream and the host's window, site and visuals
// it is given, one picture of the clip made when the preview starts, and
// the child window that shows it, painted double-buffered: the background,
// then the picture fitted inside a margin that follows the host's font,
// never enlarged, centred.
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>

#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/vxthumb_internal.h"

namespace {

// The longer side of the picture a preview shows.
constexpr int PREVIEW_PICTURE_SIDE = 1024;
const OLECHAR PREVIEW_CLASS[] = u"orvistudioPreview";

// The class's registration, process-wide (a second registration from
// another thread is absorbed by the already-exists case).
std::atomic<ATOM> g_preview_class{0};

// This module, as the class's instance.
HINSTANCE module_instance()
{
    Dl_info info;
    if (!dladdr((void *)&VxPreview::previewWndProc, &info))
        return nullptr;
    return info.dli_fbase;
}

// When the server is unloaded, its window class goes with it: the window
// layer outlives the server, and a class left behind would keep pointing at
// the procedure of a library that is gone, for the next load of the server
// (found under the same name) or any other module to call.
__attribute__((destructor)) void unregister_preview_class()
{
    if (g_preview_class.load())
        UnregisterClassW(PREVIEW_CLASS, module_instance());
}

// A rectangle's side, cut to what an int holds (negative when the edges
// are the wrong way round; the window layer takes that as 0).
int side(int32_t from, int32_t to)
{
    const int64_t d = (int64_t)to - from;
    return d > INT32_MAX ? INT32_MAX : (int)d;
}

// The last system error as an HRESULT; a failure that left none is E_FAIL.
HRESULT last_error_hresult()
{
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

}  // namespace

VxPreview::VxPreview()
    : background_(GetSysColor(COLOR_WINDOW)), text_colour_(GetSysColor(COLOR_WINDOWTEXT))
{
    g_vxthumb_previews.fetch_add(1);
}

VxPreview::~VxPreview()
{
    Unload();
    if (site_)
        site_->Release();
    DeleteFont(font_);
    g_vxthumb_previews.fetch_sub(1);
}

HRESULT VxPreview::QueryInterface(const IID *riid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!riid)
        return E_INVALIDARG;
    if (guid_equal(*riid, IID_IUnknown) || guid_equal(*riid, IID_IPreviewHandler))
        *out = static_cast<IPreviewHandler *>(this);
    else if (guid_equal(*riid, IID_IInitializeWithStream))
        *out = static_cast<IInitializeWithStream *>(this);
    else if (guid_equal(*riid, IID_IObjectWithSite))
        *out = static_cast<IObjectWithSite *>(this);
    else if (guid_equal(*riid, IID_IOleWindow))
        *out = static_cast<IOleWindow *>(this);
    else if (guid_equal(*riid, IID_IPreviewHandlerVisuals))
        *out = static_cast<IPreviewHandlerVisuals *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG VxPreview::AddRef() { return refs_.fetch_add(1) + 1; }

ULONG VxPreview::Release()
{
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- the stream and the picture -------------------------------------------------------

HRESULT VxPreview::Initialize(IStream *stream, DWORD)
{
    if (!stream)
        return E_INVALIDARG;
    // Refused while a stream is held; after Unload the host may give the
    // handler the next item's stream, as preview hosts reuse handlers.
    if (stream_)
        return HRESULT_ALREADY_INITIALIZED;
    stream->lpVtbl->AddRef(stream);
    stream_ = stream;
    return S_OK;
}

void VxPreview::preparePicture()
{
    DeleteBitmap(picture_);
    picture_ = nullptr;
    picture_w_ = picture_h_ = 0;
    if (!stream_)
        return;
    STATSTG st;
    if (!com_succeeded(stream_->lpVtbl->Stat(stream_, &st, STATFLAG_DEFAULT)))
        return;
    const bool accepted = vxthumb_name_accepted(st.pwcsName);
    com_task_mem_free(st.pwcsName);
    const uint64_t size = st.cbSize.QuadPart;
    if (!accepted || size < VXTHUMB_MIN_CLIP_BYTES)
        return;
    const int fd = stream_fd_open(stream_, istream_read_at, size);
    if (fd < 0)
        return;
    uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    const int rc = shell_picture(fd, PREVIEW_PICTURE_SIDE, &pixels, &w, &h, nullptr, 0);
    stream_fd_close(fd);
    if (rc == 0 && pixels && w > 0 && h > 0) {
        picture_ = com_bitmap_create(w, h, pixels);
        if (picture_)
            picture_w_ = w, picture_h_ = h;
    }
    free(pixels);
}

// ---- the window -----------------------------------------------------------------------

HRESULT VxPreview::SetWindow(HWND parent, const RECT *rect)
{
    if (!parent || !rect)
        return E_INVALIDARG;
    parent_ = parent;
    rect_ = *rect;
    if (window_) {
        ::SetParent(window_, parent_);
        ::SetWindowPos(window_, nullptr, rect_.left, rect_.top, side(rect_.left, rect_.right),
                       side(rect_.top, rect_.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return S_OK;
}

HRESULT VxPreview::SetRect(const RECT *rect)
{
    if (!rect)
        return E_INVALIDARG;
    rect_ = *rect;
    if (window_) {
        ::SetWindowPos(window_, nullptr, rect_.left, rect_.top, side(rect_.left, rect_.right),
                       side(rect_.top, rect_.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(window_, nullptr, 0);
    }
    return S_OK;
}

HRESULT VxPreview::DoPreview()
{
    if (window_)
        return S_OK;
    if (!parent_)
        return E_UNEXPECTED;
    preparePicture();
    const HINSTANCE instance = module_instance();
    if (!g_preview_class.load()) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = previewWndProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = PREVIEW_CLASS;
        const ATOM atom = RegisterClassW(&wc);
        if (atom)
            g_preview_class.store(atom);
        else if (GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
            g_preview_class.store(1);
    }
    SetLastError(0);
    window_ = CreateWindowExW(0, PREVIEW_CLASS, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect_.left,
                              rect_.top, side(rect_.left, rect_.right), side(rect_.top, rect_.bottom), parent_,
                              nullptr, instance, this);
    return window_ ? S_OK : last_error_hresult();
}

HRESULT VxPreview::Unload()
{
    if (window_) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    DeleteBitmap(picture_);
    picture_ = nullptr;
    picture_w_ = picture_h_ = 0;
    if (stream_) {
        stream_->lpVtbl->Release(stream_);
        stream_ = nullptr;
    }
    return S_OK;
}

HRESULT VxPreview::SetFocus()
{
    if (window_)
        ::SetFocus(window_);
    return S_OK;
}

HRESULT VxPreview::QueryFocus(HWND *window_out)
{
    if (!window_out)
        return E_INVALIDARG;
    SetLastError(0);
    *window_out = GetFocus();
    return *window_out ? S_OK : last_error_hresult();
}

HRESULT VxPreview::TranslateAccelerator(MSG *message)
{
    if (!site_)
        return S_FALSE;
    IPreviewHandlerFrame *frame = nullptr;
    if (!com_succeeded(site_->QueryInterface(&IID_IPreviewHandlerFrame, (void **)&frame)) || !frame)
        return S_FALSE;
    const HRESULT hr = frame->TranslateAccelerator(message);
    frame->Release();
    return hr;
}

// ---- site, window and visuals ----------------------------------------------------------

HRESULT VxPreview::SetSite(IUnknownMethods *site)
{
    if (site)
        site->AddRef();
    if (site_)
        site_->Release();
    site_ = site;
    return S_OK;
}

HRESULT VxPreview::GetSite(const IID *riid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return site_ ? site_->QueryInterface(riid, out) : E_FAIL;
}

HRESULT VxPreview::GetWindow(HWND *window_out)
{
    if (!window_out)
        return E_INVALIDARG;
    *window_out = parent_;
    return S_OK;
}

HRESULT VxPreview::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

void VxPreview::invalidate()
{
    if (window_)
        InvalidateRect(window_, nullptr, 0);
}

HRESULT VxPreview::SetBackgroundColor(COLORREF colour)
{
    background_ = colour;
    invalidate();
    return S_OK;
}

HRESULT VxPreview::SetTextColor(COLORREF colour)
{
    text_colour_ = colour;
    invalidate();
    return S_OK;
}

HRESULT VxPreview::SetFont(const LOGFONTW *font)
{
    if (!font)
        return E_INVALIDARG;
    DeleteFont(font_);
    font_ = CreateFontIndirectW(font);
    invalidate();
    return font_ ? S_OK : E_OUTOFMEMORY;
}

// ---- painting -------------------------------------------------------------------------

LRESULT VxPreview::previewWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    VxPreview *self = (VxPreview *)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTW *cs = (const CREATESTRUCTW *)lparam;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)cs->lpCreateParams);
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc && self)
            self->paint(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        if (self)
            self->paint(hwnd, (HDC)wparam);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers every pixel
    case WM_NCDESTROY:
        // The window is going, also when the host destroys its own window
        // (and so this child) before it unloads the handler: the handler
        // must not take it for its window any more, so that the next
        // DoPreview makes a new one and Unload destroys nothing it no
        // longer owns.
        if (self && self->window_ == hwnd)
            self->window_ = nullptr;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

void VxPreview::paint(HWND hwnd, HDC target)
{
    RECT client;
    if (!GetClientRect(hwnd, &client))
        return;
    const int W = client.right, H = client.bottom;
    HDC mem = CreateCompatibleDC(target);
    HBITMAP buffer = CreateCompatibleBitmap(target, W > 1 ? W : 1, H > 1 ? H : 1);
    if (!mem || !buffer) {
        DeleteDC(mem);
        DeleteBitmap(buffer);
        return;
    }
    const HBITMAP buffer_before = SelectBitmap(mem, buffer);
    HBRUSH brush = CreateSolidBrush(background_);
    if (brush) {
        FillRect(mem, &client, brush);
        DeleteBrush(brush);
    }

    // The margin follows the font: half a line.
    const HFONT font_before = SelectFont(mem, font_ ? font_ : GetStockFont(DEFAULT_GUI_FONT));
    TEXTMETRICW tm = {};
    GetTextMetricsW(mem, &tm);
    const int64_t line = (int64_t)tm.tmHeight + tm.tmExternalLeading + 2;
    const int64_t m = line / 2;

    int64_t dw = 0, dh = 0;
    if (picture_ && W - 2 * m >= 9 && H - 3 * m >= 9) {
        const double s = std::fmin(std::fmin((double)(W - 2 * m) / picture_w_, (double)(H - 3 * m) / picture_h_),
                                   1.0);
        dw = (int64_t)std::floor(s * picture_w_ + 0.5);
        dh = (int64_t)std::floor(s * picture_h_ + 0.5);
    }
    const int64_t centred_top = (H - (dh + m)) / 2;
    const int y = (int)(centred_top > m ? centred_top : m);
    const int x = (int)((W - dw) / 2);
    if (dh > 0 && dw > 0) {
        HDC source = CreateCompatibleDC(target);
        if (source) {
            SelectBitmap(source, picture_);
            SetStretchBltMode(mem, HALFTONE);
            SetBrushOrgEx(mem, 0, 0, nullptr);
            StretchBlt(mem, x, y, (int)dw, (int)dh, source, 0, 0, picture_w_, picture_h_, SRCCOPY);
            SelectBitmap(source, nullptr);
            DeleteDC(source);
        }
    }
    BitBlt(target, 0, 0, W, H, mem, 0, 0, SRCCOPY);
    SelectFont(mem, font_before);
    SelectBitmap(mem, buffer_before);
    DeleteBitmap(buffer);
    DeleteDC(mem);
}
