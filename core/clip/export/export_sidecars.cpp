// The files of an export beside the DNG frames: the planned file list handed
// to the sink, the archive's sidecars with gyro logs renumbered to the slots
// of their frames and every output name settled once, and their unchanged
// copies.
#include <cstdlib>

#include "core/clip/export/export_internal.h"

int export_list_limit = -1;

int export_list_add(ExportFileList *l, const char *name, const char *mime, i64 size)
{
    if (l->failed)
        return -1;
    if (export_list_limit >= 0 && l->count >= export_list_limit) {
        l->failed = 1;
        return -1;
    }
    if (l->count == l->cap) {
        const int cap = l->cap ? l->cap * 2 : 16;
        char **names = (char **)realloc(l->names, sizeof(char *) * (size_t)cap);
        if (names)
            l->names = names;
        const char **mimes = (const char **)realloc(l->mimes, sizeof(char *) * (size_t)cap);
        if (mimes)
            l->mimes = mimes;
        i64 *sizes = (i64 *)realloc(l->sizes, sizeof(i64) * (size_t)cap);
        if (sizes)
            l->sizes = sizes;
        if (!names || !mimes || !sizes || l->cap > INT32_MAX / 4) {
            l->failed = 1;
            return -1;
        }
        l->cap = cap;
    }
    char *copy = strdup(name);
    if (!copy) {
        l->failed = 1;
        return -1;
    }
    l->names[l->count] = copy;
    l->mimes[l->count] = mime;
    l->sizes[l->count] = size;
    l->count++;
    return 0;
}

void export_list_free(ExportFileList *l)
{
    if (!l)
        return;
    for (int i = 0; i < l->count; i++)
        free(l->names[i]);
    free(l->names);
    free(l->mimes);
    free(l->sizes);
    memset(l, 0, sizeof *l);
}

void export_list_deliver(ExportState *st, const ExportFileList *l)
{
    const ExportSink *s = st->sink;
    if (s->file_list && !l->failed)
        s->file_list(s->user, l->count, l->names, l->mimes, l->sizes);
}

namespace {

// A frame number and the frame that carries it.
struct NumberedFrame {
    i64 number;
    int frame;
};

int by_number(const void *a, const void *b)
{
    const NumberedFrame *x = (const NumberedFrame *)a, *y = (const NumberedFrame *)b;
    if (x->number != y->number)
        return x->number < y->number ? -1 : 1;
    return x->frame < y->frame ? -1 : x->frame > y->frame;
}

// A candidate output name of a .gcsv sidecar and whether it carries a slot.
struct GcsvName {
    char *name;
    int numbered;
};

int by_name(const void *a, const void *b)
{
    return strcmp(((const GcsvName *)a)->name, ((const GcsvName *)b)->name);
}

int by_slot(const void *a, const void *b)
{
    const i64 x = *(const i64 *)a, y = *(const i64 *)b;
    return x < y ? -1 : x > y;
}

// 1 when two numbered logs share a slot (their names may still differ, as
// ".gcsv" and ".GCSV" do); -1 out of memory.
int slots_collide(const ExportState *st)
{
    i64 *slots = (i64 *)malloc(sizeof(i64) * (size_t)(st->n_sidecars > 0 ? st->n_sidecars : 1));
    if (!slots)
        return -1;
    int n = 0;
    for (int k = 0; k < st->n_sidecars; k++)
        if (st->sidecars[k].slot >= 0)
            slots[n++] = st->sidecars[k].slot;
    qsort(slots, (size_t)n, sizeof *slots, by_slot);
    int rc = 0;
    for (int k = 1; k < n && rc == 0; k++)
        rc = slots[k] == slots[k - 1];
    free(slots);
    return rc;
}

// The eight digits of "<prefix>-NNNNNNNN.gcsv" when name is that with the
// given prefix; -1 otherwise.
i64 log_number(const char *name, const char *prefix, size_t prefix_len)
{
    const size_t n = strlen(name);
    if (n != prefix_len + 14 || memcmp(name, prefix, prefix_len) != 0 || name[prefix_len] != '-' ||
        !export_name_ends_with(name, ".gcsv"))
        return -1;
    i64 v = 0;
    for (size_t k = prefix_len + 1; k < prefix_len + 9; k++) {
        if (name[k] < '0' || name[k] > '9')
            return -1;
        v = v * 10 + (name[k] - '0');
    }
    return v;
}

// Slots of the numbered logs from the frames' numbers: the frame with that
// number, else the one with the smallest number above it. 0, or -1 out of
// memory.
int number_logs(ExportState *st)
{
    const ClipContext *c = st->clip;
    const ZipArchive *z = &c->zip;
    const int first = c->frames[0].record;
    const char *fname = first >= 0 && first < z->n_entries && z->entries[first].name ? z->entries[first].name : "";
    const char *dash = strrchr(fname, '-');
    if (!dash)
        return 0;
    const size_t prefix_len = (size_t)(dash - fname);
    NumberedFrame *nf = (NumberedFrame *)malloc(sizeof(NumberedFrame) * (size_t)c->frame_count);
    if (!nf)
        return -1;
    int n = 0;
    for (int i = 0; i < c->frame_count; i++)
        if (c->frames[i].number >= 0)
            nf[n++] = {c->frames[i].number, i};
    qsort(nf, (size_t)n, sizeof *nf, by_number);
    for (int k = 0; k < st->n_sidecars; k++) {
        const i64 v = log_number(z->entries[st->sidecars[k].entry].name, fname, prefix_len);
        if (v < 0)
            continue;
        int lo = 0, hi = n;  // the first frame whose number is at least v
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (nf[mid].number < v)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < n)
            st->sidecars[k].slot = st->frame_slots[nf[lo].frame];
    }
    free(nf);
    return 0;
}

