// The vxthumb server's exports, for the hosts that load it (the shell's
// place on Linux is taken by the test host and the thumbnailer command):
// the class factory of a class id, the unload test, and the free function of
// the bitmaps its thumbnail provider hands out. All have C linkage.
#pragma once
#include "shellext/com_base.h"

extern "C" {
// The factory of the class (CLSID_VxThumb, CLSID_VxProps, CLSID_VxPreview)
// as IUnknown or IClassFactory, with a reference for the caller.
// E_POINTER (null out), CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE.
HRESULT DllGetClassObject(const CLSID *clsid, const IID *riid, void **out);
// S_OK when no object, factory reference or server lock is outstanding,
// else S_FALSE.
HRESULT DllCanUnloadNow(void);
// Frees a bitmap GetThumbnail handed out; null allowed.
void vxthumb_delete_bitmap(HBITMAP bitmap);
}

typedef HRESULT (*DllGetClassObjectFn)(const CLSID *, const IID *, void **);
typedef HRESULT (*DllCanUnloadNowFn)(void);
typedef void (*VxthumbDeleteBitmapFn)(HBITMAP);
