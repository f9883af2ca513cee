// The transform layer: attribute stores, samples, the checked calls into a
// transform, descriptors, the registry with its enumeration, and the event
// queue of asynchronous transforms.
#include "platform/transform/vx_transform.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/transform/vxt_soft.h"

// ---- attribute stores ----

namespace {

// Values start at 1, so a freshly zeroed Attr has no valid kind until a setter assigns one, and
// the typed getters cannot mistake it for a number or a string.
enum AttrKind { ATTR_U32 = 1, ATTR_U64, ATTR_STRING, ATTR_BLOB };

// One attribute. Numbers of both widths live in value, while strings and blobs live in bytes, a
// separate heap block owned by the entry. Which field counts depends on kind, since slot() leaves
// an old value in place when an entry is reused.
struct Attr {
    VxtKey key;
    AttrKind kind;
    uint64_t value;
    uint8_t *bytes; // string (NUL-terminated) or blob
    size_t n_bytes;
};

} // namespace

// An unordered array searched from the front. Keys stay unique because the setters add entries
// through slot(), which reuses an existing entry for the same key. Setting a key again therefore
// replaces its value and may change its kind.
struct VxtAttributes {
    Attr *items;
    uint32_t n, cap;
};

VxtAttributes *vxt_attr_create(void)
{
    return (VxtAttributes *)calloc(1, sizeof(VxtAttributes));
}

void vxt_attr_free(VxtAttributes *a)
{
    if (!a)
        return;
    for (uint32_t i = 0; i < a->n; i++)
        free(a->items[i].bytes);
    free(a->items);
    free(a);
}

static Attr *find(const VxtAttributes *a, VxtKey key)
{
    // Testing a inside the loop condition makes a null store behave like an empty one, so the
    // getters need no null check of their own.
    for (uint32_t i = 0; a && i < a->n; i++)
        if (a->items[i].key == key)
            return &a->items[i];
    return nullptr;
}

// The slot for key, emptied; null when out of memory.
static Attr *slot(VxtAttributes *a, VxtKey key)
{
    Attr *it = find(a, key);
    if (it) {
        // The old bytes go here even when the new value is a number; otherwise replacing a string
        // by a u32 would leak the string.
        free(it->bytes);
        it->bytes = nullptr;
        it->n_bytes = 0;
        return it;
    }
    // Capacity goes 8, 16, 32 and so on. Growing may move the entries, so an Attr pointer obtained
    // earlier must not be used after this. If realloc fails, the store keeps its old array and
    // contents.
    if (a->n == a->cap) {
        uint32_t cap = a->cap ? a->cap * 2 : 8;
        Attr *items = (Attr *)realloc(a->items, sizeof(Attr) * cap);
        if (!items)
            return nullptr;
        a->items = items;
        a->cap = cap;
    }
    it = &a->items[a->n++];
    memset(it, 0, sizeof *it);
    it->key = key;
    return it;
}

// Shared by strings and blobs: n is the payload size, alloc the size of the block. A null data
// pointer is accepted only with n 0, which stores an empty blob.
static int32_t set_bytes(VxtAttributes *a, VxtKey key, AttrKind kind, const void *data, size_t n, size_t alloc)
{
    if (!a || (!data && n))
        return VXT_E_INVALIDARG;
    // The copy is made before slot() frees the old bytes. This lets data point into the very value
    // being replaced, and a failed allocation leaves the old value untouched. Asking for at least
    // 1 byte keeps a null result meaning out of memory, as malloc(0) may return null.
    uint8_t *copy = (uint8_t *)malloc(alloc ? alloc : 1);
    if (!copy)
        return VXT_E_OUTOFMEMORY;
    if (n)
        memcpy(copy, data, n);
    // True for strings only: "abc" arrives with n 3 and alloc 4, so copy[3] becomes the
    // terminator. Blobs pass alloc equal to n and get none. n_bytes below stays 3, without the
    // terminator.
    if (alloc > n)
        copy[n] = 0;
    Attr *it = slot(a, key);
    if (!it) {
        free(copy);
        return VXT_E_OUTOFMEMORY;
    }
    it->kind = kind;
    it->bytes = copy;
    it->n_bytes = n;
    return VXT_OK;
}

