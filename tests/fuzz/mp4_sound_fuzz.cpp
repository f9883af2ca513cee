// Fuzz target: the input as an MP4/M4A sound file (box walk, sound track,
// sample entry and AAC configuration, sample tables, edit lists, iTunSMPB).
// It is read alone from a memory file, its access units placed, and then as
// the sound entry of a small RAW-ZIP clip whose timeline plans its sound.
// Seeds: mp4build variants.
#include <cstdlib>
#include <cstring>

#include "core/clip/mp4_sound.h"
#include "tests/fuzz/fuzz_clip.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The entry sits 16 bytes into the file, as inside an archive (an
    // entry never starts at offset 0).
    constexpr u64 kAt = 16;
    uint8_t *file = (uint8_t *)calloc(1, size + kAt);
    if (!file)
        return 0;
    memcpy(file + kAt, data, size);
    const int fd = vxfuzz::memfile(file, size + kAt);
    free(file);
    if (fd < 0)
        return 0;
    TimelineAudio a = {};
    if (mp4_read_sound(fd, kAt, size, &a) == 0) {
        a.kind = CLIP_SOUND_MP4;
        a.entry_offset = kAt;
        a.entry_size = size;
        u64 *offsets = nullptr;
        u32 *sizes = nullptr;
        const i64 n = mp4_sample_table(fd, &a, &offsets, &sizes);
        for (i64 i = 0; i < n; i++)
            if (offsets[i] < kAt || offsets[i] - kAt > size || sizes[i] > size - (offsets[i] - kAt))
                abort();
        free(offsets);
        free(sizes);
        audio_aac_units_needed(&a);
    }
    close(fd);
    vxfuzz::clip_around("audio.m4a", data, size);
    return 0;
}
