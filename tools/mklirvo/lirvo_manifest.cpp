// .lirvo test-clip writer: the manifest as JSON and whole-file reads and
// writes.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "platform/vx_file.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mklirvo/lirvo_writer_internal.h"

namespace {

// Turns a finished manifest into JSON text and provides the whole-file read and write helpers. The
// JSON is driven by field tables that pair a key with a function writing one member;
// lw_manifest_json starts at MANIFEST_FIELDS, whose list entries lead on to the tables of the
// chunk, frame, sound, gyro, meta and damage records. The LwJson methods append to a single string
// and decide on commas from its last character, so they keep no separate record of nesting. The
// file helpers return 0, or -1 with a message.
void tag_text(u32 tag, char out[5])
{
    for (int i = 0; i < 4; i++) {
        // The lowest byte comes first, so 0x4C525856 reads as VXRL.
        u8 c = (u8)(tag >> (8 * i));
        // Quotes, backslashes and bytes outside printable ASCII become a question mark, so a
        // damaged or odd tag still gives four plain characters.
        out[i] = c >= 32 && c < 127 && c != '"' && c != '\\' ? (char)c : '?';
    }
    out[4] = 0;
}

// ---------------------------------------------------------------------------
// Manifest JSON

const LwJsonField<LwChunkRec> CHUNK_FIELDS[] = {
    {"offset", lw_u<&LwChunkRec::offset>},
    {"tag",
     [](LwJson &j, const char *k, const LwChunkRec &c) {
         char tag[5];
         tag_text(c.tag, tag);
         j.ks(k, tag);
     }},
    {"sequence", lw_u<&LwChunkRec::sequence>},
    {"timestamp", lw_u<&LwChunkRec::timestamp>},
    {"stride", lw_u<&LwChunkRec::stride>},
    {"length", lw_u<&LwChunkRec::length>},
    {"headLength", lw_u<&LwChunkRec::head_length>},
    {"flags", lw_u<&LwChunkRec::flags>},
    {"recordingId", lw_u<&LwChunkRec::recording_id>},
    {"crcOk", lw_b<&LwChunkRec::crc_ok>},
    {"inEndIndex", lw_b<&LwChunkRec::in_end_index>},
    {"state",
     [](LwJson &j, const char *k, const LwChunkRec &c) {
         // Indexed by the state value itself: the order must match its numbering, and a new state
         // needs a name here.
         static const char *states[] = {"whole", "partial", "lost"};
         j.ks(k, states[c.state]);
     }},
};

// One slice as a single record, built only so that the frame's parallel arrays can go through a
// field table.
struct LwSliceRec {
    u64 offset;
    u32 size, crc;
};
const LwJsonField<LwSliceRec> SLICE_FIELDS[] = {
    {"offset", lw_u<&LwSliceRec::offset>},
    {"size", lw_u<&LwSliceRec::size>},
    {"crc", lw_u<&LwSliceRec::crc>},
};

const LwJsonField<LwFrameRec> FRAME_FIELDS[] = {
    {"sequence", lw_u<&LwFrameRec::sequence>},
    {"timestamp", lw_u<&LwFrameRec::timestamp>},
    {"chunk", lw_i<&LwFrameRec::chunk>},
    {"duplicate", lw_b<&LwFrameRec::duplicate>},
    {"slices",
     [](LwJson &j, const char *k, const LwFrameRec &f) {
         // The sizes set the count; offsets and checksums must have at least as many entries, as
         // they are read by the same index.
         std::vector<LwSliceRec> slices(f.slice_sizes.size());
         for (size_t i = 0; i < slices.size(); i++)
             slices[i] = {f.slice_offsets[i], f.slice_sizes[i], f.slice_crcs[i]};
         lw_json_array(j, k, slices, SLICE_FIELDS);
     }},
};

const LwJsonField<LwSoundRec> SOUND_FIELDS[] = {
    {"chunk", lw_i<&LwSoundRec::chunk>},
    {"first", lw_u<&LwSoundRec::first>},
    {"frames", lw_u<&LwSoundRec::frames>},
    {"rate", lw_u<&LwSoundRec::rate>},
    {"channels", lw_u<&LwSoundRec::channels>},
    {"format", lw_u<&LwSoundRec::format>},
    {"payloadBytes", lw_u<&LwSoundRec::payload_bytes>},
};

const LwJsonField<LwGyroRec> GYRO_FIELDS[] = {
    {"chunk", lw_i<&LwGyroRec::chunk>},
    {"count", lw_u<&LwGyroRec::count>},
    {"type", lw_u<&LwGyroRec::type>},
    {"size", lw_u<&LwGyroRec::size>},
    {"payloadBytes", lw_u<&LwGyroRec::payload_bytes>},
};

const LwJsonField<LwMetaRec> META_FIELDS[] = {
    {"chunk", lw_i<&LwMetaRec::chunk>},
    {"sequence", lw_u<&LwMetaRec::sequence>},
    {"described", lw_u<&LwMetaRec::described>},
    {"base", lw_u<&LwMetaRec::base>},
    {"key", lw_b<&LwMetaRec::key>},
};

const LwJsonField<LwDamageRec> DAMAGE_FIELDS[] = {
    {"kind", lw_s<&LwDamageRec::kind>},
    {"offset", lw_u<&LwDamageRec::offset>},
    {"length", lw_u<&LwDamageRec::length>},
    {"chunk", lw_i<&LwDamageRec::chunk>},
    {"frame", lw_i<&LwDamageRec::frame>},
    {"slice", lw_i<&LwDamageRec::slice>},
    {"recordingId", lw_u<&LwDamageRec::id>},
};

// The list entries name the tables above, so those must be declared first. Several keys differ
// from their members, such as sound for sounds.
const LwJsonField<LwManifest> MANIFEST_FIELDS[] = {
    {"recordingId", lw_u<&LwManifest::recording_id>},
    {"fileSize", lw_u<&LwManifest::file_size>},
    {"headerOffset", lw_off<&LwManifest::header_offset>},
    {"endIndexOffset", lw_off<&LwManifest::end_index_offset>},
    {"trailerOffset", lw_off<&LwManifest::trailer_offset>},
    {"previewOffset", lw_off<&LwManifest::preview_offset>},
    {"frameCount", lw_u<&LwManifest::frame_count>},
    {"chunks", [](LwJson &j, const char *k, const LwManifest &m) { lw_json_array(j, k, m.chunks, CHUNK_FIELDS); }},
    {"frames", [](LwJson &j, const char *k, const LwManifest &m) { lw_json_array(j, k, m.frames, FRAME_FIELDS); }},
    {"sound", [](LwJson &j, const char *k, const LwManifest &m) { lw_json_array(j, k, m.sounds, SOUND_FIELDS); }},
    {"gyro", [](LwJson &j, const char *k, const LwManifest &m) { lw_json_array(j, k, m.gyros, GYRO_FIELDS); }},
    {"meta", [](LwJson &j, const char *k, const LwManifest &m) { lw_json_array(j, k, m.metas, META_FIELDS); }},
    {"damage", [](LwJson &j, const char *k, const LwManifest &m) { lw_json_array(j, k, m.damage, DAMAGE_FIELDS); }},
};

}  // namespace

