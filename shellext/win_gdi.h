// A small window and drawing layer of our own in place of the window
// manager and GDI, with the calls and rules the preview handler expects of
// them: windows with a parent, a rectangle, a class registered by name, user
// data, a dirty flag and a BGRA back buffer; messages delivered to the
// class's procedure (create, paint, print-client, erase); device contexts
// over a window's buffer or a memory bitmap, solid fills, fonts with their
// metrics, copies and stretches (HALFTONE stretching averages areas). The
// last error and the focus are per thread; windows belong to the thread
// that made them. Like the system's, the layer is one shared library
// (libvxwin) with C linkage, so that a host and the handlers it loads see
// the same windows. Our own declarations throughout.
#pragma once
#include <cstdint>

#include "shellext/com_base.h"

typedef int BOOL;
typedef uint32_t UINT;
typedef uint16_t ATOM;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef uint32_t COLORREF;  // 0x00BBGGRR

inline COLORREF RGB(int r, int g, int b) { return (COLORREF)((r & 0xff) | (g & 0xff) << 8 | (b & 0xff) << 16); }

struct RECT {
    int32_t left, top, right, bottom;
};
struct POINT {
    int32_t x, y;
};

struct VxWindow;
typedef VxWindow *HWND;
struct VxDC;
typedef VxDC *HDC;
struct VxFont;
typedef VxFont *HFONT;
struct VxBrush;
typedef VxBrush *HBRUSH;
typedef void *HINSTANCE;
typedef void *HCURSOR;

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

extern "C" {

// ---- errors -----------------------------------------------------------------------

constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;

DWORD GetLastError(void);
void SetLastError(DWORD error);
// A system error as an HRESULT (0x8007xxxx; 0 stays 0).
inline HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : (HRESULT)((error & 0xFFFF) | 0x80070000u);
}

// ---- windows ----------------------------------------------------------------------

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr LPARAM PRF_CLIENT = 0x4;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;

constexpr int GWLP_USERDATA = -21;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_CHILD = 5;

constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;

// Largest side and area of a window's back buffer or a bitmap the layer
// makes; above them the allocation is refused (ERROR_OUTOFMEMORY).
constexpr int GDI_MAX_SIDE = 16384;
constexpr int64_t GDI_MAX_PIXELS = (int64_t)1 << 26;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra, cbWndExtra;
    HINSTANCE hInstance;
    void *hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;  // null: the procedure erases
    const OLECHAR *lpszMenuName;
    const OLECHAR *lpszClassName;
};

struct CREATESTRUCTW {
    void *lpCreateParams;
    HINSTANCE hInstance;
    void *hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    DWORD style;
    const OLECHAR *lpszName;
    const OLECHAR *lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// Registers a class by name: its atom, or 0 with ERROR_CLASS_ALREADY_EXISTS
// (the name is taken), ERROR_INVALID_PARAMETER (no name or procedure) or
// ERROR_OUTOFMEMORY.
ATOM RegisterClassW(const WNDCLASSW *wc);
// Removes the class of that name that the module `instance` registered, so
// that its procedure is no longer called once the module is unloaded: 1, or
// 0 with ERROR_CLASS_DOES_NOT_EXIST (no such class of that module) or
// ERROR_CLASS_HAS_WINDOWS (windows of the class are still there).
BOOL UnregisterClassW(const OLECHAR *class_name, HINSTANCE instance);
// Makes a window of a registered class with a back buffer of w × h
// (negative sides count as 0), delivering WM_NCCREATE (its lParam the
// CREATESTRUCTW; 0 refuses the window) and WM_CREATE (-1 refuses it). Null
// with the last error: ERROR_CANNOT_FIND_WND_CLASS, ERROR_INVALID_WINDOW_HANDLE
// (a parent that is not a window), ERROR_OUTOFMEMORY (a buffer above the
// limits, or no memory).
HWND CreateWindowExW(DWORD ex_style, const OLECHAR *class_name, const OLECHAR *title, DWORD style, int x, int y,
                     int w, int h, HWND parent, void *menu, HINSTANCE instance, void *param);
// Destroys the window and its children (WM_DESTROY, WM_NCDESTROY to each).
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the window's procedure at once.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// The old parent, or null with the last error.
HWND SetParent(HWND child, HWND parent);
HWND GetParent(HWND hwnd);
// GW_CHILD: the first child; GW_HWNDNEXT: the next window with the same
// parent; null when there is none.
HWND GetWindow(HWND hwnd, UINT command);
// Moves and sizes the window (the buffer follows the size; its contents are
// lost and it is marked for painting). No z-order or activation exists here.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// The rectangle in the parent's client coordinates.
BOOL GetWindowRect(HWND hwnd, RECT *rect);
BOOL GetClientRect(HWND hwnd, RECT *rect);
// Marks the window for painting (the rectangle is taken as the whole
// client area); erase asks for WM_ERASEBKGND first.
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
// Paints a window marked for painting: WM_ERASEBKGND when asked for, then
// WM_PAINT. The window counts as painted afterwards.
BOOL UpdateWindow(HWND hwnd);
// Whether the window is marked for painting.
BOOL vxwin_is_dirty(HWND hwnd);
// The window's back buffer (0xAARRGGBB, rows top down, no gap).
BOOL vxwin_surface(HWND hwnd, const uint32_t **bits_out, int *width_out, int *height_out);
constexpr int IDC_ARROW = 32512;
// A token for a system cursor (nothing is shown here).
HCURSOR LoadCursorW(HINSTANCE instance, int id);

// The thread's focus window: the previous one, or null with the last error
// for a window that is not one.
HWND SetFocus(HWND hwnd);
HWND GetFocus(void);

// ---- painting and drawing -------------------------------------------------------------

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// A context over the window's buffer; EndPaint frees it and counts the
// window as painted.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
// A memory context with no bitmap (draws nowhere until one is selected).
HDC CreateCompatibleDC(HDC like);
BOOL DeleteDC(HDC dc);
// A black w × h bitmap (sides below 1 count as 1), or null with
// ERROR_OUTOFMEMORY above the limits.
HBITMAP CreateCompatibleBitmap(HDC like, int w, int h);
// Selects into a memory context; the one selected before comes back.
HBITMAP SelectBitmap(HDC dc, HBITMAP bitmap);
HFONT SelectFont(HDC dc, HFONT font);
BOOL DeleteBitmap(HBITMAP bitmap);

HBRUSH CreateSolidBrush(COLORREF colour);  // the top byte is ignored
BOOL DeleteBrush(HBRUSH brush);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
// White for the window, black for its text.
COLORREF GetSysColor(int index);

struct LOGFONTW {
    int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
        lfPitchAndFamily;
    OLECHAR lfFaceName[32];
};
struct TEXTMETRICW {
    int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
};
HFONT CreateFontIndirectW(const LOGFONTW *font);
BOOL DeleteFont(HFONT font);  // the stock font is never freed
constexpr int DEFAULT_GUI_FONT = 17;
// The default GUI font (tmHeight 13).
HFONT GetStockFont(int index);
// tmHeight = |lfHeight| of the selected font (the default GUI font when none
// is), tmExternalLeading 0.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW *metrics);

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
int SetStretchBltMode(HDC dc, int mode);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT *old);
// Copies w × h from the source at (sx, sy) to (x, y), cut to both surfaces.
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
// Stretches the source rectangle onto the destination rectangle, cut to the
// destination. HALFTONE reduces by area averaging; otherwise (and when
// enlarging) the nearest pixel is taken.
BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);

}  // extern "C"