int32_t vxt_attr_set_u32(VxtAttributes *a, VxtKey key, uint32_t v)
{
    Attr *it = a ? slot(a, key) : nullptr;
    // One null test covers two causes: with a store present, slot() ran out of memory; without
    // one, the argument was bad.
    if (!it)
        return a ? VXT_E_OUTOFMEMORY : VXT_E_INVALIDARG;
    it->kind = ATTR_U32;
    it->value = v;
    return VXT_OK;
}

int32_t vxt_attr_set_u64(VxtAttributes *a, VxtKey key, uint64_t v)
{
    Attr *it = a ? slot(a, key) : nullptr;
    if (!it)
        return a ? VXT_E_OUTOFMEMORY : VXT_E_INVALIDARG;
    it->kind = ATTR_U64;
    it->value = v;
    return VXT_OK;
}

int32_t vxt_attr_set_string(VxtAttributes *a, VxtKey key, const char *s)
{
    if (!s)
        return VXT_E_INVALIDARG;
    size_t n = strlen(s);
    return set_bytes(a, key, ATTR_STRING, s, n, n + 1);
}

int32_t vxt_attr_set_blob(VxtAttributes *a, VxtKey key, const void *data, size_t n_bytes)
{
    return set_bytes(a, key, ATTR_BLOB, data, n_bytes, n_bytes);
}

int32_t vxt_attr_get_u32(const VxtAttributes *a, VxtKey key, uint32_t *out)
{
    const Attr *it = find(a, key);
    // The kind must match exactly, so a u64 is not narrowed to a u32 here. On failure *out is left
    // as it was, which lets a caller preset a default, as kinds_of() does.
    if (!it || it->kind != ATTR_U32 || !out)
        return VXT_E_NOT_FOUND;
    *out = (uint32_t)it->value;
    return VXT_OK;
}

int32_t vxt_attr_get_u64(const VxtAttributes *a, VxtKey key, uint64_t *out)
{
    const Attr *it = find(a, key);
    if (!it || it->kind != ATTR_U64 || !out)
        return VXT_E_NOT_FOUND;
    *out = it->value;
    return VXT_OK;
}

int32_t vxt_attr_get_string(const VxtAttributes *a, VxtKey key, const char **out)
{
    const Attr *it = find(a, key);
    // The caller receives the stored pointer, not a copy. Each value has its own heap block, so
    // adding other keys does not move it, but setting this key again or freeing the store ends its
    // life.
    if (!it || it->kind != ATTR_STRING || !out)
        return VXT_E_NOT_FOUND;
    *out = (const char *)it->bytes;
    return VXT_OK;
}

int32_t vxt_attr_get_blob(const VxtAttributes *a, VxtKey key, const void **data, size_t *n_bytes)
{
    const Attr *it = find(a, key);
    if (!it || it->kind != ATTR_BLOB || !data || !n_bytes)
        return VXT_E_NOT_FOUND;
    *data = it->bytes;
    *n_bytes = it->n_bytes;
    return VXT_OK;
}

VxtAttributes *vxt_attr_copy(const VxtAttributes *a)
{
    VxtAttributes *c = vxt_attr_create();
    // Each entry is rebuilt through its setter, so the copy owns its own bytes and shares nothing
    // with the source. A null source gives an empty store. If one setter fails, the partial copy
    // is freed rather than returned.
    for (uint32_t i = 0; c && a && i < a->n; i++) {
        const Attr &it = a->items[i];
        int32_t rc = VXT_OK;
        switch (it.kind) {
        case ATTR_U32: rc = vxt_attr_set_u32(c, it.key, (uint32_t)it.value); break;
        case ATTR_U64: rc = vxt_attr_set_u64(c, it.key, it.value); break;
        case ATTR_STRING: rc = vxt_attr_set_string(c, it.key, (const char *)it.bytes); break;
        case ATTR_BLOB: rc = vxt_attr_set_blob(c, it.key, it.bytes, it.n_bytes); break;
        }
        if (rc != VXT_OK) {
            vxt_attr_free(c);
            return nullptr;
        }
    }
    return c;
}

