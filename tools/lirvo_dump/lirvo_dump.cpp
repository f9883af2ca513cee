// lirvo_dump: opens a .lirvo file with the core reader and prints what it
// found.
//   chunks F                    offset tag sequence timestamp, one chunk a line
//   info [--cache DIR] F        the open's result as one JSON object (with a
//                               reader-cache folder: the cache status and note)
//   quick F                     the frame the quick open picks, then the chunks it walked
//   preview F OUT [--fd]        writes the preview picture (exit 1: none)
//   append-preview F PICTURE    appends a preview (exit 0 appended, 1 present)
//   audio F OUT [FIRST COUNT]   the sound as raw PCM (zeros where chunks are missing)
//   audio-formats F             the sound's format summary as one JSON object
//   imu F                       IMU samples in time order, one a line
//   table F N                   the decode table of frame N (index in the frame list)
//   decode F N OUT.pgm [--ref R] frame N's samples as a 16-bit PGM; bad slices
//                               from frame R (decoded first) when given
//   slices F N                  per slice: offset, size, CRC state, decode status
//   tags F N OUT.tif            frame N's DNG tag template (exit 1: no tags)
//   dng F N OUT.dng [--pgm S.pgm] [--no-timecode]
//                               frame N as a DNG file (with its TimeCodes and
//                               private timecode text unless told not to);
//                               --pgm also writes the decoded samples mapped
//                               through the frame's LinearizationTable
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/base/worker_pool.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/raw_table.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/toolopt/tool_options.h"

// The text stops at "options:" because usage() prints the OPTIONS rows right after it. The
// commands and argument counts here are repeated in the `known` test in main, so the two must
// change together.
static void usage_synopsis()
{
    fprintf(stderr,
            "usage: lirvo_dump chunks FILE\n"
            "       lirvo_dump info [--cache DIR] FILE\n"
            "       lirvo_dump quick FILE\n"
            "       lirvo_dump preview FILE OUT [--fd]\n"
            "       lirvo_dump append-preview FILE PICTURE\n"
            "       lirvo_dump audio FILE OUT [FIRST COUNT]\n"
            "       lirvo_dump audio-formats FILE\n"
            "       lirvo_dump imu FILE\n"
            "       lirvo_dump table FILE FRAME\n"
            "       lirvo_dump decode FILE FRAME OUT.pgm [--ref FRAME]\n"
            "       lirvo_dump slices FILE FRAME\n"
            "       lirvo_dump tags FILE FRAME OUT.tif\n"
            "       lirvo_dump dng FILE FRAME OUT.dng [--pgm S.pgm] [--no-timecode]\n"
            "options:\n");
}

// Unpacks the tag low byte first, so 0x44434241 gives "ABCD". Bytes outside 32..126 become '?',
// which keeps the text at four printable characters plus the terminator, but two different tags
// can then print alike.
static void tag_text(u32 tag, char out[5])
{
    for (int i = 0; i < 4; i++) {
        u8 c = (u8)(tag >> (8 * i));
        out[i] = c >= 32 && c < 127 ? (char)c : '?';
    }
    out[4] = 0;
}

// The records the info and audio-formats texts print, one row per field.
static const LwJsonField<LirvoIndexEntry> UNCONFIRMED_FIELDS[] = {
    {"offset", lw_u<&LirvoIndexEntry::offset>},
    {"tag",
     [](LwJson &j, const char *k, const LirvoIndexEntry &e) {
         char tag[5];
         tag_text(e.tag, tag);
         j.ks(k, tag);
     }},
    {"sequence", lw_u<&LirvoIndexEntry::sequence>},
    {"timestamp", lw_u<&LirvoIndexEntry::timestamp>},
};

static const LwJsonField<LirvoReader> COUNTER_FIELDS[] = {
    {"quickTest", lw_u<&LirvoReader::n_quick>},
    {"foreignInvalid", lw_u<&LirvoReader::n_foreign_bad>},
    {"crcMismatch", lw_u<&LirvoReader::n_crc_mismatch>},
    {"foreignValid", lw_u<&LirvoReader::n_foreign_valid>},
    {"resync", lw_u<&LirvoReader::n_resync>},
};

// The offset prints as 0 when no trailer was found, so a consumer has to look at "found" before
// using it.
static const LwJsonField<LirvoReader> TRAILER_FIELDS[] = {
    {"found", lw_u<&LirvoReader::trailer_found>},
    {"offset", [](LwJson &j, const char *k, const LirvoReader &r) { j.kv(k, r.trailer_found ? r.trailer_offset : 0); }},
    {"flags", lw_u<&LirvoReader::trailer_flags>},
    {"framesPart", lw_u<&LirvoReader::trailer_frames_part>},
    {"framesTotal", lw_u<&LirvoReader::trailer_frames_total>},
    {"partBytes", lw_u<&LirvoReader::trailer_part_bytes>},
};

