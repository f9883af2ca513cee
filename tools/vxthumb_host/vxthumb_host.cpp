// vxthumb_host: a stand-in for the shell that loads the vxthumb server.
//
//   vxthumb_host thumb FILE CX OUT.png [--name NAME]
//       the thumbnail of FILE (a stream over it, named NAME or after FILE)
//       at CX as an 8-bit RGBA PNG; prints "WxH" and exits 0, or prints the
//       HRESULT and exits 1.
//   vxthumb_host props FILE [--mode N]
//       the property store of FILE, initialised with open mode N (default
//       0): one line per property in store order, "{FMTID},PID TYPE VALUE"
//       (texts as UTF-8, FILETIMEs as one 64-bit number), exit 0; or the
//       HRESULT of the failing call and exit 1.
//   vxthumb_host preview FILE --pane WxH [--font-height N]
//                        [--background 0xBBGGRR] [--unload-first] OUT.png
//       plays a preview pane's host: a parent window, a site and the
//       visuals (a font of height N, a background colour), the preview of
//       FILE in a W × H pane, painted and written as PNG; prints "WxH" and
//       exits 0, or prints the HRESULT of the failing call and exits 1.
//       --unload-first unloads the handler before the preview.
//   vxthumb_host hresults
//       runs the server's result table: one line per case, "NAME 0xHRESULT"
//       and for some cases further "key=value" items.
// The process takes its locale from the environment, as a file manager
// does.
// The library is $VXTHUMB_LIB or ../lib/libvxthumb.so beside this program.
#include <pthread.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shellext/file_stream.h"
#include "shellext/preview_com.h"
#include "shellext/prop_store.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/thumb_road.h"
#include "shellext/vxthumb_clsid.h"

