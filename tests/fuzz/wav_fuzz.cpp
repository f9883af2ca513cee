// Fuzz target: the input as a WAV file (RIFF or RF64, ds64, fmt in every
// length, bext, padding and odd chunks). The header walk reads it alone as a
// head of its whole length and of a shorter length; then it is the sound
// entry of a small RAW-ZIP clip, whose timeline plans its sound and reads
// samples through the plan. Seeds: wavgen variants.
#include "core/clip/clip_internal.h"
#include "tests/fuzz/fuzz_clip.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *head = vxfuzz::exact_copy(data, size);
    if (!head)
        return 0;
    ClipWavHeader h;
    if (clip_wav_parse(head, size, size, &h) && h.has_data && (h.data_start > size || h.data_bytes > size))
        abort();
    clip_wav_parse(head, size / 2, size, &h);
    free(head);
    vxfuzz::clip_around("audio.wav", data, size);
    return 0;
}
