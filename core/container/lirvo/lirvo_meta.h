// .lirvo header fields, per-frame metadata records, blobs, camera modules and
// the preview picture of an opened LirvoReader. Pointers returned into the
// reader stay valid until the next read through it unless said otherwise.
// One thread at a time per reader (lirvo_module_find changes the reader).
#pragma once
#include "core/container/lirvo/lirvo_reader.h"

// One metadata field: key, length, value bytes (in the LirvoMeta buffer).
struct LirvoMetaEntry {
    u16 key;
    u16 length;
    const u8 *value;
};

// The merged metadata of one frame, in the caller's storage (zero it before
// first use; lirvo_meta_free empties it). Entries are sorted by key.
struct LirvoMeta {
    i32 status;  // result of the last load
    i32 count;
    LirvoMetaEntry *entries;
    i32 cap;
    u8 *buf;  // copy of the record bytes the entries point into
    u64 buf_cap;
    LirvoMetaEntry *scratch;  // the record's own entries during a merge
    i32 scratch_cap;
};

// The key's name and type string (codes qiIHBfds, a count repeats a code,
// '*' repeats to the end), or null for an unknown key.
const char *lirvo_field_info(u16 key, const char **type);
// The last value with that key in a field list, or null (lists shorter than
// 4 bytes have no entries; the walk stops at an entry that runs past the end).
const u8 *lirvo_field_list_find(const u8 *list, u32 list_length, u16 key, u32 *length);

// The last value of the key in the header field list, or null.
const u8 *lirvo_header_field(const LirvoReader *r, u16 key, u32 *length);
// The value from the camera module's blob field list when it has the key,
// else from the header field list; null when neither has it.
const u8 *lirvo_field_find(const LirvoReader *r, const LirvoModule *module, u16 key, int *length);

// Loads the metadata of frame sequence n: 0 no record describes it; 1 a key
// record, or a delta whose base was found by its id; 2 a delta whose base had
// to be searched for or is missing.
int lirvo_meta_load(LirvoReader *r, u32 n, LirvoMeta *meta);
const LirvoMetaEntry *lirvo_meta_find(const LirvoMeta *meta, u16 key);
void lirvo_meta_free(LirvoMeta *meta);

// The payload of blob (kind, id) through the read window, or null.
const u8 *lirvo_blob_get(LirvoReader *r, u16 kind, u32 id, u32 *length);
// 1 and the id of the latest blob of that kind whose timestamp is not after
// time (equal timestamps: the larger id); 0 when there is none.
int lirvo_blob_latest(const LirvoReader *r, u16 kind, i64 time, int *id);

// The blobs of one kind ordered by (timestamp, id), to ask lirvo_blob_latest's
// question for every frame of a clip: each answer is a binary search, where
// lirvo_blob_latest walks every blob of the kind (frames x blobs for a clip).
// The caller's storage; init reads the reader's blob list once.
struct LirvoBlobTime {
    u64 time;
    u32 id;
};
struct LirvoBlobTimeline {
    i32 n;
    LirvoBlobTime *order;  // heap: by time, then by id
    const LirvoReader *r;  // asked directly when the list could not be made
    u16 kind;
};
// Fills t from the reader's blobs of that kind; never fails: without memory
// the lookups fall back to lirvo_blob_latest.
void lirvo_blob_timeline_init(LirvoBlobTimeline *t, const LirvoReader *r, u16 kind);
// The same result and id as lirvo_blob_latest(r, kind, time, id).
int lirvo_blob_timeline_latest(const LirvoBlobTimeline *t, i64 time, int *id);
// Frees the list and zeroes t; null or a zeroed record is fine.
void lirvo_blob_timeline_clear(LirvoBlobTimeline *t);

// The camera module of that name (trailing NULs dropped), or null. Parses
// the kind-6 blobs on the first call.
const LirvoModule *lirvo_module_find(LirvoReader *r, const char *name, u32 length);

// Largest preview picture accepted.
constexpr u32 LIRVO_PREVIEW_MAX_BYTES = 0x100000;
// 0 and a copy of the preview picture (malloc'd; the caller frees it), its
// size and the blob's timestamp; 1 when the recording has none; -1 out of
// memory or read failure.
int lirvo_read_preview(LirvoReader *r, u8 **data, u32 *size, u64 *timestamp);
// The same from a bare descriptor: a VXPH at 0 sets the recording, the last
// VXPE of the final 64 KiB names the preview.
int lirvo_read_preview(int fd, u8 **data, u32 *size, u64 *timestamp);
// Appends a preview blob and a new trailer to a finished recording whose
// reader was opened on a writable descriptor. 0 appended, 1 the recording
// already has a preview, -1 with the message in r->error.
int appendPreview(LirvoReader *r, const void *picture, u32 size, u64 timestamp);