// Only the offset is guarded by header_present; version and part are printed from r.header as it
// stands, so "present" has to be read with them.
static const LwJsonField<LirvoReader> HEADER_FIELDS[] = {
    {"present", lw_u<&LirvoReader::header_present>},
    {"offset", [](LwJson &j, const char *k, const LirvoReader &r) { j.kv(k, r.header_present ? r.header_offset : 0); }},
    {"version", [](LwJson &j, const char *k, const LirvoReader &r) { j.kv(k, r.header.version); }},
    {"part", [](LwJson &j, const char *k, const LirvoReader &r) { j.kv(k, r.header.part); }},
    {"flag0", lw_u<&LirvoReader::header_flag0>},
};

static const LwJsonField<LirvoAudioTriple> FORMAT_FIELDS[] = {
    {"rate", lw_u<&LirvoAudioTriple::rate>},
    {"channels", lw_u<&LirvoAudioTriple::channels>},
    {"format", lw_u<&LirvoAudioTriple::format>},
};

// Brackets are written by hand through raw, so each opening one needs its closing partner before
// the next key at the outer level.
static std::string info_json(const LirvoReader &r)
{
    LwJson j;
    j.raw("{");
    j.kv("openMode", (u64)r.open_mode);
    j.kv("elected", (u64)r.elected);
    j.kv("recordingId", r.filter_id);
    j.kv("chunks", (u64)r.n_chunks);
    j.kv("frames", (u64)r.n_frames);
    j.kv("duplicateFrames", (u64)r.n_dup_frames);
    j.key("damagedAreas");
    j.raw("[");
    // Each area is a [start,end] pair. item() is called once per pair, not per number, which is
    // why the inner comma is written by hand.
    for (i32 i = 0; i < r.n_damaged; i++) {
        j.item();
        j.raw("[");
        j.num(r.damaged[i].start);
        j.raw(",");
        j.num(r.damaged[i].end);
        j.raw("]");
    }
    j.raw("]");
    // The count is tested before the cast because a negative i32 turned into size_t would become a
    // huge length.
    lw_json_array(j, "unconfirmed", r.unconfirmed, r.n_unconfirmed > 0 ? (size_t)r.n_unconfirmed : 0,
                  UNCONFIRMED_FIELDS);
    j.key("counters");
    lw_json_object(j, r, COUNTER_FIELDS);
    j.key("trailer");
    lw_json_object(j, r, TRAILER_FIELDS);
    j.kv("endIndexUsed", (u64)r.end_index_used);
    j.key("header");
    lw_json_object(j, r, HEADER_FIELDS);
    j.key("parts");
    j.raw("[");
    for (i32 i = 0; i < r.n_parts; i++) {
        j.item();
        j.num(r.parts[i]);
    }
    j.raw("]");
    j.ks("notes", r.notes);
    // lirvo_expected_frames fills `source`, so the call has to come before the expectedSource
    // line.
    int source = 0;
    j.kv("expectedFrames", (u64)lirvo_expected_frames(&r, &source));
    j.kv("expectedSource", (u64)source);
    j.kv("cacheStatus", (u64)r.cache_status);
    j.ks("cacheNote", r.cache_note);
    j.raw("}\n");
    return j.s;
}

// A double in the C locale, shortest form that reads back the same.
static void json_double(LwJson &j, const char *k, double v)
{
    // Seventeen significant digits are enough for a double to read back exactly: 0.1 prints as
    // 0.10000000000000001. A decimal comma from the user's locale would break the JSON, hence the
    // C-locale formatter. The longest finite value takes 24 characters and fits the buffer.
    char buf[64];
    vx_snprintf_c(buf, sizeof buf, "%.17g", v);
    j.key(k);
    j.raw(buf);
}

