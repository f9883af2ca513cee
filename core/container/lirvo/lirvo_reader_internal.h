// Declarations shared by the .lirvo reader's files: the steps of the open,
// the offset sets, and the hooks of the sound/gyro records and the reader
// cache. Not for callers outside core/container/lirvo.
#pragma once
#include "core/container/lirvo/lirvo_reader.h"

// Adds a chunk to the table (an offset already present returns its index and
// adds nothing). The index, or -1 when memory runs out.
int lirvo_table_add(LirvoReader *r, const LirvoChunk *c);
// Reads the entries of a VXPI or VXPX chunk into the table. 0, or -1 when
// memory runs out (the chunks added so far stay).
int lirvo_index_read(LirvoReader *r, const LirvoChunk *c);
// Walks [from, to) head by head, resynchronising over damage.
void lirvo_walk(LirvoReader *r, u64 from, u64 to);
// One step of a walk at p: the valid head at p, or else (counting a
// resynchronisation and recording the damaged area) the next valid head
// below `to`, searched from search_from (p + 1, or where the previous
// chunk's head ends when its stride led to p); the chunk is added to the
// table. 1 with *out, 0 when no further head was found, -1 when memory ran
// out.
int lirvo_walk_step(LirvoReader *r, u64 p, u64 search_from, u64 to, LirvoChunk *out);
// Where the search of the step after chunk c starts: past c's head.
u64 lirvo_walk_search_from(const LirvoChunk &c);
// Appends a damaged area. 0 or -1 (out of memory).
int lirvo_damage_add(LirvoReader *r, u64 start, u64 end);
// Rate-limited progress call; 1 once the open is cancelled.
int lirvo_progress(LirvoReader *r, double fraction);
// Sorts the table, chooses the header, builds the kind lists, the records,
// the slot positions and the notes. 0, or -1 when memory runs out.
int lirvo_reader_finish(LirvoReader *r);
// Builds one kind list: key and secondary chosen by `key_of`. The number of
// entries dropped as duplicates goes to *dropped. 0 or -1 (out of memory).
enum LirvoKey { LIRVO_KEY_SEQUENCE, LIRVO_KEY_B, LIRVO_KEY_C, LIRVO_KEY_NONE };
int lirvo_kind_list(LirvoReader *r, u32 tag, LirvoKey key, LirvoKey secondary, LirvoKindEntry **out, i32 *n_out,
                    i32 *dropped);
// Validates the head at offset (wanted tag or 0) like lirvo_chunk_read_head,
// but refuses at once an offset whose CRC already failed in this reader.
int lirvo_validate(LirvoReader *r, u64 offset, u32 tag, LirvoChunk *out);
// The same at any byte offset (lirvo_chunk_read_head_shifted): the walk's.
int lirvo_validate_shifted(LirvoReader *r, u64 offset, u32 tag, LirvoChunk *out);
// Index of the table's chunk at offset, or -1.
i64 lirvo_table_find(const LirvoReader *r, u64 offset);

// Sets of u64 offsets (open addressing). Add: 1 added, 0 present, -1 out of
// memory.
int lirvo_set_add(u64 **slots, u64 *cap, u64 *n, u64 offset);
int lirvo_set_has(const u64 *slots, u64 cap, u64 offset);

// The sound and gyro records and the sound summary, built from sound_list
// and gyro_list at the end of the open; freed by lirvo_records_free.
int lirvo_records_build(LirvoReader *r);
void lirvo_records_free(LirvoReader *r);

// Reader cache: try to load a cache for this open (1 loaded: the table is
// filled and the open finishes), and store one after a scan. *keyed tells
// whether a cache key was computed (the store runs only then); the cache
// file's path is then in r->cache_path.
int lirvo_cache_load(LirvoReader *r, const LirvoOpenOptions *o, int *keyed);
void lirvo_cache_store(LirvoReader *r);

// The next copy of a frame's bit-depth map fails as if memory ran out
// (once); false always outside tests. Not thread-safe.
extern bool lirvo_fail_map_alloc;
#ifdef VX_TESTING
inline void lirvo_frame_test_fail_map_alloc() { lirvo_fail_map_alloc = true; }
#endif

// Drops what the reader holds of the file's bytes outside its tables (the
// read window, the CRC checkpoints and the offsets refused for their CRC),
// for when the file may have changed since they were read.
void lirvo_reader_forget_bytes(LirvoReader *r);

// Bytes of long chunks a reader checks by whole reads before it turns to the
// CRC checkpoints; negative (always, outside tests): four times its file and
// 64 MiB. 0 sends every long chunk after the first through the checkpoints.
extern i64 lirvo_crc_whole_budget;
#ifdef VX_TESTING
inline void lirvo_test_crc_whole_budget(i64 bytes) { lirvo_crc_whole_budget = bytes; }
#endif

// Module blobs looked at and module records moved by the camera-module
// parsing of readers on this thread (a count for tests; never reset here).
extern thread_local u64 lirvo_module_steps;
// Blobs looked at by lirvo_blob_latest, lirvo_blob_timeline_init and the
// timeline's lookups on this thread (a count for tests; never reset here).
extern thread_local u64 lirvo_blob_steps;
