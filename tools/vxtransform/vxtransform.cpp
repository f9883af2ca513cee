// vxtransform: the encoder transforms from the command line.
//   vxtransform --list
//       one line per transform: "h264 SW rank 9: <name>" (H.264, then HEVC)
//   vxtransform --name NAME --size WxH [--fps N/D] [--p010] [--bframes N]
//       [--gop N] [--quality Q | --qp Q | --bitrate KBPS] [--low-latency]
//       [--colour sdr|hlg|pq] IN.yuv OUT SIDECAR
//       encodes every whole frame of IN (NV12, or P010 with --p010) through
//       the first transform whose name contains NAME into the Annex-B file
//       OUT; SIDECAR gets one line per packet: "size pts dts key" (times in
//       100-ns units; frame i has the time 10,000,000 x i x D / N). Prints
//       "rate: ..." with the rate control the transform runs with.
// Exit 0 when done, 1 when the encode fails, 2 for usage.
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/transform/vx_transform.h"
#include "platform/transform/vxt_soft.h"

namespace {

// Lists the encoder transforms, or runs one of them over a raw video file as the parsed Options
// direct. encode finds the transform by name, sets its properties and its output and input types,
// then feeds it one frame at a time while drain_output moves finished packets to OUT and SIDECAR.
// Properties are set before types, and both before the streaming messages; end-of-stream and drain
// messages then bring out the packets still held back. State travels in Options and in the objects
// that encode owns and releases at its done label.
struct Options {
    const char *name = nullptr;
    int width = 0, height = 0;
    uint32_t fps_num = 30, fps_den = 1;
    bool p010 = false, low_latency = false;
    // -1 means not given, because 0 is a usable value for B-frames, quality and QP. For gop, 0
    // itself means not given.
    int bframes = -1, gop = 0, quality = -1, qp = -1, bitrate = -1;
    const char *colour = "sdr";
    // These point into argv, which lives as long as the process, so nothing is copied or freed.
    const char *in = nullptr, *out = nullptr, *sidecar = nullptr;
};

int usage()
{
    fprintf(stderr, "usage: vxtransform --list\n"
                    "       vxtransform --name NAME --size WxH [--fps N/D] [--p010] [--bframes N] [--gop N]\n"
                    "                   [--quality Q | --qp Q | --bitrate KBPS] [--low-latency]\n"
                    "                   [--colour sdr|hlg|pq] IN.yuv OUT SIDECAR\n");
    return 2;
}

// Succeeds only if the number fills the whole range up to end: "12a" fails because parsing stops
// at the a. Empty text, a leading space or plus sign and values beyond int fail too, but a minus
// sign is accepted, so callers check the range themselves.
bool parse_int(const char *s, const char *end, int *v)
{
    auto r = std::from_chars(s, end, *v);
    return r.ec == std::errc() && r.ptr == end;
}

// Splits at the first sep: "1920x1080" gives 1920 and 1080, while "25" has no separator and
// "1x2x3" leaves "2x3" for b, so both fail. *a may already be written when b fails.
bool parse_pair(const char *s, char sep, int *a, int *b)
{
    const char *x = strchr(s, sep);
    return x && parse_int(s, x, a) && parse_int(x + 1, s + strlen(s), b);
}

// The rank the transform backend gives a descriptor: hardware by vendor
// (NVIDIA, AMD, Intel, Microsoft, other), software last.
int rank_of(VxtAttributes *a)
{
    uint32_t flags = 0;
    vxt_attr_get_u32(a, VXT_FLAGS, &flags);
    if (!(flags & VXT_FLAG_HARDWARE))
        return 9;
    const char *ven = "";
    vxt_attr_get_string(a, VXT_VENDOR_ID, &ven);
    // The index in this table is the rank, so reordering it changes the printed ranks. A vendor
    // string containing "8086" gives 2; hardware matching none of the four gets 8, still below the
    // 9 of software.
    static const char *kVendors[] = {"10DE", "1002", "8086", "1414"};
    for (int i = 0; i < 4; i++)
        if (strstr(ven, kVendors[i]))
            return i;
    return 8;
}

int list()
{
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        VxtActivate **acts = nullptr;
        uint32_t n = 0;
        // A failure in the HEVC round still returns 1, after the H.264 lines have been printed.
        if (vxt_enum(codec, VXT_ENUM_ALL, &acts, &n) < 0)
            return 1;
        for (uint32_t i = 0; i < n; i++) {
            VxtAttributes *a = vxt_activate_attributes(acts[i]);
            const char *name = "";
            vxt_attr_get_string(a, VXT_FRIENDLY_NAME, &name);
            int rank = rank_of(a);
            printf("%s %s rank %d: %s\n", codec == VXT_CODEC_H264 ? "h264" : "hevc", rank < 9 ? "HW" : "SW", rank, name);
        }
        vxt_enum_free(acts, n);
    }
    return 0;
}

