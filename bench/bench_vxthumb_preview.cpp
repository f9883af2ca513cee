// Preview pane repaints: the handler's whole paint (background, the clip's
// 1024-pixel picture stretched into place, the copy to the window) of a
// 1920 × 1080 pane and of a smaller one that reduces the picture, in
// repaints per second, against the area-averaging pass alone of the same
// picture to the same drawn size (what a repaint cannot do without).
// Target: repaints at least 0.8 × as fast as that pass.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "shellext/file_stream.h"
#include "shellext/preview_com.h"
#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/vxthumb.h"
#include "shellext/vxthumb_clsid.h"

namespace {

LRESULT host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Repaints per second of a W × H pane showing the clip; -1 on failure.
double repaints_per_s(const std::string &clip, int W, int H)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = host_proc;
    wc.lpszClassName = u"benchHost";
    RegisterClassW(&wc);
    HWND host = CreateWindowExW(0, u"benchHost", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    char err[256];
    IStream *s = file_stream_open(clip.c_str(), err, sizeof err);
    IClassFactory *f = nullptr;
    IPreviewHandler *h = nullptr;
    IInitializeWithStream *init = nullptr;
    double rate = -1;
    if (host && s && DllGetClassObject(&CLSID_VxPreview, &IID_IClassFactory, (void **)&f) == S_OK &&
        f->CreateInstance(nullptr, &IID_IPreviewHandler, (void **)&h) == S_OK &&
        h->QueryInterface(&IID_IInitializeWithStream, (void **)&init) == S_OK && init->Initialize(s, 0) == S_OK) {
        const RECT r = {0, 0, W, H};
        HWND child = nullptr;
        if (h->SetWindow(host, &r) == S_OK && h->DoPreview() == S_OK && (child = GetWindow(host, GW_CHILD))) {
            const double t = vxbench::best_time([&] {
                InvalidateRect(child, nullptr, 0);
                UpdateWindow(child);
            });
            rate = 1 / t;
        }
    }
    if (init)
        init->Release();
    if (h)
        h->Release();
    if (f)
        f->Release();
    if (s)
        s->lpVtbl->Release(s);
    if (host)
        DestroyWindow(host);
    return rate;
}

// Area passes per second of the clip's picture to the size the pane draws.
double scales_per_s(const std::string &clip, int W, int H, int *dw_out, int *dh_out)
{
    char err[256];
    IStream *s = file_stream_open(clip.c_str(), err, sizeof err);
    if (!s)
        return -1;
    STATSTG st;
    s->lpVtbl->Stat(s, &st, STATFLAG_NONAME);
    const int fd = stream_fd_open(s, istream_read_at, st.cbSize.QuadPart);
    uint32_t *px = nullptr;
    int pw = 0, ph = 0;
    const int rc = shell_picture(fd, 1024, &px, &pw, &ph, nullptr, 0);
    stream_fd_close(fd);
    s->lpVtbl->Release(s);
    if (rc != 0)
        return -1;
    // The default font's margin: a line of 15, m = 7.
    const int m = 7;
    const double k = std::fmin(std::fmin((double)(W - 2 * m) / pw, (double)(H - 3 * m) / ph), 1.0);
    const int dw = (int)std::floor(k * pw + 0.5), dh = (int)std::floor(k * ph + 0.5);
    std::vector<uint32_t> out((size_t)dw * dh);
    const double t = vxbench::best_time([&] { shell_area_scale(px, pw, ph, pw, out.data(), dw, dh, dw); });
    free(px);
    *dw_out = dw, *dh_out = dh;
    return 1 / t;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_vxthumb_preview");
    if (dir.empty())
        return 1;
    const std::string ppm = dir + "/p.ppm", jpg = dir + "/p.jpg", clip = dir + "/clip.lirvo";
    if (!vxbench::write_preview_ppm(ppm) ||
        system(("cjpeg -quality 85 -outfile " + vxbench::quoted(jpg) + " " + vxbench::quoted(ppm)).c_str()) != 0 ||
        system((vxbench::quoted(vxbench::bin_dir() + "/mklirvo") +
                " --preset frames --frames 2 --size 3840x2160 --full-area --no-manifest --preview " +
                vxbench::quoted(jpg) + " " + vxbench::quoted(clip) + " >/dev/null")
                   .c_str()) != 0) {
        fprintf(stderr, "bench_vxthumb_preview: cannot make the clip in %s (cjpeg, mklirvo)\n", dir.c_str());
        return 1;
    }
    int rc = 0;
    const struct {
        int w, h;
    } panes[] = {{1920, 1080}, {800, 450}};
    for (const auto &pane : panes) {
        int dw = 0, dh = 0;
        const double paints = repaints_per_s(clip, pane.w, pane.h);
        const double scales = scales_per_s(clip, pane.w, pane.h, &dw, &dh);
        if (paints < 0 || scales < 0) {
            rc = 1;
            continue;
        }
        printf("%dx%d pane, picture drawn at %dx%d: %.0f repaints/s, area pass alone %.0f/s, ratio %.2f "
               "(target >= 0.8)\n",
               pane.w, pane.h, dw, dh, paints, scales, paints / scales);
    }
    for (const std::string &p : {ppm, jpg, clip})
        unlink(p.c_str());
    rmdir(dir.c_str());
    return rc;
}