namespace {

ThumbLib g_lib;

void line(const char *name, HRESULT hr, const std::string &more = "")
{
    printf("%s 0x%08x%s%s\n", name, (unsigned)hr, more.empty() ? "" : " ", more.c_str());
}

// A stream over bytes in memory named `name` (null: none).
IStream *memory(const std::string &bytes, const char *name)
{
    return file_stream_from_memory(bytes.data(), bytes.size(), 1, name);
}

uint64_t reads_of(IStream *s)
{
    FileStreamCounts c;
    file_stream_counts(s, &c);
    return c.reads;
}

// A new thumbnail provider and its stream interface, each with a reference.
HRESULT create(IThumbnailProvider **provider, IInitializeWithStream **init)
{
    *provider = nullptr;
    *init = nullptr;
    IClassFactory *f = nullptr;
    HRESULT hr = g_lib.get_class_object(&CLSID_VxThumb, &IID_IClassFactory, (void **)&f);
    if (!com_succeeded(hr))
        return hr;
    hr = f->CreateInstance(nullptr, &IID_IThumbnailProvider, (void **)provider);
    f->Release();
    if (!com_succeeded(hr))
        return hr;
    hr = (*provider)->QueryInterface(&IID_IInitializeWithStream, (void **)init);
    if (!com_succeeded(hr)) {
        (*provider)->Release();
        *provider = nullptr;
    }
    return hr;
}

void release(IThumbnailProvider *p, IInitializeWithStream *i)
{
    if (i)
        i->Release();
    if (p)
        p->Release();
}

// GetThumbnail of a fresh provider given the stream: its result.
HRESULT thumbnail_of(IStream *s, uint32_t cx, HBITMAP *bitmap_out = nullptr)
{
    IThumbnailProvider *p;
    IInitializeWithStream *i;
    HRESULT hr = create(&p, &i);
    if (!com_succeeded(hr))
        return hr;
    hr = i->Initialize(s, 0);
    HBITMAP b = nullptr;
    WTS_ALPHATYPE alpha;
    if (com_succeeded(hr))
        hr = p->GetThumbnail(cx, &b, &alpha);
    if (bitmap_out)
        *bitmap_out = b;
    else
        g_lib.delete_bitmap(b);
    release(p, i);
    return hr;
}

// A stored first entry named "a.dng" whose bytes are no DNG: accepted by
// every name and content test, refused by the core.
std::string fake_rawzip()
{
    std::string b(30, '\0');
    b[0] = 'P', b[1] = 'K', b[2] = 3, b[3] = 4, b[26] = 5;
    b += "a.dng";
    b.append(200, 'x');
    return b;
}

// ---- the cases ----------------------------------------------------------------

void names()
{
    struct Case {
        const char *label, *name;
    } cases[] = {
        {"holiday_zip", "holiday.zip"},
        {"upper_orvistudio_zip", "clip.ORVISTUDIO.ZIP"},
        {"short_orvistudio_zip", "orvistudio.zip"},  // 14 characters
        {"no_extension", "clip"},
        {"no_name", nullptr},
    };
    for (const Case &c : cases) {
        IStream *s = memory(fake_rawzip(), c.name);
        const HRESULT hr = thumbnail_of(s, 256);
        line(c.label, hr, "reads=" + std::to_string(reads_of(s)));
        s->lpVtbl->Release(s);
    }
    // Names of 10,000 characters.
    for (const char *tail : {".zip", ".orvistudio.zip"}) {
        const std::string name = std::string(10000 - strlen(tail), 'n') + tail;
        IStream *s = memory(fake_rawzip(), name.c_str());
        const HRESULT hr = thumbnail_of(s, 256);
        line(tail[1] == 'z' ? "long_zip" : "long_orvistudio_zip", hr, "reads=" + std::to_string(reads_of(s)));
        s->lpVtbl->Release(s);
    }
}

void streams()
{
    IStream *s = memory(std::string(63, 'x'), "clip.lirvo");
    line("short_63", thumbnail_of(s, 256), "reads=" + std::to_string(reads_of(s)));
    s->lpVtbl->Release(s);

    struct Fault {
        const char *label;
        FileStreamFaults f;
    } faults[] = {
        {"stat_fails", {0, 0, 0, 0, 1, 0}},
        {"reads_fail", {0, 1, 0, 0, 0, 0}},
        {"seeks_fail", {1, 0, 0, 0, 0, 0}},
        {"size_lies", {0, 0, 0, 0, 0, 1 << 20}},
    };
    for (const Fault &k : faults) {
        IStream *f = memory(fake_rawzip(), "clip.orvistudio.zip");
        file_stream_set_faults(f, &k.f);
        line(k.label, thumbnail_of(f, 256));
        f->lpVtbl->Release(f);
    }
    for (uint32_t cx : {0u, 1u << 31, 0xffffffffu}) {
        IStream *g = memory(fake_rawzip(), "clip.orvistudio.zip");
        line(("cx_" + std::to_string(cx)).c_str(), thumbnail_of(g, cx));
        g->lpVtbl->Release(g);
    }
}

void provider_rules()
{
    IThumbnailProvider *p;
    IInitializeWithStream *i;
    HRESULT hr = create(&p, &i);
    if (!com_succeeded(hr)) {
        line("create", hr);
        return;
    }
    HBITMAP b = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    hr = p->GetThumbnail(256, &b, &alpha);
    line("before_initialize", hr, "alpha=" + std::to_string((int)alpha));
    line("initialize_null", i->Initialize(nullptr, 0));

    // The first stream stays: a foreign .zip, which the second is not.
    IStream *first = memory(fake_rawzip(), "holiday.zip");
    IStream *second = memory(fake_rawzip(), "clip.orvistudio.zip");
    line("initialize_first", i->Initialize(first, 0));
    line("initialize_twice", i->Initialize(second, 0));
    line("kept_first", p->GetThumbnail(256, &b, &alpha));
    second->lpVtbl->AddRef(second);
    line("second_not_held", S_OK, "refs=" + std::to_string(second->lpVtbl->Release(second)));

    line("null_bitmap", p->GetThumbnail(256, nullptr, &alpha));
    line("null_alpha", p->GetThumbnail(256, &b, nullptr));
    line("query_null", p->QueryInterface(&IID_IStream, nullptr));
    void *other = &other;
    hr = p->QueryInterface(&IID_IStream, &other);
    line("query_stream", hr, std::string("cleared=") + (other ? "0" : "1"));

    // References taken and dropped through either base and through
    // IUnknown: the object must go exactly once, with the last of them.
    IUnknownMethods *unk = nullptr;
    hr = i->QueryInterface(&IID_IUnknown, (void **)&unk);
    line("query_unknown", hr, std::string("first_base=") + ((void *)unk == (void *)p ? "1" : "0"));
    IInitializeWithStream *i2 = nullptr;
    p->QueryInterface(&IID_IInitializeWithStream, (void **)&i2);
    i2->AddRef();
    p->AddRef();
    i2->Release();
    p->Release();
    unk->Release();
    i2->Release();
    release(p, i);
    line("after_release", g_lib.can_unload_now());
    // The first stream went with the object: ours is its last reference.
    line("first_released", S_OK, "refs=" + std::to_string(first->lpVtbl->Release(first)));
    second->lpVtbl->Release(second);
}

void factories()
{
    void *out = &out;
    line("factory_null_out", g_lib.get_class_object(&CLSID_VxThumb, &IID_IClassFactory, nullptr));
    HRESULT hr = g_lib.get_class_object(&CLSID_VxThumb, &IID_IThumbnailProvider, &out);
    line("factory_provider", hr, std::string("cleared=") + (out ? "0" : "1"));
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    out = &out;
    hr = g_lib.get_class_object(&unknown, &IID_IClassFactory, &out);
    line("unknown_clsid", hr, std::string("cleared=") + (out ? "0" : "1"));

    IClassFactory *f = nullptr;
    g_lib.get_class_object(&CLSID_VxThumb, &IID_IUnknown, (void **)&f);
    line("factory_query_provider", f->QueryInterface(&IID_IThumbnailProvider, &out));
    IUnknown outer_object = {nullptr};
    out = &out;
    hr = f->CreateInstance(&outer_object, &IID_IThumbnailProvider, &out);
    line("aggregation", hr, std::string("cleared=") + (out ? "0" : "1"));
    line("create_null_out", f->CreateInstance(nullptr, &IID_IThumbnailProvider, nullptr));
    // An interface the object does not offer ends it again at once.
    hr = f->CreateInstance(nullptr, &IID_IStream, &out);
    f->AddRef();
    const ULONG with_ref = f->Release();
    line("create_stream_interface", hr, "count=" + std::to_string(with_ref));

    // A lock keeps the server; so does a factory reference.
    line("lock", f->LockServer(1));
    f->Release();
    line("unload_locked", g_lib.can_unload_now());
    line("unlock", f->LockServer(0));
    line("unload_unlocked", g_lib.can_unload_now());

    for (const CLSID *c : {&CLSID_VxProps, &CLSID_VxPreview}) {
        IClassFactory *g = nullptr;
        hr = g_lib.get_class_object(c, &IID_IClassFactory, (void **)&g);
        out = &out;
        const HRESULT made = com_succeeded(hr) ? g->CreateInstance(nullptr, &IID_IUnknown, &out) : hr;
        line(c == &CLSID_VxProps ? "props_class" : "preview_class", made,
             std::string("factory=") + (com_succeeded(hr) ? "1" : "0"));
        if (com_succeeded(made))
            ((IUnknownMethods *)out)->Release();
        if (g)
            g->Release();
    }
    line("unload_end", g_lib.can_unload_now());
}

// 64 providers each hold a descriptor while their stream's first read
// waits; a 65th finds no free slot.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool open = false;
};

