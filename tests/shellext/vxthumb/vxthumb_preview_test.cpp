// The preview handler in process, its host played by the test: every call's
// rules as a table of host actions, the child window it makes, and what it
// paints (the clip's picture placed by the margin rule, or the background
// alone) through both paint messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shellext/file_stream.h"
#include "shellext/preview_com.h"
#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/vxthumb.h"
#include "shellext/vxthumb_clsid.h"
#include "tests/support/test_util.h"

namespace {

constexpr uint32_t WHITE = 0xffffffffu;

LRESULT host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The host's window.
HWND host_window()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = host_proc;
    wc.lpszClassName = u"testHost";
    RegisterClassW(&wc);  // already there after the first test: fine
    return CreateWindowExW(0, u"testHost", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// A site that offers the frame (or not) and counts its references.
class Site final : public IPreviewHandlerFrame {
public:
    explicit Site(bool offers_frame) : offers_frame_(offers_frame) {}
    HRESULT QueryInterface(const IID *riid, void **out) override
    {
        *out = nullptr;
        if (guid_equal(*riid, IID_IUnknown) || (offers_frame_ && guid_equal(*riid, IID_IPreviewHandlerFrame))) {
            *out = static_cast<IPreviewHandlerFrame *>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO *) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG *message) override
    {
        last_message = message ? message->message : 0;
        return (HRESULT)0x00001234;
    }
    ULONG refs = 1;
    UINT last_message = 0;

private:
    bool offers_frame_;
};

// A handler with all five interfaces and a host window.
struct Pane {
    HWND host = nullptr;
    IPreviewHandler *handler = nullptr;
    IInitializeWithStream *init = nullptr;
    IObjectWithSite *with_site = nullptr;
    IOleWindow *ole = nullptr;
    IPreviewHandlerVisuals *visuals = nullptr;

    Pane()
    {
        host = host_window();
        IClassFactory *f = nullptr;
        EXPECT_EQ(DllGetClassObject(&CLSID_VxPreview, &IID_IClassFactory, (void **)&f), S_OK);
        if (!f)
            return;
        EXPECT_EQ(f->CreateInstance(nullptr, &IID_IPreviewHandler, (void **)&handler), S_OK);
        f->Release();
        if (!handler)
            return;
        EXPECT_EQ(handler->QueryInterface(&IID_IInitializeWithStream, (void **)&init), S_OK);
        EXPECT_EQ(handler->QueryInterface(&IID_IObjectWithSite, (void **)&with_site), S_OK);
        EXPECT_EQ(handler->QueryInterface(&IID_IOleWindow, (void **)&ole), S_OK);
        EXPECT_EQ(handler->QueryInterface(&IID_IPreviewHandlerVisuals, (void **)&visuals), S_OK);
    }
    ~Pane()
    {
        for (IUnknownMethods *i : std::vector<IUnknownMethods *>{visuals, ole, with_site, init, handler})
            if (i)
                i->Release();
        if (host)
            DestroyWindow(host);
    }
    bool ok() const { return host && handler && init && with_site && ole && visuals; }

    HRESULT stream(IStream *s)
    {
        const HRESULT hr = init->Initialize(s, 0);
        s->lpVtbl->Release(s);
        return hr;
    }
    HRESULT show(int w, int h)
    {
        const RECT r = {0, 0, w, h};
        const HRESULT hr = handler->SetWindow(host, &r);
        return com_succeeded(hr) ? handler->DoPreview() : hr;
    }
    HWND child() const { return GetWindow(host, GW_CHILD); }
    int children() const
    {
        int n = 0;
        for (HWND c = child(); c; c = GetWindow(c, GW_HWNDNEXT))
            n++;
        return n;
    }
    // The child painted: its pixels.
    std::vector<uint32_t> painted(int *w = nullptr, int *h = nullptr)
    {
        HWND c = child();
        UpdateWindow(c);
        const uint32_t *bits = nullptr;
        int cw = 0, ch = 0;
        vxwin_surface(c, &bits, &cw, &ch);
        if (w)
            *w = cw;
        if (h)
            *h = ch;
        return bits ? std::vector<uint32_t>(bits, bits + (size_t)cw * ch) : std::vector<uint32_t>();
    }
};

IStream *memory(const std::string &bytes, const char *name)
{
    return file_stream_from_memory(bytes.data(), bytes.size(), 1, name);
}

// A ZIP of a text file under a name that is not ours.
std::string holiday_zip()
{
    std::string b(30, '\0');
    b[0] = 'P', b[1] = 'K', b[2] = 3, b[3] = 4, b[26] = 5;
    b += "a.txt";
    b.append(200, 'x');
    return b;
}

bool one_colour(const std::vector<uint32_t> &px, uint32_t colour)
{
    if (px.empty())
        return false;
    for (uint32_t p : px)
        if (p != colour)
            return false;
    return true;
}

// A .lirvo from the project's writer with its 16 x 16 embedded picture.
std::string small_clip(const vxtest::TempDir &dir)
{
    const std::string path = dir.file("small.lirvo");
    const std::string cmd = vxtest::bin("mklirvo") + " --preset frames --frames 2 --size 320x180 --no-manifest '" +
                            path + "' > /dev/null";
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

IStream *file(const std::string &path)
{
    char err[256];
    IStream *s = file_stream_open(path.c_str(), err, sizeof err);
    EXPECT_NE(s, nullptr) << err;
    return s;
}

TEST(vxthumb_preview, HandlerRules)
{
    Pane p;
    ASSERT_TRUE(p.ok());
    const RECT r = {0, 0, 200, 150};
    EXPECT_EQ(p.handler->DoPreview(), E_UNEXPECTED);
    EXPECT_EQ(p.handler->SetWindow(nullptr, &r), E_INVALIDARG);
    EXPECT_EQ(p.handler->SetWindow(p.host, nullptr), E_INVALIDARG);
    EXPECT_EQ(p.handler->SetRect(nullptr), E_INVALIDARG);
    EXPECT_EQ(p.init->Initialize(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(p.stream(memory(holiday_zip(), "holiday.zip")), S_OK);
    EXPECT_EQ(p.stream(memory(holiday_zip(), "holiday.zip")), HRESULT_ALREADY_INITIALIZED);

    HWND w = nullptr;
    EXPECT_EQ(p.ole->GetWindow(nullptr), E_INVALIDARG);
    EXPECT_EQ(p.ole->GetWindow(&w), S_OK);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(p.ole->ContextSensitiveHelp(1), E_NOTIMPL);

    EXPECT_EQ(p.show(200, 150), S_OK);
    HWND child = p.child();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), p.host);
    EXPECT_EQ(p.handler->DoPreview(), S_OK);
    EXPECT_EQ(p.children(), 1);
    EXPECT_EQ(p.child(), child);
    // GetWindow gives the host's window, not the handler's.
    EXPECT_EQ(p.ole->GetWindow(&w), S_OK);
    EXPECT_EQ(w, p.host);

    // Focus.
    EXPECT_EQ(p.handler->QueryFocus(nullptr), E_INVALIDARG);
    SetFocus(nullptr);
    w = child;
    EXPECT_EQ(p.handler->QueryFocus(&w), E_FAIL);  // no focus, no system error
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(p.handler->SetFocus(), S_OK);
    EXPECT_EQ(p.handler->QueryFocus(&w), S_OK);
    EXPECT_EQ(w, child);

    // Unload ends the window and lets the stream go: a preview without a
    // new stream shows the background.
    EXPECT_EQ(p.handler->Unload(), S_OK);
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(p.child(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(p.handler->Unload(), S_OK);
    EXPECT_EQ(p.handler->DoPreview(), S_OK);
    EXPECT_TRUE(one_colour(p.painted(), WHITE));
}

ULONG refs_of(IStream *s)
{
    s->lpVtbl->AddRef(s);
    return s->lpVtbl->Release(s);
}

// The picture a fresh handler paints of a clip in a 200x150 pane (empty when
// it paints none).
std::vector<uint32_t> fresh_picture(const std::string &clip)
{
    Pane fresh;
    if (!fresh.ok() || fresh.stream(file(clip)) != S_OK || fresh.show(200, 150) != S_OK)
        return {};
    return fresh.painted();
}

// A preview host reuses a handler: Unload, then the next item's stream and
// a new preview, which shows the next item's picture as a fresh handler
// would. Each stream is held from its Initialize to the Unload after it.
TEST(vxthumb_preview, ReusedForTheNextItemAfterUnload)
{
    vxtest::TempDir dir;
    const std::string clip = small_clip(dir);
    const std::vector<uint32_t> want = fresh_picture(clip);
    ASSERT_FALSE(want.empty() || one_colour(want, WHITE));

    Pane p;
    ASSERT_TRUE(p.ok());
    IStream *items[] = {memory(holiday_zip(), "holiday.zip"), file(clip), file(clip)};
    ASSERT_EQ(p.init->Initialize(items[0], 0), S_OK);
    ASSERT_EQ(p.show(200, 150), S_OK);
    EXPECT_TRUE(one_colour(p.painted(), WHITE));  // a foreign .zip: no picture
    EXPECT_EQ(p.handler->Unload(), S_OK);
    EXPECT_EQ(refs_of(items[0]), 1u);

    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(p.init->Initialize(items[round], 0), S_OK);
        EXPECT_EQ(refs_of(items[round]), 2u);
        EXPECT_EQ(p.stream(memory(holiday_zip(), "holiday.zip")), HRESULT_ALREADY_INITIALIZED);
        ASSERT_EQ(p.handler->DoPreview(), S_OK);
        EXPECT_EQ(p.children(), 1);
        EXPECT_TRUE(p.painted() == want);
        EXPECT_EQ(p.handler->Unload(), S_OK);
        EXPECT_EQ(p.child(), nullptr);
        EXPECT_EQ(refs_of(items[round]), 1u);
    }
    for (IStream *s : items)
        s->lpVtbl->Release(s);
}

// The host destroys its window, and with it the handler's child, before it
// unloads the handler, then gives the handler a new window (a pane closed
// and opened again). The preview must come back in the new window: before,
// the handler still took its destroyed child for its window, so DoPreview
// answered S_OK and the new pane stayed empty (no child at all).
TEST(vxthumb_preview, HostWindowDestroyedBeforeUnload)
{
    vxtest::TempDir dir;
    const std::string clip = small_clip(dir);
    const std::vector<uint32_t> want = fresh_picture(clip);
    ASSERT_FALSE(want.empty() || one_colour(want, WHITE));

    Pane p;
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.stream(file(clip)), S_OK);
    ASSERT_EQ(p.show(200, 150), S_OK);
    const HWND first_child = p.child();
    ASSERT_NE(first_child, nullptr);
    EXPECT_TRUE(DestroyWindow(p.host));
    EXPECT_FALSE(IsWindow(first_child));

    p.host = host_window();
    ASSERT_NE(p.host, nullptr);
    const HWND bystander = host_window();  // another window of the host's
    ASSERT_EQ(p.show(200, 150), S_OK);
    EXPECT_EQ(p.children(), 1);
    EXPECT_TRUE(p.painted() == want);
    EXPECT_EQ(p.handler->Unload(), S_OK);
    EXPECT_EQ(p.child(), nullptr);
    EXPECT_TRUE(IsWindow(p.host));
    EXPECT_TRUE(IsWindow(bystander));
    DestroyWindow(bystander);
}

TEST(vxthumb_preview, SitesAndAccelerators)
{
    Pane p;
    ASSERT_TRUE(p.ok());
    MSG m = {};
    m.message = WM_KEYDOWN;
    EXPECT_EQ(p.handler->TranslateAccelerator(&m), S_FALSE);
    void *out = &out;
    EXPECT_EQ(p.with_site->GetSite(&IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(p.with_site->GetSite(&IID_IUnknown, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);

    Site frame(true), plain(false);
    EXPECT_EQ(p.with_site->SetSite(&frame), S_OK);
    EXPECT_EQ(frame.refs, 2u);
    EXPECT_EQ(p.handler->TranslateAccelerator(&m), (HRESULT)0x00001234);
    EXPECT_EQ(frame.last_message, WM_KEYDOWN);
    EXPECT_EQ(frame.refs, 2u);  // the frame asked for was released again
    EXPECT_EQ(p.with_site->GetSite(&IID_IPreviewHandlerFrame, &out), S_OK);
    EXPECT_EQ(out, (void *)static_cast<IPreviewHandlerFrame *>(&frame));
    frame.Release();

    // A site without the frame: S_FALSE; the old site let go.
    EXPECT_EQ(p.with_site->SetSite(&plain), S_OK);
    EXPECT_EQ(frame.refs, 1u);
    EXPECT_EQ(p.handler->TranslateAccelerator(&m), S_FALSE);
    out = &out;
    EXPECT_EQ(p.with_site->GetSite(&IID_IPreviewHandlerFrame, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(p.with_site->SetSite(nullptr), S_OK);
    EXPECT_EQ(plain.refs, 1u);
    EXPECT_EQ(p.handler->TranslateAccelerator(&m), S_FALSE);

    // A site still held when the handler goes is released with it.
    EXPECT_EQ(p.with_site->SetSite(&frame), S_OK);
    EXPECT_EQ(frame.refs, 2u);
    {
        Pane gone;  // another handler, released at the end of the block
        ASSERT_TRUE(gone.ok());
        EXPECT_EQ(gone.with_site->SetSite(&plain), S_OK);
        EXPECT_EQ(plain.refs, 2u);
    }
    EXPECT_EQ(plain.refs, 1u);
}

TEST(vxthumb_preview, InterfacesAndCounts)
{
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    {
        Pane p;
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        void *unk = nullptr;
        EXPECT_EQ(p.visuals->QueryInterface(&IID_IUnknown, &unk), S_OK);
        EXPECT_EQ(unk, (void *)p.handler);
        ((IUnknownMethods *)unk)->Release();
        void *out = &out;
        EXPECT_EQ(p.handler->QueryInterface(&IID_IStream, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(p.show(100, 100), S_OK);
    }
    // The handler's window went with it.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Clips that give no picture, and panes with no room: the background.
TEST(vxthumb_preview, BackgroundOnly)
{
    vxtest::TempDir dir;
    const std::string clip = small_clip(dir);
    struct Case {
        const char *name;
        std::string bytes;  // empty: the small clip
        const char *stream_name;
        int w, h, font_height;
    } cases[] = {
        {"holiday.zip", holiday_zip(), "holiday.zip", 200, 150, 13},
        {"63 bytes", std::string(63, 'x'), "clip.lirvo", 200, 150, 13},
        {"not a clip", std::string(500, 'x'), "clip.lirvo", 200, 150, 13},
        {"clip in a 300 x 20 pane", "", "small.lirvo", 300, 20, 13},
        {"clip in a 1 x 1 pane", "", "small.lirvo", 1, 1, 13},
        {"font height -10000", "", "small.lirvo", 200, 150, -10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pane p;
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.stream(c.bytes.empty() ? file(clip) : memory(c.bytes, c.stream_name)), S_OK);
        LOGFONTW lf = {};
        lf.lfHeight = c.font_height;
        EXPECT_EQ(p.visuals->SetFont(&lf), S_OK);
        EXPECT_EQ(p.show(c.w, c.h), S_OK);
        int w = 0, h = 0;
        EXPECT_TRUE(one_colour(p.painted(&w, &h), WHITE));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// The clip's own picture (as shell_picture makes it at 1024).
std::vector<uint32_t> clip_picture(const std::string &path, int *w, int *h)
{
    IStream *s = file(path);
    STATSTG st;
    s->lpVtbl->Stat(s, &st, STATFLAG_NONAME);
    const int fd = stream_fd_open(s, istream_read_at, st.cbSize.QuadPart);
    uint32_t *pixels = nullptr;
    EXPECT_EQ(shell_picture(fd, 1024, &pixels, w, h, nullptr, 0), 0);
    stream_fd_close(fd);
    s->lpVtbl->Release(s);
    std::vector<uint32_t> out;
    if (pixels)
        out.assign(pixels, pixels + (size_t)*w * *h);
    free(pixels);
    return out;
}

// The picture of the small clip on a white pane: fitted inside the margin
// (never enlarged), centred, its top at least one margin down, reduced by
// area averaging; both paint messages draw the same.
TEST(vxthumb_preview, PictureIsPlacedByTheMarginRule)
{
    vxtest::TempDir dir;
    const std::string clip = small_clip(dir);
    int pw = 0, ph = 0;
    const std::vector<uint32_t> picture = clip_picture(clip, &pw, &ph);
    ASSERT_GT(pw, 0);
    struct Case {
        int w, h, font_height;
    } cases[] = {
        {200, 150, 13},   // m = 7, reduced
        {600, 400, -14},  // m = 8, not enlarged
        {600, 40, 13},    // a short pane: the top stays at m
        {40, 40, 0},      // m = 1
        {330, 200, 1},    // m = 1: exactly the picture's width inside
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " font " + std::to_string(c.font_height));
        Pane p;
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.stream(file(clip)), S_OK);
        LOGFONTW lf = {};
        lf.lfHeight = c.font_height;
        EXPECT_EQ(p.visuals->SetFont(&lf), S_OK);
        ASSERT_EQ(p.show(c.w, c.h), S_OK);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = p.painted(&w, &h);
        ASSERT_EQ((int)px.size(), c.w * c.h);

        // The pane worked out here: the background, then the picture.
        const int64_t line = (c.font_height < 0 ? -(int64_t)c.font_height : c.font_height) + 2, m = line / 2;
        const double scale = std::min(std::min((double)(c.w - 2 * m) / pw, (double)(c.h - 3 * m) / ph), 1.0);
        const int dw = (int)std::floor(scale * pw + 0.5), dh = (int)std::floor(scale * ph + 0.5);
        const int x = (c.w - dw) / 2, y = (int)std::max<int64_t>(m, (c.h - (dh + m)) / 2);
        std::vector<uint32_t> want((size_t)c.w * c.h, WHITE);
        if (dw == pw && dh == ph) {
            for (int j = 0; j < ph; j++)
                memcpy(&want[(size_t)(y + j) * c.w + x], &picture[(size_t)j * pw], (size_t)pw * 4);
        } else {
            ASSERT_EQ(shell_area_scale(picture.data(), pw, ph, pw, &want[(size_t)y * c.w + x], dw, dh, c.w), 0);
        }
        EXPECT_TRUE(px == want) << "picture " << pw << "x" << ph << " drawn " << dw << "x" << dh << " at " << x
                                << "," << y;

        // WM_PRINTCLIENT into the host's own context gives the same pixels.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP b = CreateCompatibleBitmap(nullptr, c.w, c.h);
        SelectBitmap(dc, b);
        SendMessageW(p.child(), WM_PRINTCLIENT, (WPARAM)dc, PRF_CLIENT);
        EXPECT_EQ(memcmp(b->bits, px.data(), px.size() * 4), 0);
        SelectBitmap(dc, nullptr);
        DeleteBitmap(b);
        DeleteDC(dc);
        EXPECT_EQ(SendMessageW(p.child(), WM_ERASEBKGND, 0, 0), 1);
    }
}

TEST(vxthumb_preview, RectsColoursAndRepaints)
{
    vxtest::TempDir dir;
    const std::string clip = small_clip(dir);
    Pane p;
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.stream(file(clip)), S_OK);
    ASSERT_EQ(p.show(200, 150), S_OK);
    HWND child = p.child();
    p.painted();
    EXPECT_FALSE(vxwin_is_dirty(child));

    // SetRect moves the window and asks for a repaint.
    const RECT moved = {10, 20, 310, 220};
    EXPECT_EQ(p.handler->SetRect(&moved), S_OK);
    RECT r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 310);
    EXPECT_EQ(r.bottom, 220);
    EXPECT_TRUE(vxwin_is_dirty(child));
    int w = 0, h = 0;
    std::vector<uint32_t> px = p.painted(&w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(px[0], WHITE);

    // A new background repaints at once with its colour (COLORREF
    // 0x00BBGGRR; the top byte plays no part).
    EXPECT_EQ(p.visuals->SetBackgroundColor(0x010000FF), S_OK);
    EXPECT_TRUE(vxwin_is_dirty(child));
    px = p.painted();
    EXPECT_EQ(px[0], 0xffff0000u);
    EXPECT_EQ(p.visuals->SetTextColor(0x00FFFFFF), S_OK);
    EXPECT_TRUE(vxwin_is_dirty(child));
    EXPECT_EQ(p.visuals->SetFont(nullptr), E_INVALIDARG);

    // Edges the wrong way round give an empty window; SetWindow moves it
    // under another parent.
    const RECT backwards = {50, 50, 10, 10};
    EXPECT_EQ(p.handler->SetRect(&backwards), S_OK);
    px = p.painted(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(px.empty());
    HWND other = host_window();
    const RECT again = {0, 0, 64, 48};
    EXPECT_EQ(p.handler->SetWindow(other, &again), S_OK);
    EXPECT_EQ(GetParent(child), other);
    EXPECT_EQ(p.child(), nullptr);
    EXPECT_EQ(GetWindow(other, GW_CHILD), child);
    // The handler's window goes before the host's.
    EXPECT_EQ(p.handler->Unload(), S_OK);
    DestroyWindow(other);
}

TEST(vxthumb_preview, PanesTheLayerCannotMake)
{
    Pane p;
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.stream(memory(holiday_zip(), "holiday.zip")), S_OK);
    EXPECT_EQ(p.show(30000, 30000), E_OUTOFMEMORY);
    EXPECT_EQ(p.child(), nullptr);
    // A pane that fits afterwards works.
    const RECT r = {0, 0, 0, 0};
    EXPECT_EQ(p.handler->SetRect(&r), S_OK);
    EXPECT_EQ(p.handler->DoPreview(), S_OK);
    int w = -1, h = -1;
    EXPECT_TRUE(p.painted(&w, &h).empty());
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// The paint idiom (BeginPaint, then EndPaint whatever it returned) on a
// window that is gone, or on none: the paint structure still holds what the
// caller's stack held, and EndPaint must not free that as a context.
TEST(vxthumb_preview, PaintOnAWindowThatIsGone)
{
    const HWND gone = host_window();
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));
    for (const HWND hwnd : {gone, HWND(nullptr)}) {
        PAINTSTRUCT ps;
        memset(&ps, 0xA5, sizeof ps);
        EXPECT_EQ(BeginPaint(hwnd, &ps), nullptr);
        EXPECT_EQ(ps.hdc, nullptr);
        EndPaint(hwnd, &ps);
    }
    EXPECT_EQ(DefWindowProcW(gone, WM_PAINT, 0, 0), 0);
}

// Another module took the class name first: the handler's registration
// counts as done.
TEST(vxthumb_preview, ClassAlreadyRegistered)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = host_proc;
    wc.lpszClassName = u"orvistudioPreview";
    const ATOM first = RegisterClassW(&wc);
    if (!first) {
        ASSERT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    }
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    Pane p;
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.show(50, 50), S_OK);
    EXPECT_NE(p.child(), nullptr);
}

}  // namespace
