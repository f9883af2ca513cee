// The files of an export beside the DNG frames: the planned file list handed
// to the sink, the archive's sidecars with gyro logs renumbered to the slots
// of their frames, and their unchanged copies.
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

}  // namespace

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
            st->sidecars[st->n_sidecars++] = {e, -1};
    // With numbers on the sensor-timestamp steps the logs keep their names.
    if (c->numbering_check == 1 || st->n_sidecars == 0 || c->frame_count <= 0)
        return 0;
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
        if (export_sidecar_name(st, sc, name) != 0)
            break;
        const u64 size = z->entries[sc->entry].uncompressed_size;
        export_list_add(&list, name, export_mime(name), size > (u64)INT64_MAX ? -1 : (i64)size);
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
        char name[EXPORT_NAME_BYTES];
        if (export_sidecar_name(st, sc, name) != 0)
            return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
        const int rc = export_zip_entry_copy(st, sc->entry, name, EXPORT_FILE_SIDECAR,
                                             sc->slot >= 0 ? export_slot_number(st, sc->slot) : -1);
        if (rc == 0)
            st->rep->sidecars++;
        else if (export_skip_file(st, rc) != 0)
            return rc;
    }
    return 0;
}
