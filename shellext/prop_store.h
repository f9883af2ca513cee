// Our own declarations of the shell's property pieces (keys, the tagged
// value of the five kinds this server hands out, the read-only store
// interfaces) and an in-memory property cache standing in for the system's
// memory store. A cache belongs to one object, which serialises its writes;
// values handed out are copies the caller clears with PropVariantClear.
#pragma once
#include <cstdint>

#include "shellext/com_base.h"

constexpr HRESULT STG_E_ACCESSDENIED = (HRESULT)0x80030005u;
// The read-write bit of an open mode.
constexpr DWORD STGM_READWRITE = 0x2;

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};

inline bool propkey_equal(const PROPERTYKEY &a, const PROPERTYKEY &b)
{
    return a.pid == b.pid && guid_equal(a.fmtid, b.fmtid);
}

typedef uint16_t VARTYPE;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_LPWSTR = 31;  // a UTF-16 text from the task allocator
constexpr VARTYPE VT_FILETIME = 64;

struct PROPVARIANT {
    VARTYPE vt;
    uint16_t reserved1, reserved2, reserved3;
    union {
        uint32_t ulVal;
        ULARGE_INTEGER uhVal;
        OLECHAR *pwszVal;
        FILETIME filetime;
    };
};

// Frees what the value owns (the text of a VT_LPWSTR, with
// com_task_mem_free) and leaves it VT_EMPTY. Null allowed.
HRESULT PropVariantClear(PROPVARIANT *value);

// The state a cached value is set with; only the normal state is used.
enum PSC_STATE { PSC_NORMAL = 0 };

constexpr IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
constexpr IID IID_IPropertyStoreCapabilities = {
    0xC8E2D566, 0x186E, 0x4D49, {0xBF, 0x41, 0x69, 0x09, 0xEA, 0xD5, 0x6A, 0xCC}};

class IPropertyStore : public IUnknownMethods {
public:
    virtual HRESULT GetCount(DWORD *count_out) = 0;
    virtual HRESULT GetAt(DWORD index, PROPERTYKEY *key_out) = 0;
    virtual HRESULT GetValue(const PROPERTYKEY *key, PROPVARIANT *value_out) = 0;
    virtual HRESULT SetValue(const PROPERTYKEY *key, const PROPVARIANT *value) = 0;
    virtual HRESULT Commit() = 0;

protected:
    ~IPropertyStore() = default;
};

class IPropertyStoreCapabilities : public IUnknownMethods {
public:
    virtual HRESULT IsPropertyWritable(const PROPERTYKEY *key) = 0;

protected:
    ~IPropertyStoreCapabilities() = default;
};

// ---- the in-memory cache ------------------------------------------------------

// Most values one cache holds.
constexpr int PROP_CACHE_CAP = 32;

struct PropCache;

// A new empty cache, or null when memory runs out.
PropCache *prop_cache_create(void);
// Frees the cache and every value it holds; null allowed.
void prop_cache_free(PropCache *cache);
// Sets a copy of value under key (replacing a value already there, else
// appended in order): S_OK, E_POINTER, E_OUTOFMEMORY (no room or memory).
HRESULT prop_cache_set_value_and_state(PropCache *cache, const PROPERTYKEY *key, const PROPVARIANT *value,
                                       PSC_STATE state);
// The number of values: S_OK, E_POINTER.
HRESULT prop_cache_get_count(const PropCache *cache, DWORD *count_out);
// The key at index in the order set: S_OK; E_INVALIDARG (zeroed key) past
// the end; E_POINTER.
HRESULT prop_cache_get_at(const PropCache *cache, DWORD index, PROPERTYKEY *key_out);
// A copy of the value under key (VT_EMPTY for a key not held): S_OK;
// E_OUTOFMEMORY; E_POINTER.
HRESULT prop_cache_get_value(const PropCache *cache, const PROPERTYKEY *key, PROPVARIANT *value_out);

// A UTF-8 text as UTF-16 in out (outlen units, the terminator included):
// the number of units without the terminator, or -1 (nothing usable in out)
// when the text is not valid UTF-8 or does not fit.
int prop_utf8_to_utf16(const char *text, OLECHAR *out, int outlen);
