// The reads the clip layer makes of an opened .lirvo reader, shared by the
// targets that open one: every frame's head and slice table, its metadata
// (key and delta records), the camera modules, the preview, the sound
// records (format summary and a stretch of samples), the motion-sensor
// samples and the thumbnail frame's choice.
#pragma once
#include <cstdlib>
#include <cstring>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace vxfuzz {

// Frames read per reader at most.
constexpr int kMaxLirvoFrames = 256;

// FNV-1a over values, for comparing what two readers of one file gave.
struct Digest {
    u64 h = 0xcbf29ce484222325ull;
    void add(const void *p, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            h = (h ^ ((const u8 *)p)[i]) * 0x100000001b3ull;
    }
    void add(i64 v) { add(&v, sizeof v); }
};

// What the open found: its result, the chunk table, the counters, trailer
// and header, the kind lists and the texts (not the times).
inline u64 lirvo_open_digest(int rc, const LirvoReader *r)
{
    Digest d;
    d.add(rc);
    d.add(r->file_size);
    d.add(r->filter_id);
    d.add(r->filter_on);
    d.add(r->open_mode);
    d.add(r->elected);
    d.add(r->n_chunks);
    for (int i = 0; i < r->n_chunks; i++) {
        const LirvoChunk &c = r->chunks[i];
        d.add(c.offset);
        d.add(c.tag);
        d.add(c.stride);
        d.add(c.length);
        d.add(c.sequence);
        d.add(c.timestamp);
    }
    d.add(r->n_unconfirmed);
    for (int i = 0; i < r->n_unconfirmed; i++)
        d.add(r->unconfirmed[i].offset);
    d.add(r->n_damaged);
    for (int i = 0; i < r->n_damaged; i++) {
        d.add(r->damaged[i].start);
        d.add(r->damaged[i].end);
    }
    d.add(r->n_quick);
    d.add(r->n_foreign_bad);
    d.add(r->n_crc_mismatch);
    d.add(r->n_foreign_valid);
    d.add(r->n_resync);
    d.add(r->trailer_found);
    d.add(r->trailer_offset);
    d.add(r->trailer_end_index);
    d.add(r->end_index_used);
    d.add(r->n_index_read);
    d.add(r->header_present);
    d.add(r->header_offset);
    d.add(r->header_chunk);
    d.add(r->n_parts);
    d.add(r->n_frames);
    for (int i = 0; i < r->n_frames; i++) {
        d.add(r->frames[i].key);
        d.add(r->frames[i].chunk);
    }
    d.add(r->n_dup_frames);
    d.add(r->n_tables);
    d.add(r->n_blobs);
    d.add(r->n_meta_by_frame);
    d.add(r->n_meta_by_seq);
    d.add(r->n_sound_list);
    d.add(r->n_gyro_list);
    d.add(r->n_sound);
    d.add(r->n_gyro);
    d.add(r->audio_total);
    d.add(r->error, strlen(r->error));
    d.add(r->notes, strlen(r->notes));
    return d.h;
}

// The reads; returns a digest of what they gave.
inline u64 read_lirvo(LirvoReader *r)
{
    Digest d;
    for (int i = 0; i < r->n_frames && i < kMaxLirvoFrames; i++) {
        LirvoFrame f{};
        d.add(lirvo_frame_head_read(r, i, &f));
        d.add(f.slices);
        d.add(f.slice_table_valid);
        lirvo_frame_head_free(&f);
        LirvoMeta m{};
        d.add(lirvo_meta_load(r, r->frames[i].key, &m));
        d.add(m.count);
        lirvo_meta_free(&m);
    }
    int source = 0;
    d.add(lirvo_expected_frames(r, &source));
    d.add(source);
    d.add(lirvo_module_find(r, "cam0", 4) != nullptr);
    u8 *p = nullptr;
    u32 n = 0;
    const int preview = lirvo_read_preview(r, &p, &n, nullptr);
    d.add(preview);
    if (preview == 0) {
        d.add(p, n);
        free(p);
    }
    LirvoAudioFormats af{};
    lirvo_audio_formats(r, &af);
    d.add(af.records);
    d.add((i64)af.total_frames);
    d.add(af.mismatched);
    const i64 frame_bytes = r->audio_frame_bytes;
    if (frame_bytes > 0) {
        const i64 count = frame_bytes < kSoundBytes ? kSoundBytes / frame_bytes : 1;
        void *buf = malloc((size_t)(count * frame_bytes));
        if (buf) {
            d.add(lirvo_audio_read(r, 0, count, buf));
            free(buf);
        }
    }
    i64 imu = 0;
    free(lirvo_imu_samples(r, &imu));
    d.add(imu);
    d.add(lirvo_pick_thumb_frame(r));
    return d.h;
}

}  // namespace vxfuzz
