// The H.264/HEVC run's packet half: the sink that moves every pending
// encoder packet into the video track (colour rewrite, parameter sets,
// length-prefixed samples, decode and composition times, order checks,
// counters, the sound interleaved half a second ahead), the HDR10 light
// levels from the frames' measured light, and the patch that writes them
// over the placeholders of the finished file. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "converter/mov/vx_mov.h"
#include "core/base/vx_base.h"
#include "encoders/annexb/annexb.h"

struct AnnexbRewriter;
struct AudioCopy;
struct HwEncoder;

// Bytes of the sink's message text.
constexpr int PACKET_SINK_TEXT_BYTES = 300;

// Zero it, then set encoder, rewriter, writer, the track's head (hevc, size,
// time scale, colour without the light level), pts, timescale, shift,
// null_output, total and, for PQ, sei_flags (total + 1 bytes, zeroed).
struct PacketSink {
    HwEncoder *encoder;
    AnnexbRewriter *rewriter;
    vx_mov *writer;
    VideoTrackDesc track;
    ParameterSets sets;   // captured from the first packet
    i32 track_created;
    i32 null_output;      // --null: samples are not appended
    u8 *sample;           // length-prefixed sample buffer, grown as needed
    u64 sample_capacity;
    const u64 *pts;       // per output slot: the decode time of the n-th packet, in ticks
    u32 timescale;
    u64 shift;            // composition shift in ticks
    AudioCopy *audio;     // sound to interleave, or null
    // PQ: one byte per packet, 1 where the rewriter placed the HDR SEI
    // (the samples the light-level patch visits); null otherwise.
    u8 *sei_flags;
    i64 sei_samples;      // packets with the SEI
    u64 bytes;            // video bytes taken
    i64 packets;          // packets taken
    i64 keys;             // key frames taken
    i64 total;            // output slots: the most packets allowed
    char message[PACKET_SINK_TEXT_BYTES];
};

// Moves every packet the encoder has ready into the track. 0, or -1 with the
// reason in message (the run reports "write" with it).
int conv_drain_packets(PacketSink *s);
// After the flush: 0 when the encoder gave one packet per output slot, else
// -1 with "the encoder returned N packets for M frames" in message (the run
// reports "encoder" with it).
int conv_packets_complete(PacketSink *s);
// Frees what the sink owns (parameter sets, sample buffer, SEI flags); the
// record stays and may be freed again.
void conv_packet_sink_free(PacketSink *s);

// MaxCLL and MaxFALL from the running maxima of the frames' light maximum
// and mean (cd/m2): each rounded up, at most 65535; MaxCLL one higher when
// its low byte is 0 and either value is below 256; MaxFALL at least 1. The
// four payload bytes then never hold two zero bytes in a row.
void conv_light_level(double max_light, double max_mean, u16 *max_cll, u16 *max_fall);

// Writes MaxCLL and MaxFALL over the placeholder content-light-level SEI
// (payload type 144, size 4, values 257 and 257) in the first 512 bytes of
// every sample whose flag is set. 0 when all were patched, else the number
// not patched (a sample past the file's end, or one without the
// placeholder, counts as not patched); -1 when the file cannot be opened or
// closed, or is not the file `expect` names. *patched gets the samples
// patched. expect may be null (no identity check).
struct ConvFileId {
    u64 dev, ino;
};
int conv_patch_light_level(const char *path, const u64 *offsets, i64 count, const u8 *flags, u16 max_cll,
                           u16 max_fall, int *patched, const ConvFileId *expect = nullptr);
// The identity of the file at path: 0, or -1 when it cannot be read.
int conv_file_id(const char *path, ConvFileId *out);