// ---- samples ----

struct VxtSample {
    uint8_t *data;
    size_t cap, length;
    int64_t time, duration;
    // Separate flags are needed because 0 is a valid time and duration; without them an unset
    // value would look like a real one.
    bool has_time, has_duration;
    VxtAttributes *attrs;
};

VxtSample *vxt_sample_create(size_t cap_bytes)
{
    VxtSample *s = (VxtSample *)calloc(1, sizeof *s);
    if (!s)
        return nullptr;
    s->data = (uint8_t *)malloc(cap_bytes ? cap_bytes : 1);
    s->attrs = vxt_attr_create();
    // vxt_sample_free() copes with a half-built sample: calloc left the fields null, and freeing a
    // null buffer or attribute store does nothing.
    if (!s->data || !s->attrs) {
        vxt_sample_free(s);
        return nullptr;
    }
    s->cap = cap_bytes;
    return s;
}

void vxt_sample_free(VxtSample *s)
{
    if (!s)
        return;
    free(s->data);
    vxt_attr_free(s->attrs);
    free(s);
}

uint8_t *vxt_sample_data(VxtSample *s, size_t *cap_bytes, size_t *length)
{
    if (!s)
        return nullptr;
    if (cap_bytes)
        *cap_bytes = s->cap;
    if (length)
        *length = s->length;
    return s->data;
}

int32_t vxt_sample_set_length(VxtSample *s, size_t length)
{
    // Lengths from 0 up to and including cap are accepted. The buffer is not resized, and a
    // refused length leaves the old one in place.
    if (!s || length > s->cap)
        return VXT_E_INVALIDARG;
    s->length = length;
    return VXT_OK;
}

void vxt_sample_set_time(VxtSample *s, int64_t t)
{
    if (s) {
        s->time = t;
        s->has_time = true;
    }
}

void vxt_sample_set_duration(VxtSample *s, int64_t d)
{
    if (s) {
        s->duration = d;
        s->has_duration = true;
    }
}

int32_t vxt_sample_get_time(const VxtSample *s, int64_t *t)
{
    if (!s || !s->has_time || !t)
        return VXT_E_NOT_FOUND;
    *t = s->time;
    return VXT_OK;
}

int32_t vxt_sample_get_duration(const VxtSample *s, int64_t *d)
{
    if (!s || !s->has_duration || !d)
        return VXT_E_NOT_FOUND;
    *d = s->duration;
    return VXT_OK;
}

VxtAttributes *vxt_sample_attributes(VxtSample *s)
{
    return s ? s->attrs : nullptr;
}

// ---- checked calls into a transform ----

#define CALL(t, fn, ...) ((t) && (t)->ops && (t)->ops->fn ? (t)->ops->fn((t), ##__VA_ARGS__) : VXT_E_NO_INTERFACE)

VxtAttributes *vxt_transform_attributes(VxtTransform *t)
{
    return t && t->ops && t->ops->attributes ? t->ops->attributes(t) : nullptr;
}

int vxt_transform_has_codec_api(VxtTransform *t)
{
    // Both functions must be present for the codec interface to count as offered.
    // vxt_codec_is_supported() relies on this before it calls through the table, and answers 0
    // otherwise.
    return t && t->ops && t->ops->codec_set && t->ops->codec_supported;
}

int32_t vxt_codec_set_value(VxtTransform *t, VxtProperty p, uint32_t value)
{
    // CALL checks the transform, its table and the one entry before calling, and gives
    // VXT_E_NO_INTERFACE if one is null. It evaluates t several times, so pass it a plain
    // variable, not an expression with side effects.
    return CALL(t, codec_set, p, value);
}

int vxt_codec_is_supported(VxtTransform *t, VxtProperty p)
{
    return vxt_transform_has_codec_api(t) ? t->ops->codec_supported(t, p) == 1 : 0;
}

int32_t vxt_transform_set_output_type(VxtTransform *t, const VxtAttributes *type)
{
    return CALL(t, set_output_type, type);
}

