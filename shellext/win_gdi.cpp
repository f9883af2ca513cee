// The window and drawing layer. Classes and the list of live windows are
// process-wide under one lock, held only while the tables change, never
// while a window procedure runs (procedures call back into the layer).
// Window fields are their own thread's.
#include "shellext/win_gdi.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shellext/shell_picture.h"

// An HWND is a pointer to this record. CreateWindowExW allocates and links it, DestroyWindow
// unlinks and frees it, and in between the public calls test the handle with live() before they
// read a field.
struct VxWindow {
    WNDPROC proc;
    ATOM atom;  // its class
    HWND parent;
    DWORD style;
    RECT rect;  // in the parent's client coordinates
    LONG_PTR user_data;
    // dirty asks for WM_PAINT, erase for a WM_ERASEBKGND ahead of it. Both start at 1 and are set
    // again when the size changes.
    int dirty, erase;
    int width, height;
    uint32_t *bits;  // width × height, or null for an empty window
    VxWindow *next;  // the list of live windows
};

struct VxFont {
    LOGFONTW lf;
};

struct VxBrush {
    uint32_t pixel;  // 0xFFRRGGBB
};

// A context draws on a window or on a bitmap, not both: BeginPaint sets the window, and
// SelectBitmap refuses a context that has one.
struct VxDC {
    // A window's buffer (BeginPaint) or a memory context's bitmap.
    HWND window;
    HBITMAP bitmap;
    // Null stands for g_default_font.
    HFONT font;
    int stretch_mode;
    POINT brush_origin;
};

namespace {

constexpr int MAX_CLASSES = 32;
// The terminator is counted, so the longest name has 63 units.
constexpr int CLASS_NAME_UNITS = 64;

struct WindowClass {
    OLECHAR name[CLASS_NAME_UNITS];
    WNDPROC proc;
    HINSTANCE instance;  // the module that registered it
    ATOM atom;
};

std::mutex g_lock;
WindowClass g_classes[MAX_CLASSES];
int g_n_classes = 0;
ATOM g_next_atom = 0xC000;  // never reused, also after a class is removed
// New windows are linked in at the head, so every walk meets the newest first.
VxWindow *g_windows = nullptr;
// Set on failure and not cleared on success, so a caller that must tell the two apart resets it
// with SetLastError first.
thread_local DWORD t_last_error = 0;
thread_local HWND t_focus = nullptr;
// A static object, not a heap block, which is why DeleteFont has to leave it alone.
VxFont g_default_font = {{-13, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, {}}};

// Case counts here. The loop stops at the first terminator, and the last test is true only if both
// names end there, so "ab" and "abc" differ.
bool same_name(const OLECHAR *a, const OLECHAR *b)
{
    size_t i = 0;
    for (; a[i] && b[i]; i++)
        if (a[i] != b[i])
            return false;
    return a[i] == b[i];
}

// Compares the pointer with the list and never reads through it, so a handle whose window is
// already freed can be tested. It takes g_lock, which is not recursive, so it must not be called
// with the lock held.
bool live(HWND hwnd)
{
    if (!hwnd)
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    for (VxWindow *w = g_windows; w; w = w->next)
        if (w == hwnd)
            return true;
    return false;
}

// A buffer of w × h pixels within the limits (null for an empty side).
// false with ERROR_OUTOFMEMORY when refused.
bool make_buffer(int w, int h, uint32_t **out)
{
    *out = nullptr;
    // An empty buffer is a success with a null pointer; callers must look at the result, not at
    // the pointer, to see a failure.
    if (w <= 0 || h <= 0)
        return true;
    // The area is multiplied in 64 bits and limited apart from the sides: 8192 × 8192 is exactly
    // 2^26 and passes, 16384 × 16384 has allowed sides but is refused.
    if (w > GDI_MAX_SIDE || h > GDI_MAX_SIDE || (int64_t)w * h > GDI_MAX_PIXELS) {
        t_last_error = ERROR_OUTOFMEMORY;
        return false;
    }
    *out = (uint32_t *)calloc((size_t)w * (size_t)h, 4);
    if (!*out) {
        t_last_error = ERROR_OUTOFMEMORY;
        return false;
    }
    return true;
}

int clamp_side(int v) { return v < 0 ? 0 : v; }

// The pixels a context draws on.
bool surface_of(HDC dc, uint32_t **bits, int *w, int *h)
{
    if (!dc)
        return false;
    // A bitmap keeps its height negative to mark rows stored top down, so the sign is turned back
    // for it below; a window's height is plain.
    if (dc->window) {
        *bits = dc->window->bits;
        *w = dc->window->width;
        *h = dc->window->height;
    } else if (dc->bitmap) {
        *bits = (uint32_t *)dc->bitmap->bits;
        *w = dc->bitmap->header.biWidth;
        *h = -dc->bitmap->header.biHeight;
    } else {
        return false;
    }
    // An empty window has null bits and so counts as no surface, which makes the drawing calls
    // return 0 for it.
    return *bits && *w > 0 && *h > 0;
}

// The part of [x, x + w) × [y, y + h) inside [0, W) × [0, H).
bool clip(int *x, int *y, int *w, int *h, int W, int H, int *dx, int *dy)
{
    *dx = *x < 0 ? -*x : 0;
    *dy = *y < 0 ? -*y : 0;
    // dx and dy tell the caller how much was cut at the left and top, so it can move the other
    // side of a copy by the same amount. With x = -3, w = 10 and W = 5, dx is 3, x0 is 0, x1 goes
    // from 7 to 5, and the result is x = 0, w = 5.
    const int64_t x0 = (int64_t)*x + *dx, y0 = (int64_t)*y + *dy;
    int64_t x1 = (int64_t)*x + *w, y1 = (int64_t)*y + *h;
    if (x1 > W)
        x1 = W;
    if (y1 > H)
        y1 = H;
    // Nothing is left to draw; x, y, w and h keep their old values, though dx and dy are already
    // written.
    if (x0 >= x1 || y0 >= y1)
        return false;
    *x = (int)x0, *y = (int)y0, *w = (int)(x1 - x0), *h = (int)(y1 - y0);
    return true;
}

void unlink_window(HWND hwnd)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // p points at the link itself, so the head and a later window are removed the same way. The
    // window is not freed here.
    for (VxWindow **p = &g_windows; *p; p = &(*p)->next)
        if (*p == hwnd) {
            *p = hwnd->next;
            return;
        }
}