// The first transform whose name contains name; the others are freed.
VxtActivate *find(const char *name, VxtCodec *codec_out)
{
    for (VxtCodec codec : {VXT_CODEC_H264, VXT_CODEC_HEVC}) {
        VxtActivate **acts = nullptr;
        uint32_t n = 0;
        // A failed enumeration ends the search, so an H.264 failure means HEVC is not tried, and
        // encode reports it like a name that was not found.
        if (vxt_enum(codec, VXT_ENUM_ALL, &acts, &n) < 0)
            return nullptr;
        VxtActivate *found = nullptr;
        for (uint32_t i = 0; i < n && !found; i++) {
            const char *fn = "";
            vxt_attr_get_string(vxt_activate_attributes(acts[i]), VXT_FRIENDLY_NAME, &fn);
            if (strstr(fn, name)) {
                found = acts[i];
                // Emptying the slot takes the match out of the array, so freeing the array below
                // does not release the object being returned. The caller then owns it; encode
                // frees it with vxt_activate_free.
                acts[i] = nullptr;
            }
        }
        vxt_enum_free(acts, n);
        if (found) {
            *codec_out = codec;
            return found;
        }
    }
    return nullptr;
}

// Builds the description of one side of the transform: both sides share size, rate and colour,
// then the output adds bitrate and profile and the input its stride. The caller frees the result;
// null means that the attribute set could not be created.
VxtAttributes *media_type(const Options &o, uint32_t subtype, bool output, VxtCodec codec)
{
    VxtAttributes *t = vxt_attr_create();
    if (!t)
        return nullptr;
    vxt_attr_set_u32(t, VXT_MT_MAJOR, VXT_MAJOR_VIDEO);
    vxt_attr_set_u32(t, VXT_MT_SUBTYPE, subtype);
    vxt_attr_set_u64(t, VXT_MT_FRAME_SIZE, vxt_pack((uint32_t)o.width, (uint32_t)o.height));
    vxt_attr_set_u64(t, VXT_MT_FRAME_RATE, vxt_pack(o.fps_num, o.fps_den));
    vxt_attr_set_u64(t, VXT_MT_PIXEL_ASPECT, vxt_pack(1, 1));
    vxt_attr_set_u32(t, VXT_MT_INTERLACE, VXT_PROGRESSIVE);
    // Both HDR choices share BT.2020 primaries and matrix and differ only in the transfer
    // function. main lets only sdr, hlg and pq through, so what is neither sdr nor pq is hlg.
    bool hdr = strcmp(o.colour, "sdr") != 0;
    vxt_attr_set_u32(t, VXT_MT_PRIMARIES, hdr ? VXT_PRIMARIES_BT2020 : VXT_PRIMARIES_BT709);
    vxt_attr_set_u32(t, VXT_MT_TRANSFER,
                     !hdr ? VXT_TRANSFER_BT709 : !strcmp(o.colour, "pq") ? VXT_TRANSFER_PQ : VXT_TRANSFER_HLG);
    vxt_attr_set_u32(t, VXT_MT_MATRIX, hdr ? VXT_MATRIX_BT2020 : VXT_MATRIX_BT709);
    vxt_attr_set_u32(t, VXT_MT_NOMINAL_RANGE, VXT_RANGE_16_235);
    if (output) {
        // Kilobits become bits per second: 5000 gives 5,000,000. Without a bitrate the type still
        // carries a figure, 100,000,000, even when QP or quality controls the rate.
        vxt_attr_set_u32(t, VXT_MT_AVG_BITRATE, o.bitrate > 0 ? (uint32_t)o.bitrate * 1000u : 100000000u);
        vxt_attr_set_u32(t, VXT_MT_PROFILE, codec == VXT_CODEC_H264 ? VXT_PROFILE_H264_HIGH
                                            : o.p010                ? VXT_PROFILE_HEVC_MAIN10
                                                                    : VXT_PROFILE_HEVC_MAIN);
    } else {
        // P010 stores each sample in two bytes, so a width of 1920 gives a stride of 3840 instead
        // of 1920.
        vxt_attr_set_u32(t, VXT_MT_DEFAULT_STRIDE, (uint32_t)o.width * (o.p010 ? 2 : 1));
    }
    return t;
}

