// The reads the clip layer makes of an opened .lirvo reader, shared by the
// targets that open one: every frame's head and slice table, its metadata
// (key and delta records), the camera modules, the preview, the sound
// records (format summary and a stretch of samples), the motion-sensor
// samples and the thumbnail frame's choice.
#pragma once
#include <cstdlib>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace vxfuzz {

// Frames read per reader at most.
constexpr int kMaxLirvoFrames = 256;

inline void read_lirvo(LirvoReader *r)
{
    for (int i = 0; i < r->n_frames && i < kMaxLirvoFrames; i++) {
        LirvoFrame f{};
        lirvo_frame_head_read(r, i, &f);
        lirvo_frame_head_free(&f);
        LirvoMeta m{};
        lirvo_meta_load(r, r->frames[i].key, &m);
        lirvo_meta_free(&m);
    }
    int source;
    lirvo_expected_frames(r, &source);
    lirvo_module_find(r, "cam0", 4);
    u8 *p = nullptr;
    u32 n = 0;
    if (lirvo_read_preview(r, &p, &n, nullptr) == 0)
        free(p);
    LirvoAudioFormats af;
    lirvo_audio_formats(r, &af);
    const i64 frame_bytes = r->audio_frame_bytes;
    if (frame_bytes > 0) {
        const i64 count = frame_bytes < kSoundBytes ? kSoundBytes / frame_bytes : 1;
        void *buf = malloc((size_t)(count * frame_bytes));
        if (buf) {
            lirvo_audio_read(r, 0, count, buf);
            free(buf);
        }
    }
    i64 imu = 0;
    free(lirvo_imu_samples(r, &imu));
    lirvo_pick_thumb_frame(r);
}

}  // namespace vxfuzz
