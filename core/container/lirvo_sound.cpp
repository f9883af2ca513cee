// Sound and gyro records of a .lirvo reader, built at the end of the open
// from the VXPA and VXPG kind lists, and the sound summary.
#include <cstdlib>

#include "core/container/lirvo_reader_internal.h"

int lirvo_records_build(LirvoReader *r)
{
    // The records themselves come with the sound reader; until then the
    // summary says "no usable sound".
    r->audio_first = 0;
    r->audio_total = 0;
    r->audio_frame_bytes = 0;
    r->audio_monotonic = 1;
    return 0;
}

void lirvo_records_free(LirvoReader *r)
{
    free(r->sound);
    free(r->gyro);
    r->sound = nullptr;
    r->gyro = nullptr;
    r->n_sound = r->n_gyro = 0;
}