// Takes every packet the transform has ready; -1 on failure.
int drain_output(VxtTransform *t, FILE *out, FILE *side)
{
    for (;;) {
        VxtOutput o = {nullptr};
        int32_t rc = vxt_transform_process_output(t, &o);
        // This is the normal way out: the transform has nothing more to give until it gets another
        // frame or a drain message.
        if (rc == VXT_E_NEED_MORE_INPUT)
            return 0;
        if (rc < 0) {
            fprintf(stderr, "vxtransform: output 0x%08x\n", (unsigned)rc);
            return -1;
        }
        size_t len = 0;
        const uint8_t *d = vxt_sample_data(o.sample, nullptr, &len);
        int64_t pts = 0;
        // Starting value for a packet that carries no decode time; it would show in the sidecar as
        // the lowest 64-bit number, which no real time can be confused with.
        uint64_t dts = (uint64_t)INT64_MIN;
        uint32_t key = 0;
        vxt_sample_get_time(o.sample, &pts);
        vxt_attr_get_u64(vxt_sample_attributes(o.sample), VXT_SAMPLE_DECODE_TIME, &dts);
        vxt_attr_get_u32(vxt_sample_attributes(o.sample), VXT_SAMPLE_CLEAN_POINT, &key);
        // Size and packet are written in step, so adding up the sidecar sizes locates a packet in
        // OUT: after sizes 100 and 40 the third starts at byte 140.
        bool ok = fwrite(d, 1, len, out) == len &&
                  fprintf(side, "%zu %" PRId64 " %" PRId64 " %u\n", len, pts, (int64_t)dts, key) > 0;
        // Freed before ok is tested, so the failure path releases the sample as well.
        vxt_sample_free(o.sample);
        if (!ok) {
            fprintf(stderr, "vxtransform: write failed\n");
            return -1;
        }
    }
}