// Gives the most recently created child. The lock is let go on return, so DestroyWindow can run
// the child's procedure afterwards.
HWND first_child(HWND hwnd)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (VxWindow *w = g_windows; w; w = w->next)
        if (w->parent == hwnd)
            return w;
    return nullptr;
}

}  // namespace

DWORD GetLastError(void) { return t_last_error; }

void SetLastError(DWORD error) { t_last_error = error; }

// ---- windows ----------------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW *wc)
{
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !wc->lpszClassName[0]) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    size_t n = 0;
    while (wc->lpszClassName[n])
        n++;
    // A name of 64 units is refused because the copy below needs room for its terminator.
    if (n >= (size_t)CLASS_NAME_UNITS) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // Only the name is compared, not the instance, so two modules cannot register the same name.
    for (int i = 0; i < g_n_classes; i++)
        if (same_name(g_classes[i].name, wc->lpszClassName)) {
            t_last_error = ERROR_CLASS_ALREADY_EXISTS;
            return 0;
        }
    if (g_n_classes == MAX_CLASSES) {
        t_last_error = ERROR_OUTOFMEMORY;
        return 0;
    }
    WindowClass &c = g_classes[g_n_classes];
    memcpy(c.name, wc->lpszClassName, (n + 1) * sizeof(OLECHAR));
    c.proc = wc->lpfnWndProc;
    c.instance = wc->hInstance;
    c.atom = g_next_atom;
    // Atoms run from 0xC000 to 0xFFFF and then start over, so a value comes round again after
    // 16384 registrations.
    g_next_atom = g_next_atom == 0xFFFF ? 0xC000 : (ATOM)(g_next_atom + 1);
    g_n_classes++;
    return c.atom;
}

