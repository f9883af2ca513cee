// The tagged value's clear, the in-memory property cache and the UTF-8 to
// UTF-16 conversion of property texts.
#include "shellext/prop_store.h"

#include <cstdlib>
#include <cstring>

// Keeps properties in a fixed array in the order they were first set, and looks them up by a
// linear search over the keys. Values are deep-copied on the way in and again on the way out, both
// through copy_value, so the cache and its callers each clear their own text with
// PropVariantClear. Entries are not removed one by one; they live until the cache is freed. The
// UTF-8 conversion at the end shares no state with the cache.
struct PropCacheEntry {
    PROPERTYKEY key;
    PROPVARIANT value;
};

// Only the first n_entries slots are live, so the zeroed memory from prop_cache_create is already
// a valid empty cache.
struct PropCache {
    PropCacheEntry entries[PROP_CACHE_CAP];
    int n_entries;
};

namespace {

size_t wide_length(const OLECHAR *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// A deep copy of a value (the text of a VT_LPWSTR duplicated):
// S_OK or E_OUTOFMEMORY (out left VT_EMPTY).
HRESULT copy_value(const PROPVARIANT *from, PROPVARIANT *out)
{
    // Zeroed first, so that a failed allocation below leaves nothing for the caller to free.
    memset(out, 0, sizeof *out);
    if (from->vt == VT_LPWSTR && from->pwszVal) {
        const size_t n = wide_length(from->pwszVal) + 1;
        OLECHAR *text = (OLECHAR *)com_task_mem_alloc(n * sizeof(OLECHAR));
        if (!text)
            return E_OUTOFMEMORY;
        memcpy(text, from->pwszVal, n * sizeof(OLECHAR));
        out->vt = VT_LPWSTR;
        out->pwszVal = text;
        return S_OK;
    }
    *out = *from;
    return S_OK;
}

const PropCacheEntry *find(const PropCache *cache, const PROPERTYKEY *key)
{
    for (int i = 0; i < cache->n_entries; i++)
        if (propkey_equal(cache->entries[i].key, *key))
            return &cache->entries[i];
    return nullptr;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT *value)
{
    if (!value)
        return S_OK;
    if (value->vt == VT_LPWSTR)
        com_task_mem_free(value->pwszVal);
    memset(value, 0, sizeof *value);
    return S_OK;
}

PropCache *prop_cache_create(void) { return (PropCache *)calloc(1, sizeof(PropCache)); }

void prop_cache_free(PropCache *cache)
{
    if (!cache)
        return;
    for (int i = 0; i < cache->n_entries; i++)
        PropVariantClear(&cache->entries[i].value);
    free(cache);
}

HRESULT prop_cache_set_value_and_state(PropCache *cache, const PROPERTYKEY *key, const PROPVARIANT *value,
                                       PSC_STATE)
{
    if (!cache || !key || !value)
        return E_POINTER;
    PropCacheEntry *slot = (PropCacheEntry *)find(cache, key);
    // A full cache still takes a new value for a key it holds; only a new key is refused.
    if (!slot && cache->n_entries == PROP_CACHE_CAP)
        return E_OUTOFMEMORY;
    // Copied before the old value is cleared: a failed allocation leaves the entry as it was, and
    // value may even point at the text the slot now holds.
    PROPVARIANT copy;
    if (!com_succeeded(copy_value(value, &copy)))
        return E_OUTOFMEMORY;
    if (slot) {
        PropVariantClear(&slot->value);
    } else {
        slot = &cache->entries[cache->n_entries++];
        slot->key = *key;
    }
    slot->value = copy;
    return S_OK;
}

HRESULT prop_cache_get_count(const PropCache *cache, DWORD *count_out)
{
    if (!cache || !count_out)
        return E_POINTER;
    *count_out = (DWORD)cache->n_entries;
    return S_OK;
}

HRESULT prop_cache_get_at(const PropCache *cache, DWORD index, PROPERTYKEY *key_out)
{
    if (!cache || !key_out)
        return E_POINTER;
    if (index >= (DWORD)cache->n_entries) {
        memset(key_out, 0, sizeof *key_out);
        return E_INVALIDARG;
    }
    *key_out = cache->entries[index].key;
    return S_OK;
}

HRESULT prop_cache_get_value(const PropCache *cache, const PROPERTYKEY *key, PROPVARIANT *value_out)
{
    if (!cache || !key || !value_out)
        return E_POINTER;
    const PropCacheEntry *e = find(cache, key);
    if (!e) {
        memset(value_out, 0, sizeof *value_out);
        return S_OK;
    }
    return copy_value(&e->value, value_out);
}

int prop_utf8_to_utf16(const char *text, OLECHAR *out, int outlen)
{
    if (!text || !out || outlen <= 0)
        return -1;
    const unsigned char *s = (const unsigned char *)text;
    int n = 0;
    while (*s) {
        uint32_t c = *s;
        int more = 0;
        // The smallest code point that needs this many bytes; E0 80 80 decodes to 0, below 0x800,
        // and is refused as overlong.
        uint32_t least = 0;
        if (c < 0x80) {
            more = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, c &= 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, c &= 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, c &= 0x07, least = 0x10000;
        } else {
            return -1;
        }
        s++;
        for (int k = 0; k < more; k++, s++) {
            if ((*s & 0xC0) != 0x80)
                return -1;  // the NUL ends here too
            c = (c << 6) | (*s & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return -1;
        const int units = c >= 0x10000 ? 2 : 1;
        // With outlen 3 and n 1, a pair is refused (1 + 2 >= 3), while a single unit fits and
        // leaves out[2] for the terminator.
        if (n + units >= outlen)  // room for the terminator stays
            return -1;
        if (units == 2) {
            // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose top bits 0x3D and low
            // ten bits 0x200 make the pair D83D DE00.
            c -= 0x10000;
            out[n++] = (OLECHAR)(0xD800 + (c >> 10));
            out[n++] = (OLECHAR)(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = (OLECHAR)c;
        }
    }
    out[n] = 0;
    return n;
}