// Joins two sources: the summary that lirvo_audio_formats works out into f, and at the end four
// fields that the reader already holds from its open.
static std::string audio_formats_json(const LirvoReader &r)
{
    LirvoAudioFormats f;
    lirvo_audio_formats(&r, &f);
    LwJson j;
    j.raw("{");
    j.kv("present", (u64)f.present);
    j.kv("format", (u64)f.format);
    j.kv("rate", (u64)f.rate);
    j.kv("channels", (u64)f.channels);
    lw_json_array(j, "formats", f.formats, f.n_formats > 0 ? (size_t)f.n_formats : 0, FORMAT_FIELDS);
    j.kv("records", (u64)f.records);
    j.kv("totalFrames", f.total_frames);
    json_double(j, "duration", f.duration_s);
    json_double(j, "firstMs", f.first_ms);
    json_double(j, "lastMs", f.last_ms);
    j.kv("mismatched", (u64)f.mismatched);
    j.key("mismatchedSequences");
    j.raw("[");
    // "mismatched" gives the full count while the list stops at 16 entries, so with 40 mismatches
    // it prints 40 and then 16 sequences.
    for (i32 i = 0; i < std::min(f.mismatched, 16); i++) {
        j.item();
        j.num(f.mismatched_seq[i]);
    }
    j.raw("]");
    // The source and rates arrays are printed whether or not their has... flag is set, so the JSON
    // keeps the same shape and the flag tells if the numbers count.
    j.kv("hasSource", (u64)f.has_source);
    j.key("source");
    j.raw("[");
    for (u32 v : f.source) {
        j.item();
        j.num(v);
    }
    j.raw("]");
    j.kv("hasRates", (u64)f.has_rates);
    j.key("rates");
    j.raw("[");
    j.num(f.rates[0]);
    j.raw(",");
    j.num(f.rates[1]);
    j.raw("]");
    j.kv("effectiveRate", f.effective_rate);
    // The reader's sound summary: what lirvo_audio_read delivers.
    j.kvi("firstSampleFrame", r.audio_first);
    j.kvi("totalSampleFrames", r.audio_total);
    j.kv("bytesPerFrame", (u64)r.audio_frame_bytes);
    j.kv("monotonic", (u64)r.audio_monotonic);
    j.raw("}\n");
    return j.s;
}

// Writes frames [first, first + count) of the sound to path in blocks. 0, or
// -1 with a message.
static int dump_audio(LirvoReader &r, const char *path, i64 first, i64 count)
{
    // The output is created before the first read, so a failed dump can leave an empty or partial
    // file behind.
    FILE *f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "lirvo_dump: cannot create %s: %s\n", path, strerror(errno));
        return -1;
    }
    const i64 block = 1 << 16;
    const i64 bpf = r.audio_frame_bytes;
    // One block is 65536 sample frames, so 4 bytes per frame need 262144 bytes. The lower bound of
    // 1 keeps the buffer from being empty when the reader reports 0 bytes per frame.
    std::string buf((size_t)(block * std::max<i64>(bpf, 1)), '\0');
    int rc = 0;
    // `done` moves on by what the read delivered, not by what was asked, so a short read is simply
    // followed by another. A count of 150000 is asked for as 65536, 65536 and 18928 when each read
    // is full.
    for (i64 done = 0; done < count;) {
        i64 n = lirvo_audio_read(&r, first + done, std::min(block, count - done), buf.data());
        if (n < 0) {
            fprintf(stderr, "lirvo_dump: sound read failed\n");
            rc = -1;
            break;
        }
        // A read that delivers nothing ends the copy as a success. This keeps the loop from
        // running forever, and it means the file can be shorter than count asks for.
        if (n == 0)
            break;
        if (fwrite(buf.data(), 1, (size_t)(n * bpf), f) != (size_t)(n * bpf)) {
            rc = -1;
            break;
        }
        done += n;
    }
    // fclose writes out what stdio still buffers, so a full disk may show only here. It comes
    // first in the test so that the file is closed after an earlier error too.
    if (fclose(f) != 0 && rc == 0)
        rc = -1;
    return rc;
}

// The sample array is handed over by lirvo_imu_samples and freed here. n starts at 0, so nothing
// is printed unless the call sets a count.
static void dump_imu(LirvoReader &r)
{
    i64 n = 0;
    LirvoImuSample *s = lirvo_imu_samples(&r, &n);
    for (i64 i = 0; i < n; i++) {
        char line[256];
        // Nine significant digits bring back a 32-bit float exactly. Two 20-character integers and
        // six values of at most 16 characters stay well inside the 256 bytes.
        vx_snprintf_c(line, sizeof line, "%llu %lld %.9g %.9g %.9g %.9g %.9g %.9g\n",
                      (unsigned long long)s[i].time_ns, (long long)s[i].ordinal, s[i].gyro[0], s[i].gyro[1],
                      s[i].gyro[2], s[i].accel[0], s[i].accel[1], s[i].accel[2]);
        fputs(line, stdout);
    }
    free(s);
}

// The whole text has to be one number: from_chars stops at the x of "12x", so ptr misses the end
// and the text is refused. Overflow is refused through ec, and so are a leading space or plus
// sign. Negative numbers pass.
static bool parse_i64(const std::string &t, i64 *out)
{
    auto res = std::from_chars(t.data(), t.data() + t.size(), *out);
    return !t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size();
}

