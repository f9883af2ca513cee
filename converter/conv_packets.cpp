// Encoder packets into the video track, and the HDR10 light levels.
#include "converter/conv_packets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/conv_audio.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "encoders/hw_encoder.h"

namespace {

// Callers return this result directly, so the text and the -1 travel together up to
// conv_drain_packets. Text longer than the message buffer is cut.
int fail(PacketSink *s, const char *text)
{
    snprintf(s->message, sizeof s->message, "%s", text);
    return -1;
}

// The writer's state behind the text.
int fail_writer(PacketSink *s, const char *text)
{
    vx_mov_error_text(s->writer, text, s->message, sizeof s->message);
    return -1;
}

// The first packet's parameter sets, and the track made from them.
int create_track(PacketSink *s, const u8 *data, u64 size)
{
    // The track borrows the parameter sets: its pointers lead into what s->sets holds, so the sets
    // must outlive every use of the track description.
    const int hevc = s->track.hevc;
    if (annexb_capture_parameter_sets(hevc, data, size, &s->sets) != 0) {
        char text[96];
        snprintf(text, sizeof text, "the first encoder packet has no parameter sets (SPS/PPS%s)", hevc ? "/VPS" : "");
        return fail(s, text);
    }
    s->track.vps = s->sets.vps;
    s->track.sps = s->sets.sps;
    s->track.pps = s->sets.pps;
    s->track.vps_length = s->sets.vps_length;
    s->track.sps_length = s->sets.sps_length;
    s->track.pps_length = s->sets.pps_length;
    const int rc = vx_mov_add_video_track(s->writer, &s->track);
    if (rc != 0) {
        char text[64];
        snprintf(text, sizeof text, "cannot create the video track (%d)", rc);
        return fail_writer(s, text);
    }
    // Set only after the writer accepted the track, since take_packet skips this step once the
    // flag is up.
    s->track_created = 1;
    return 0;
}

// The packet's composition time: its presentation time (100-ns units) in
// ticks, plus the shift. -1 when it is negative or does not fit.
int composition_time(const PacketSink *s, i64 pts100, u64 *out)
{
    // Example: at time scale 60000, 166833 units give 1000.998, rounded to tick 1001. The test
    // below is written so that NaN fails too, and its upper bound keeps the cast to u64 defined.
    const double t = std::nearbyint((double)s->timescale * (double)pts100 / 1e7);
    if (!(t >= 0) || t > 9.0e18)
        return -1;
    *out = (u64)t + s->shift;
    return 0;
}

// One packet: steps 1 to 8.
int take_packet(PacketSink *s, const EncoderPacket *pkt)
{
    const u8 *data = nullptr;
    u64 size = 0;
    // Runs before the parameter sets are captured, so that the track and the samples are both
    // built from the rewritten stream.
    if (annexb_rewrite_packet(s->rewriter, pkt->data, pkt->size, &data, &size) != 0) {
        char text[PACKET_SINK_TEXT_BYTES];
        snprintf(text, sizeof text, "stream colour (VUI): %s", annexb_rewriter_message(s->rewriter));
        return fail(s, text);
    }
    const int sei = annexb_rewriter_sei_placed(s->rewriter);
    if (!s->track_created && create_track(s, data, size) != 0)
        return -1;
    const int hevc = s->track.hevc;
    u64 length = 0;
    // The sample buffer and its capacity live in the sink and are reused from packet to packet;
    // conv_packet_sink_free releases them.
    const int rc = annexb_to_length_prefixed(hevc, data, size, &s->sets, &s->sample, &s->sample_capacity, &length);
    char text[PACKET_SINK_TEXT_BYTES];
    if (rc == -2) {
        snprintf(text, sizeof text, "the encoder changed stream parameters mid-stream (packet %lld)",
                 (long long)s->packets);
        return fail(s, text);
    }
    if (rc != 0)
        return fail(s, "out of memory");
    // The packet's index must be checked against total before it is used, because it indexes both
    // pts and sei_flags.
    const i64 n = s->packets;
    if (n >= s->total) {
        snprintf(text, sizeof text, "more encoder packets than frames (%lld)", (long long)n);
        return fail(s, text);
    }
    // Packets arrive in decode order, so the n-th one takes the n-th slot time as decode time.
    // Example: slots 0, 1001, 2002 with packets shown at 0, 2002, 1001 need a shift of at least
    // 1001, or the third would be shown at 1001 but decoded at 2002.
    const u64 dts = s->pts[n];
    u64 cts = 0;
    if (composition_time(s, pkt->pts, &cts) != 0 || cts < dts) {
        snprintf(text, sizeof text, "packet %lld: shown before it is decoded (B-frames reorder deeper than set)",
                 (long long)n);
        return fail(s, text);
    }
    const int key = pkt->keyframe ? 1 : 0;
    // With null_output only the append is skipped; conversion, checks and counters still run.
    if (!s->null_output && vx_mov_append_video(s->writer, s->sample, (size_t)length, dts, cts, key) != 0)
        return fail_writer(s, "video sample not appended");
    if (s->sei_flags) {
        s->sei_flags[n] = sei ? 1 : 0;
        s->sei_samples += sei ? 1 : 0;
    }
    s->bytes += length;
    s->packets++;
    s->keys += key;
    AudioCopy *a = s->audio;
    if (a && a->active && s->timescale > 0) {
        // Sound is requested half a second ahead of the decode time: at 48000 Hz, a packet at one
        // second asks for position 72000. The halved maximum leaves room for that addition.
        const double at = std::nearbyint((double)a->rate * (double)dts / (double)s->timescale);
        conv_audio_copy(a, (at < 9.0e18 ? (i64)at : INT64_MAX / 2) + a->rate / 2);
    }
    return 0;
}

// Reads six bytes, so the caller must have that many left at b.
bool placeholder_at(const u8 *b)
{
    static const u8 kPattern[6] = {0x90, 0x04, 0x01, 0x01, 0x01, 0x01};
    return memcmp(b, kPattern, sizeof kPattern) == 0;
}

// One sample: 1 when patched.
int patch_sample(int fd, u64 offset, const u8 payload[4])
{
    u8 buf[512];
    if (offset > (u64)INT64_MAX)
        return 0;
    // The pattern must lie entirely within the first 512 bytes read from the offset. Only the
    // first match is patched, and its first two bytes stay: a match at i = 40 in a sample at 1000
    // writes bytes 1042 to 1045.
    const ssize_t got = pread(fd, buf, sizeof buf, (off_t)offset);
    if (got < 6)
        return 0;
    for (ssize_t i = 0; i + 6 <= got; i++) {
        if (placeholder_at(buf + i))
            return pwrite(fd, payload, 4, (off_t)(offset + (u64)i + 2)) == 4 ? 1 : 0;
    }
    return 0;
}

} // namespace

