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

void tag_text(u32 tag, char out[5])
{
    for (int i = 0; i < 4; i++) {
        u8 c = (u8)(tag >> (8 * i));
        out[i] = c >= 32 && c < 127 && c != '"' && c != '\\' ? (char)c : '?';
    }
    out[4] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Manifest JSON

std::string lw_manifest_json(const LwManifest &m)
{
    LwJson j;
    j.raw("{");
    j.kv("recordingId", m.recording_id);
    j.kv("fileSize", m.file_size);
    j.koff("headerOffset", m.header_offset);
    j.koff("endIndexOffset", m.end_index_offset);
    j.koff("trailerOffset", m.trailer_offset);
    j.koff("previewOffset", m.preview_offset);
    j.kv("frameCount", m.frame_count);
    j.key("chunks");
    j.raw("[");
    static const char *states[] = {"whole", "partial", "lost"};
    for (const LwChunkRec &c : m.chunks) {
        char tag[5];
        tag_text(c.tag, tag);
        j.item();
        j.raw("{");
        j.kv("offset", c.offset);
        j.ks("tag", tag);
        j.kv("sequence", c.sequence);
        j.kv("timestamp", c.timestamp);
        j.kv("stride", c.stride);
        j.kv("length", c.length);
        j.kv("headLength", c.head_length);
        j.kv("flags", c.flags);
        j.kv("recordingId", c.recording_id);
        j.kb("crcOk", c.crc_ok);
        j.kb("inEndIndex", c.in_end_index);
        j.ks("state", states[c.state]);
        j.raw("}");
    }
    j.raw("]");
    j.key("frames");
    j.raw("[");
    for (const LwFrameRec &f : m.frames) {
        j.item();
        j.raw("{");
        j.kv("sequence", f.sequence);
        j.kv("timestamp", f.timestamp);
        j.kvi("chunk", f.chunk);
        j.kb("duplicate", f.duplicate);
        j.key("slices");
        j.raw("[");
        for (size_t i = 0; i < f.slice_sizes.size(); i++) {
            j.item();
            j.raw("{");
            j.kv("offset", f.slice_offsets[i]);
            j.kv("size", f.slice_sizes[i]);
            j.kv("crc", f.slice_crcs[i]);
            j.raw("}");
        }
        j.raw("]}");
    }
    j.raw("]");
    j.key("sound");
    j.raw("[");
    for (const LwSoundRec &r : m.sounds) {
        j.item();
        j.raw("{");
        j.kvi("chunk", r.chunk);
        j.kv("first", r.first);
        j.kv("frames", r.frames);
        j.kv("rate", r.rate);
        j.kv("channels", r.channels);
        j.kv("format", r.format);
        j.kv("payloadBytes", r.payload_bytes);
        j.raw("}");
    }
    j.raw("]");
    j.key("gyro");
    j.raw("[");
    for (const LwGyroRec &r : m.gyros) {
        j.item();
        j.raw("{");
        j.kvi("chunk", r.chunk);
        j.kv("count", r.count);
        j.kv("type", r.type);
        j.kv("size", r.size);
        j.kv("payloadBytes", r.payload_bytes);
        j.raw("}");
    }
    j.raw("]");
    j.key("meta");
    j.raw("[");
    for (const LwMetaRec &r : m.metas) {
        j.item();
        j.raw("{");
        j.kvi("chunk", r.chunk);
        j.kv("sequence", r.sequence);
        j.kv("described", r.described);
        j.kv("base", r.base);
        j.kb("key", r.key);
        j.raw("}");
    }
    j.raw("]");
    j.key("damage");
    j.raw("[");
    for (const LwDamageRec &d : m.damage) {
        j.item();
        j.raw("{");
        j.ks("kind", d.kind);
        j.kv("offset", d.offset);
        j.kv("length", d.length);
        j.kvi("chunk", d.chunk);
        j.kvi("frame", d.frame);
        j.kvi("slice", d.slice);
        j.kv("recordingId", d.id);
        j.raw("}");
    }
    j.raw("]}");
    j.s += '\n';
    return j.s;
}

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
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        vx_err(err, errlen, "read of %s failed", path);
        return -1;
    }
    return 0;
}

int lw_write_file(const char *path, const void *data, size_t n, char *err, int errlen)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        vx_err(err, errlen, "cannot create %s: %s", path, strerror(errno));
        return -1;
    }
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    if (fclose(f) != 0 || !ok) {
        vx_err(err, errlen, "write of %s failed", path);
        return -1;
    }
    return 0;
}

void LwJson::num(u64 v)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void LwJson::inum(i64 v)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void LwJson::str(const std::string &t)
{
    s += '"';
    for (char c : t) {
        if (c == '"' || c == '\\') {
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
    if (!s.empty() && s.back() != '{' && s.back() != '[')
        s += ',';
    str(k);
    s += ':';
}

void LwJson::item()
{
    if (!s.empty() && s.back() != '[')
        s += ',';
}