void wait_at_gate(void *arg)
{
    Gate *g = (Gate *)arg;
    std::unique_lock<std::mutex> hold(g->m);
    g->waiting++;
    g->cv.notify_all();
    g->cv.wait(hold, [g] { return g->open; });
}

void slots()
{
    Gate gate;
    std::vector<IStream *> held;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int k = 0; k < STREAM_FD_SLOTS; k++) {
        IStream *s = memory(fake_rawzip(), "clip.orvistudio.zip");
        file_stream_set_read_hook(s, wait_at_gate, &gate);
        held.push_back(s);
        threads.emplace_back([s, &failed] {
            if (thumbnail_of(s, 256) != E_FAIL)
                failed++;
        });
    }
    {
        std::unique_lock<std::mutex> hold(gate.m);
        gate.cv.wait(hold, [&] { return gate.waiting == STREAM_FD_SLOTS; });
    }
    IStream *extra = memory(fake_rawzip(), "clip.orvistudio.zip");
    line("slots_all_held", thumbnail_of(extra, 256), "reads=" + std::to_string(reads_of(extra)));
    {
        std::lock_guard<std::mutex> hold(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    for (std::thread &t : threads)
        t.join();
    line("slots_freed", thumbnail_of(extra, 256), "others_failed=" + std::to_string(failed.load()));
    extra->lpVtbl->Release(extra);
    for (IStream *s : held)
        s->lpVtbl->Release(s);
}

// Threads that create, query and release objects and factory references at
// once: the counters come back to 0.
void threads_at_once()
{
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&bad] {
            for (int n = 0; n < 200; n++) {
                IThumbnailProvider *p;
                IInitializeWithStream *i;
                if (!com_succeeded(create(&p, &i))) {
                    bad++;
                    continue;
                }
                IClassFactory *f = nullptr;
                g_lib.get_class_object(&CLSID_VxThumb, &IID_IClassFactory, (void **)&f);
                f->LockServer(1);
                p->AddRef();
                i->Release();
                f->LockServer(0);
                f->Release();
                p->Release();
                p->Release();
            }
        });
    for (std::thread &t : threads)
        t.join();
    line("threads", g_lib.can_unload_now(), "bad=" + std::to_string(bad.load()));
}