// Prints the reader's chunk list as it stands, so it serves both the full open and the quick one,
// whose list holds just the chunks it walked.
static void print_chunks(const LirvoReader &r)
{
    for (i32 i = 0; i < r.n_chunks; i++) {
        char tag[5];
        tag_text(r.chunks[i].tag, tag);
        printf("%llu %s %u %llu\n", (unsigned long long)r.chunks[i].offset, tag, r.chunks[i].sequence,
               (unsigned long long)r.chunks[i].timestamp);
    }
}

// Works like parse_i64 but also refuses negative numbers, because -1 is the value that means "no
// reference" in Args. An empty text fails through ec. There is no upper limit here; that is left
// to the calls that read the frame.
static bool frame_number(const std::string &s, int *out)
{
    auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && *out >= 0;
}

static void print_u16s(const char *name, const u16 *v, int n)
{
    fputs(name, stdout);
    for (int i = 0; i < n; i++)
        printf(" %u", v[i]);
    putchar('\n');
}

// The decode table of frame `index`, one field a line. 0, or 1 when the
// frame or its table cannot be had (the message on stderr).
static int dump_table(LirvoReader *r, int index)
{
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    if (lirvo_frame_head_read(r, index, &f) != 0) {
        fprintf(stderr, "lirvo_dump: frame %d cannot be read\n", index);
        return 1;
    }
    // The set starts zeroed and then gets its pool, and this has to happen before the set is
    // passed to any table or frame call. The other dump functions prepare theirs the same way.
    RawTableSet set;
    memset(&set, 0, sizeof set);
    set.pool = pool_create(7);
    // Starts as an empty string so that the message below is printable even if rawtab_get writes
    // nothing into it.
    char err[RAWTAB_MSG_BYTES] = "";
    const RawTableEntry *e = rawtab_get(r, &f, &set, err, sizeof err);
    int status = 0;
    if (!e) {
        fprintf(stderr, "lirvo_dump: %s\n", err);
        status = 1;
    } else {
        printf("id %u\nsource %d\nkind %d\ncount %d\ntop %d\nshift %d\nbits %d\nlog %d\nwhite %d\n", e->table_id,
               e->source, e->kind, e->n_codes, e->top, e->shift, e->bits, e->log, e->white);
        print_u16s("firsts", e->firsts, e->n_codes);
        // The code values are printed for this table kind alone; for other kinds the line is left
        // out rather than printed empty.
        if (e->kind == RAWTAB_KIND_BITDEPTH)
            print_u16s("values", e->code_values, e->n_codes);
        print_u16s("linearization", e->linearization, e->n_linearization);
    }
    // The pool pointer is copied out first because it is still needed once the set has been freed.
    // This function created the pool, so it destroys it, and only after the set that refers to it
    // is gone.
    WorkerPool *pool = set.pool;
    rawtab_set_free(&set);
    pool_destroy(pool);
    lirvo_frame_head_free(&f);
    return status;
}

// A frame loaded and decoded with flags 0: its samples and slice map.
struct Decoded {
    // Zeroed at the start because the destructor passes it to lirvo_frame_free even when no frame
    // was loaded, as happens to `ref` without --ref. Pass a Decoded by pointer: a copy would have
    // the same frame freed twice.
    LirvoFrame f{};
    std::vector<u16> samples;
    std::vector<u8> map;
    SliceStats stats{};
    ~Decoded() { lirvo_frame_free(&f); }
};

// 0, or 1 with the message on stderr.
static int decode_frame(LirvoReader *r, RawTableSet *set, int index, const Decoded *ref, Decoded *out)
{
    // A frame can load and still not be decodable, so both are tested; the frame's own error text
    // serves either case. Whatever was loaded stays in out->f and is released by the destructor.
    if (lirvo_frame_load(r, index, set, &out->f) != 0 || !out->f.decodable) {
        fprintf(stderr, "lirvo_dump: frame %d: %s\n", index, out->f.error);
        return 1;
    }
    const LirvoFrame &f = out->f;
    // Buffers by what the file holds, not by what the head claims.
    const u64 avail = lirvo_frame_payload_in_file(r, &f);
    // The extra byte keeps the request above zero, since malloc(0) may return null and would look
    // like running out of memory.
    u8 *payload = (u8 *)malloc(avail + 1);
    if (!payload) {
        fprintf(stderr, "lirvo_dump: out of memory\n");
        return 1;
    }
    // The read may bring fewer bytes than avail, so the decoder is given `got` as the payload's
    // length.
    const u64 got = lirvo_frame_read_payload(r, &f, payload, avail);
    // The cast comes first so that the product is worked out in size_t and not in the narrower
    // type of the two sizes.
    out->samples.assign((size_t)f.width * f.height, 0);
    out->map.assign(f.slices, 0);
    const u16 *reference = nullptr;
    // A reference of another shape is not an error: the message is printed, `reference` stays null
    // and decoding goes on without it. All five properties have to agree before its samples are
    // used.
    if (ref) {
        const LirvoFrame &g = ref->f;
        if (g.width != f.width || g.height != f.height || g.rows != f.rows || g.slices != f.slices ||
            g.table_kind != f.table_kind)
            fprintf(stderr, "lirvo_dump: the reference frame has another format; bad slices are zeroed\n");
        else
            reference = ref->samples.data();
    }
    // Only a negative result fails the frame. Otherwise the caller gets the samples even if slices
    // were bad, and has to look in stats and map to find out.
    const int bad = vxdec_decode_frame(set->pool, &f, payload, got, out->samples.data(), reference, out->map.data(),
                                       0, &out->stats);
    free(payload);
    if (bad < 0) {
        fprintf(stderr, "lirvo_dump: frame %d cannot be decoded\n", index);
        return 1;
    }
    return 0;
}

