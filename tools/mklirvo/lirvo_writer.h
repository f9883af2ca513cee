// .lirvo test-clip writer: single chunks of every kind, whole clips from a
// spec (with presets), damage applied after writing, and a manifest of what
// was written. Test tooling: uses std containers and aborts on memory
// exhaustion. A writer is used by one thread at a time.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/base/vx_base.h"

constexpr u64 LW_NONE = ~(u64)0;  // "no offset" (-1 in the file)

// ---------------------------------------------------------------------------
// Field lists: u16 key, u16 length, value, padded to 4 bytes from the list
// start.
struct LwFieldList {
    std::vector<u8> bytes;
    void add(u16 key, const void *value, u16 length);
    void add_text(u16 key, const std::string &text) { add(key, text.data(), (u16)text.size()); }
    void add_u32(u16 key, u32 v);
    // Overwrites the value of the first field with this key and length:
    // false when there is none.
    bool set(u16 key, const void *value, u16 length);
    // Appends another list's bytes (it starts on a multiple of 4).
    void append(const LwFieldList &other) { bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end()); }
};
// Parses "KEY:TYPECODES:VALUES" (codes from qiIHBfds, a count before a code
// repeats it, '*' after codes repeats them while values remain; values are
// comma-separated, `s` takes the rest of the text) and appends the field.
// 0, or -1 with a message.
int lw_field_parse(const char *spec, LwFieldList *out, char *err, int errlen);

// ---------------------------------------------------------------------------
// One chunk as it goes into the file.
struct LwChunk {
    u32 tag = 0;
    u32 sequence = 0;
    u16 flags = 0;
    u64 timestamp = 0;
    i64 recording_id = -1;        // -1: the writer's recording id
    int head_length = -1;         // -1: 40 + fixed.size()
    std::vector<u8> fixed;        // bytes 40..head_length (zero-filled up to it)
    std::vector<u8> payload;      // covered bytes after the head
    std::vector<u8> uncovered;    // bytes after the covered part (slice data)
    u64 uncovered_hole = 0;       // further uncovered bytes left as a hole
    u32 padding = 0;              // extra bytes before the stride is rounded to 8
    u32 stride = 0;               // 0: computed (covered + uncovered + padding, rounded up to 8)
    i64 prev_stride = -1;         // -1: the stride of the chunk written before
    bool bad_crc = false;         // store a CRC that does not match (a breach)
};

// Record of a chunk written (also the manifest's chunk list).
struct LwChunkRec {
    u64 offset = 0;
    u32 tag = 0;
    u32 sequence = 0;
    u32 stride = 0;
    u32 length = 0;
    u16 flags = 0;
    u16 head_length = 0;
    u64 timestamp = 0;
    u32 recording_id = 0;
    u32 crc = 0;
    bool crc_ok = true;
    bool in_end_index = false;
    int state = 0;  // 0 whole, 1 partial (cut inside), 2 lost (after a cut)
};

struct LwWriter;
// Creates (truncates) the file. Null with a message on failure.
LwWriter *lw_create(const char *path, u32 recording_id, char *err, int errlen);
// Extends the file to the end of the last chunk (holes stay holes), closes
// it and frees the writer. 0 or -1 with a message; null allowed.
int lw_close(LwWriter *w, char *err, int errlen);
// Writes a chunk at the current end (a multiple of 8). Returns its index in
// lw_chunks(), or -1 with a message (length over 64 MiB, head length outside
// 40..length, stride below length or not a multiple of 8, fixed part beyond
// the head).
int lw_put(LwWriter *w, const LwChunk &c, char *err, int errlen);
// Rewrites bytes of the covered part of chunk k (offset from the chunk start)
// and its CRC (kept wrong when the chunk was written with a wrong one).
int lw_patch(LwWriter *w, int k, u32 at, const void *bytes, u32 n, char *err, int errlen);
u64 lw_offset(const LwWriter *w);
const std::vector<LwChunkRec> &lw_chunks(const LwWriter *w);
// Leaves a hole of n bytes (n a multiple of 8) before the next chunk.
void lw_skip(LwWriter *w, u64 n);

// ---------------------------------------------------------------------------
// Typed chunks. Fields past a shorter head length are simply not written.