int hresults()
{
    line("unload_start", g_lib.can_unload_now());
    names();
    streams();
    provider_rules();
    factories();
    slots();
    threads_at_once();
    return 0;
}

// The file as a stream, or null after saying why on standard error.
IStream *open_stream(const char *file)
{
    char err[512];
    IStream *s = file_stream_open(file, err, sizeof err);
    if (!s)
        fprintf(stderr, "vxthumb_host: %s\n", err);
    return s;
}

int thumb(int argc, char **argv)
{
    const char *file = argv[2], *out = argv[4], *name = nullptr;
    char *end = nullptr;
    const unsigned long cx = strtoul(argv[3], &end, 10);
    if (*end || cx > 0xffffffffu)
        return 2;
    for (int k = 5; k + 1 < argc; k += 2)
        if (!strcmp(argv[k], "--name"))
            name = argv[k + 1];
    IStream *s = open_stream(file);
    if (!s)
        return 1;
    if (name) {
        // The stream again from memory, under the name asked for.
        std::vector<char> bytes;
        FILE *f = fopen(file, "rb");
        char buf[65536];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        if (f)
            fclose(f);
        s->lpVtbl->Release(s);
        s = file_stream_from_memory(bytes.data(), bytes.size(), 1, name);
    }
    HBITMAP b = nullptr;
    const HRESULT hr = thumbnail_of(s, (uint32_t)cx, &b);
    s->lpVtbl->Release(s);
    if (!com_succeeded(hr) || !b) {
        printf("0x%08x\n", (unsigned)hr);
        return 1;
    }
    char err[512];
    const int rc = thumb_write_png(out, b, err, sizeof err);
    if (rc == 0)
        printf("%dx%d\n", b->header.biWidth, -b->header.biHeight);
    else
        fprintf(stderr, "vxthumb_host: %s\n", err);
    g_lib.delete_bitmap(b);
    return rc == 0 ? 0 : 1;
}

// ---- properties ---------------------------------------------------------------

std::string utf8_of(const OLECHAR *w)
{
    std::string s;
    for (size_t i = 0; w && w[i]; i++) {
        uint32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            s += (char)c;
        } else if (c < 0x800) {
            s += (char)(0xC0 | (c >> 6));
            s += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += (char)(0xE0 | (c >> 12));
            s += (char)(0x80 | ((c >> 6) & 0x3F));
            s += (char)(0x80 | (c & 0x3F));
        } else {
            s += (char)(0xF0 | (c >> 18));
            s += (char)(0x80 | ((c >> 12) & 0x3F));
            s += (char)(0x80 | ((c >> 6) & 0x3F));
            s += (char)(0x80 | (c & 0x3F));
        }
    }
    return s;
}

std::string key_text(const PROPERTYKEY &k)
{
    char b[64];
    const GUID &g = k.fmtid;
    snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X},%u", (unsigned)g.data1,
             (unsigned)g.data2, (unsigned)g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
             g.data4[5], g.data4[6], g.data4[7], (unsigned)k.pid);
    return b;
}

std::string value_text(const PROPVARIANT &v)
{
    switch (v.vt) {
    case VT_UI4:
        return "VT_UI4 " + std::to_string(v.ulVal);
    case VT_UI8:
        return "VT_UI8 " + std::to_string(v.uhVal.QuadPart);
    case VT_LPWSTR:
        return "VT_LPWSTR " + utf8_of(v.pwszVal);
    case VT_FILETIME:
        return "VT_FILETIME " +
               std::to_string(((uint64_t)v.filetime.dwHighDateTime << 32) | v.filetime.dwLowDateTime);
    case VT_EMPTY:
        return "VT_EMPTY";
    default:
        return "VT_" + std::to_string(v.vt);
    }
}