static int dump_decode(LirvoReader *r, int index, const std::string &out_path, int ref_index)
{
    RawTableSet set;
    memset(&set, 0, sizeof set);
    set.pool = pool_create(7);
    // Their destructors run at the return, after the set and the pool have been released, so
    // nothing freed there may still need either of them.
    Decoded ref, frame;
    int status = 0;
    // The reference is decoded first, through the same table set and without a reference of its
    // own. If that fails, the wanted frame is not tried.
    if (ref_index >= 0 && decode_frame(r, &set, ref_index, nullptr, &ref) != 0)
        status = 1;
    if (status == 0)
        status = decode_frame(r, &set, index, ref_index >= 0 ? &ref : nullptr, &frame);
    // Bad slices do not stop the picture from being written; the printed counts are what tells a
    // damaged frame from a whole one.
    if (status == 0) {
        char err[256];
        if (lw_write_pgm16(out_path, frame.f.width, frame.f.height, frame.samples.data(), err, sizeof err) != 0) {
            fprintf(stderr, "lirvo_dump: %s\n", err);
            status = 1;
        } else {
            printf("frame %d: %ux%u, %u slices, %d bad, %d substituted, %d checked\n", index, frame.f.width,
                   frame.f.height, frame.f.slices, frame.stats.bad, frame.stats.substituted, frame.stats.checked);
        }
    }
    WorkerPool *pool = set.pool;
    rawtab_set_free(&set);
    pool_destroy(pool);
    return status;
}

static int dump_slices(LirvoReader *r, int index)
{
    LirvoSliceTable t;
    if (lirvo_frame_slice_table(r, index, &t) != 0) {
        fprintf(stderr, "lirvo_dump: frame %d: no slice table\n", index);
        return 1;
    }
    // Starting from LIRVO_SLICE_NO_CRC, a slice that lirvo_slice_status leaves alone prints as
    // having no CRC. At least one element is kept so that data() points at real storage when there
    // are no slices.
    std::vector<u8> crc(t.slice_count > 0 ? t.slice_count : 1, LIRVO_SLICE_NO_CRC);
    lirvo_slice_status(r, &t, crc.data());
    RawTableSet set;
    memset(&set, 0, sizeof set);
    set.pool = pool_create(7);
    Decoded frame;
    // A failed decode does not end the listing. Offsets, sizes and CRC states come from the slice
    // table and are still printed, with -1 as the decode status, and the function then returns 1.
    const bool decoded = decode_frame(r, &set, index, nullptr, &frame) == 0;
    printf("# slice offset size crc status\n");
    // When the table does not fit, `fits` stops the loop at once and only the heading line
    // appears.
    for (int i = 0; t.fits && i < t.slice_count; i++)
        printf("%d %llu %u %d %d\n", i, (unsigned long long)t.offsets[i], t.sizes[i], crc[i],
               decoded ? frame.map[i] : -1);
    lirvo_frame_slice_table_free(&t);
    WorkerPool *pool = set.pool;
    rawtab_set_free(&set);
    pool_destroy(pool);
    return decoded ? 0 : 1;
}

static int write_all(const char *path, const u8 *data, u32 n)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    // Zero bytes count as written without calling fwrite, so a null data pointer is fine then and
    // the result is an empty file.
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    // fclose stands on the left of && so that it runs even when the write failed, and its own
    // failure counts too.
    return fclose(f) == 0 && ok ? 0 : -1;
}

// Adds to *out without clearing it, so the caller passes an empty string.
static int read_all(const char *path, std::string *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before the stream is closed.
    bool bad = ferror(f);
    fclose(f);
    return bad ? -1 : 0;
}