// VXPH fixed fields.
struct LwHeader {
    u8 signature[8] = {0x89, 'L', 'I', 'R', 'V', 'O', 0x0D, 0x0A};
    u16 version = 1;
    i16 v50 = 0;
    u32 incompat = 0;
    u32 v56 = 0;
    u8 v60[16] = {};
    u16 part = 0;
    u32 v80 = 0;
    u64 start_ns = 0;
    u64 wall_ns = 0;
    i16 tz_minutes = 0;
    u8 b106 = 0;
    u8 cfa = 0;
    u16 sensor_w = 0, sensor_h = 0;
    i16 v112[4] = {};  // [3] at 118: recorded row count
    i16 active[4] = {};
    i16 crop[4] = {};
    u8 b136 = 0, b137 = 0;
    i16 v138 = 0;
    u32 white = 0;
    u32 black[4] = {};
    u32 capture_num = 30, capture_den = 1;
    u32 nominal_num = 30, nominal_den = 1;
    u8 v176[4] = {};
    float k = 1.0f;
    u16 v184 = 0;
    u16 rotation = 0;
    u16 v188 = 0;
    u8 b190 = 0;
    u32 v192 = 0;
};
constexpr int LW_HEADER_HEAD_BYTES = 200;
// head_length -1: 200. The field list is the payload.
LwChunk lw_header_chunk(const LwHeader &h, const std::vector<u8> &fields, u16 flags = 0,
                        int head_length = -1);

// VXRF frame head (offsets 40..95).
struct LwFrameHead {
    u32 v40 = 0;
    u16 width = 0, height = 0;
    u16 origin_x = 0, origin_y = 0;
    u8 v52 = 0;
    u8 shift = 0;
    u8 mode = 0;
    u8 coder = 0;
    u8 predictor = 0;
    u8 layout = 0;
    u16 pred_threshold = 0;
    u16 slices = 0;
    u16 rows = 0;
    u32 v64 = 0;
    u32 table_id = 0;
    float a = 0, b = 0, c = 0, d = 0;
    u16 white_point = 0;
    u16 table_top = 0;
    u8 crc_flag = 1;
    u8 parts = 0;
    u16 boundary = 0;
};
constexpr int LW_FRAME_HEAD_BYTES = 96;

// The decode-table fields of a frame head.
struct LwFrameTable {
    u32 table_id = 0;
    float a = 0, b = 0, c = 0, d = 0;
    u16 white_point = 0;
    u16 table_top = 0;
};

// How slice bytes are made when no encoder gives them.
enum LwSliceFill { LW_SLICES_RANDOM = 0, LW_SLICES_ZERO = 1, LW_SLICES_HOLE = 2 };

// The slices of one frame: sizes (slice count = sizes.size(), which should
// match head.slices), and either the bytes or a fill.
struct LwSlices {
    std::vector<u32> sizes;
    std::vector<std::vector<u8>> data;  // when non-empty: one per slice
    LwSliceFill fill = LW_SLICES_RANDOM;
    u64 seed = 1;
};
// CRC32C values are computed from the bytes (zeros for holes) when
// head.crc_flag is set.
LwChunk lw_frame_chunk(const LwFrameHead &head, const LwSlices &slices, u32 sequence, u64 ts,
                       int head_length = -1);

// VXPM: base id at 40, described frame at 44, flag bit 1 = key record.
LwChunk lw_meta_chunk(u32 own_seq, u32 described, u32 base, bool key, const std::vector<u8> &fields,
                      u64 ts);
// VXPB: kind at 40, word42 at 42, payload length at 44. in_head puts the
// payload inside the head at 48 (head length = 48 + size, rounded up to 8).
LwChunk lw_blob_chunk(u16 kind, u32 id, const std::vector<u8> &payload, u64 ts, bool in_head = false,
                      u16 word42 = 0);
// VXRL: value count at 42 (count; -1: values.size()), top at 62, values as u16.
LwChunk lw_table_chunk(u32 id, const std::vector<u16> &values, u16 top, u16 flags = 0, int count = -1);
// VXPA: first sample frame, sample frames, rate, channels, format; payload.
LwChunk lw_audio_chunk(u32 seq, u64 first, u32 frames, u32 rate, u16 channels, u8 format,
                       const std::vector<u8> &pcm, u64 ts);