// 1 when two .gcsv sidecars would share an output name and at least one of
// them is numbered; -1 out of memory.
int logs_collide(const ExportState *st)
{
    const ZipArchive *z = &st->clip->zip;
    GcsvName *names = (GcsvName *)calloc((size_t)st->n_sidecars + 1, sizeof(GcsvName));
    if (!names)
        return -1;
    int n = 0, rc = 0;
    char buf[EXPORT_NAME_BYTES];
    for (int k = 0; k < st->n_sidecars && rc == 0; k++) {
        const ExportSidecar *sc = &st->sidecars[k];
        if (!export_name_ends_with(z->entries[sc->entry].name, ".gcsv") || export_sidecar_name(st, sc, buf) != 0)
            continue;
        if (!(names[n].name = strdup(buf)))
            rc = -1;
        names[n++].numbered = sc->slot >= 0;
    }
    if (rc == 0) {
        qsort(names, (size_t)n, sizeof *names, by_name);
        for (int a = 0; a < n && rc == 0;) {
            int b = a + 1, numbered = names[a].numbered;
            for (; b < n && strcmp(names[a].name, names[b].name) == 0; b++)
                numbered |= names[b].numbered;
            if (b - a > 1 && numbered)
                rc = 1;
            a = b;
        }
    }
    for (int k = 0; k < n; k++)
        free(names[k].name);
    free(names);
    return rc;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

int same_folded(const char *a, const char *b)
{
    for (; *a && fold(*a) == fold(*b); a++, b++) {
    }
    return fold(*a) == fold(*b);
}

size_t folded_hash(const char *s)
{
    u32 h = 2166136261u;
    for (; *s; s++)
        h = (h ^ (u8)fold(*s)) * 16777619u;
    return h;
}

// Output names as a folder that ignores ASCII case sees them: an open hash
// set sized for every sidecar's name, so that it never grows and its slots
// stay put. A taken name keeps the next counter to try for a later sidecar
// that wants it.
struct NameSlot {
    const char *name;  // null: free
    int next;
};

struct NameSet {
    NameSlot *slots;
    size_t mask;
};

// The slot holding name, or the free slot where it would go.
NameSlot *name_slot(const NameSet *set, const char *name)
{
    for (size_t i = folded_hash(name) & set->mask;; i = (i + 1) & set->mask)
        if (!set->slots[i].name || same_folded(set->slots[i].name, name))
            return &set->slots[i];
}

// Bytes of the suffix a counter goes before: the sidecar kind's, in the
// case it was written.
size_t suffix_bytes(const char *name)
{
    for (const char *suffix : {".lensprofile.json", ".jsonl", ".gcsv"})
        if (export_name_ends_with(name, suffix))
            return strlen(suffix);
    return 0;
}

// The name of a sidecar whose name `wanted` an earlier one has: "-N" before
// the suffix, from the counter the taken name keeps, the first that no
// sidecar has. Null when it is too long. 0, or -1 out of memory.
int counted_name(NameSet *set, const char *wanted, char **out)
{
    *out = nullptr;
    NameSlot *taken = name_slot(set, wanted);
    const size_t n = strlen(wanted), tail = suffix_bytes(wanted);
    char buf[EXPORT_NAME_BYTES];
    // Each counter passed over gives a name another sidecar has, and there
    // are fewer of those than sidecars: the loop ends.
    for (int k = taken->next;; k++) {
        const int len = vx_snprintf_c(buf, sizeof buf, "%.*s-%d%s", (int)(n - tail), wanted, k, wanted + n - tail);
        if (len < 0 || len >= (int)sizeof buf)
            return 0;
        NameSlot *slot = name_slot(set, buf);
        if (slot->name)
            continue;
        if (!(*out = strdup(buf)))
            return -1;
        *slot = {*out, 2};
        taken->next = k + 1;
        return 0;
    }
}

// Every sidecar's output name: first the names no earlier sidecar has
// (so that those never change), then the counted ones in archive order.
// 0, or -1 out of memory.
int name_sidecars(ExportState *st)
{
    size_t cap = 16;
    while (cap < 2 * (size_t)st->n_sidecars)
        cap *= 2;
    NameSet set = {(NameSlot *)calloc(cap, sizeof(NameSlot)), cap - 1};
    if (!set.slots)
        return -1;
    char buf[EXPORT_NAME_BYTES];
    int rc = 0;
    for (int k = 0; k < st->n_sidecars && rc == 0; k++) {
        ExportSidecar *sc = &st->sidecars[k];
        if (export_sidecar_name(st, sc, buf) != 0)
            continue;
        NameSlot *slot = name_slot(&set, buf);
        if (slot->name)
            continue;
        if (!(sc->name = strdup(buf)))
            rc = -1;
        else
            *slot = {sc->name, 2};
    }
    // A sidecar still without a name whose name can be made wants a taken one.
    for (int k = 0; k < st->n_sidecars && rc == 0; k++) {
        ExportSidecar *sc = &st->sidecars[k];
        if (!sc->name && export_sidecar_name(st, sc, buf) == 0)
            rc = counted_name(&set, buf, &sc->name);
    }
    free(set.slots);
    return rc;
}

}  // namespace

