// The vxthumb server's module: its two counters, the three static class
// factories, the exports, and the set-up when the library loads (the core's
// file table over the stream descriptors).
#include <new>

#include "platform/vx_file.h"
#include "shellext/stream_fd.h"
#include "shellext/vxthumb/vxthumb.h"
#include "shellext/vxthumb/vxthumb_internal.h"
#include "shellext/vxthumb_clsid.h"

std::atomic<long> g_vxthumb_objects{0};
std::atomic<long> g_vxthumb_previews{0};

namespace {

// A new object of the class with the interface asked for.
template <class T> HRESULT make_object(const IID *riid, void **out)
{
    T *t = new (std::nothrow) T();  // one reference, counted
    if (!t)
        return E_OUTOFMEMORY;
    const HRESULT hr = t->QueryInterface(riid, out);
    t->Release();  // the creation reference: an interface not offered ends the object
    return hr;
}

// A factory lives as long as the process and is never freed; its references
// and locks keep the server loaded.
template <class T> class VxFactory : public IClassFactory {
public:
    HRESULT QueryInterface(const IID *riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!riid || !(guid_equal(*riid, IID_IUnknown) || guid_equal(*riid, IID_IClassFactory)))
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IClassFactory *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return (ULONG)(g_vxthumb_objects.fetch_add(1) + 1); }
    ULONG Release() override { return (ULONG)(g_vxthumb_objects.fetch_sub(1) - 1); }
    HRESULT LockServer(int lock) override
    {
        if (lock)
            g_vxthumb_objects.fetch_add(1);
        else
            g_vxthumb_objects.fetch_sub(1);
        return S_OK;
    }
    HRESULT CreateInstance(IUnknown *outer, const IID *riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return create(riid, out);
    }

protected:
    virtual HRESULT create(const IID *riid, void **out) { return make_object<T>(riid, out); }
};

// The preview handler's factory: the thumbnail factory with its own kind
// of object.
class VxPreviewFactory : public VxFactory<VxThumb> {
protected:
    HRESULT create(const IID *riid, void **out) override { return make_object<VxPreview>(riid, out); }
};

VxFactory<VxThumb> g_thumb_factory;
VxFactory<VxProps> g_props_factory;
VxPreviewFactory g_preview_factory;

// The core reads the shell's streams through the descriptors' file table,
// installed once when the library loads, before any object exists.
__attribute__((constructor)) void install_file_table() { vx_file_set_ops(stream_fd_file_ops()); }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID *clsid, const IID *riid,
                                                                            void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!clsid || !riid)
        return E_INVALIDARG;
    IClassFactory *factory = nullptr;
    if (guid_equal(*clsid, CLSID_VxThumb))
        factory = &g_thumb_factory;
    else if (guid_equal(*clsid, CLSID_VxProps))
        factory = &g_props_factory;
    else if (guid_equal(*clsid, CLSID_VxPreview))
        factory = &g_preview_factory;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow(void)
{
    return g_vxthumb_objects.load() == 0 && g_vxthumb_previews.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) void vxthumb_delete_bitmap(HBITMAP bitmap)
{
    com_bitmap_free(bitmap);
}