// VXPG: record count, type, size; payload records.
LwChunk lw_gyro_chunk(u32 seq, u32 count, u8 type, u8 size, const std::vector<u8> &records, u64 ts);

// An index entry (24 bytes written; more up to the entry size are zero).
struct LwIndexEntry {
    u64 offset;
    u32 tag;
    u32 sequence;
    u64 timestamp;
};
// VXPI: previous index offset, covered start, header offset, entry count,
// entry size, frame bound.
LwChunk lw_index_chunk(u32 seq, u64 prev, u64 covered_start, u64 header_offset,
                       const std::vector<LwIndexEntry> &entries, u32 frame_bound, u16 entry_size = 24,
                       u64 ts = 0);
// VXPX: entry count, entry size.
LwChunk lw_end_index_chunk(const std::vector<LwIndexEntry> &entries, u16 entry_size = 24, u64 ts = 0);

struct LwTrailer {
    u64 end_index = LW_NONE;
    u64 stored48 = 0;
    u64 header_offset = 0;
    u32 frames_part = 0;
    u32 flags = 3;
    u32 frames_total = 0;
    u64 part_bytes = 0;
    u64 preview = LW_NONE;
};
LwChunk lw_trailer_chunk(const LwTrailer &t, u32 seq = 0, u64 ts = 0, int head_length = 96);

// ---------------------------------------------------------------------------
// Whole clips.

// Fills the slices of frame i in place of the fill; may change the head (the
// coder fields, the slice count). 0, or -1 with a message.
typedef int (*LwSliceEncoder)(void *user, u32 frame_index, LwFrameHead *head,
                              std::vector<std::vector<u8>> *slices, char *err, int errlen);

// Picture content of coded frames.
enum LwContent {
    LW_CONTENT_MIX,       // horizontal bands of all the others
    LW_CONTENT_NOISE,     // seeded uniform noise
    LW_CONTENT_GRADIENT,  // smooth ramps with a CFA pattern
    LW_CONTENT_FLAT,      // a flat area just below the largest value
    LW_CONTENT_TEXTURE,   // variation around the gradient predictor's threshold
    LW_CONTENT_CFA,       // real CFA values tiled from a 16-bit PGM
};

// Frames whose slices are coded from generated samples (lirvo_frames.h).
struct LwFrameCoding {
    int coder = 1;  // 0 packed/lanes, 1 Rice/split
    int layout = 0;  // slice types: 0 all type 0, 1 lanes, 2 split, 3 parts/boundary
    int parts = 0;
    int boundary = 0;
    int predictor = 1;
    int threshold = 64;
    int force_k = -1;
    int tail = 0;
    // Coded values: kind 0 samples >> shift; kinds 1 and 2 code indices of a
    // decode table synthesised from the table fields below (an id without
    // a VXRL chunk).
    int kind = 0;
    int bits = 12;  // sample bit depth
    int shift = 0;
    u32 table_id = 100;
    float a = 0, b = 0, c = 0, d = 0;  // all 0: defaults for the kind and bits
    u16 white_point = 0;
    LwContent content = LW_CONTENT_MIX;
    std::string cfa_pgm;    // source of the CFA content; "" a built-in pattern
    std::string truth_dir;  // "": no truth files; else frame-N.pgm per frame
    u64 seed = 1;
    // Samples from the caller instead of `content` (null: generated): fills
    // width x height samples of frame `index`; 0, or -1 with a message.
    int (*samples)(void *user, u32 index, int width, int height, std::vector<u16> *out, char *err,
                   int errlen) = nullptr;
    void *samples_user = nullptr;
};

struct LwBlobSpec {
    u16 kind = 0;
    u32 id = 0;
    std::vector<u8> payload;
    u64 ts = 0;
    bool in_head = false;
    u16 word42 = 0;
};

struct LwTableSpec {
    u32 id = 0;
    std::vector<u16> values;
    int count = -1;  // -1: values.size()
    u16 top = 0;
    u16 flags = 0;
};

