// Per-frame lens warp bookkeeping of RAW-ZIP clips and the read of one
// frame's warp from its record.
#include "core/clip/zip_warp_table.h"

#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/clip/zip_frame_warp.h"
#include "platform/vx_file.h"

enum { CLASS_UNKNOWN = -2, CLASS_NONE = -1, UNRESOLVED = -2 };

static const int LIST_FIRST_CAP = 8;

thread_local u64 zip_warp_steps;

int zip_warp_table_init(FrameWarpTable *t, int frame_count)
{
    memset(t, 0, sizeof *t);
    if (frame_count < 1)
        return -1;
    t->frame_count = frame_count;
    t->radial_class = (int *)malloc(sizeof(int) * (size_t)frame_count);
    t->full = (int *)malloc(sizeof(int) * (size_t)frame_count);
    t->resolved = (int *)malloc(sizeof(int) * (size_t)frame_count);
    if (!t->radial_class || !t->full || !t->resolved) {
        zip_warp_table_free(t);
        return -1;
    }
    zip_warp_table_reset(t);
    return 0;
}

void zip_warp_table_free(FrameWarpTable *t)
{
    if (!t)
        return;
    free(t->radial_class);
    free(t->full);
    free(t->resolved);
    free(t->fulls);
    free(t->classes);
    free(t->full_slots);
    free(t->class_slots);
    free(t->class_end);
    memset(t, 0, sizeof *t);
}

void zip_warp_table_reset(FrameWarpTable *t)
{
    if (!t || !t->radial_class)
        return;
    for (int i = 0; i < t->frame_count; i++) {
        t->radial_class[i] = CLASS_UNKNOWN;
        t->full[i] = -1;
        t->resolved[i] = UNRESOLVED;
    }
    t->known_frames = 0;
    t->full_count = 0;
    for (int i = 0; i < t->full_slot_cap; i++)
        t->full_slots[i] = -1;
    for (int c = 0; c < t->class_end_cap; c++)
        t->class_end[c] = -1;
    t->first_unrecorded = 0;
    t->walk_frame = -1;
}

// kr0..kr2 of every plane and the centre.
static bool same_radial_part(const DngWarp *a, const DngWarp *b)
{
    for (u32 k = 0; k < a->planes && k < DNG_WARP_MAX_PLANES; k++)
        if (memcmp(a->plane[k], b->plane[k], 24) != 0)
            return false;
    return memcmp(a->centre, b->centre, sizeof a->centre) == 0;
}

static bool same_warp(const DngWarp *a, const DngWarp *b)
{
    for (u32 k = 0; k < a->planes && k < DNG_WARP_MAX_PLANES; k++)
        if (memcmp(a->plane[k], b->plane[k], sizeof a->plane[k]) != 0)
            return false;
    return memcmp(a->centre, b->centre, sizeof a->centre) == 0;
}

static bool same_entry(const DngWarp *w, const DngWarp *warp, int radial)
{
    zip_warp_steps++;
    return w->planes == warp->planes && (radial ? same_radial_part(w, warp) : same_warp(w, warp));
}

// The copy of warp appended to the list: its index, or -1 when the list
// cannot grow.
static int list_append(DngWarp **list, int *count, int *cap, const DngWarp *warp)
{
    if (*count >= *cap || !*list) {
        const int want = *cap >= LIST_FIRST_CAP ? *cap * 2 : LIST_FIRST_CAP;
        if (want <= *cap || (size_t)want > SIZE_MAX / sizeof(DngWarp))
            return -1;
        DngWarp *grown = (DngWarp *)realloc(*list, sizeof(DngWarp) * (size_t)want);
        if (!grown)
            return -1;
        *list = grown;
        *cap = want;
    }
    (*list)[*count] = *warp;
    return (*count)++;
}

int zip_warp_table_add(DngWarp **list, int *count, int *cap, const DngWarp *warp, int radial)
{
    for (int k = *count - 1; k >= 0; k--)
        if (same_entry(&(*list)[k], warp, radial))
            return k;
    return list_append(list, count, cap, warp);
}

// FNV-1a over the bytes the list compares: the plane count, kr0..kr2
// (radial) or every term of each plane, and the centre.
static u64 warp_hash(const DngWarp *w, int radial)
{
    u64 h = 0xcbf29ce484222325ull;
    const auto mix = [&h](const u8 *p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    };
    mix((const u8 *)&w->planes, sizeof w->planes);
    for (u32 k = 0; k < w->planes && k < DNG_WARP_MAX_PLANES; k++)
        mix(w->plane[k], radial ? 24 : sizeof w->plane[k]);
    mix(w->centre, sizeof w->centre);
    return h;
}