void export_sidecars_free(ExportState *st)
{
    for (int k = 0; k < st->n_sidecars; k++)
        free(st->sidecars[k].name);
    free(st->sidecars);
    st->sidecars = nullptr;
    st->n_sidecars = 0;
}

int export_rename_gcsv(ExportState *st)
{
    ClipContext *c = st->clip;
    const ZipArchive *z = &c->zip;
    int n = 0;
    for (int e = 0; e < z->n_entries; e++)
        n += export_entry_is_sidecar(&z->entries[e]);
    st->sidecars = (ExportSidecar *)malloc(sizeof(ExportSidecar) * (size_t)(n > 0 ? n : 1));
    if (!st->sidecars)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
    for (int e = 0; e < z->n_entries; e++)
        if (export_entry_is_sidecar(&z->entries[e]))
            st->sidecars[st->n_sidecars++] = {e, -1, nullptr};
    // With numbers on the sensor-timestamp steps the logs keep their names.
    if (c->numbering_check != 1 && st->n_sidecars > 0 && c->frame_count > 0) {
        int rc = number_logs(st);
        if (rc == 0)
            rc = slots_collide(st);
        if (rc == 0)
            rc = logs_collide(st);
        if (rc < 0)
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
        int renamed = 0;
        for (int k = 0; k < st->n_sidecars; k++) {
            if (rc == 1)
                st->sidecars[k].slot = -1;
            renamed += st->sidecars[k].slot >= 0;
        }
        st->rep->gcsv_renamed = renamed;
    }
    if (name_sidecars(st) != 0)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
    return 0;
}

void export_zip_file_list(ExportState *st)
{
    if (!st->sink->file_list)
        return;
    ClipContext *c = st->clip;
    const ZipArchive *z = &c->zip;
    ExportFileList list{};
    char name[EXPORT_NAME_BYTES];
    int ended = 0;
    if (c->sound_entry >= 0 && c->sound_entry < z->n_entries) {
        const u64 size = z->entries[c->sound_entry].uncompressed_size;
        if (c->sound_kind == CLIP_SOUND_OTHER) {
            if (export_sound_copy_name_make(st, c->sound_entry, name) == 0)
                export_list_add(&list, name, export_mime(name), size > (u64)INT64_MAX ? -1 : (i64)size);
            else
                ended = 1;
        } else if (c->sound_kind == CLIP_SOUND_WAV) {
            const int len = vx_snprintf_c(name, sizeof name, "%s.wav", st->naming.base);
            // The rewrite adds a bext chunk to a WAV without one; where the
            // archive's WAV has one its other chunks decide the size.
            const i64 wav = c->bext_present || size > (u64)INT64_MAX - WAV_BEXT_BYTES ? -1
                                                                                    : (i64)size + WAV_BEXT_BYTES;
            if (len > 0 && len < (int)sizeof name)
                export_list_add(&list, name, EXPORT_MIME_WAV, wav);
            else
                ended = 1;
        }
    }
    for (int k = 0; k < st->n_sidecars && !ended; k++) {
        const ExportSidecar *sc = &st->sidecars[k];
        if (!sc->name)
            break;
        const u64 size = z->entries[sc->entry].uncompressed_size;
        export_list_add(&list, sc->name, export_mime(sc->name), size > (u64)INT64_MAX ? -1 : (i64)size);
    }
    export_list_deliver(st, &list);
    export_list_free(&list);
}

int export_zip_sidecars(ExportState *st)
{
    for (int k = 0; k < st->n_sidecars; k++) {
        if (export_cancel_requested(st))
            return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
        const ExportSidecar *sc = &st->sidecars[k];
        if (!sc->name)
            return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
        const int rc = export_zip_entry_copy(st, sc->entry, sc->name, EXPORT_FILE_SIDECAR,
                                             sc->slot >= 0 ? export_slot_number(st, sc->slot) : -1);
        if (rc == 0)
            st->rep->sidecars++;
        else if (export_skip_file(st, rc) != 0)
            return rc;
    }
    return 0;
}