struct LwExtraHeader {
    LwHeader fixed;
    std::vector<u8> fields;
    u16 flags = 0;
    int head_length = -1;
};

// A chunk planted before frame `before_frame` (or after the last frame when
// it is beyond the frame count).
struct LwExtraChunk {
    u32 before_frame = 0;
    LwChunk chunk;
};

enum LwDamageKind {
    LW_DAMAGE_CUT,           // cut the file: at `pos`, or inside chunk `chunk`
    LW_DAMAGE_FLIP_HEAD,     // flip `bit` of head byte `byte` of chunk `chunk`
    LW_DAMAGE_FLIP_PAYLOAD,  // flip `bit` of payload byte `byte` of chunk `chunk`
    LW_DAMAGE_FLIP_SLICE,    // flip `bit` of byte `byte` of slice `slice` of frame `frame`
    LW_DAMAGE_OVERWRITE,     // `len` bytes at `pos` (or at chunk `chunk`) become `value`
    LW_DAMAGE_JUNK,          // insert `len` seeded bytes at `pos` (or before chunk `chunk`)
    LW_DAMAGE_FOREIGN,       // prepend `count` chunks of recording `id`
};

struct LwDamage {
    LwDamageKind kind = LW_DAMAGE_CUT;
    i64 pos = -1;    // byte offset, -1: use `chunk`
    int chunk = -1;  // index in the chunk list
    int frame = 0;
    int slice = 0;
    u32 byte = 0;
    u32 bit = 0;
    u64 len = 0;
    u8 value = 0;
    u64 seed = 7;
    u32 id = 0x0F0E0D0C;
    u32 count = 4;
};

struct LwClipSpec {
    u32 recording_id = 0x52454331;
    u64 seed = 1;
    u64 t0_ns = 1000000000ull;

    // Header(s)
    bool header = true;
    LwHeader hdr;
    u16 header_flags = 0;
    int header_head_length = -1;
    LwFieldList header_fields;
    u32 header_fields_cut = 0;  // bytes cut off the end of the field list
    std::vector<LwExtraHeader> more_headers;

    // Frames
    u32 frames = 24;
    u32 fps_num = 30, fps_den = 1;
    u64 jitter_ns = 0;               // uniform in [-jitter, +jitter], seeded
    std::vector<u32> drop_frames;    // frame numbers not written
    std::vector<u32> dup_frames;     // frames written twice (same sequence)
    std::vector<u32> backwards_frames;  // frames stamped before the previous one
    LwFrameHead frame;               // head template (width, height, slices...)
    int frame_head_length = -1;
    u32 slice_bytes = 256;           // bytes of each slice when filled
    LwSliceFill slice_fill = LW_SLICES_RANDOM;
    LwSliceEncoder encoder = nullptr;
    void *encoder_user = nullptr;
    // Coded frames: the built-in slice encoder codes generated samples.
    bool coded = false;
    LwFrameCoding coding;
    // Decode-table fields per frame: frame i takes frame_tables[i % size]
    // over the head template (none: the template's).
    std::vector<LwFrameTable> frame_tables;

    // Metadata: a VXPM before every `meta_every`-th frame (0: none), a key
    // record every `meta_key_every` records, deltas based on the last key.
    u32 meta_every = 1;
    u32 meta_key_every = 8;
    bool meta_first_delta = false;   // the first record is a delta with no base
    std::vector<u32> meta_delete_at;        // frames whose delta drops key 5
    std::vector<u32> meta_missing_base_at;  // frames whose delta names a missing base
    // Fields of the records: the built-in ones (exposure, ISO; blacks,
    // white, gains and module "cam0" in key records) unless turned off, then
    // meta_fields in every record, then meta_frame_fields[i] in the record
    // of frame i (a later occurrence of a key replaces an earlier one).
    bool meta_builtin = true;
    LwFieldList meta_fields;
    std::vector<LwFieldList> meta_frame_fields;

    // Blobs and tables (written before the first frame), preview (after the
    // last frame; the trailer points at it).
    std::vector<LwBlobSpec> blobs;
    std::vector<LwTableSpec> tables;
    bool preview = true;
    std::vector<u8> preview_bytes;   // empty: a small built-in JPEG
    u64 preview_ts = 0;              // 0: the first frame's time