// Frame `index`'s tag template into out_path. 0, or 1 with the message.
static int dump_tags(LirvoReader *r, int index, const std::string &out_path)
{
    RawTableSet set;
    memset(&set, 0, sizeof set);
    set.pool = pool_create(7);
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    int status = 0;
    // Unlike decode_frame this does not ask for f.decodable, so a template can be had from a frame
    // whose samples cannot be decoded. A load may succeed without tags and leave no error text,
    // hence the fallback words.
    if (lirvo_frame_load(r, index, &set, &f) != 0 || !f.tags_built) {
        fprintf(stderr, "lirvo_dump: frame %d: %s\n", index, f.error[0] ? f.error : "no tags");
        status = 1;
    } else if (write_all(out_path.c_str(), f.tiff, (u32)f.tiff_bytes) != 0) {
        fprintf(stderr, "lirvo_dump: cannot write %s\n", out_path.c_str());
        status = 1;
    }
    // Runs after a failed load as well, which the zeroed f allows for, and before the table set is
    // released.
    lirvo_frame_free(&f);
    WorkerPool *pool = set.pool;
    rawtab_set_free(&set);
    pool_destroy(pool);
    return status;
}

// Frame `index` as a DNG file, and its samples as the DNG's readers see them
// (through the LinearizationTable, clamped to the bit depth) as a PGM. 0, or
// 1 with the message.
static int dump_dng(LirvoReader *r, int index, const std::string &out_path, const std::string &pgm_path,
                    bool timecodes)
{
    RawTableSet set;
    memset(&set, 0, sizeof set);
    set.pool = pool_create(7);
    Decoded frame;
    int status = decode_frame(r, &set, index, nullptr, &frame);
    const LirvoFrame &f = frame.f;
    // Decoding succeeds without tags being built, but the DNG needs them, so they are tested
    // separately.
    if (status == 0 && !f.tags_built) {
        fprintf(stderr, "lirvo_dump: frame %d: %s\n", index, f.error);
        status = 1;
    }
    if (status == 0) {
        u8 tc[8];
        char text[96];
        int text_bytes = 0;
        // tc and text are filled only here. Without timecodes, dng_write gets null for both, and
        // an empty text is passed as null as well.
        if (timecodes) {
            lirvo_timecode_bcd(r, f.slot_pos, tc);
            text_bytes = lirvo_timecode_text(r, text, sizeof text);
        }
        // O_TRUNC empties an existing file at once, so a write that fails later leaves it empty or
        // partial.
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        u64 clamped = 0;
        // A failed open is turned into the result -3, so it is reported by the same "DNG not
        // written" line as a failed write.
        const i64 n = fd < 0 ? -3
                             : dng_write(&f, frame.samples.data(), timecodes ? tc : nullptr, text_bytes ? text : nullptr,
                                         text_bytes, dng_write_fd, &fd, &clamped);
        // close sits in the first condition so that it runs once for every opened descriptor,
        // failed writes included. Its error is reported only if the write succeeded, since some
        // file systems report a late write error here; otherwise the next branch prints the
        // write's own code.
        if (fd >= 0 && close(fd) != 0 && n >= 0) {
            fprintf(stderr, "lirvo_dump: cannot write %s\n", out_path.c_str());
            status = 1;
        } else if (n < 0) {
            fprintf(stderr, "lirvo_dump: DNG not written (%lld)\n", (long long)n);
            status = 1;
        } else {
            printf("frame %d: %ux%u, %d bits, %lld bytes, %llu clamped\n", index, f.width, f.height,
                   f.bits_per_sample, (long long)n, (unsigned long long)clamped);
        }
    }
    // The PGM is written only after the DNG has succeeded.
    if (status == 0 && !pgm_path.empty()) {
        const DngInfo &d = f.dng;
        const u32 max = (1u << f.bits_per_sample) - 1;
        std::vector<u16> seen(frame.samples.size());
        for (size_t i = 0; i < seen.size(); i++) {
            // First the clamp, then the table, where an index past the end takes the last entry.
            // With 12 bits max is 4095, so a sample of 5000 becomes 4095, and a table of 1024
            // entries then gives entry 1023. Without a table the clamped value is kept.
            const u32 v = frame.samples[i] > max ? max : frame.samples[i];
            seen[i] = d.n_linearization == 0 ? (u16)v : d.linearization[v < d.n_linearization ? v : d.n_linearization - 1];
        }
        char err[256];
        if (lw_write_pgm16(pgm_path, f.width, f.height, seen.data(), err, sizeof err) != 0) {
            fprintf(stderr, "lirvo_dump: %s\n", err);
            status = 1;
        }
    }
    WorkerPool *pool = set.pool;
    rawtab_set_free(&set);
    pool_destroy(pool);
    return status;
}