std::string lw_manifest_json(const LwManifest &m)
{
    LwJson j;
    lw_json_object(j, m, MANIFEST_FIELDS);
    j.s += '\n';
    return j.s;
}

// Reads in 64 KiB pieces until nothing more comes, so the size need not be known beforehand. An
// empty file succeeds with an empty vector. If the open fails, out keeps its old content; after a
// read error it holds the part that was read.
int lw_read_file(const char *path, std::vector<u8> *out, char *err, int errlen)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        vx_err(err, errlen, "cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    out->clear();
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    // A zero count from fread means either end of file or an error; this tells them apart and must
    // come before the stream is closed.
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        vx_err(err, errlen, "read of %s failed", path);
        return -1;
    }
    return 0;
}

// Creates the file or replaces its content. A failed write can leave a partial file behind.
int lw_write_file(const char *path, const void *data, size_t n, char *err, int errlen)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        vx_err(err, errlen, "cannot create %s: %s", path, strerror(errno));
        return -1;
    }
    // With n zero fwrite is not called, so data is not touched for an empty file.
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    // fclose stands first so that the file is closed even after a failed write. It also flushes
    // buffered bytes, so a full disk may show up only here.
    if (fclose(f) != 0 || !ok) {
        vx_err(err, errlen, "write of %s failed", path);
        return -1;
    }
    return 0;
}

void LwJson::num(u64 v)
{
    // Room for the 20 digits of the largest u64. to_chars adds no terminator, hence the append up
    // to r.ptr.
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void LwJson::inum(i64 v)
{
    // The lowest i64 takes 20 characters with its sign.
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void LwJson::str(const std::string &t)
{
    s += '"';
    for (char c : t) {
        if (c == '"' || c == '\\') {
            // The cast matters where char is signed: bytes from 0x80 up would be negative and
            // count as control characters. They pass through unchanged, so UTF-8 text survives.
            s += '\\';
            s += c;
        } else if ((u8)c < 0x20) {
            char b[8];
            vx_snprintf_c(b, sizeof b, "\\u%04x", (unsigned)(u8)c);
            s += b;
        } else {
            s += c;
        }
    }
    s += '"';
}

void LwJson::key(const char *k)
{
    // No comma for the first key after an opening bracket. A string value cannot confuse this
    // test, even if its text ends in a brace, because its closing quote is the last character.
    if (!s.empty() && s.back() != '{' && s.back() != '[')
        s += ',';
    str(k);
    s += ':';
}

// Called before an array element: after [ it adds nothing, after a finished element such as } it
// adds the comma.
void LwJson::item()
{
    if (!s.empty() && s.back() != '[')
        s += ',';
}