    // Sound: `audio_pcm` (empty: seeded samples for the clip's length).
    bool audio = false;
    u32 audio_rate = 48000;
    u16 audio_channels = 2;
    u8 audio_format = 1;
    u32 audio_chunk_frames = 1600;
    std::vector<u8> audio_pcm;
    int audio_gap_at = -1;           // chunk whose first sample frame jumps by audio_gap_frames
    u32 audio_gap_frames = 100;
    int audio_other_rate_at = -1;    // chunk written at 44100 Hz
    int audio_short_at = -1;         // chunk whose payload holds half its frames
    int audio_backstep_at = -1;      // chunk whose first sample frame goes back
    int64_t audio_lead_ns = 0;       // added to every sound chunk's timestamp (kept at 0 or above)
    std::vector<u32> audio_swap;     // chunk J written after chunk J+1 (sequences follow the file order)

    // Gyro: a VXPG after every `gyro_every`-th frame (0: none).
    u32 gyro_every = 0;
    u32 gyro_records = 8;
    u64 gyro_step_ns = 1000000;      // between the records of a chunk; the last one a step before the frame
    u8 gyro_type = 1;
    u8 gyro_size = 32;
    int gyro_type2_at = -1;
    int gyro_size24_at = -1;
    int gyro_size40_at = -1;         // records of 40 bytes (8 beyond the IMU sample)
    int gyro_overcount_at = -1;      // record count beyond the payload

    // Index chunks, end index, trailer.
    u32 index_every = 16;            // chunks per VXPI (0: none)
    u16 index_entry_size = 24;
    bool index_overlap = false;      // each VXPI also covers the previous one's range
    int index_loop = 0;              // 1: the last VXPI names itself; 2: the last two name each other
    bool end_index = true;
    bool end_index_omit_header = false;
    std::vector<int> end_index_omit;  // chunk indices left out of the VXPX
    bool trailer = true;
    u32 trailer_flags = 3;
    std::vector<LwExtraChunk> extras;

    std::vector<LwDamage> damage;
};

struct LwFrameRec {
    u32 sequence = 0;
    u64 timestamp = 0;
    int chunk = -1;
    bool duplicate = false;
    std::vector<u64> slice_offsets;
    std::vector<u32> slice_sizes;
    std::vector<u32> slice_crcs;
};

struct LwSoundRec {
    int chunk = -1;
    u64 first = 0;
    u32 frames = 0;
    u32 rate = 0;
    u16 channels = 0;
    u8 format = 0;
    u32 payload_bytes = 0;
};

struct LwGyroRec {
    int chunk = -1;
    u32 count = 0;  // record count stored in the head
    u8 type = 0;
    u8 size = 0;
    u32 payload_bytes = 0;
};

struct LwMetaRec {
    int chunk = -1;
    u32 sequence = 0;
    u32 described = 0;
    u32 base = 0;
    bool key = false;
};

struct LwDamageRec {
    std::string kind;  // "cut", "flip_head", "flip_payload", "flip_slice", "overwrite", "junk", "foreign", "bad_crc", "overlap", "loop", "end_index_omit"
    u64 offset = 0;
    u64 length = 0;
    int chunk = -1;
    int frame = -1;
    int slice = -1;
    u32 id = 0;
};

struct LwManifest {
    u32 recording_id = 0;
    u64 file_size = 0;
    u64 header_offset = LW_NONE;
    u64 end_index_offset = LW_NONE;
    u64 trailer_offset = LW_NONE;
    u64 preview_offset = LW_NONE;
    u32 frame_count = 0;  // distinct frame sequences written
    std::vector<LwChunkRec> chunks;
    std::vector<LwFrameRec> frames;
    std::vector<LwSoundRec> sounds;
    std::vector<LwGyroRec> gyros;
    std::vector<LwMetaRec> metas;
    std::vector<LwDamageRec> damage;
};