// Stops at the first packet that fails, with the reason in s->message.
int conv_drain_packets(PacketSink *s)
{
    EncoderPacket pkt = {};
    while (enc_next_packet(s->encoder, &pkt) == 1) {
        if (take_packet(s, &pkt) != 0)
            return -1;
    }
    return 0;
}

// Meant for after the last drain: take_packet already refuses surplus packets, so a difference
// here means too few.
int conv_packets_complete(PacketSink *s)
{
    if (s->packets == s->total)
        return 0;
    snprintf(s->message, sizeof s->message, "the encoder returned %lld packets for %lld frames",
             (long long)s->packets, (long long)s->total);
    return -1;
}

// Frees only what the sink allocated while taking packets; encoder, writer, rewriter and the pts
// table are left alone.
void conv_packet_sink_free(PacketSink *s)
{
    annexb_clear_parameter_sets(&s->sets);
    free(s->sample);
    s->sample = nullptr;
    s->sample_capacity = 0;
    free(s->sei_flags);
    s->sei_flags = nullptr;
}

void conv_light_level(double max_light, double max_mean, u16 *max_cll, u16 *max_fall)
{
    // Zero, negative and NaN inputs give 0, and the limit is applied before the cast, so 1000.2
    // becomes 1001 and 70000 becomes 65535.
    auto round_up = [](double v) -> u32 {
        if (!(v > 0))
            return 0;
        return v > 65535.0 ? 65535u : (u32)std::ceil(v);
    };
    u32 cll = round_up(max_light);
    u32 fall = round_up(max_mean);
    // Keeps two zero bytes from standing side by side in the four-byte payload, which could call
    // for an emulation prevention byte that an in-place patch cannot insert. Example: 1024 and 200
    // would be 04 00 00 C8; raising the first to 1025 gives 04 01 00 C8.
    if ((cll & 0xff) == 0 && (cll < 256 || fall < 256))
        cll += 1;
    if (fall == 0)
        fall = 1;
    *max_cll = (u16)cll;
    *max_fall = (u16)fall;
}

// Device and inode together identify the file whatever path leads to it; stat follows links. On
// failure *out is untouched.
int conv_file_id(const char *path, ConvFileId *out)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    out->dev = (u64)st.st_dev;
    out->ino = (u64)st.st_ino;
    return 0;
}

// Returns -1 when the file cannot be opened, is not the expected regular file or fails to close;
// otherwise the number of flagged samples left unpatched, so 0 means none was missed. Null flags
// patch nothing.
int conv_patch_light_level(const char *path, const u64 *offsets, i64 count, const u8 *flags, u16 max_cll,
                           u16 max_fall, int *patched, const ConvFileId *expect)
{
    if (patched)
        *patched = 0;
    const int fd = path ? open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return -1;
    struct stat st;
    // Checked on the open descriptor, not the path, so the file compared is the very one written
    // to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (expect && ((u64)st.st_dev != expect->dev || (u64)st.st_ino != expect->ino))) {
        close(fd);
        return -1;
    }
    // High byte first: 1000 is stored as 03 E8.
    const u8 payload[4] = {(u8)(max_cll >> 8), (u8)max_cll, (u8)(max_fall >> 8), (u8)max_fall};
    int done = 0, missed = 0;
    for (i64 i = 0; i < count; i++) {
        if (!flags || !flags[i])
            continue;
        if (patch_sample(fd, offsets[i], payload))
            done++;
        else
            missed++;
    }
    if (patched)
        *patched = done;
    // A delayed write error may surface only at close, so its result counts as failure even when
    // each pwrite succeeded.
    if (close(fd) != 0)
        return -1;
    return missed;
}