int32_t vxt_transform_set_input_type(VxtTransform *t, const VxtAttributes *type)
{
    return CALL(t, set_input_type, type);
}

int32_t vxt_transform_get_output_available_type(VxtTransform *t, uint32_t index, VxtAttributes **out)
{
    if (!out)
        return VXT_E_INVALIDARG;
    *out = nullptr;
    return CALL(t, get_output_available_type, index, out);
}

int32_t vxt_transform_get_output_stream_info(VxtTransform *t, VxtStreamInfo *out)
{
    if (!out)
        return VXT_E_INVALIDARG;
    // Cleared before the call, so a transform without this function, or one that fills only some
    // fields, leaves zeros rather than stale values.
    memset(out, 0, sizeof *out);
    return CALL(t, get_output_stream_info, out);
}

int32_t vxt_transform_process_message(VxtTransform *t, VxtMessage m)
{
    return CALL(t, process_message, m);
}

int32_t vxt_transform_process_input(VxtTransform *t, VxtSample *s)
{
    if (!s)
        return VXT_E_INVALIDARG;
    return CALL(t, process_input, s);
}

int32_t vxt_transform_process_output(VxtTransform *t, VxtOutput *out)
{
    if (!out)
        return VXT_E_INVALIDARG;
    return CALL(t, process_output, out);
}

int vxt_transform_has_event_generator(VxtTransform *t)
{
    return t && t->ops && t->ops->get_event;
}

int32_t vxt_transform_get_event(VxtTransform *t, VxtEvent *out)
{
    if (!out)
        return VXT_E_INVALIDARG;
    return CALL(t, get_event, out);
}

int32_t vxt_transform_shutdown(VxtTransform *t)
{
    return CALL(t, shutdown);
}

int vxt_transform_shutdown_done(VxtTransform *t)
{
    // A transform without shutdown_done counts as already shut down, so a caller polling for
    // completion does not wait on something that cannot answer.
    return t && t->ops && t->ops->shutdown_done ? t->ops->shutdown_done(t) == 1 : 1;
}

// ---- registry, descriptors and enumeration ----

struct VxtActivate {
    VxtRegistration reg;
    VxtAttributes *attrs;
    VxtTransform *t;
};

namespace {

pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Guards the scripted registrations and the two flags. The built-in list is instead filled once
// under g_once, before vxt_enum() reads it.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
VxtRegistration g_builtin[4];
int g_n_builtin;
VxtRegistration *g_scripted_regs; // replaces the registry when set
int g_n_scripted;
bool g_scripted_set, g_keep_builtin = true;

void start_once()
{
    g_n_builtin = vxt_soft_builtin(g_builtin, (int)(sizeof g_builtin / sizeof g_builtin[0]));
}

} // namespace

void vxt_startup(void)
{
    pthread_once(&g_once, start_once);
}

void vxt_set_registry_for_test(const VxtRegistration *regs, int n, int keep_builtin)
{
    pthread_mutex_lock(&g_lock);
    free(g_scripted_regs);
    g_scripted_regs = nullptr;
    g_n_scripted = 0;
    // Only n 0 together with keep_builtin returns to the normal registry. With n 0 and
    // keep_builtin 0 the scripted set is active but empty, so enumeration finds no transforms.
    g_scripted_set = !(n <= 0 && keep_builtin);
    g_keep_builtin = keep_builtin != 0;
    if (n > 0 && regs) {
        g_scripted_regs = (VxtRegistration *)malloc(sizeof *regs * (size_t)n);
        if (g_scripted_regs) {
            memcpy(g_scripted_regs, regs, sizeof *regs * (size_t)n);
            g_n_scripted = n;
        }
    }
    pthread_mutex_unlock(&g_lock);
}

VxtAttributes *vxt_activate_attributes(VxtActivate *a)
{
    return a ? a->attrs : nullptr;
}