// zip_warp_table_add through the list's hash index: the same index (the
// list holds each warp once), found without a pass over the list.
static int indexed_add(DngWarp **list, int *count, int *cap, int **slots, int *slot_cap,
                       const DngWarp *warp, int radial)
{
    if ((i64)*count + 1 > *slot_cap / 2) {
        i64 n = *slot_cap ? (i64)*slot_cap * 2 : 16;
        while ((i64)*count + 1 > n / 2)
            n *= 2;
        if (n > INT32_MAX / 2 + 1 || (size_t)n > SIZE_MAX / sizeof(int))
            return -1;
        int *grown = (int *)malloc(sizeof(int) * (size_t)n);
        if (!grown)
            return -1;
        for (i64 i = 0; i < n; i++)
            grown[i] = -1;
        for (int k = 0; k < *count; k++) {
            u64 at = warp_hash(&(*list)[k], radial) & (u64)(n - 1);
            while (grown[at] >= 0)
                at = (at + 1) & (u64)(n - 1);
            grown[at] = k;
        }
        free(*slots);
        *slots = grown;
        *slot_cap = (int)n;
    }
    const u64 mask = (u64)*slot_cap - 1;
    u64 at = warp_hash(warp, radial) & mask;
    for (; (*slots)[at] >= 0; at = (at + 1) & mask)
        if (same_entry(&(*list)[(*slots)[at]], warp, radial))
            return (*slots)[at];
    const int k = list_append(list, count, cap, warp);
    if (k >= 0)
        (*slots)[at] = k;
    return k;
}

// Frame ends a walk back for its radial class: the class's last such frame.
static void note_class_end(FrameWarpTable *t, int cls, int frame)
{
    if (cls >= 0 && cls < t->class_end_cap && t->class_end[cls] < frame)
        t->class_end[cls] = frame;
}

int zip_warp_table_set(FrameWarpTable *t, int frame, const DngWarp *warp)
{
    if (!t || !t->radial_class || frame < 0 || frame >= t->frame_count ||
        t->radial_class[frame] != CLASS_UNKNOWN)
        return 0;
    int cls = CLASS_NONE, full = -1;
    if (warp && warp->planes > 0) {
        cls = indexed_add(&t->classes, &t->class_count, &t->class_cap, &t->class_slots,
                          &t->class_slot_cap, warp, 1);
        if (cls < 0)
            return -1;
        if (cls >= t->class_end_cap) {
            const int n = t->class_cap > cls ? t->class_cap : cls + 1;
            int *grown = (int *)realloc(t->class_end, sizeof(int) * (size_t)n);
            if (!grown)
                return -1;
            for (int c = t->class_end_cap; c < n; c++)
                grown[c] = -1;
            t->class_end = grown;
            t->class_end_cap = n;
        }
        if (!dng_warp_is_radial(warp)) {
            full = indexed_add(&t->fulls, &t->full_count, &t->full_cap, &t->full_slots,
                               &t->full_slot_cap, warp, 0);
            if (full < 0)
                return -1;
        }
    }
    t->radial_class[frame] = cls;
    t->full[frame] = full;
    t->known_frames++;
    if (full >= 0)
        note_class_end(t, cls, frame);
    while (t->first_unrecorded < t->frame_count &&
           t->radial_class[t->first_unrecorded] != CLASS_UNKNOWN)
        t->first_unrecorded++;
    return 0;
}