int encode(const Options &o)
{
    VxtCodec codec = VXT_CODEC_H264;
    VxtActivate *act = find(o.name, &codec);
    if (!act) {
        fprintf(stderr, "vxtransform: no transform named %s\n", o.name);
        return 1;
    }
    // Stays 1 until the whole stream has been written, so each jump to done reports failure
    // without setting it. The variables used in the cleanup are declared before the first goto,
    // since C++ forbids jumping over an initialisation.
    int status = 1;
    VxtTransform *t = nullptr;
    VxtAttributes *ot = nullptr, *it = nullptr;
    VxtSample *smp = nullptr;
    FILE *in = nullptr, *out = nullptr, *side = nullptr;
    uint32_t subtype = o.p010 ? VXT_SUBTYPE_P010 : VXT_SUBTYPE_NV12;
    uint64_t frame_bytes = vxt_frame_bytes(subtype, o.width, o.height);
    int32_t rc = vxt_activate_object(act, &t);
    if (rc < 0) {
        fprintf(stderr, "vxtransform: activation 0x%08x\n", (unsigned)rc);
        goto done;
    }
    // One rate control mode is chosen, with bitrate before QP before quality if several are given.
    // With none of them, the transform keeps its own default.
    if (o.bitrate > 0) {
        vxt_codec_set_value(t, VXT_PROP_RATE_CONTROL, VXT_RC_VBR);
        vxt_codec_set_value(t, VXT_PROP_MEAN_BITRATE, (uint32_t)o.bitrate * 1000u);
    } else if (o.qp >= 0) {
        vxt_codec_set_value(t, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
        vxt_codec_set_value(t, VXT_PROP_QP, (uint32_t)o.qp);
    } else if (o.quality >= 0) {
        vxt_codec_set_value(t, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
        vxt_codec_set_value(t, VXT_PROP_QUALITY, (uint32_t)o.quality);
    }
    // 0 is passed on as an explicit request for no B-frames; only a negative value leaves the
    // choice to the transform.
    if (o.bframes >= 0)
        vxt_codec_set_value(t, VXT_PROP_B_COUNT, (uint32_t)o.bframes);
    if (o.gop > 0)
        vxt_codec_set_value(t, VXT_PROP_GOP_SIZE, (uint32_t)o.gop);
    vxt_codec_set_value(t, VXT_PROP_LOW_LATENCY, o.low_latency ? 1 : 0);
    ot = media_type(o, codec == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC, true, codec);
    it = media_type(o, subtype, false, codec);
    smp = vxt_sample_create(frame_bytes);
    // frame_bytes must not be zero: fread would then return the 0 it is compared with, and the
    // frame loop would never end.
    if (!ot || !it || !smp || !frame_bytes) {
        fprintf(stderr, "vxtransform: out of memory\n");
        goto done;
    }
    // The input type is offered only once the output type is accepted, so rc holds the code of the
    // one that was refused.
    if ((rc = vxt_transform_set_output_type(t, ot)) < 0 || (rc = vxt_transform_set_input_type(t, it)) < 0) {
        fprintf(stderr, "vxtransform: type refused 0x%08x\n", (unsigned)rc);
        goto done;
    }
    in = fopen(o.in, "rb");
    // All three opens run before the test, so OUT and SIDECAR are created or emptied even if IN is
    // missing. Binary mode keeps newline translation away from the packet bytes.
    out = fopen(o.out, "wb");
    side = fopen(o.sidecar, "w");
    if (!in || !out || !side) {
        fprintf(stderr, "vxtransform: cannot open the files\n");
        goto done;
    }
    vxt_transform_process_message(t, VXT_MSG_BEGIN_STREAMING);
    vxt_transform_process_message(t, VXT_MSG_START_OF_STREAM);
    for (int64_t i = 0;; i++) {
        uint8_t *buf = vxt_sample_data(smp, nullptr, nullptr);
        // A short read ends the loop, so a file of two and a half frames yields two. An empty file
        // yields none but still goes through the drain.
        if (fread(buf, 1, frame_bytes, in) != frame_bytes)
            break;
        vxt_sample_set_length(smp, frame_bytes);
        // Computed from the frame number rather than by adding durations, so rounding does not
        // build up: at 30000/1001 frame 3 is at 1,001,000, while three durations of 333,666 add up
        // to 1,000,998.
        vxt_sample_set_time(smp, 10000000 * i * o.fps_den / o.fps_num);
        // The cast forces 64-bit arithmetic; 10,000,000 x 1001 does not fit in 32 bits.
        vxt_sample_set_duration(smp, 10000000 * (int64_t)o.fps_den / o.fps_num);
        // A full transform refuses the frame; taking its packets makes room, and the same sample
        // is offered again, so no frame is skipped.
        while ((rc = vxt_transform_process_input(t, smp)) == VXT_E_NOTACCEPTING)
            if (drain_output(t, out, side) < 0)
                goto done;
        if (rc < 0) {
            fprintf(stderr, "vxtransform: input 0x%08x\n", (unsigned)rc);
            goto done;
        }
        if (drain_output(t, out, side) < 0)
            goto done;
    }
    // Frames held for reordering or lookahead come out only after these messages; without them the
    // end of the stream would be missing from OUT.
    vxt_transform_process_message(t, VXT_MSG_END_OF_STREAM);
    vxt_transform_process_message(t, VXT_MSG_DRAIN);
    if (drain_output(t, out, side) < 0)
        goto done;
    {
        char rate[160];
        vxt_soft_rate_text(t, rate, sizeof rate);
        printf("rate: %s\n", rate);
    }
    vxt_transform_process_message(t, VXT_MSG_END_STREAMING);
    status = 0;
done:
    // The cleanup runs on success and failure alike. The transform is shut down before the
    // activation object it came from is freed.
    if (t)
        vxt_transform_shutdown(t);
    vxt_activate_free(act);
    vxt_attr_free(ot);
    vxt_attr_free(it);
    vxt_sample_free(smp);
    if (in)
        fclose(in);
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here and
    // turns a finished encode into exit status 1.
    if (out && fclose(out) != 0)
        status = 1;
    if (side && fclose(side) != 0)
        status = 1;
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "--list"))
        return list();
    Options o;
    int pos = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // An option that needs a value but comes last matches none of the branches testing has,
        // and ends in the unknown-option branch as a usage error.
        bool has = i + 1 < argc;
        const char *v = has ? argv[i + 1] : "";
        const char *ve = v + strlen(v);
        if (!strcmp(a, "--name") && has) {
            o.name = v;
        } else if (!strcmp(a, "--size") && has) {
            if (!parse_pair(v, 'x', &o.width, &o.height))
                return usage();
        } else if (!strcmp(a, "--fps") && has) {
            int n = 0, d = 0;
            // Both parts must be positive; fps_num is later a divisor in the frame times.
            if (!parse_pair(v, '/', &n, &d) || n <= 0 || d <= 0)
                return usage();
            o.fps_num = (uint32_t)n;
            o.fps_den = (uint32_t)d;
        } else if (!strcmp(a, "--bframes") && has) {
            if (!parse_int(v, ve, &o.bframes))
                return usage();
        } else if (!strcmp(a, "--gop") && has) {
            if (!parse_int(v, ve, &o.gop))
                return usage();
        } else if (!strcmp(a, "--quality") && has) {
            if (!parse_int(v, ve, &o.quality))
                return usage();
        } else if (!strcmp(a, "--qp") && has) {
            if (!parse_int(v, ve, &o.qp))
                return usage();
        } else if (!strcmp(a, "--bitrate") && has) {
            // The limit keeps the later multiplication by 1000 within 32 bits: 4,000,000 gives
            // 4,000,000,000, below 4,294,967,295.
            if (!parse_int(v, ve, &o.bitrate) || o.bitrate > 4000000)
                return usage();
        } else if (!strcmp(a, "--colour") && has) {
            o.colour = v;
            if (strcmp(v, "sdr") && strcmp(v, "hlg") && strcmp(v, "pq"))
                return usage();
        } else if (!strcmp(a, "--p010")) {
            o.p010 = true;
            continue;
        } else if (!strcmp(a, "--low-latency")) {
            o.low_latency = true;
            continue;
        } else if (a[0] == '-' && a[1] == '-') {
            return usage();
        } else {
            // Arguments without two leading dashes fill IN, OUT and SIDECAR in that order, and may
            // stand between options. A fourth is a usage error.
            const char **slot[] = {&o.in, &o.out, &o.sidecar};
            if (pos >= 3)
                return usage();
            *slot[pos++] = a;
            continue;
        }
        // Steps over the value just used; flags and file names use continue to avoid this.
        i++;
    }
    if (!o.name || pos != 3 || o.width <= 0 || o.height <= 0)
        return usage();
    return encode(o);
}