int props(int argc, char **argv)
{
    const char *file = argv[2];
    unsigned long mode = 0;
    for (int k = 3; k + 1 < argc; k += 2)
        if (!strcmp(argv[k], "--mode")) {
            char *end = nullptr;
            mode = strtoul(argv[k + 1], &end, 0);
            if (*end || mode > 0xffffffffu)
                return 2;
        }
    IStream *s = open_stream(file);
    if (!s)
        return 1;
    IClassFactory *f = nullptr;
    IPropertyStore *store = nullptr;
    IInitializeWithStream *init = nullptr;
    HRESULT hr = g_lib.get_class_object(&CLSID_VxProps, &IID_IClassFactory, (void **)&f);
    if (com_succeeded(hr)) {
        hr = f->CreateInstance(nullptr, &IID_IPropertyStore, (void **)&store);
        f->Release();
    }
    if (com_succeeded(hr))
        hr = store->QueryInterface(&IID_IInitializeWithStream, (void **)&init);
    if (com_succeeded(hr))
        hr = init->Initialize(s, (DWORD)mode);
    s->lpVtbl->Release(s);
    DWORD count = 0;
    if (com_succeeded(hr))
        hr = store->GetCount(&count);
    for (DWORD i = 0; com_succeeded(hr) && i < count; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        hr = store->GetAt(i, &key);
        if (com_succeeded(hr))
            hr = store->GetValue(&key, &value);
        if (com_succeeded(hr)) {
            printf("%s %s\n", key_text(key).c_str(), value_text(value).c_str());
            PropVariantClear(&value);
        }
    }
    if (init)
        init->Release();
    if (store)
        store->Release();
    if (!com_succeeded(hr)) {
        printf("0x%08x\n", (unsigned)hr);
        return 1;
    }
    return 0;
}

// ---- the preview pane ---------------------------------------------------------

// The host's site: it offers the frame, whose accelerator answer is S_OK.
class HostSite final : public IPreviewHandlerFrame {
public:
    HRESULT QueryInterface(const IID *riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!riid || !(guid_equal(*riid, IID_IUnknown) || guid_equal(*riid, IID_IPreviewHandlerFrame)))
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IPreviewHandlerFrame *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO *) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG *) override { return S_OK; }
    ULONG refs = 1;  // the host's own; the object lives on the stack
};

LRESULT host_frame_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool parse_size(const char *text, int *w, int *h)
{
    char *end = nullptr;
    const long a = strtol(text, &end, 10);
    if (*end != 'x')
        return false;
    const long b = strtol(end + 1, &end, 10);
    if (*end || a < 0 || b < 0 || a > 1000000 || b > 1000000)
        return false;
    *w = (int)a, *h = (int)b;
    return true;
}