// Fills spec from a preset name ("clean", "cut", "noindex", "chainonly",
// "foreign", "overlap", "loopchain", "dupheader", "v2", "incompat",
// "part1", "notlast", "dupframe", "backwards", "meta", "blobs", "sound",
// "gyro", "tables", "big", "frames", "tags"). 0, or -1 for an unknown name.
// "tags" carries every item a frame's DNG description reads (header texts,
// matrices, lens, timecode, GPS, a shading map, per-frame EXIF items) over
// coded 128x64 frames.
int lw_preset(const char *name, LwClipSpec *spec);
// The whole frame (below 32768 x 32768) as the active area and crop, in the
// header and in every camera module blob.
void lw_set_full_area(LwClipSpec *spec);
// The preset names, null-terminated.
extern const char *const LW_PRESETS[];
// A camera-module field list: 4103 name, 4224 CFA index, 4225 groups A and
// B (active 0,0,64,32; crop 2,2,62,30), 4226 white 4000 and blacks 256.
std::vector<u8> lw_module_fields(const std::string &name, u8 cfa);
// The built-in preview picture (a small JPEG).
std::vector<u8> lw_builtin_preview();

// Writes the clip, applies the damage and fills the manifest. 0, or -1 with a
// message.
int lw_write_clip(const char *path, const LwClipSpec &spec, LwManifest *out, char *err, int errlen);
// A small JSON text builder for the tools: numbers in the C locale, strings
// escaped (quote, backslash, control characters as \u00XX). key() and item()
// put the comma before the next member or array element.
struct LwJson {
    std::string s;
    void raw(const char *t) { s += t; }
    void num(u64 v);
    void inum(i64 v);
    void str(const std::string &t);
    void key(const char *k);
    void item();
    void kv(const char *k, u64 v) { key(k); num(v); }
    void kvi(const char *k, i64 v) { key(k); inum(v); }
    void kb(const char *k, bool v) { key(k); raw(v ? "true" : "false"); }
    void ks(const char *k, const std::string &v) { key(k); str(v); }
    void koff(const char *k, u64 v) { key(k); if (v == LW_NONE) raw("-1"); else num(v); }
};

// Records as JSON objects through a table of their fields: one row per
// field, its key and how the record's value is printed. The tools print
// every record kind through one table, so a field is named in one place.
template <class R> struct LwJsonField {
    const char *key;
    void (*put)(LwJson &j, const char *key, const R &r);
};
// Row printers of a member M: a number (unsigned or signed), true/false, a
// text, an offset (-1 for LW_NONE).
template <auto M, class R> void lw_u(LwJson &j, const char *k, const R &r) { j.kv(k, (u64)(r.*M)); }
template <auto M, class R> void lw_i(LwJson &j, const char *k, const R &r) { j.kvi(k, (i64)(r.*M)); }
template <auto M, class R> void lw_b(LwJson &j, const char *k, const R &r) { j.kb(k, r.*M); }
template <auto M, class R> void lw_s(LwJson &j, const char *k, const R &r) { j.ks(k, r.*M); }
template <auto M, class R> void lw_off(LwJson &j, const char *k, const R &r) { j.koff(k, r.*M); }

// The record as one object, its fields in the table's order.
template <class R, size_t N> void lw_json_object(LwJson &j, const R &r, const LwJsonField<R> (&fields)[N])
{
    j.raw("{");
    for (const LwJsonField<R> &f : fields)
        f.put(j, f.key, r);
    j.raw("}");
}
// "key":[...] with the n records as objects.
template <class R, size_t N>
void lw_json_array(LwJson &j, const char *key, const R *recs, size_t n, const LwJsonField<R> (&fields)[N])
{
    j.key(key);
    j.raw("[");
    for (size_t i = 0; i < n; i++) {
        j.item();
        lw_json_object(j, recs[i], fields);
    }
    j.raw("]");
}
template <class R, size_t N>
void lw_json_array(LwJson &j, const char *key, const std::vector<R> &recs, const LwJsonField<R> (&fields)[N])
{
    lw_json_array(j, key, recs.data(), recs.size(), fields);
}

// The manifest as one JSON object (numbers in the C locale).
std::string lw_manifest_json(const LwManifest &m);

// Whole-file helpers for the tools: 0, or -1 with a message.
int lw_read_file(const char *path, std::vector<u8> *out, char *err, int errlen);
int lw_write_file(const char *path, const void *data, size_t n, char *err, int errlen);
