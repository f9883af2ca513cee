// Sound delivery by a finished sound plan: sample frames of the plan's
// output (lead silence, then the played source frames) from a WAV entry or
// the .lirvo sound chunks, as stored or as dithered 16-bit PCM from float,
// and the count of AAC access units a plan covers. Reads are positional
// (the descriptor's position is never used); one thread at a time per
// .lirvo reader, any number on an archive descriptor.
#pragma once
#include "core/clip/timeline.h"

// Writes `count` sample frames of the plan's output from frame `first`
// (block_align bytes each) to out: output frames below pad are zeros, the
// rest are source frames from skip on. Returns the frames written (fewer
// only at the end of the output), 0 from pad + play on, or -1 for a plan it
// cannot serve (AAC, no reader, no block align), a negative first or count,
// or a short read.
i64 audio_read(int fd, const TimelineAudio *a, i64 first, i64 count, void *out);

// Where the frames audio_read(fd, a, first, count) delivers lie, piece by
// piece, so that they can be copied without passing through memory.
struct AudioPiece {
    i64 frames;  // frames of the piece; 0 at the end of the output
    int fd;      // descriptor that holds them, -1 for zeros
    u64 offset;  // file offset of the piece's first frame
};
// The first piece of those frames. 0; -1 where audio_read would fail (the
// file itself is not looked at: a short file shows in the copy); 1 for a plan
// whose frames have no such map (overlapping or unordered .lirvo chunks):
// audio_read them.
int audio_piece(int fd, const TimelineAudio *a, i64 first, i64 count, AudioPiece *out);

// The same frames as 16-bit PCM from a 32-bit float plan (format 3, block
// align = channels x 4): the lead is zeros, the rest is dithered by its
// output sample index, so any split into calls gives the same samples.
// count 0 gives 0; -1 for any other plan or a failed read.
i64 audio_read_s16(int fd, const TimelineAudio *a, i64 first, u64 count, i16 *out);

// The access units that cover the played samples of an AAC plan (the delay
// and the skip included, one more on each side for decoder overlap), at
// most au_count; 0 for any other plan.
i64 audio_aac_units_needed(const TimelineAudio *a);