int preview(int argc, char **argv)
{
    const char *file = argv[2], *out = argv[argc - 1];
    int pane_w = -1, pane_h = -1;
    long font_height = 0;
    bool has_font = false, unload_first = false, has_background = false;
    unsigned long background = 0;
    for (int k = 3; k < argc - 1; k++) {
        char *end = nullptr;
        if (!strcmp(argv[k], "--pane") && k + 1 < argc - 1) {
            if (!parse_size(argv[++k], &pane_w, &pane_h))
                return 2;
        } else if (!strcmp(argv[k], "--font-height") && k + 1 < argc - 1) {
            font_height = strtol(argv[++k], &end, 10);
            if (*end || font_height < INT32_MIN || font_height > INT32_MAX)
                return 2;
            has_font = true;
        } else if (!strcmp(argv[k], "--background") && k + 1 < argc - 1) {
            background = strtoul(argv[++k], &end, 0);
            if (*end || background > 0xffffffffu)
                return 2;
            has_background = true;
        } else if (!strcmp(argv[k], "--unload-first")) {
            unload_first = true;
        } else {
            return 2;
        }
    }
    if (pane_w < 0)
        return 2;
    IStream *s = open_stream(file);
    if (!s)
        return 1;
    // The host's window: the pane's parent (its own size plays no part).
    WNDCLASSW wc = {};
    wc.lpfnWndProc = host_frame_proc;
    wc.lpszClassName = u"vxthumbHostFrame";
    RegisterClassW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr);
    HostSite site;
    IClassFactory *f = nullptr;
    IPreviewHandler *handler = nullptr;
    HRESULT hr = frame ? g_lib.get_class_object(&CLSID_VxPreview, &IID_IClassFactory, (void **)&f)
                       : HRESULT_FROM_WIN32(GetLastError());
    if (com_succeeded(hr)) {
        hr = f->CreateInstance(nullptr, &IID_IPreviewHandler, (void **)&handler);
        f->Release();
    }
    IInitializeWithStream *init = nullptr;
    IObjectWithSite *with_site = nullptr;
    IPreviewHandlerVisuals *visuals = nullptr;
    if (com_succeeded(hr))
        hr = handler->QueryInterface(&IID_IInitializeWithStream, (void **)&init);
    if (com_succeeded(hr))
        hr = handler->QueryInterface(&IID_IObjectWithSite, (void **)&with_site);
    if (com_succeeded(hr))
        hr = handler->QueryInterface(&IID_IPreviewHandlerVisuals, (void **)&visuals);
    if (com_succeeded(hr))
        hr = init->Initialize(s, 0);
    s->lpVtbl->Release(s);
    if (com_succeeded(hr))
        hr = with_site->SetSite(&site);
    if (com_succeeded(hr) && has_background)
        hr = visuals->SetBackgroundColor((COLORREF)background);
    if (com_succeeded(hr) && has_font) {
        LOGFONTW lf = {};
        lf.lfHeight = (int32_t)font_height;
        hr = visuals->SetFont(&lf);
    }
    const RECT pane = {0, 0, pane_w, pane_h};
    if (com_succeeded(hr))
        hr = handler->SetWindow(frame, &pane);
    if (com_succeeded(hr) && unload_first)
        hr = handler->Unload();
    if (com_succeeded(hr))
        hr = handler->DoPreview();
    HWND child = com_succeeded(hr) ? GetWindow(frame, GW_CHILD) : nullptr;
    if (com_succeeded(hr) && !child)
        hr = E_FAIL;
    int rc = 1;
    if (com_succeeded(hr)) {
        UpdateWindow(child);
        const uint32_t *bits = nullptr;
        int w = 0, h = 0;
        vxwin_surface(child, &bits, &w, &h);
        HBITMAP b = bits ? com_bitmap_create(w, h, bits) : nullptr;
        char err[512];
        if (!b) {
            fprintf(stderr, "vxthumb_host: the pane has no pixels (%dx%d)\n", w, h);
        } else if (thumb_write_png(out, b, err, sizeof err) != 0) {
            fprintf(stderr, "vxthumb_host: %s\n", err);
        } else {
            printf("%dx%d\n", w, h);
            rc = 0;
        }
        com_bitmap_free(b);
    } else {
        printf("0x%08x\n", (unsigned)hr);
    }
    if (visuals)
        visuals->Release();
    if (with_site)
        with_site->Release();
    if (init)
        init->Release();
    if (handler)
        handler->Release();
    if (frame)
        DestroyWindow(frame);
    return rc;
}

}  // namespace

// What the run printed is its answer: a line that could not be written (a
// full disk, a closed or full pipe) fails the run instead of ending it with
// a success whose answer is lost.
static int stdout_done(int rc)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return rc;
    fputs("vxthumb_host: cannot write to standard output\n", stderr);
    return rc ? rc : 1;
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    const bool is_thumb = argc >= 5 && !strcmp(argv[1], "thumb");
    const bool is_props = argc >= 3 && !strcmp(argv[1], "props");
    const bool is_preview = argc >= 6 && !strcmp(argv[1], "preview");
    const bool is_table = argc == 2 && !strcmp(argv[1], "hresults");
    if (!is_thumb && !is_props && !is_preview && !is_table) {
        fputs("usage: vxthumb_host thumb FILE CX OUT.png [--name NAME] | vxthumb_host props FILE [--mode N]\n"
              "       | vxthumb_host preview FILE --pane WxH [--font-height N] [--background 0xBBGGRR]\n"
              "         [--unload-first] OUT.png | vxthumb_host hresults\n",
              stderr);
        return 2;
    }
    char err[512];
    if (thumb_lib_open(&g_lib, nullptr, err, sizeof err) != 0) {
        fprintf(stderr, "vxthumb_host: %s\n", err);
        return 1;
    }
    const int rc = is_thumb     ? thumb(argc, argv)
                   : is_props   ? props(argc, argv)
                   : is_preview ? preview(argc, argv)
                                : hresults();
    const int done = stdout_done(rc);
    thumb_lib_close(&g_lib);
    return done;
}