// The command line's options.
struct Args {
    bool use_fd = false;
    // -1 means no reference frame. frame_number refuses negative numbers, so no accepted --ref can
    // be mistaken for it.
    int ref_index = -1;
    std::string pgm_path;
    bool timecodes = true;
    // cache_folder keeps the pointer given to the option, not a copy of the text. Only
    // lirvo_open_cached receives these settings, so quick and preview --fd run without the cache
    // folder and the size limit.
    LirvoOpenOptions opt;
    Args() { memset(&opt, 0, sizeof opt); }
};

// Each row holds the name, the number of values, the value's name in the help, the help text and a
// setter that returns whether it took the value. Options are not tied to a command: --pgm with
// chunks is accepted and has no effect.
static const ToolOption<Args> OPTIONS[] = {
    {"--fd", 0, nullptr, "preview: read through the descriptor call", [](Args &a, char **) { return a.use_fd = true; }},
    {"--cache", 1, "DIR", "info: the reader cache folder",
     [](Args &a, char **v) { return (a.opt.cache_folder = v[0]) != nullptr; }},
    {"--trust", 0, nullptr, "trust-index mode",
     [](Args &, char **) {
         // This sets a mode in the library and not in Args, so it has to happen before the file is
         // opened. Parsing the options first in main sees to that.
         lirvo_set_trust_index(1);
         return true;
     }},
    {"--size-limit", 1, "N", "the file read as if it ended after N bytes",
     [](Args &a, char **v) {
         // The text must be a number up to its terminator, so "10k" is refused at the k.
         auto r = std::from_chars(v[0], v[0] + strlen(v[0]), a.opt.size_limit);
         return r.ec == std::errc() && !*r.ptr;
     }},
    {"--pgm", 1, "S.pgm", "dng: also write the samples, linearised, as a 16-bit PGM",
     [](Args &a, char **v) {
         a.pgm_path = v[0];
         return true;
     }},
    {"--no-timecode", 0, nullptr, "dng: no timecode",
     [](Args &a, char **) {
         a.timecodes = false;
         return true;
     }},
    {"--ref", 1, "FRAME", "decode: the reference frame",
     [](Args &a, char **v) { return frame_number(v[0], &a.ref_index); }},
};

static void usage()
{
    usage_synopsis();
    tool_options_help(stderr, OPTIONS);
}