void zip_warp_table_lookup(FrameWarpTable *t, int frame, FrameWarpRef *out)
{
    *out = {-1, -1, 0, -1};
    if (!t || !t->radial_class || frame < 0 || frame >= t->frame_count)
        return;
    const int cls = t->radial_class[frame];
    if (cls == CLASS_UNKNOWN) {
        out->frame_to_read = frame;
        return;
    }
    out->known = 1;
    if (cls == CLASS_NONE)
        return;
    out->source = frame;
    if (t->full[frame] >= 0)
        return;
    // A radial frame: the nearest earlier frame of its class with a full
    // warp, or with its answer already known.
    int result = -1;
    if (t->resolved[frame] != UNRESOLVED) {
        result = t->resolved[frame];
    } else if (frame > 0 && cls < t->class_end_cap && t->class_end[cls] < frame) {
        // Every frame that ends a walk back for the class lies below this
        // one, the nearest at e: the walk would pass everything above e and
        // answer what e holds (-1 when there is none), naming on its way the
        // first unrecorded frame it met. With every earlier frame recorded
        // there is none to look for.
        const int e = t->class_end[cls];
        result = e < 0 ? -1 : t->full[e] >= 0 ? e : t->resolved[e];
        int to_read = -1;
        if (t->first_unrecorded < frame) {
            // A frame source asks again for the frame once it has read the
            // frame named: the frames the last search passed are recorded,
            // so this one starts where that one stopped.
            const int start = t->walk_frame == frame ? t->walk_resume : frame - 1;
            for (int j = start; j > e && to_read < 0; j--) {
                zip_warp_steps++;
                if (t->radial_class[j] == CLASS_UNKNOWN)
                    to_read = j;
            }
        }
        if (to_read < 0) {
            t->resolved[frame] = result;
            note_class_end(t, cls, frame);
        } else {
            out->frame_to_read = to_read;
            out->known = 0;
            t->walk_frame = frame;
            t->walk_resume = to_read;
        }
    } else if (frame > 0) {
        // A later frame of the class ends a walk (frames recorded out of
        // order): the walk back, from where the last one for this frame met
        // an unrecorded frame (the frames above it stay recorded and end no
        // walk).
        const int start = t->walk_frame == frame ? t->walk_resume : frame - 1;
        bool unrecorded = false;
        for (int j = start; j >= 0; j--) {
            zip_warp_steps++;
            const int c = t->radial_class[j];
            if (c == CLASS_UNKNOWN) {
                if (!unrecorded) {
                    out->frame_to_read = j;
                    out->known = 0;
                }
                unrecorded = true;
                continue;
            }
            if (c != cls)
                continue;
            if (t->full[j] >= 0) {
                result = j;
                break;
            }
            if (t->resolved[j] != UNRESOLVED) {
                result = t->resolved[j];
                break;
            }
        }
        if (!unrecorded) {
            t->resolved[frame] = result;
            note_class_end(t, cls, frame);
        } else {
            t->walk_frame = frame;
            t->walk_resume = out->frame_to_read;
        }
    } else {
        t->resolved[frame] = -1;
        note_class_end(t, cls, frame);
    }
    if (result >= 0) {
        out->source = result;
        out->full_index = t->full[result];
    }
}

// 1 when the bytes are exactly one opcode list: every header and parameter
// block inside, the declared count of opcodes, the last ending at the end.
static int whole_opcode_list(const u8 *list, u64 bytes)
{
    if (bytes < 4)
        return 0;
    const u32 count = vx_be32(list);
    u64 at = 4;
    for (u32 k = 0; k < count; k++) {
        if (bytes - at < 16)
            return 0;
        const u32 params = vx_be32(list + at + 12);
        at += 16;
        if (bytes - at < params)
            return 0;
        at += params;
    }
    return at == bytes;
}

int zip_read_frame_warp(ClipContext *clip, int record, ZipDecoder *dec, u8 *record_buf,
                        DngWarp *out)
{
    memset(out, 0, sizeof *out);
    if (!clip || clip->container != CLIP_CONTAINER_ZIP || record < 0 ||
        record >= clip->zip.n_entries)
        return -1;
    const ZipEntry *e = &clip->zip.entries[record];
    u64 at;
    u32 bytes;
    if (e->method == ZIP_METHOD_STORE && e->compressed_size == e->uncompressed_size &&
        zip_warp_list_position(clip, record, &at, &bytes) == 0) {
        u8 list[ZIP_WARP_LIST_MAX_BYTES];
        const u64 data = zip_entry_data_offset(&clip->zip, record);
        if (data && vx_pread(clip->zip.fd, list, bytes, data + at) == (i64)bytes &&
            whole_opcode_list(list, bytes))
            return dng_warp_from_opcodes(list, bytes, out);
    }
    // The whole record, parsed.
    if (!record_buf || !clip_record_plausible(clip, e))
        return -1;
    const i64 n = zip_read_record(&clip->zip, record, record_buf, clip->max_record_bytes, dec);
    if (n <= 0)
        return -1;
    DngInfo info;
    memset(&info, 0, sizeof info);
    if (dng_parse(record_buf, (u64)n, &info, nullptr, 0) != 0) {
        dng_info_free(&info);
        return -1;
    }
    const u64 list_at = info.opcode_list_offset[DNG_OPCODE_LIST3];
    const u64 list_bytes = info.opcode_list_bytes[DNG_OPCODE_LIST3];
    int found = 0;
    if (list_at > 0 && list_bytes > 0 && list_at <= (u64)n && (u64)n - list_at >= list_bytes)
        found = dng_warp_from_opcodes(record_buf + list_at, list_bytes, out);
    dng_info_free(&info);
    return found;
}
