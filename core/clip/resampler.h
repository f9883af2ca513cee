// Sample-rate conversion of interleaved float sound between integer rates
// (windowed-sinc polyphase filter, exact L/M ratio) and float to dithered
// 16-bit PCM. A Resampler is owned by its creator and used by one thread at
// a time; audio_f32_to_s16 is reentrant.
#pragma once
#include <cstddef>
#include <cstdint>

struct Resampler;

// A resampler from in_rate to out_rate for sample frames of `channels`
// interleaved floats. Null for rates outside 1..1,000,000, channels outside
// 1..8, or out of memory. Free with resamp_free.
Resampler *resamp_create(int in_rate, int out_rate, int channels);
// Frees the resampler; null allowed.
void resamp_free(Resampler *rs);

// Appends `count` frames to the input. 0 on success (count <= 0 does
// nothing); -1 once a flushing pull has padded the input (the flushed length
// would no longer be exact), for a null resampler or frames, or when out of
// memory.
int resamp_push(Resampler *rs, const float *frames, int count);
// Writes up to max_frames output frames to `out` and returns how many. Without
// flush it stops when the filter needs input not pushed yet. With flush it
// pads the input with zero frames and stops at resamp_expected_out frames;
// a flushing pull ends early only when the FIFO cannot grow, which leaves
// resamp_produced below resamp_expected_out.
int resamp_pull(Resampler *rs, float *out, int max_frames, int flush);

// The output length that belongs to the frames pushed so far:
// (L x pushed + M / 2) / M. 0 for null.
int64_t resamp_expected_out(const Resampler *rs);
// Output frames produced so far. 0 for null.
int64_t resamp_produced(const Resampler *rs);
// A one-line description of the conversion (rates, ratio, filter) into buf,
// cut like snprintf. Returns the length of the whole text, -1 for null.
int resamp_describe(const Resampler *rs, char *buf, int len);

// Converts `count` float samples to 16-bit PCM with a triangular dither of
// -1..1 LSB that depends only on the absolute sample index: first_index is
// the index of in[0] counted in samples (frames x channels), so any split of
// a stream into blocks gives the same output. NaN counts as 0; values beyond
// full scale are clipped. Uses the fastest path this processor has; every
// path gives the same bits.
void audio_f32_to_s16(const float *in, int16_t *out, uint64_t first_index, size_t count);