int32_t vxt_activate_object(VxtActivate *a, VxtTransform **out)
{
    if (!a || !out)
        return VXT_E_INVALIDARG;
    *out = nullptr;
    if (!a->t) {
        int32_t rc = a->reg.create(&a->reg, &a->t);
        // A create that reports success without delivering a transform becomes VXT_E_FAIL. After a
        // failure t is null again, so the next call retries the creation.
        if (rc < 0 || !a->t) {
            a->t = nullptr;
            return rc < 0 ? rc : VXT_E_FAIL;
        }
    }
    *out = a->t;
    return VXT_OK;
}

int32_t vxt_activate_shutdown(VxtActivate *a)
{
    if (!a)
        return VXT_E_INVALIDARG;
    // This runs the table's free function, not its shutdown function; the caller has to run the
    // transform's own shutdown first. With t cleared afterwards, a second call does nothing and a
    // later activation makes a new transform.
    if (a->t && a->t->ops && a->t->ops->free)
        a->t->ops->free(a->t);
    a->t = nullptr;
    return VXT_OK;
}

void vxt_activate_free(VxtActivate *a)
{
    if (!a)
        return;
    vxt_activate_shutdown(a);
    vxt_attr_free(a->attrs);
    free(a);
}

// The kinds a descriptor belongs to, from its flags attribute.
static uint32_t kinds_of(const VxtAttributes *attrs)
{
    // Starts at 0 because the getter leaves it untouched when the attribute is absent; a
    // descriptor without flags therefore counts as software.
    uint32_t flags = 0;
    vxt_attr_get_u32(attrs, VXT_FLAGS, &flags);
    return flags & VXT_FLAG_HARDWARE ? VXT_ENUM_HARDWARE : VXT_ENUM_SOFTWARE;
}

int32_t vxt_enum(VxtCodec codec, uint32_t kinds, VxtActivate ***out, uint32_t *n_out)
{
    if (!out || !n_out)
        return VXT_E_INVALIDARG;
    *out = nullptr;
    *n_out = 0;
    // Must come before the count below is taken, or the built-in list could still be empty.
    vxt_startup();
    pthread_mutex_lock(&g_lock);
    // The registry as it stands now: the tests' transforms, then the built-in ones.
    int n_all = (g_scripted_set ? g_n_scripted : 0) + (g_keep_builtin ? g_n_builtin : 0);
    // A snapshot is copied under the lock so that the describe callbacks further down run without
    // holding it. A callback may then enumerate again without deadlocking, and a registry change
    // cannot free the entries being walked.
    VxtRegistration *all = (VxtRegistration *)malloc(sizeof *all * (size_t)(n_all ? n_all : 1));
    int32_t rc = all ? VXT_OK : VXT_E_OUTOFMEMORY;
    if (all) {
        int k = 0;
        for (int i = 0; g_scripted_set && i < g_n_scripted; i++)
            all[k++] = g_scripted_regs[i];
        for (int i = 0; g_keep_builtin && i < g_n_builtin; i++)
            all[k++] = g_builtin[i];
    }
    pthread_mutex_unlock(&g_lock);

    VxtActivate **list = nullptr;
    uint32_t n = 0;
    if (rc == VXT_OK) {
        // Sized for the case that every registration matches. An enumeration without matches still
        // succeeds and returns a non-null array with count 0, which the caller frees too.
        list = (VxtActivate **)calloc((size_t)(n_all ? n_all : 1), sizeof *list);
        if (!list)
            rc = VXT_E_OUTOFMEMORY;
    }
    for (int i = 0; rc == VXT_OK && i < n_all; i++) {
        if (all[i].codec != codec)
            continue;
        VxtActivate *a = (VxtActivate *)calloc(1, sizeof *a);
        VxtAttributes *attrs = a ? vxt_attr_create() : nullptr;
        if (!attrs) {
            free(a);
            rc = VXT_E_OUTOFMEMORY;
            break;
        }
        // create later receives the address of this copy, not of the snapshot entry, which is
        // freed at the end of the enumeration. A describe callback must not keep the pointer it is
        // given.
        a->reg = all[i];
        a->attrs = attrs;
        // A transform that cannot describe itself is left out.
        if (all[i].describe(&all[i], attrs) < 0 || !(kinds_of(attrs) & kinds)) {
            vxt_activate_free(a);
            continue;
        }
        list[n++] = a;
    }
    free(all);
    if (rc != VXT_OK) {
        // Releases the descriptors collected so far; list may still be null here, which
        // vxt_enum_free() accepts.
        vxt_enum_free(list, n);
        return rc;
    }
    *out = list;
    *n_out = n;
    return VXT_OK;
}

