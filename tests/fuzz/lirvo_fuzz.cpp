// Fuzz target: the input as a .lirvo file in a memory file, opened by the
// full reader (chunk heads, header fields, index chain, end index and
// trailer, the walk and its resynchronisation) and then read as the clip
// layer reads it: every frame's head and slice table, its metadata (key and
// delta records), the camera modules, the preview, the sound records (format
// summary and a stretch of samples) and the motion-sensor samples. The
// bounded opens of probes and thumbnails run on it too. Seeds: mklirvo
// presets at small sizes.
#include <cstdlib>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

constexpr int kMaxFrames = 256;

void read_all(LirvoReader *r)
{
    for (int i = 0; i < r->n_frames && i < kMaxFrames; i++) {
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
        const i64 count = frame_bytes < vxfuzz::kSoundBytes ? vxfuzz::kSoundBytes / frame_bytes : 1;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    LirvoOpenOptions o = {};
    o.cache_folder = "";
    LirvoReader r{};
    if (lirvo_open_cached(&r, fd, &o) == 0)
        read_all(&r);
    lirvo_reader_close(&r);

    LirvoReader q{};
    if (lirvo_open_quick(&q, fd, 2) >= 0)
        read_all(&q);
    lirvo_reader_close(&q);

    u8 *p = nullptr;
    u32 n = 0;
    if (lirvo_read_preview(fd, &p, &n, nullptr) == 0)
        free(p);
    close(fd);
    return 0;
}
