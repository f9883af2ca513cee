// .lirvo test-clip writer: the clip builder, from a spec to a file with its
// manifest, and the damage applied after writing.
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

// ---------------------------------------------------------------------------
// Built-in preview: a 16x16 grey baseline JPEG.

static const u8 builtin_jpeg[] = {
#include "tools/mklirvo/tiny_jpeg.inc"
};

// Builds a test clip from a spec, records in a manifest where everything landed, and then damages
// the finished file if asked. lw_write_clip produces the chunks in file order and passes most of
// them to Build::emit, which numbers them, notes them for the next index and writes that index
// when enough have gathered. The end index and trailer go directly to the writer after that. Once
// the writer is closed, apply_damage reopens the file for each requested damage and updates the
// manifest, so that later damages and the caller see the offsets as they then stand.
std::vector<u8> lw_builtin_preview() { return std::vector<u8>(builtin_jpeg, builtin_jpeg + sizeof builtin_jpeg); }

// ---------------------------------------------------------------------------
// Clip builder

namespace {

bool contains(const std::vector<u32> &v, u32 x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// State shared by everything written for one clip. pending holds the numbers of the chunks no
// index has listed yet, and covered_start the file offset where their range begins; the prev_ pair
// keeps the same for the index before. last_index links each index to the one before it and is
// LW_NONE for the first. The spec is held by reference and must outlive the object, and w has to
// be set before anything is emitted.
struct Build {
    LwWriter *w = nullptr;
    const LwClipSpec &s;
    LwManifest *m;
    char *err;
    int errlen;
    std::vector<int> pending, prev_pending;
    u64 covered_start = 0, prev_covered_start = 0;
    u64 last_index = LW_NONE;
    std::vector<int> index_chunks;
    u32 index_seq = 0;
    u32 frame_bound = 0;
    u64 last_ts = 0;

    Build(const LwClipSpec &spec, LwManifest *man, char *e, int el) : s(spec), m(man), err(e), errlen(el) {}

    LwIndexEntry entry(int k) const
    {
        const LwChunkRec &r = lw_chunks(w)[k];
        return {r.offset, r.tag, r.sequence, r.timestamp};
    }

    int put_index()
    {
        std::vector<int> list = pending;
        u64 start = covered_start;
        // An overlapping index repeats the range of the one before. If the first index lists
        // chunks 0 to 3 and the next four chunks follow it, the second lists both groups and
        // starts where the first began. The third repeats only the second group, because
        // prev_pending is taken from pending and not from the widened list.
        if (s.index_overlap && !index_chunks.empty()) {
            list.insert(list.begin(), prev_pending.begin(), prev_pending.end());
            start = prev_covered_start;
        }
        std::vector<LwIndexEntry> e;
        for (int k : list)
            e.push_back(entry(k));
        LwChunk c = lw_index_chunk(index_seq++, last_index, start, m->header_offset, e, frame_bound,
                                   s.index_entry_size, last_ts);
        // Goes to lw_put directly and not through emit, so an index is neither listed by a later
        // periodic index nor able to trigger another one.
        int k = lw_put(w, c, err, errlen);
        if (k < 0)
            return -1;
        const LwChunkRec &r = lw_chunks(w)[k];
        // The next overlapping index reaches back to where this one's own
        // range began.
        prev_covered_start = covered_start;
        covered_start = r.offset + r.stride;
        last_index = r.offset;
        index_chunks.push_back(k);
        prev_pending = pending;
        pending.clear();
        return k;
    }

    int emit(const LwChunk &c)
    {
        int k = lw_put(w, c, err, errlen);
        if (k < 0)
            return -1;
        if (c.bad_crc) {
            LwDamageRec d;
            d.kind = "bad_crc";
            d.chunk = k;
            d.offset = lw_chunks(w)[k].offset;
            m->damage.push_back(d);
        }
        pending.push_back(k);
        // The chunk itself is already in the file when its index is written, so -1 here can also
        // mean that only the index failed. The returned number is that of the chunk, not of an
        // index that followed it. An index_every of 0 turns periodic indexes off.
        if (s.index_every && pending.size() >= s.index_every && put_index() < 0)
            return -1;
        return k;
    }
};

u32 bytes_per_sample(u8 format)
{
    switch (format) {
    case 1: return 2;
    case 2: return 3;
    case 3: case 4: return 4;
    default: return 2;
    }
}

}  // namespace

// The values depend on the frame number, so a reader can be checked for pairing a record with the
// right frame: frame 5 gets exposure 10000005 and ISO 105. Key records carry the full set, while
// others carry only these two, with field 5 added empty when drop_black is set. drop_black has no
// effect on a key record.
static std::vector<u8> meta_fields(u32 frame, bool key, bool drop_black)
{
    LwFieldList f;
    u8 b[32];
    vx_put_le64(b, 10000000ull + frame);
    f.add(1, b, 8);  // EXPOSURE_NS
    vx_put_le32(b, 100 + frame);
    f.add(3, b, 4);  // ISO
    if (key) {
        float black[4] = {64, 64, 64, 64};
        memcpy(b, black, 16);
        f.add(5, b, 16);  // DYN_BLACK
        vx_put_le32(b, 1023);
        f.add(6, b, 4);  // DYN_WHITE
        float wb[4] = {2.0f, 1.0f, 1.0f, 1.5f};
        memcpy(b, wb, 16);
        f.add(8, b, 16);  // WB_GAINS
        f.add_text(27, "cam0");  // PHYS_ID
    } else if (drop_black) {
        f.add(5, nullptr, 0);
    }
    return f.bytes;
}

LwFrameHead lw_default_frame_head()
{
    LwFrameHead h;
    h.width = 64;
    h.height = 32;
    // Four slices of 8 rows cover the height of 32.
    h.rows = 8;
    h.slices = 4;
    h.crc_flag = 1;
    return h;
}

// Builds a run of chunks under another recording id, in memory, without a writer. Even positions
// are frames and odd ones are key metadata records that name themselves as base: count 4 gives
// frame 0, record 0, frame 1, record 1. Timestamps start at 0.5 s and step by 1 ms.
static int foreign_chunks(u32 id, u32 count, u64 seed, std::vector<u8> *out, char *err, int errlen)
{
    u32 prev = 0;
    for (u32 i = 0; i < count; i++) {
        LwChunk c;
        if (i % 2 == 0) {
            LwFrameHead h = lw_default_frame_head();
            LwSlices sl;
            sl.sizes.assign(h.slices, 64);
            sl.seed = seed + i;
            c = lw_frame_chunk(h, sl, i / 2, 500000000ull + i * 1000000ull);
        } else {
            c = lw_meta_chunk(i / 2, i / 2, i / 2, true, meta_fields(i, true, false), 500000000ull + i * 1000000ull);
        }
        std::vector<u8> b;
        LwChunkRec r;
        if (lw_chunk_serialise(c, id, prev, &b, &r, err, errlen) != 0)
            return -1;
        // Pads with zeros up to the stride, so that the next chunk starts where the stride says.
        // The same stride is handed to the next chunk as the size of its predecessor.
        b.resize(r.stride, 0);
        prev = r.stride;
        out->insert(out->end(), b.begin(), b.end());
    }
    return 0;
}

// Moves [pos, end) up by insert.size() and writes the bytes at pos.
static int insert_bytes(int fd, u64 file_size, u64 pos, const std::vector<u8> &insert, char *err, int errlen)
{
    const u64 n = insert.size();
    std::vector<u8> buf(8u << 20);
    u64 end = file_size;
    // Copies from the end towards pos, because source and target overlap: going forwards would
    // overwrite bytes not yet read. With 20 MiB to move, the pieces start 12, 4 and 0 MiB after
    // pos. A failure on the way leaves the file partly moved.
    while (end > pos) {
        u64 piece = std::min<u64>(end - pos, buf.size());
        u64 from = end - piece;
        if (lw_read_exact(fd, buf.data(), piece, from) != 0 || vx_pwrite_all(fd, buf.data(), piece, from + n) != 0) {
            vx_err(err, errlen, "moving bytes for an insertion at %llu failed", (unsigned long long)pos);
            return -1;
        }
        end = from;
    }
    if (vx_pwrite_all(fd, insert.data(), n, pos) != 0) {
        vx_err(err, errlen, "write of %llu inserted bytes failed", (unsigned long long)n);
        return -1;
    }
    return 0;
}

// Brings the manifest in line after n bytes were inserted at pos. A chunk starting exactly at pos
// moves, since the new bytes go in front of it. One that merely spans pos keeps its offset, while
// those of its slices that start at or after pos move. LW_NONE marks an absent item and must not
// be shifted.
static void shift_manifest(LwManifest *m, u64 pos, u64 n)
{
    auto sh = [&](u64 &o) {
        if (o != LW_NONE && o >= pos)
            o += n;
    };
    for (auto &c : m->chunks)
        sh(c.offset);
    for (auto &f : m->frames)
        for (auto &o : f.slice_offsets)
            sh(o);
    for (auto &d : m->damage)
        if (d.kind != "junk" && d.kind != "foreign")
            sh(d.offset);
    sh(m->header_offset);
    sh(m->end_index_offset);
    sh(m->trailer_offset);
    sh(m->preview_offset);
    m->file_size += n;
}

static int apply_damage(const char *path, const LwDamage &d, LwManifest *m, char *err, int errlen)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        vx_err(err, errlen, "cannot reopen %s", path);
        return -1;
    }
    // Stays -1 until the damage has been done and recorded, so each goto out reports failure and
    // still closes the descriptor. The braces around each case end the scope of its locals before
    // the jump.
    int rc = -1;
    LwDamageRec rec;
    auto chunk_ok = [&](int k) {
        if (k < 0 || (size_t)k >= m->chunks.size()) {
            vx_err(err, errlen, "damage names chunk %d of %zu", k, m->chunks.size());
            return false;
        }
        return true;
    };
    auto flip = [&](u64 at, u32 bit) {
        u8 b;
        if (lw_read_exact(fd, &b, 1, at) != 0)
            return -1;
        b ^= (u8)(1u << (bit & 7));
        return vx_pwrite_all(fd, &b, 1, at);
    };
    switch (d.kind) {
    case LW_DAMAGE_CUT: {
        u64 pos;
        int k = d.chunk;
        // An explicit position wins over a chunk, and a chunk over a frame. k is reset here so
        // that the scan below can find the chunk that a free position cuts through.
        if (d.pos >= 0) {
            pos = (u64)d.pos;
            k = -1;
        } else {
            if (k < 0) {
                if (d.frame < 0 || (size_t)d.frame >= m->frames.size()) {
                    vx_err(err, errlen, "cut names frame %d of %zu", d.frame, m->frames.size());
                    goto out;
                }
                k = m->frames[d.frame].chunk;
            }
            if (!chunk_ok(k))
                goto out;
            const LwChunkRec &c = m->chunks[k];
            // Cuts halfway through what follows the 40-byte head: a chunk at 1000 with length 140
            // is cut at 1090. A chunk with nothing after its head is cut 20 bytes into the head.
            pos = c.length > 40 ? c.offset + 40 + (c.length - 40) / 2 : c.offset + 20;
        }
        // Truncating to a larger size would extend the file, so a position past the end is
        // refused; the end itself is allowed and removes nothing.
        if (pos > m->file_size) {
            vx_err(err, errlen, "cut at %llu beyond the file end %llu", (unsigned long long)pos,
                   (unsigned long long)m->file_size);
            goto out;
        }
        if (vx_ftruncate(fd, pos) != 0) {
            vx_err(err, errlen, "truncate failed");
            goto out;
        }
        // State 2 marks chunks that lie wholly behind the cut, state 1 the one cut through. The
        // test uses length, not stride, so a cut that only removes padding leaves a chunk's state
        // alone. If a free position cuts through no chunk, k stays -1 and the record names the
        // position instead.
        for (size_t i = 0; i < m->chunks.size(); i++) {
            LwChunkRec &c = m->chunks[i];
            if (c.offset >= pos)
                c.state = 2;
            else if (c.offset + c.length > pos) {
                c.state = 1;
                k = (int)i;
            }
        }
        m->file_size = pos;
        rec.kind = "cut";
        rec.offset = k >= 0 ? m->chunks[k].offset : pos;
        rec.length = pos;
        rec.chunk = k;
        break;
    }
    case LW_DAMAGE_FLIP_HEAD:
    case LW_DAMAGE_FLIP_PAYLOAD: {
        if (!chunk_ok(d.chunk))
            goto out;
        const LwChunkRec &c = m->chunks[d.chunk];
        u64 at;
        if (d.kind == LW_DAMAGE_FLIP_HEAD) {
            if (d.byte >= 40) {
                vx_err(err, errlen, "head byte %u (0..39)", d.byte);
                goto out;
            }
            at = c.offset + d.byte;
            rec.kind = "flip_head";
        } else {
            // length covers head and payload, so only payload bytes within it are accepted; slice
            // data comes later and has its own kind of flip. The sum is made in 64 bits so that a
            // large byte number cannot wrap around.
            if ((u64)c.head_length + d.byte >= c.length) {
                vx_err(err, errlen, "payload byte %u beyond the %u covered payload bytes of chunk %d", d.byte,
                       c.length - c.head_length, d.chunk);
                goto out;
            }
            at = c.offset + c.head_length + d.byte;
            rec.kind = "flip_payload";
        }
        if (flip(at, d.bit) != 0) {
            vx_err(err, errlen, "flip at %llu failed", (unsigned long long)at);
            goto out;
        }
        rec.offset = c.offset;
        rec.chunk = d.chunk;
        // For flips, length holds the file position of the changed byte, while offset holds the
        // start of its chunk.
        rec.length = at;
        break;
    }
    case LW_DAMAGE_FLIP_SLICE: {
        // d.frame counts the frame records in the manifest, not frame numbers: if frame 0 was
        // written twice, record 1 is its second copy and frame 1 is record 2.
        if (d.frame < 0 || (size_t)d.frame >= m->frames.size() || d.slice < 0 ||
            (size_t)d.slice >= m->frames[d.frame].slice_sizes.size()) {
            vx_err(err, errlen, "no slice %d of frame %d", d.slice, d.frame);
            goto out;
        }
        const LwFrameRec &f = m->frames[d.frame];
        if (d.byte >= f.slice_sizes[d.slice]) {
            vx_err(err, errlen, "slice byte %u beyond its %u bytes", d.byte, f.slice_sizes[d.slice]);
            goto out;
        }
        u64 at = f.slice_offsets[d.slice] + d.byte;
        if (flip(at, d.bit) != 0) {
            vx_err(err, errlen, "flip at %llu failed", (unsigned long long)at);
            goto out;
        }
        rec.kind = "flip_slice";
        rec.offset = m->chunks[f.chunk].offset;
        rec.chunk = f.chunk;
        rec.frame = d.frame;
        rec.slice = d.slice;
        rec.length = at;
        break;
    }
    case LW_DAMAGE_OVERWRITE: {
        u64 pos = d.pos >= 0 ? (u64)d.pos : (chunk_ok(d.chunk) ? m->chunks[d.chunk].offset : LW_NONE);
        if (pos == LW_NONE)
            goto out;
        // Comparing against the space left, instead of adding len to pos, avoids overflow. The
        // overwrite stays inside the file and never makes it longer.
        if (pos > m->file_size || d.len > m->file_size - pos) {
            vx_err(err, errlen, "overwrite of %llu bytes at %llu beyond the file end", (unsigned long long)d.len,
                   (unsigned long long)pos);
            goto out;
        }
        std::vector<u8> b(d.len, d.value);
        if (vx_pwrite_all(fd, b.data(), b.size(), pos) != 0) {
            vx_err(err, errlen, "overwrite failed");
            goto out;
        }
        rec.kind = "overwrite";
        rec.offset = pos;
        rec.length = d.len;
        break;
    }
    case LW_DAMAGE_JUNK:
    case LW_DAMAGE_FOREIGN: {
        std::vector<u8> ins;
        u64 pos = 0;
        if (d.kind == LW_DAMAGE_JUNK) {
            pos = d.pos >= 0 ? (u64)d.pos : (chunk_ok(d.chunk) ? m->chunks[d.chunk].offset : LW_NONE);
            if (pos == LW_NONE)
                goto out;
            if (pos > m->file_size || d.len == 0 || d.len > (1ull << 30)) {
                vx_err(err, errlen, "junk of %llu bytes at %llu: outside the file or empty",
                       (unsigned long long)d.len, (unsigned long long)pos);
                goto out;
            }
            ins.resize(d.len);
            LwRng(d.seed).fill(ins.data(), ins.size());
            rec.kind = "junk";
        } else {
            // The run goes in at offset 0, ahead of the clip. An equal id would make its chunks
            // look like part of this recording.
            if (d.count == 0 || d.id == m->recording_id) {
                vx_err(err, errlen, "foreign prefix needs chunks of another recording id");
                goto out;
            }
            if (foreign_chunks(d.id, d.count, d.seed, &ins, err, errlen) != 0)
                goto out;
            rec.kind = "foreign";
            rec.id = d.id;
            // Here chunk holds how many foreign chunks were inserted, not a chunk number.
            rec.chunk = (int)d.count;
        }
        if (insert_bytes(fd, m->file_size, pos, ins, err, errlen) != 0)
            goto out;
        shift_manifest(m, pos, ins.size());
        rec.offset = pos;
        rec.length = ins.size();
        break;
    }
    }
    m->damage.push_back(rec);
    rc = 0;