void vxt_enum_free(VxtActivate **list, uint32_t n)
{
    if (!list)
        return;
    for (uint32_t i = 0; i < n; i++)
        vxt_activate_free(list[i]);
    free(list);
}

// ---- event queue ----

struct VxtEventQueue {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    VxtEvent *items;
    uint32_t head, n, cap;
    bool shut;
};

VxtEventQueue *vxt_event_queue_create(void)
{
    VxtEventQueue *q = (VxtEventQueue *)calloc(1, sizeof *q);
    if (!q)
        return nullptr;
    pthread_mutex_init(&q->lock, nullptr);
    pthread_cond_init(&q->cond, nullptr);
    return q;
}

void vxt_event_queue_free(VxtEventQueue *q)
{
    if (!q)
        return;
    // No thread may still be waiting in or using the queue here, since destroying a mutex or
    // condition in use is undefined. Shut the queue down and let its threads finish first.
    pthread_mutex_destroy(&q->lock);
    pthread_cond_destroy(&q->cond);
    free(q->items);
    free(q);
}

int32_t vxt_event_queue_push(VxtEventQueue *q, uint32_t type, int32_t status)
{
    if (!q)
        return VXT_E_INVALIDARG;
    pthread_mutex_lock(&q->lock);
    int32_t rc = VXT_OK;
    if (q->shut) {
        rc = VXT_E_SHUTDOWN;
    } else if (q->n == q->cap) {
        // Grow and unwrap the ring, oldest first.
        uint32_t cap = q->cap ? q->cap * 2 : 16;
        VxtEvent *items = (VxtEvent *)malloc(sizeof *items * cap);
        if (!items) {
            rc = VXT_E_OUTOFMEMORY;
        } else {
            // With cap 16, n 16 and head 5, old slots 5 to 15 move to 0 to 10 and slots 0 to 4 to
            // 11 to 15. The new event then lands in slot 16 of 32.
            for (uint32_t i = 0; i < q->n; i++)
                items[i] = q->items[(q->head + i) % q->cap];
            free(q->items);
            q->items = items;
            q->head = 0;
            q->cap = cap;
        }
    }
    if (rc == VXT_OK) {
        // cap cannot be 0 here: an empty new queue has n equal to cap, so the first push goes
        // through the growth branch before reaching this modulo.
        q->items[(q->head + q->n) % q->cap] = VxtEvent{type, status};
        q->n++;
        pthread_cond_broadcast(&q->cond);
    }
    pthread_mutex_unlock(&q->lock);
    return rc;
}

int32_t vxt_event_queue_get(VxtEventQueue *q, VxtEvent *out)
{
    if (!q || !out)
        return VXT_E_INVALIDARG;
    pthread_mutex_lock(&q->lock);
    // The condition is tested again after each wake-up, because waits can end spuriously and
    // another reader may already have taken the event.
    while (!q->n && !q->shut)
        pthread_cond_wait(&q->cond, &q->lock);
    int32_t rc = VXT_E_SHUTDOWN;
    // Queued events are handed out even after shutdown; VXT_E_SHUTDOWN is returned only once none
    // is left.
    if (q->n) {
        *out = q->items[q->head];
        q->head = (q->head + 1) % q->cap;
        q->n--;
        rc = VXT_OK;
    }
    pthread_mutex_unlock(&q->lock);
    return rc;
}

void vxt_event_queue_shutdown(VxtEventQueue *q)
{
    if (!q)
        return;
    pthread_mutex_lock(&q->lock);
    // From here on pushes are refused. The broadcast wakes all waiting readers, which would
    // otherwise sleep forever on an empty queue.
    q->shut = true;
    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->lock);
}