// Exit status 2 stands for a bad command line or a file that cannot be opened; the frame commands
// and quick report their own failures as 1.
int main(int argc, char **argv)
{
    Args a;
    // Five places hold the longest form, audio FILE OUT FIRST COUNT. A command with more arguments
    // needs this array, the limit passed to the parser and args enlarged together.
    const char *positional[5] = {};
    int n_args = 0;
    if (tool_options_parse(argc, argv, OPTIONS, a, positional, 5, &n_args) != TOOL_ARGS_OK) {
        usage();
        return 2;
    }
    std::string args[5];
    for (int k = 0; k < n_args; k++)
        args[k] = positional[k];
    const bool use_fd = a.use_fd;
    const int ref_index = a.ref_index;
    const std::string &pgm_path = a.pgm_path;
    const bool timecodes = a.timecodes;
    const LirvoOpenOptions &opt = a.opt;
    const std::string cmd = n_args ? args[0] : "";
    // The exact argument counts are settled here, which lets the code below index args without
    // further tests.
    const bool known = (cmd == "chunks" && n_args == 2) || (cmd == "info" && n_args == 2) ||
                       (cmd == "quick" && n_args == 2) ||
                       (cmd == "preview" && n_args == 3) || (cmd == "append-preview" && n_args == 3) ||
                       (cmd == "audio" && (n_args == 3 || n_args == 5)) || (cmd == "audio-formats" && n_args == 2) ||
                       (cmd == "imu" && n_args == 2) ||
                       (cmd == "table" && n_args == 3) || (cmd == "decode" && n_args == 4) ||
                       (cmd == "slices" && n_args == 3) || (cmd == "tags" && n_args == 4) || (cmd == "dng" && n_args == 4);
    if (!known) {
        usage();
        return 2;
    }
    // Only append-preview asks for write access, so the other commands also work on files the user
    // may only read.
    const bool writes = cmd == "append-preview";
    int fd = open(args[1].c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "lirvo_dump: cannot open %s: %s\n", args[1].c_str(), strerror(errno));
        return 2;
    }
    // This route goes straight from the descriptor to the preview and returns before any reader is
    // opened. A positive result, meaning no preview, passes through as the exit status.
    if (cmd == "preview" && use_fd) {
        u8 *data = nullptr;
        u32 size = 0;
        int rc = lirvo_read_preview(fd, &data, &size, nullptr);
        close(fd);
        if (rc == 0 && write_all(args[2].c_str(), data, size) != 0)
            rc = -1;
        free(data);
        if (rc < 0)
            fprintf(stderr, "lirvo_dump: preview could not be read or written\n");
        return rc < 0 ? 2 : rc;
    }
    // Static storage starts out zeroed and keeps the object off the stack. It is opened once per
    // run, as the quick branch returns before the full open.
    static LirvoReader r;
    if (cmd == "quick") {
        const int frame = lirvo_open_quick(&r, fd, 8);
        if (frame < 0) {
            fprintf(stderr, "lirvo_dump: %s\n", r.error);
        } else {
            // `frame` is an index into r.frames, and that entry's chunk field is in turn an index
            // into r.chunks.
            const LirvoChunk &c = r.chunks[r.frames[frame].chunk];
            printf("frame %d sequence %u timestamp %llu offset %llu\n", frame, c.sequence,
                   (unsigned long long)c.timestamp, (unsigned long long)c.offset);
            print_chunks(r);
        }
        // The reader is closed after a failed open too, but only once r.error has been printed
        // from it.
        lirvo_reader_close(&r);
        close(fd);
        return frame < 0 ? 1 : 0;
    }
    int rc = lirvo_open_cached(&r, fd, &opt);
    if (rc != 0) {
        fprintf(stderr, "lirvo_dump: %s\n", r.error);
        lirvo_reader_close(&r);
        close(fd);
        return 2;
    }
    int status = 0;
    if (cmd == "chunks") {
        print_chunks(r);
    } else if (cmd == "info") {
        fputs(info_json(r).c_str(), stdout);
    } else if (cmd == "audio") {
        // Without FIRST and COUNT the whole sound is written. Given values are only checked for
        // being numbers; the range itself is left to lirvo_audio_read.
        i64 first = 0, count = r.audio_total;
        if (n_args == 5 && (!parse_i64(args[3], &first) || !parse_i64(args[4], &count))) {
            usage();
            status = 2;
        } else if (dump_audio(r, args[2].c_str(), first, count) != 0) {
            status = 2;
        }
    } else if (cmd == "audio-formats") {
        fputs(audio_formats_json(r).c_str(), stdout);
    } else if (cmd == "imu") {
        dump_imu(r);
    } else if (cmd == "table" || cmd == "decode" || cmd == "slices" || cmd == "tags" || cmd == "dng") {
        int index = 0;
        if (!frame_number(args[2], &index)) {
            usage();
            status = 2;
        } else if (cmd == "table") {
            status = dump_table(&r, index);
        } else if (cmd == "decode") {
            status = dump_decode(&r, index, args[3], ref_index);
        } else if (cmd == "slices") {
            status = dump_slices(&r, index);
        } else if (cmd == "tags") {
            status = dump_tags(&r, index, args[3]);
        } else {
            status = dump_dng(&r, index, args[3], pgm_path, timecodes);
        }
    } else if (cmd == "preview") {
        u8 *data = nullptr;
        u32 size = 0;
        // The same call name as in the --fd route, here working on the opened reader. Both map
        // results alike: 0 is written, a positive value passes through and a negative one becomes
        // 2.
        int p = lirvo_read_preview(&r, &data, &size, nullptr);
        if (p == 0 && write_all(args[2].c_str(), data, size) != 0)
            p = -1;
        free(data);
        if (p < 0)
            fprintf(stderr, "lirvo_dump: preview could not be read or written\n");
        status = p < 0 ? 2 : p;
    } else {
        // Only append-preview is left at this point because `known` has turned away all other
        // words. A new command needs its own branch above, or it would end up writing to the file.
        std::string pic;
        if (read_all(args[2].c_str(), &pic) != 0) {
            fprintf(stderr, "lirvo_dump: cannot read %s\n", args[2].c_str());
            status = 2;
        } else {
            u64 ts = r.header_present ? r.header.start_ns : 0;
            // The size goes in as a u32, and the cap keeps it from wrapping: 4294967306 bytes
            // would otherwise be passed as 10. A positive result, for a preview already present,
            // becomes the exit status.
            int a = appendPreview(&r, pic.data(), (u32)std::min<size_t>(pic.size(), 0xFFFFFFFFu), ts);
            if (a < 0)
                fprintf(stderr, "lirvo_dump: %s\n", r.error);
            status = a < 0 ? 2 : a;
        }
    }
    // The reader was opened on fd, so it is closed before the descriptor is.
    lirvo_reader_close(&r);
    close(fd);
    return status;
}