BOOL UnregisterClassW(const OLECHAR *class_name, HINSTANCE instance)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; class_name && i < g_n_classes; i++) {
        WindowClass &c = g_classes[i];
        // Both must match, so a module cannot remove a class that another one registered.
        if (!same_name(c.name, class_name) || c.instance != instance)
            continue;
        // Each window holds its own copy of the procedure pointer, so the class must stay while
        // one of them could still call into the module.
        for (VxWindow *w = g_windows; w; w = w->next)
            if (w->atom == c.atom) {
                t_last_error = ERROR_CLASS_HAS_WINDOWS;
                return 0;
            }
        // The later classes move up; a class's atom stays its own.
        for (int k = i + 1; k < g_n_classes; k++)
            g_classes[k - 1] = g_classes[k];
        g_n_classes--;
        return 1;
    }
    t_last_error = ERROR_CLASS_DOES_NOT_EXIST;
    return 0;
}

HWND CreateWindowExW(DWORD ex_style, const OLECHAR *class_name, const OLECHAR *title, DWORD style, int x, int y,
                     int w, int h, HWND parent, void *menu, HINSTANCE instance, void *param)
{
    WNDPROC proc = nullptr;
    ATOM atom = 0;
    {
        // The procedure and atom are copied out under the lock, because the calls to the procedure
        // further down must run without it.
        std::lock_guard<std::mutex> hold(g_lock);
        for (int i = 0; class_name && i < g_n_classes; i++)
            if (same_name(g_classes[i].name, class_name)) {
                proc = g_classes[i].proc;
                atom = g_classes[i].atom;
            }
    }
    if (!proc) {
        t_last_error = ERROR_CANNOT_FIND_WND_CLASS;
        return nullptr;
    }
    // live() takes the lock itself, so this check has to come after the block above.
    if (parent && !live(parent)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    w = clamp_side(w), h = clamp_side(h);
    uint32_t *bits = nullptr;
    // make_buffer has already set the last error.
    if (!make_buffer(w, h, &bits))
        return nullptr;
    VxWindow *win = (VxWindow *)calloc(1, sizeof(VxWindow));
    if (!win) {
        free(bits);
        t_last_error = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    win->proc = proc;
    win->atom = atom;
    win->parent = parent;
    win->style = style;
    win->rect = {x, y, (int32_t)((int64_t)x + w), (int32_t)((int64_t)y + h)};
    win->width = w, win->height = h;
    win->bits = bits;
    win->dirty = win->erase = 1;
    {
        // The window is linked before the first message, so its procedure can already use the
        // handle, for instance to store user data during WM_NCCREATE.
        std::lock_guard<std::mutex> hold(g_lock);
        win->next = g_windows;
        g_windows = win;
    }
    // The initialisers follow the structure's order: height before width, y before x.
    CREATESTRUCTW cs = {param, instance, menu, parent, h, w, y, x, style, title, class_name, ex_style};
    // If WM_NCCREATE returns 0, WM_CREATE is not sent.
    if (!proc(win, WM_NCCREATE, 0, (LPARAM)&cs) || proc(win, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        // A refused window goes the normal way out, so its procedure gets WM_DESTROY and
        // WM_NCDESTROY and must cope with a creation that stopped half way.
        DestroyWindow(win);
        // An error that is already set is kept, so a procedure can give its own reason for
        // refusing.
        if (!t_last_error)
            t_last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return win;
}

BOOL DestroyWindow(HWND hwnd)
{
    if (!live(hwnd)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    // The children go first, while their parent is still valid. The list is searched afresh each
    // time, since procedures run in between and may change it.
    while (HWND child = first_child(hwnd))
        DestroyWindow(child);
    hwnd->proc(hwnd, WM_DESTROY, 0, 0);
    hwnd->proc(hwnd, WM_NCDESTROY, 0, 0);
    // The window stays live through both messages, so the procedure can still reach its user data.
    // It is unlinked before the memory is freed, so that live() does not find a freed record.
    unlink_window(hwnd);
    if (t_focus == hwnd)
        t_focus = nullptr;
    free(hwnd->bits);
    free(hwnd);
    return 1;
}

BOOL IsWindow(HWND hwnd) { return live(hwnd); }

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    // Nonzero lets the creation go on.
    case WM_NCCREATE:
        return 1;
    // Draws nothing itself, but BeginPaint sends a pending erase and EndPaint clears the dirty
    // mark.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return 0;
    }
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // live() has dropped the lock by the time the procedure is called, so a handler may call back
    // into the layer.
    if (!live(hwnd)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return hwnd->proc(hwnd, message, wparam, lparam);
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    // User data is the one slot there is. A return of 0 can also be a stored 0; only the last
    // error tells them apart.
    if (!live(hwnd) || index != GWLP_USERDATA) {
        t_last_error = live(hwnd) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    const LONG_PTR before = hwnd->user_data;
    hwnd->user_data = value;
    return before;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    if (!live(hwnd) || index != GWLP_USERDATA) {
        t_last_error = live(hwnd) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return hwnd->user_data;
}

HWND SetParent(HWND child, HWND parent)
{
    if (!live(child) || (parent && !live(parent))) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    // The walk starts at the new parent itself, so making a window its own parent is refused too.
    for (HWND p = parent; p; p = p->parent)
        if (p == child) {  // a window cannot become its own descendant
            t_last_error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
    // Null is also the answer for a window that had no parent.
    const HWND before = child->parent;
    child->parent = parent;
    return before;
}

HWND GetParent(HWND hwnd) { return live(hwnd) ? hwnd->parent : nullptr; }

HWND GetWindow(HWND hwnd, UINT command)
{
    if (!live(hwnd) || (command != GW_CHILD && command != GW_HWNDNEXT)) {
        t_last_error = live(hwnd) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    if (command == GW_CHILD)
        return first_child(hwnd);
    std::lock_guard<std::mutex> hold(g_lock);
    // Goes on from this window towards older ones, the same order in which first_child searches.
    // Windows without a parent count as siblings of each other.
    for (VxWindow *w = hwnd->next; w; w = w->next)
        if (w->parent == hwnd->parent)
            return w;
    return nullptr;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT)
{
    if (!live(hwnd)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    cx = clamp_side(cx), cy = clamp_side(cy);
    // A move without a change of size keeps the picture and asks for no repaint.
    if (cx != hwnd->width || cy != hwnd->height) {
        uint32_t *bits = nullptr;
        // The new buffer is made before the old one is freed, so a refused size leaves the
        // window's picture, size and position as they were.
        if (!make_buffer(cx, cy, &bits))
            return 0;
        free(hwnd->bits);
        hwnd->bits = bits;
        hwnd->width = cx, hwnd->height = cy;
        hwnd->dirty = hwnd->erase = 1;
    }
    hwnd->rect = {x, y, (int32_t)((int64_t)x + cx), (int32_t)((int64_t)y + cy)};
    return 1;
}

BOOL GetWindowRect(HWND hwnd, RECT *rect)
{
    if (!live(hwnd) || !rect) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    *rect = hwnd->rect;
    return 1;
}

BOOL GetClientRect(HWND hwnd, RECT *rect)
{
    if (!live(hwnd) || !rect) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    *rect = {0, 0, hwnd->width, hwnd->height};
    return 1;
}

BOOL InvalidateRect(HWND hwnd, const RECT *, BOOL erase)
{
    if (!live(hwnd)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    hwnd->dirty = 1;
    // The flag is only raised here: a later call with erase 0 does not take back an erase already
    // asked for.
    if (erase)
        hwnd->erase = 1;
    return 1;
}

BOOL UpdateWindow(HWND hwnd)
{
    if (!live(hwnd)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    if (!hwnd->dirty)
        return 1;
    // The procedure may destroy the window, so the handle is tested again before the marks are
    // cleared.
    hwnd->proc(hwnd, WM_PAINT, 0, 0);
    // A procedure that did not paint is not asked again.
    if (live(hwnd))
        hwnd->dirty = hwnd->erase = 0;
    return 1;
}

BOOL vxwin_is_dirty(HWND hwnd) { return live(hwnd) && hwnd->dirty; }

BOOL vxwin_surface(HWND hwnd, const uint32_t **bits_out, int *width_out, int *height_out)
{
    // The caller borrows the buffer: the pointer holds until the window is resized or destroyed,
    // and is null for an empty window.
    if (!live(hwnd) || !bits_out || !width_out || !height_out)
        return 0;
    *bits_out = hwnd->bits;
    *width_out = hwnd->width;
    *height_out = hwnd->height;
    return 1;
}

HCURSOR LoadCursorW(HINSTANCE, int id)
{
    // Only the address matters, as a token that is not null.
    static int arrow;
    return id == IDC_ARROW ? &arrow : nullptr;
}

HWND SetFocus(HWND hwnd)
{
    // Null is allowed and takes the focus away from every window of this thread.
    if (hwnd && !live(hwnd)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    const HWND before = t_focus;
    t_focus = hwnd;
    return before;
}

HWND GetFocus(void) { return t_focus; }

// ---- painting and drawing -------------------------------------------------------------

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps)
{
    // Cleared before anything can fail: callers end every paint with
    // EndPaint, which frees the context the structure names.
    if (ps)
        memset(ps, 0, sizeof *ps);
    if (!live(hwnd) || !ps) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // The erase comes first, with its own context.
    if (hwnd->erase) {
        // Cleared before the message goes out, so a paint started from inside the erase handler
        // does not erase again.
        hwnd->erase = 0;
        // This context lives on the stack and ends with the message; the handler must neither keep
        // nor free it.
        VxDC erase_dc = {hwnd, nullptr, nullptr, COLORONCOLOR, {0, 0}};
        // A procedure that returns 0 did not erase, and fErase then tells the painter to do it.
        ps->fErase = !hwnd->proc(hwnd, WM_ERASEBKGND, (WPARAM)&erase_dc, 0);
    }
    VxDC *dc = (VxDC *)calloc(1, sizeof(VxDC));
    if (!dc) {
        t_last_error = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    dc->window = hwnd;
    dc->stretch_mode = COLORONCOLOR;
    ps->hdc = dc;
    ps->rcPaint = {0, 0, hwnd->width, hwnd->height};
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps)
{
    // The structure still names the context after this, so each BeginPaint takes exactly one
    // EndPaint. After a failed BeginPaint the pointer is null, which free accepts.
    if (ps)
        free(ps->hdc);
    if (live(hwnd))
        hwnd->dirty = 0;
    return 1;
}

HDC CreateCompatibleDC(HDC)
{
    VxDC *dc = (VxDC *)calloc(1, sizeof(VxDC));
    if (!dc) {
        t_last_error = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    dc->stretch_mode = COLORONCOLOR;
    return dc;
}

BOOL DeleteDC(HDC dc)
{
    // Only the context goes; a bitmap or font selected into it still belongs to the caller.
    free(dc);
    return 1;
}

HBITMAP CreateCompatibleBitmap(HDC, int w, int h)
{
    // With both sides at least 1, make_buffer cannot succeed with a null buffer.
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    uint32_t *bits = nullptr;
    if (!make_buffer(w, h, &bits))
        return nullptr;
    VxBitmap *b = (VxBitmap *)calloc(1, sizeof(VxBitmap));
    if (!b) {
        free(bits);
        t_last_error = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    // calloc left the pixels at 0, which is black with no opacity; this makes them opaque.
    for (size_t i = 0; i < (size_t)w * h; i++)
        bits[i] = 0xff000000u;
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biWidth = w;
    b->header.biHeight = -h;
    b->header.biPlanes = 1;
    b->header.biBitCount = 32;
    b->header.biCompression = BI_RGB;
    b->bits = (uint8_t *)bits;
    return b;
}

HBITMAP SelectBitmap(HDC dc, HBITMAP bitmap)
{
    // A window's context keeps drawing on the window, so it takes no bitmap.
    if (!dc || dc->window)
        return nullptr;
    const HBITMAP before = dc->bitmap;
    dc->bitmap = bitmap;
    return before;
}

HFONT SelectFont(HDC dc, HFONT font)
{
    if (!dc)
        return nullptr;
    // The default font is returned by its address, not as null, so the caller can select it again
    // later.
    const HFONT before = dc->font ? dc->font : &g_default_font;
    dc->font = font;
    return before;
}

BOOL DeleteBitmap(HBITMAP bitmap)
{
    com_bitmap_free(bitmap);
    return 1;
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    VxBrush *b = (VxBrush *)malloc(sizeof(VxBrush));
    if (!b) {
        t_last_error = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    // COLORREF has red in the low byte and the buffers have blue there, so the two swap and the
    // alpha is set to full: 0x00112233 becomes 0xFF332211.
    b->pixel = 0xff000000u | (colour & 0xff) << 16 | (colour & 0xff00) | (colour >> 16 & 0xff);
    return b;
}

BOOL DeleteBrush(HBRUSH brush)
{
    free(brush);
    return 1;
}

int FillRect(HDC dc, const RECT *rect, HBRUSH brush)
{
    uint32_t *bits;
    int W, H;
    // 0 means a missing argument or surface; a rectangle that lies wholly outside the surface
    // still returns 1.
    if (!rect || !brush || !surface_of(dc, &bits, &W, &H))
        return 0;
    int x = rect->left, y = rect->top, dx, dy;
    // The difference is taken in 64 bits and capped: left = -10 with right = 2147483647 is
    // 2147483657 wide, too much for an int.
    int w = (int)((int64_t)rect->right - rect->left > INT32_MAX ? INT32_MAX : (int64_t)rect->right - rect->left);
    int h = (int)((int64_t)rect->bottom - rect->top > INT32_MAX ? INT32_MAX : (int64_t)rect->bottom - rect->top);
    if (w <= 0 || h <= 0 || !clip(&x, &y, &w, &h, W, H, &dx, &dy))
        return 1;
    for (int j = 0; j < h; j++) {
        uint32_t *row = bits + (size_t)(y + j) * W + x;
        for (int i = 0; i < w; i++)
            row[i] = brush->pixel;
    }
    return 1;
}

COLORREF GetSysColor(int index) { return index == COLOR_WINDOW ? RGB(255, 255, 255) : RGB(0, 0, 0); }

HFONT CreateFontIndirectW(const LOGFONTW *font)
{
    if (!font) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    VxFont *f = (VxFont *)malloc(sizeof(VxFont));
    if (!f) {
        t_last_error = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    f->lf = *font;
    return f;
}

BOOL DeleteFont(HFONT font)
{
    if (font != &g_default_font)
        free(font);
    return 1;
}

HFONT GetStockFont(int) { return &g_default_font; }

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW *metrics)
{
    if (!dc || !metrics)
        return 0;
    const HFONT f = dc->font ? dc->font : &g_default_font;
    // Negated in 64 bits because the lowest int32_t has no positive counterpart; the result is
    // capped again below.
    const int64_t height = f->lf.lfHeight < 0 ? -(int64_t)f->lf.lfHeight : f->lf.lfHeight;
    memset(metrics, 0, sizeof *metrics);
    metrics->tmHeight = (int32_t)(height > INT32_MAX ? INT32_MAX : height);
    // The descent is the remainder, so both parts add up to the height whatever the rounding: 13
    // gives 52 / 5 = 10 and 3.
    metrics->tmAscent = metrics->tmHeight * 4 / 5;
    metrics->tmDescent = metrics->tmHeight - metrics->tmAscent;
    metrics->tmExternalLeading = 0;
    return 1;
}

int SetStretchBltMode(HDC dc, int mode)
{
    if (!dc)
        return 0;
    const int before = dc->stretch_mode;
    dc->stretch_mode = mode;
    return before;
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT *old)
{
    if (!dc)
        return 0;
    if (old)
        *old = dc->brush_origin;
    dc->brush_origin = {x, y};
    return 1;
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD)
{
    uint32_t *d, *s;
    int DW, DH, SW, SH, dx, dy;
    // The raster operation is not looked at; every call is a plain copy.
    if (!surface_of(dst, &d, &DW, &DH) || !surface_of(src, &s, &SW, &SH))
        return 0;
    if (w <= 0 || h <= 0 || !clip(&x, &y, &w, &h, DW, DH, &dx, &dy))
        return 1;
    // What was cut off the destination's left and top is skipped in the source too, so the pixels
    // stay aligned.
    sx += dx, sy += dy;
    // Now the source side.
    int sdx, sdy;
    if (!clip(&sx, &sy, &w, &h, SW, SH, &sdx, &sdy))
        return 1;
    // The second cut moves the destination in turn. With x = -2, sx = -5 and w = 10 on wide
    // surfaces, the first leaves x = 0, sx = -3, w = 8, and the second leaves sx = 0, w = 5, x =
    // 3.
    x += sdx, y += sdy;
    // Both contexts may share one buffer, and memmove allows the two ranges of a row to overlap.
    for (int j = 0; j < h; j++)
        memmove(d + (size_t)(y + j) * DW + x, s + (size_t)(sy + j) * SW + sx, (size_t)w * 4);
    return 1;
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop)
{
    uint32_t *d, *s;
    int DW, DH, SW, SH;
    if (!surface_of(dst, &d, &DW, &DH) || !surface_of(src, &s, &SW, &SH) || w <= 0 || h <= 0 || sw <= 0 ||
        sh <= 0)
        return 0;
    // Written as a subtraction so that sx + sw cannot overflow.
    if (sx < 0 || sy < 0 || sw > SW - sx || sh > SH - sy)
        return 0;  // the source rectangle must lie inside its bitmap
    // At equal size there is nothing to scale, so the mode does not matter.
    if (w == sw && h == sh)
        return BitBlt(dst, x, y, w, h, src, sx, sy, rop);
    const uint32_t *from = s + (size_t)sy * SW + sx;
    // When the whole destination lies on the surface, the average can be written straight into it
    // without a temporary picture.
    const bool inside = x >= 0 && y >= 0 && w <= DW - x && h <= DH - y;
    if (dst->stretch_mode == HALFTONE && w <= sw && h <= sh && inside)
        return shell_area_scale(from, sw, sh, SW, d + (size_t)y * DW + x, w, h, DW) == 0;
    // Nearest pixels, or an area average made aside and cut to the
    // destination.
    if (dst->stretch_mode == HALFTONE && w <= sw && h <= sh) {
        // The temporary picture has the full destination size, not the cut one, so it needs a
        // limit of its own.
        if ((int64_t)w * h > GDI_MAX_PIXELS)
            return 0;
        uint32_t *tmp = (uint32_t *)malloc((size_t)w * h * 4);
        if (!tmp || shell_area_scale(from, sw, sh, SW, tmp, w, h, w) != 0) {
            free(tmp);
            return 0;
        }
        // A bitmap and a context on the stack wrap the temporary pixels so that BitBlt can do the
        // cutting. Width, height and bits are all that surface_of reads from the bitmap.
        VxBitmap b = {};
        b.header.biWidth = w;
        b.header.biHeight = -h;
        b.bits = (uint8_t *)tmp;
        VxDC tdc = {nullptr, &b, nullptr, COLORONCOLOR, {0, 0}};
        BitBlt(dst, x, y, w, h, &tdc, 0, 0, rop);
        free(tmp);
        return 1;
    }
    // The cut is made on copies, because w and h must stay whole as the scale for the mapping
    // below.
    int cx = x, cy = y, cw = w, ch = h, dx, dy;
    if (!clip(&cx, &cy, &cw, &ch, DW, DH, &dx, &dy))
        return 1;
    for (int j = 0; j < ch; j++) {
        // Adding half the source size samples at pixel centres: 2 rows stretched to 4 give (2j +
        // 1) / 4, that is rows 0, 0, 1, 1. dy keeps the mapping in step when the top is cut off.
        const int fy = (int)(((int64_t)(j + dy) * sh + sh / 2) / h);
        const uint32_t *srow = from + (size_t)(fy < sh ? fy : sh - 1) * SW;
        uint32_t *drow = d + (size_t)(cy + j) * DW + cx;
        for (int i = 0; i < cw; i++) {
            const int fx = (int)(((int64_t)(i + dx) * sw + sw / 2) / w);
            drow[i] = srow[fx < sw ? fx : sw - 1];
        }
    }
    return 1;
}