out:
    close(fd);
    return rc;
}

// Returns 0 on success and -1 with a message in err otherwise. out may be null and is filled only
// after all damages have succeeded, so a failed call leaves it as it was.
int lw_write_clip(const char *path, const LwClipSpec &s, LwManifest *out, char *err, int errlen)
{
    LwManifest m;
    m.recording_id = s.recording_id;
    Build b(s, &m, err, errlen);
    b.w = lw_create(path, s.recording_id, err, errlen);
    if (!b.w)
        return -1;
    LwWriter *w = b.w;
    // Jitter and gyro values draw from this one sequence, so turning jitter on also changes the
    // gyro samples for the same seed. Generated sound and slice data have seeds of their own.
    LwRng rng(s.seed);
    const u64 period_ns = (u64)((1e9 * s.fps_den) / (s.fps_num ? s.fps_num : 1));
    int k;

    // Header(s)
    if (s.header) {
        std::vector<u8> fields = s.header_fields.bytes;
        // Cuts bytes off the end of the field list to leave it incomplete; the minimum keeps an
        // oversized cut from wrapping below zero.
        fields.resize(fields.size() - std::min<size_t>(fields.size(), s.header_fields_cut));
        LwHeader h = s.hdr;
        if (!h.start_ns)
            h.start_ns = s.t0_ns;
        // Set before the emit, because with index_every at 1 that call already writes an index
        // that carries the header offset.
        m.header_offset = 0;
        if ((k = b.emit(lw_header_chunk(h, fields, s.header_flags, s.header_head_length))) < 0)
            goto fail;
        for (const LwExtraHeader &x : s.more_headers) {
            LwHeader hx = x.fixed;
            if (!hx.start_ns)
                hx.start_ns = s.t0_ns;
            if (b.emit(lw_header_chunk(hx, x.fields, x.flags, x.head_length)) < 0)
                goto fail;
        }
    }
    for (const LwTableSpec &t : s.tables) {
        LwChunk tc = lw_table_chunk(t.id, t.values, t.top, t.flags, t.count);
        tc.timestamp = s.t0_ns;
        if (b.emit(tc) < 0)
            goto fail;
    }
    for (const LwBlobSpec &bl : s.blobs)
        if (b.emit(lw_blob_chunk(bl.kind, bl.id, bl.payload, bl.ts ? bl.ts : s.t0_ns, bl.in_head, bl.word42)) < 0)
            goto fail;

    {
        // Sound plan
        const u32 bps = bytes_per_sample(s.audio_format);
        // Bytes for one sample of all channels: format 2 with two channels gives 6. This part has
        // its own block because the goto fail jumps above it may not enter the scope of
        // initialised variables.
        const u32 bpf = bps * std::max<u32>(s.audio_channels, 1);
        std::vector<u8> pcm = s.audio_pcm;
        u64 audio_frames = 0;
        if (s.audio) {
            if (pcm.empty()) {
                // Makes the sound as long as the video: 30 frames at 30 fps and 48000 Hz give
                // 48000 samples. Given sound is used as it is, less an incomplete sample at its
                // end.
                audio_frames = (u64)s.frames * s.audio_rate * s.fps_den / std::max<u32>(s.fps_num, 1);
                pcm.resize(audio_frames * bpf);
                LwRng(s.seed ^ 0xA0D10).fill(pcm.data(), pcm.size());
            } else {
                audio_frames = pcm.size() / bpf;
            }
        }
        const u32 chunk_frames = std::max<u32>(s.audio_chunk_frames, 1);
        // Rounds up so that a short last chunk is kept: 48000 samples in chunks of 1024 make 47
        // chunks, the last with 896.
        const u64 n_audio = s.audio ? (audio_frames + chunk_frames - 1) / chunk_frames : 0;
        // Where each chunk's sound goes on the sample axis, in content order;
        // then the order the chunks are written in (sequence = write order).
        std::vector<u64> audio_at(n_audio);
        std::vector<u64> audio_order(n_audio);
        {
            u64 shift = 0, prev_first = 0;
            for (u64 j = 0; j < n_audio; j++) {
                // The gap moves this and all later chunks, while the step back affects one chunk
                // only. With chunks of 1024, a gap of 100 at chunk 2 gives 0, 1024, 2148, 3172; a
                // step back at chunk 2 gives 0, 1024, 1024, 3072.
                if ((int)j == s.audio_gap_at)
                    shift += s.audio_gap_frames;
                u64 at = j * chunk_frames + shift;
                if ((int)j == s.audio_backstep_at)
                    at = prev_first;
                prev_first = at;
                audio_at[j] = at;
                audio_order[j] = j;
            }
            for (u32 j : s.audio_swap)
                if ((u64)j + 1 < n_audio)
                    std::swap(audio_order[j], audio_order[j + 1]);
        }
        u64 audio_next = 0;
        auto emit_audio = [&](u64 slot) -> int {
            // slot is the place in writing order and becomes the sequence number, while j is the
            // place in the sound. They differ only where chunks were swapped.
            const u64 j = audio_order[slot];
            u64 first = j * chunk_frames;
            u32 frames = (u32)std::min<u64>(chunk_frames, audio_frames - first);
            std::vector<u8> p(pcm.begin() + first * bpf, pcm.begin() + (first + frames) * bpf);
            const u64 at = audio_at[j];
            u32 rate = (int)j == s.audio_other_rate_at ? 44100 : s.audio_rate;
            // Drops half of the payload but leaves the announced number of samples alone, so the
            // two disagree; the manifest keeps both.
            if ((int)j == s.audio_short_at)
                p.resize((frames / 2) * bpf);
            u64 ts = s.t0_ns + (u64)((double)at * 1e9 / std::max<u32>(s.audio_rate, 1));
            // A negative lead moves the timestamp back but stops at 0, as the unsigned value would
            // wrap.
            if (s.audio_lead_ns < 0)
                ts = ts > (u64)-s.audio_lead_ns ? ts - (u64)-s.audio_lead_ns : 0;
            else
                ts += (u64)s.audio_lead_ns;
            int kk = b.emit(lw_audio_chunk((u32)slot, at, frames, rate, s.audio_channels, s.audio_format, p, ts));
            if (kk < 0)
                return -1;
            LwSoundRec r;
            r.chunk = kk;
            r.first = at;
            r.frames = frames;
            r.rate = rate;
            r.channels = s.audio_channels;
            r.format = s.audio_format;
            r.payload_bytes = (u32)p.size();
            m.sounds.push_back(r);
            return 0;
        };

        u32 meta_seq = 0;
        u32 last_key = 0;
        bool have_key = false;
        u32 gyro_seq = 0;
        u64 prev_ts = 0;
        std::vector<u32> seqs_written;
        LwFrameHead templ = s.frame;
        if (templ.width == 0 && templ.height == 0 && templ.slices == 0)
            templ = lw_default_frame_head();

        auto emit_extras = [&](u32 before, bool last) -> int {
            for (const LwExtraChunk &x : s.extras)
                if (x.before_frame == before || (last && x.before_frame > before))
                    if (b.emit(x.chunk) < 0)
                        return -1;
            return 0;
        };

        for (u32 i = 0; i < s.frames; i++) {
            // Computed from the frame number and not by adding periods, so rounding does not build
            // up: at 30 fps frame 10 falls at t0 + 333333333 ns. The 128-bit product leaves room
            // for large frame numbers and rates.
            u64 ts = s.t0_ns + (u64)((unsigned __int128)i * 1000000000ull * s.fps_den / std::max<u32>(s.fps_num, 1));
            if (s.jitter_ns) {
                i64 j = (i64)(rng.next() % (2 * s.jitter_ns + 1)) - (i64)s.jitter_ns;
                ts = (u64)((i64)ts + j);
            }
            // Places the frame half a period before the last one written, or at 0 if that would be
            // negative.
            if (contains(s.backwards_frames, i) && i > 0)
                ts = prev_ts - std::min<u64>(prev_ts, period_ns / 2);
            if (emit_extras(i, false) < 0)
                goto fail;
            // A dropped frame loses its metadata and any gyro chunk due with it, and its number
            // stays missing. Extras placed before it have already gone out, and its sound is
            // caught up after the next written frame.
            if (contains(s.drop_frames, i))
                continue;
            // Set ahead of the emits below, since any of them can trigger an index that is stamped
            // with last_ts.
            b.last_ts = ts;
            // Metadata record for this frame
            if (s.meta_every && i % s.meta_every == 0) {
                bool key;
                u32 base;
                if (meta_seq == 0 && s.meta_first_delta) {
                    key = false;
                    base = 0xFFFFFFF0u;
                } else {
                    // The first record is a key, and so is each one whose number divides by
                    // meta_key_every; a key is its own base. With a value of 3, records 0 and 3
                    // are keys, and 1 and 2 are based on 0. After a forced first delta, have_key
                    // is still false, so record 1 becomes the key.
                    key = !have_key || (s.meta_key_every && meta_seq % s.meta_key_every == 0);
                    base = key ? meta_seq : last_key;
                }
                if (!key && contains(s.meta_missing_base_at, i))
                    base = 0xFFFF0000u + i;
                // A key due here is turned into a delta, because only a delta depends on another
                // record. last_key is not updated, so later deltas keep using the previous key.
                if (key && contains(s.meta_missing_base_at, i)) {
                    key = false;
                    base = 0xFFFF0000u + i;
                }
                std::vector<u8> f;
                if (s.meta_builtin)
                    f = meta_fields(i, key, !key && contains(s.meta_delete_at, i));
                f.insert(f.end(), s.meta_fields.bytes.begin(), s.meta_fields.bytes.end());
                if (i < s.meta_frame_fields.size())
                    f.insert(f.end(), s.meta_frame_fields[i].bytes.begin(), s.meta_frame_fields[i].bytes.end());
                if ((k = b.emit(lw_meta_chunk(meta_seq, i, base, key, f, ts))) < 0)
                    goto fail;
                LwMetaRec mr;
                mr.chunk = k;
                mr.sequence = meta_seq;
                mr.described = i;
                mr.base = base;
                mr.key = key;
                m.metas.push_back(mr);
                if (key) {
                    last_key = meta_seq;
                    have_key = true;
                }
                meta_seq++;
            }
            // The frame (twice for a duplicate)
            LwFrameHead head = templ;
            if (!s.frame_tables.empty()) {
                // Picked by frame number, so dropped frames still advance the cycle.
                const LwFrameTable &t = s.frame_tables[i % s.frame_tables.size()];
                head.table_id = t.table_id;
                head.a = t.a;
                head.b = t.b;
                head.c = t.c;
                head.d = t.d;
                head.white_point = t.white_point;
                head.table_top = t.table_top;
            }
            LwSlices sl;
            sl.seed = s.seed * 1000003ull + i;
            sl.fill = s.slice_fill;
            if (s.encoder || s.coded) {
                // The encoder gets the head by pointer and may change it, so the chunk is built
                // only afterwards. A custom encoder takes precedence over the built-in coding.
                int rc = s.encoder ? s.encoder(s.encoder_user, i, &head, &sl.data, err, errlen)
                                   : lw_coded_frame_encoder((void *)&s.coding, i, &head, &sl.data, err, errlen);
                if (rc != 0)
                    goto fail;
                for (auto &d : sl.data)
                    sl.sizes.push_back((u32)d.size());
            } else {
                sl.sizes.assign(head.slices, s.slice_bytes);
            }
            LwChunk fc = lw_frame_chunk(head, sl, i, ts, s.frame_head_length);
            for (int rep = 0; rep < (contains(s.dup_frames, i) ? 2 : 1); rep++) {
                if ((k = b.emit(fc)) < 0)
                    goto fail;
                LwFrameRec fr;
                fr.sequence = i;
                fr.timestamp = ts;
                fr.chunk = k;
                fr.duplicate = rep > 0;
                // Slices lie back to back right behind the bytes that length covers. Their CRCs
                // sit in the payload after one 4-byte word per slice: with four slices, the CRC of
                // slice 1 is at byte 4 * (4 + 1) = 20.
                u64 at = lw_chunks(w)[k].offset + lw_chunks(w)[k].length;
                for (size_t si = 0; si < sl.sizes.size(); si++) {
                    fr.slice_offsets.push_back(at);
                    fr.slice_sizes.push_back(sl.sizes[si]);
                    fr.slice_crcs.push_back(head.crc_flag ? vx_le32(&fc.payload[4 * (sl.sizes.size() + si)]) : 0);
                    at += sl.sizes[si];
                }
                m.frames.push_back(fr);
            }
            if (!contains(seqs_written, i))
                seqs_written.push_back(i);
            b.frame_bound = std::max(b.frame_bound, i + 1);
            prev_ts = ts;
            // Sound chunks due by the end of this frame
            while (audio_next < n_audio && audio_next * s.frames < (u64)(i + 1) * n_audio) {
                // Spreads the sound evenly over the frames: with 10 frames and 47 chunks, chunks 0
                // to 4 are written after frame 0. The test is cumulative, so it also makes up for
                // frames that were skipped.
                if (emit_audio(audio_next) < 0)
                    goto fail;
                audio_next++;
            }
            // Gyro
            if (s.gyro_every && (i + 1) % s.gyro_every == 0) {
                int j = (int)gyro_seq;
                u8 type = j == s.gyro_type2_at ? 2 : s.gyro_type;
                u8 size = j == s.gyro_size24_at ? 24 : j == s.gyro_size40_at ? 40 : s.gyro_size;
                std::vector<u8> recs((size_t)s.gyro_records * size, 0);
                for (u32 r = 0; r < s.gyro_records; r++) {
                    u8 *p = recs.data() + (size_t)r * size;
                    // The samples lead up to the frame: four records 1 ms apart are stamped from 4
                    // ms to 1 ms before it, never below 0.
                    vx_put_le64(p, ts - std::min<u64>(ts, (u64)(s.gyro_records - r) * s.gyro_step_ns));
                    // Writes as many of the six floats as the record can hold: all six with 32
                    // bytes, four with 24. Values run from -1.0 to 1.0 in steps of 0.001.
                    for (int a = 0; a < 6 && 8 + 4 * a + 4 <= size; a++) {
                        float v = (float)((double)(rng.next() % 2001) / 1000.0 - 1.0);
                        memcpy(p + 8 + 4 * a, &v, 4);
                    }
                    for (u32 x = 32; x < size; x++)
                        p[x] = 0xEE;  // bytes beyond the sample, to be ignored
                }
                // Announces ten records more than the payload holds.
                u32 count = s.gyro_records + (j == s.gyro_overcount_at ? 10 : 0);
                if ((k = b.emit(lw_gyro_chunk(gyro_seq++, count, type, size, recs, ts))) < 0)
                    goto fail;
                LwGyroRec gr;
                gr.chunk = k;
                gr.count = count;
                gr.type = type;
                gr.size = size;
                gr.payload_bytes = (u32)recs.size();
                m.gyros.push_back(gr);
            }
        }
        if (emit_extras(s.frames, true) < 0)
            goto fail;
        // Needed when the final frames were dropped, or when sound was given for a clip without
        // frames.
        while (audio_next < n_audio) {
            if (emit_audio(audio_next) < 0)
                goto fail;
            audio_next++;
        }
        // A duplicated frame counts once and a dropped one not at all.
        m.frame_count = (u32)seqs_written.size();
    }

    // Preview, last index, end index, trailer
    if (s.preview) {
        std::vector<u8> p = s.preview_bytes.empty() ? lw_builtin_preview() : s.preview_bytes;
        // Takes the first id above those of the kind 3 blobs already written: ids 0 and 4 lead to
        // 5.
        u32 id = 0;
        for (const LwBlobSpec &bl : s.blobs)
            if (bl.kind == 3 && bl.id >= id)
                id = bl.id + 1;
        if ((k = b.emit(lw_blob_chunk(3, id, p, s.preview_ts ? s.preview_ts : s.t0_ns))) < 0)
            goto fail;
        m.preview_offset = lw_chunks(w)[k].offset;
    }
    // Lists whatever gathered since the last index, the preview included, so it has to come after
    // the preview.
    if (s.index_every && !b.pending.empty() && b.put_index() < 0)
        goto fail;
    if (s.index_loop && !b.index_chunks.empty()) {
        int last = b.index_chunks.back();
        int target = last;
        u64 to = lw_chunks(w)[last].offset;
        // Value 1 makes the last index point at itself. Value 2 makes the one before it point
        // forward to the last, which already points back, closing a loop of two; with a single
        // index it falls back to the first form. The patch has to wait until the last index has an
        // offset.
        if (s.index_loop == 2 && b.index_chunks.size() >= 2)
            target = b.index_chunks[b.index_chunks.size() - 2];
        u8 v[8];
        vx_put_le64(v, to);
        if (lw_patch(w, target, 40, v, 8, err, errlen) != 0)
            goto fail;
        LwDamageRec d;
        d.kind = "loop";
        d.chunk = target;
        d.offset = lw_chunks(w)[target].offset;
        m.damage.push_back(d);
    }
    // The first index has nothing to repeat, so an overlap exists only from the second one on.
    if (s.index_overlap && b.index_chunks.size() >= 2) {
        LwDamageRec d;
        d.kind = "overlap";
        m.damage.push_back(d);
    }
    if (s.end_index) {
        std::vector<LwIndexEntry> e;
        std::vector<LwChunkRec> &recs = w->recs;
        for (size_t i = 0; i < recs.size(); i++) {
            bool omit = (s.end_index_omit_header && recs[i].tag == LIRVO_TAG_VXPH) ||
                        std::find(s.end_index_omit.begin(), s.end_index_omit.end(), (int)i) != s.end_index_omit.end();
            if (omit) {
                LwDamageRec d;
                d.kind = "end_index_omit";
                d.chunk = (int)i;
                d.offset = recs[i].offset;
                m.damage.push_back(d);
                continue;
            }
            // Set on the writer's own records, so that the copy into the manifest further down
            // carries it. Unlike the periodic indexes, this list includes index chunks. It does
            // not contain the end index itself, which is put after the loop.
            recs[i].in_end_index = true;
            e.push_back(b.entry((int)i));
        }
        if ((k = lw_put(w, lw_end_index_chunk(e, s.index_entry_size, b.last_ts), err, errlen)) < 0)
            goto fail;
        m.end_index_offset = lw_chunks(w)[k].offset;
    }
    if (s.trailer) {
        LwTrailer t;
        t.end_index = m.end_index_offset;
        t.header_offset = s.header ? 0 : LW_NONE;
        t.frames_part = m.frame_count;
        t.frames_total = m.frame_count;
        t.flags = s.trailer_flags;
        // Read before the trailer is put, so the count leaves the trailer out.
        t.stored48 = lw_chunks(w).size();
        t.preview = m.preview_offset;
        t.part_bytes = lw_offset(w) + 96;
        if ((k = lw_put(w, lw_trailer_chunk(t, 0, b.last_ts), err, errlen)) < 0)
            goto fail;
        m.trailer_offset = lw_chunks(w)[k].offset;
    }
    m.chunks = lw_chunks(w);
    m.file_size = lw_offset(w);
    // The chunk list and size are copied first, while the writer is still there. From here on
    // errors return directly: a jump to fail would close the same writer a second time.
    if (lw_close(w, err, errlen) != 0)
        return -1;
    w = nullptr;
    // Damages run in the order given, each on the file the previous one left. After an insertion,
    // a chunk number still finds the same chunk through its shifted offset, whereas a plain
    // position refers to the changed file.
    for (const LwDamage &d : s.damage)
        if (apply_damage(path, d, &m, err, errlen) != 0)
            return -1;
    if (out)
        *out = std::move(m);
    return 0;
fail:
    // Passes no error buffer, so the message of the first failure is kept.
    lw_close(b.w, nullptr, 0);
    return -1;
}

