// Our own declarations of the interfaces between a preview pane's host and
// a preview handler: the handler itself, its site and window, the host's
// visuals, and the frame a site may offer for keyboard accelerators. Same
// layout rules as com_base.h (abstract classes, the shell's slot order).
#pragma once
#include "shellext/com_base.h"
#include "shellext/win_gdi.h"

constexpr IID IID_IPreviewHandler = {0x8895B1C6, 0xB41F, 0x4C1C, {0xA5, 0x62, 0x0D, 0x56, 0x42, 0x50, 0x83, 0x6F}};
constexpr IID IID_IPreviewHandlerFrame = {
    0xFEC87AAF, 0x35F9, 0x447A, {0xAD, 0xB7, 0x20, 0x23, 0x44, 0x91, 0x40, 0x1A}};
constexpr IID IID_IPreviewHandlerVisuals = {
    0x196BF9A5, 0xB346, 0x4EF0, {0xAA, 0x1E, 0x5D, 0xCD, 0xB7, 0x67, 0x68, 0xB1}};
constexpr IID IID_IObjectWithSite = {0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
constexpr IID IID_IOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IPreviewHandler : public IUnknownMethods {
public:
    virtual HRESULT SetWindow(HWND parent, const RECT *rect) = 0;
    virtual HRESULT SetRect(const RECT *rect) = 0;
    virtual HRESULT DoPreview() = 0;
    virtual HRESULT Unload() = 0;
    virtual HRESULT SetFocus() = 0;
    virtual HRESULT QueryFocus(HWND *window_out) = 0;
    virtual HRESULT TranslateAccelerator(MSG *message) = 0;

protected:
    ~IPreviewHandler() = default;
};

struct PREVIEWHANDLERFRAMEINFO {
    void *haccel;
    UINT cAccelEntries;
};

class IPreviewHandlerFrame : public IUnknownMethods {
public:
    virtual HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO *info) = 0;
    virtual HRESULT TranslateAccelerator(MSG *message) = 0;

protected:
    ~IPreviewHandlerFrame() = default;
};

class IObjectWithSite : public IUnknownMethods {
public:
    // The site is any object of the host (null: none).
    virtual HRESULT SetSite(IUnknownMethods *site) = 0;
    virtual HRESULT GetSite(const IID *riid, void **out) = 0;

protected:
    ~IObjectWithSite() = default;
};

class IOleWindow : public IUnknownMethods {
public:
    virtual HRESULT GetWindow(HWND *window_out) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;

protected:
    ~IOleWindow() = default;
};

class IPreviewHandlerVisuals : public IUnknownMethods {
public:
    virtual HRESULT SetBackgroundColor(COLORREF colour) = 0;
    virtual HRESULT SetFont(const LOGFONTW *font) = 0;
    virtual HRESULT SetTextColor(COLORREF colour) = 0;

protected:
    ~IPreviewHandlerVisuals() = default;
};
