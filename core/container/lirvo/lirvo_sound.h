// Sound (VXPA) and motion-sensor (VXPG) chunks of an opened .lirvo reader:
// the records the open builds, PCM reads by sample-frame range, the format
// summary and the IMU samples. The reader owns the records; arrays returned
// here belong to the caller. One thread at a time per reader.
#pragma once
#include "core/container/lirvo/lirvo_reader.h"

// One per VXPA of the reader's list, sorted by sequence.
struct LirvoSoundRecord {
    u32 sequence;
    u32 chunk;      // index into the chunk table
    u64 timestamp;  // chunk timestamp, ns
    u64 first;      // first sample frame on the recording's sample axis
    u32 frames;     // sample frames in the chunk
    u32 rate;       // Hz
    u16 channels;
    u8 format;      // 1 16-bit, 2 24-bit, 3 32-bit, 4 32-bit float; others unusable
};

// One per VXPG of the reader's list, sorted by sequence.
struct LirvoGyroRecord {
    u32 sequence;
    u32 chunk;
    u64 timestamp;
    u32 count;  // records in the payload
    u8 type;    // 1: IMU samples (when size >= 32)
    u8 size;    // bytes per record
};

// One IMU sample: sensor time and the six values as stored (gyroscope x y z
// in rad/s, accelerometer x y z in m/s^2), and its place in collection order.
struct LirvoImuSample {
    u64 time_ns;
    float gyro[3];
    float accel[3];
    i64 ordinal;
};

struct LirvoAudioTriple {
    u32 rate;
    u32 channels;
    u32 format;
};

// What the recording's sound chunks hold (all zero without VXPA chunks).
struct LirvoAudioFormats {
    i32 present;
    i32 format;  // of the first record
    i32 rate;
    i32 channels;
    i32 n_formats;  // distinct (rate, channels, format), at most 8, sorted
    LirvoAudioTriple formats[8];
    i32 records;
    u64 total_frames;    // sum of the records' sample frames
    double duration_s;   // total frames / rate (a rate below 2 counts as 1)
    double first_ms;     // recording start to the first record
    double last_ms;      // recording start to the end of the last record
    i32 mismatched;      // records whose payload does not hold frames x channels samples
    u32 mismatched_seq[16];
    i32 has_source;      // header field 4144 (at least 16 bytes)
    i32 has_rates;       // header field 4145 (at least 8 bytes)
    u32 source[8];       // 4144: bytes 0-3, 4-5, 6, 7, 8-11, 12 (clock synchronised), 13, 14-15
    u32 rates[2];        // 4145: recorded rate, rate to use
    u32 effective_rate;  // rates[1] when 4145 exists and rates[0] is the first record's rate
};

// Bytes per sample of a sample format, 0 for an unusable one.
int lirvo_audio_sample_bytes(int format);

// Reads `count` sample frames from `first` (relative to the recording's first
// sample frame) into out (room for count x the reader's bytes per sample
// frame). Frames no chunk of the first record's format covers are zeros; a
// range past the total is cut to it. Returns the frames delivered, or -1 when
// a read fails. Positional reads only; no allocation.
i64 lirvo_audio_read(LirvoReader *r, i64 first, i64 count, void *out);

// Where the sound's frames lie in the file, piece by piece.
struct LirvoAudioPiece {
    i64 frames;  // frames of the piece
    u64 offset;  // file offset of its first frame; UINT64_MAX: zeros
};
// The first piece of the frames lirvo_audio_read(r, first, count) delivers:
// zeros (no record holds them) or bytes stored in one place of the file. 0;
// -1 where lirvo_audio_read would deliver fewer than count frames; 1 when the
// records overlap, are out of order or mix formats (read them instead).
int lirvo_audio_piece(const LirvoReader *r, i64 first, i64 count, LirvoAudioPiece *out);

// Fills the format summary from the sound records and the header fields.
void lirvo_audio_formats(const LirvoReader *r, LirvoAudioFormats *out);

// Every IMU sample of the recording, sorted by sensor time, then collection
// order: a new array (the caller frees it with free()) and its length in
// *count; null with *count 0 when there is none or memory runs out.
LirvoImuSample *lirvo_imu_samples(LirvoReader *r, i64 *count);
