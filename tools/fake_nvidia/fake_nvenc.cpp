// The fake encoder runtime (libnvidia-encode.so.1): the version word, the
// function list, capabilities from the environment, a preset, and pictures
// that carry their pts, IDR flag and a hash of their input rows. Frames are
// held back for "B-frame reordering" as asked and released in submission
// order. Calls that the real runtime would refuse (locking a picture that
// was not encoded, reusing a bitstream buffer not yet read, leaking
// registrations) are counted as faults for the tests to check.
#include "tools/fake_nvidia/fake_nvidia.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace nvenc;

#ifdef FAKE_NVENC_NO_CREATE // the entries exist but no function list hands them out
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace {

// A bitstream buffer holds as many bytes as the backend asked for when it
// made it (at least a picture's), zeroed, like the driver's.
struct Bitstream {
    uint8_t *data;
    uint32_t bytes;
    // Set by fill() and cleared only by unlock_bitstream(), so it stays true while the caller
    // holds the lock.
    bool filled;  // a picture waits to be locked
    bool locked;
    uint64_t pts;
    uint32_t pic_type;
};

// The handle given to the caller is this struct's address, and map_input() returns the same
// address as the mapped handle. The pixels are not copied: dev is read when encode() runs.
struct Registration {
    uint8_t *dev;
    uint32_t width, height, pitch, format;
    bool mapped;
};

// A picture taken by encode() but not yet written to its buffer. Its hash is already computed, so
// later changes to the input rows do not alter it.
struct Pending {
    Bitstream *bs;
    uint64_t pts;
    uint32_t hash;
    int frame;
};

FakeNvencState g_state;
// Written only through fail_with() and cleared by the reset. A call that returns a bare status
// leaves the previous text in place.
char g_last_error[128];
Pending g_pending[64];
int g_n_pending;
// Only the address matters: it is the encoder handle of every session.
int g_session_token;
int g_session_frames; // frames of the open session: IDR and holding count from 0

// A variable that is set but empty counts as unset.
const char *env(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

// One "key=value" of a comma list, or fallback.
long list_value(const char *list, const char *key, long fallback)
{
    size_t n = strlen(key);
    for (const char *p = list; p && *p;) {
        // The '=' test keeps a key from matching a longer name that begins with it. For
        // "h264=0,bframes=2" and the key "bframes", the first entry fails, p moves past the comma,
        // and 2 is returned. Spaces after a comma are not skipped.
        if (!strncmp(p, key, n) && p[n] == '=')
            return strtol(p + n + 1, nullptr, 10);
        p = strchr(p, ',');
        if (p)
            p++;
    }
    return fallback;
}

long cap(const char *key, long fallback) { return list_value(getenv("VXFAKE_NVENC_CAPS"), key, fallback); }

bool failing(const char *step) { return !strcmp(env("VXFAKE_NVENC_FAIL", ""), step); }

// Compares the frame with each number of the comma list. With "0,30", frame 30 fails against 0,
// then matches after the comma. A trailing comma ends the loop without a match.
bool is_idr(int frame)
{
    const char *list = env("VXFAKE_NVENC_IDR", "0");
    for (const char *p = list; *p;) {
        if (strtol(p, nullptr, 10) == frame)
            return true;
        p = strchr(p, ',');
        if (!p)
            break;
        p++;
    }
    return false;
}

void fault(const char *what)
{
    // Only the first fault keeps its text; later ones just raise the count, so the test sees the
    // earliest cause.
    if (!g_state.faults++)
        snprintf(g_state.fault, sizeof g_state.fault, "%s", what);
}

// The handle has the same value for every session, so the live count is what makes it invalid
// after the last destroy.
bool session_ok(void *encoder) { return encoder == &g_session_token && g_state.sessions_live > 0; }

Status fail_with(Status st, const char *text)
{
    snprintf(g_last_error, sizeof g_last_error, "%s", text);
    return st;
}

// Writes the 19 bytes of a picture: start code at 0 to 3, tag at 4 and 5, pts at 6 to 13, IDR byte
// at 14, hash at 15 to 18. create_bitstream() never makes a smaller buffer, so no bounds check is
// needed here.
void fill(const Pending &p)
{
    Bitstream *bs = p.bs;
    uint8_t *d = bs->data;
    d[0] = d[1] = d[2] = 0;
    d[3] = 1;
    d[4] = 'F';
    d[5] = 'K';
    for (int i = 0; i < 8; i++)
        d[6 + i] = (uint8_t)(p.pts >> (8 * i));
    // Decided on release, not on submission, so a held frame follows the IDR list as it stands
    // when it is let go.
    bool idr = is_idr(p.frame);
    d[14] = idr ? 1 : 0;
    for (int i = 0; i < 4; i++)
        d[15 + i] = (uint8_t)(p.hash >> (8 * i));
    bs->pts = p.pts;
    bs->pic_type = idr ? kPicTypeIdr : kPicTypeP;
    bs->filled = true;
    g_state.waiting++;
}

// Walks the array from the front, which keeps submission order, then empties it. encode() calls it
// at end of stream and when enough frames are held.
void release_pending()
{
    for (int i = 0; i < g_n_pending; i++)
        fill(g_pending[i]);
    g_n_pending = 0;
}

Status open_session(OpenSessionParams *p, void **encoder)
{
    if (!p || !encoder || p->version != struct_version(1) || p->device_type != kDeviceCuda || !p->device ||
        p->api_version != kApiVersion)
        return fail_with(kErrInvalidParam, "bad session parameters");
    if (failing("session"))
        return fail_with(kErrNoEncodeDevice, "no encoder on this device");
    g_state.sessions_opened++;
    g_state.sessions_live++;
    // Frame numbers and held pictures start afresh here, so the first picture of a new session is
    // frame 0 again.
    g_n_pending = 0;
    g_session_frames = 0;
    *encoder = &g_session_token;
    return kSuccess;
}

Status guid_count(void *enc, uint32_t *n)
{
    *n = (uint32_t)((cap("h264", 1) ? 1 : 0) + (cap("hevc", 1) ? 1 : 0));
    return session_ok(enc) ? kSuccess : kErrInvalidDevice;
}

// Writes no more than room entries. With both codecs on and room 1, only H.264 is written and *n
// is 1.
Status guids(void *enc, Guid *out, uint32_t room, uint32_t *n)
{
    if (!session_ok(enc))
        return kErrInvalidDevice;
    *n = 0;
    if (cap("h264", 1) && *n < room)
        out[(*n)++] = kCodecH264;
    if (cap("hevc", 1) && *n < room)
        out[(*n)++] = kCodecHevc;
    return kSuccess;
}

Status caps(void *enc, Guid codec, CapsParam *p, int32_t *value)
{
    if (!session_ok(enc) || !p || p->version != struct_version(1))
        return kErrInvalidParam;
    switch (p->caps_to_query) {
    case kCapsNumMaxBframes: *value = (int32_t)cap("bframes", 4); break;
    case kCapsSupportLossless: *value = (int32_t)cap("lossless", 1); break;
    // Ten-bit input is reported for HEVC alone; H.264 gets 0 whatever the list says.
    case kCapsSupport10Bit: *value = guid_equal(codec, kCodecHevc) ? (int32_t)cap("ten_bit", 1) : 0; break;
    default: *value = 0;
    }
    return kSuccess;
}

Status preset_config(void *enc, Guid codec, Guid preset, uint32_t tuning, PresetConfig *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(4, true) ||
        p->preset_cfg.version != struct_version(8, true) || !guid_equal(preset, kPresetP5))
        return kErrInvalidParam;
    if (failing("preset"))
        return fail_with(kErrUnsupportedParam, "preset refused");
    g_state.tuning_asked = tuning;
    // Recognisable preset values, which the backend must override.
    Config &c = p->preset_cfg;
    // Only the fields below are written; the rest of the caller's configuration stays as it was
    // passed in.
    c.gop_length = 250;
    c.frame_interval_p = 1;
    c.rc_params.rate_control_mode = kRcCbr;
    c.rc_params.average_bit_rate = 1234;
    c.rc_params.max_bit_rate = 5678;
    c.rc_params.target_quality = 99;
    c.rc_params.lookahead_depth = 7; // kept as the preset gives it
    if (guid_equal(codec, kCodecH264))
        c.codec.h264.flags = kH264QpPrimeYZeroTransformBypass;
    return kSuccess;
}

Status initialize(void *enc, InitializeParams *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(6, true) || !p->encode_config ||
        p->encode_config->version != struct_version(8, true))
        return kErrInvalidParam;
    if (failing("initialize"))
        return fail_with(kErrUnsupportedParam, "initialization refused");
    g_state.init = *p;
    g_state.config = *p->encode_config;
    // The pointer leads to the caller's memory, which may be gone when a test looks. The copy in
    // g_state.config stands in for it.
    g_state.init.encode_config = nullptr;
    g_state.initialized = 1;
    return kSuccess;
}

Status create_bitstream(void *enc, CreateBitstreamBuffer *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(1))
        return kErrInvalidParam;
    Bitstream *bs = (Bitstream *)calloc(1, sizeof *bs);
    if (!bs)
        return kErrOutOfMemory;
    // The larger of the two sizes: a request of 0 gives 19 bytes, one of 4096 gives 4096.
    bs->bytes = p->size > (uint32_t)kFakePictureBytes ? p->size : (uint32_t)kFakePictureBytes;
    bs->data = (uint8_t *)calloc(bs->bytes, 1);
    if (!bs->data) {
        free(bs);
        return kErrOutOfMemory;
    }
    p->bitstream_buffer = bs;
    g_state.bitstreams_live++;
    return kSuccess;
}

Status destroy_bitstream(void *enc, void *buffer)
{
    // The session must still be open, so buffers have to be destroyed before the encoder.
    if (!session_ok(enc) || !buffer)
        return kErrInvalidParam;
    free(((Bitstream *)buffer)->data);
    free(buffer);
    g_state.bitstreams_live--;
    return kSuccess;
}

Status register_resource(void *enc, RegisterResource *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(4) || p->resource_type != kResourceCudaDevicePtr ||
        !p->resource_to_register || p->buffer_usage != kUsageInputImage)
        return kErrInvalidParam;
    if (failing("register"))
        return fail_with(kErrResourceRegisterFailed, "registration refused");
    Registration *r = (Registration *)calloc(1, sizeof *r);
    if (!r)
        return kErrOutOfMemory;
    *r = Registration{(uint8_t *)p->resource_to_register, p->width, p->height, p->pitch, p->buffer_format, false};
    p->registered_resource = r;
    g_state.registered_live++;
    g_state.registered_total++;
    return kSuccess;
}

Status unregister_resource(void *enc, void *reg)
{
    if (!session_ok(enc) || !reg)
        return kErrInvalidParam;
    // The registration is freed all the same, and mapped_live stays raised, so destroy_encoder()
    // will record a fault too.
    if (((Registration *)reg)->mapped)
        fault("unregistered while mapped");
    free(reg);
    g_state.registered_live--;
    return kSuccess;
}

Status map_input(void *enc, MapInputResource *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(4) || !p->registered_resource)
        return kErrInvalidParam;
    Registration *r = (Registration *)p->registered_resource;
    // A registration can be mapped once at a time; unmap_input() must come before the next map.
    if (r->mapped) {
        fault("mapped twice");
        return kErrMapFailed;
    }
    r->mapped = true;
    p->mapped_resource = r;
    p->mapped_buffer_fmt = r->format;
    g_state.mapped_live++;
    return kSuccess;
}

Status unmap_input(void *enc, void *mapped)
{
    if (!session_ok(enc) || !mapped || !((Registration *)mapped)->mapped)
        return kErrResourceNotMapped;
    ((Registration *)mapped)->mapped = false;
    g_state.mapped_live--;
    return kSuccess;
}

Status encode(void *enc, PicParams *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(6, true) || !g_state.initialized)
        return kErrInvalidParam;
    // Tested before the picture fields, which an end-of-stream call need not fill in. It lets go
    // of all held pictures and does not count as a frame.
    if (p->encode_pic_flags & kPicFlagEos) {
        release_pending();
        return kSuccess;
    }
    Registration *r = (Registration *)p->input_buffer;
    Bitstream *bs = (Bitstream *)p->output_bitstream;
    // The picture must be mapped and repeat the size, pitch and format given at registration
    // exactly.
    if (!r || !r->mapped || !bs || p->input_width != r->width || p->input_height != r->height ||
        p->input_pitch != r->pitch || p->buffer_fmt != r->format || p->picture_struct != kPicStructFrame)
        return fail_with(kErrInvalidParam, "bad picture parameters");
    // A held picture has not set filled yet, so the filled test below would miss this reuse. Both
    // cases are only counted, and the encode goes on.
    for (int i = 0; i < g_n_pending; i++)
        if (g_pending[i].bs == bs)
            fault("bitstream buffer given twice while held");
    if (bs->filled)
        fault("bitstream buffer reused before it was read");
    if (g_n_pending >= 64)
        return fail_with(kErrEncoderBusy, "too many frames held");
    // Bytes of pixels per row, without the pitch padding. At 1920x1080 in 8 bits this is 1920
    // bytes over 1620 rows, the extra 540 being chroma; 10-bit samples double the row to 3840.
    uint64_t row_bytes = (uint64_t)r->width * (r->format == kFormatYuv420_10Bit ? 2 : 1);
    uint32_t hash = fake_frame_hash(r->dev, row_bytes, r->pitch, (uint64_t)r->height * 3 / 2);
    // What stayed with the card while the caller went on: the backend
    // should leave at most three finished pictures unread.
    if (g_state.waiting > g_state.max_waiting)
        g_state.max_waiting = g_state.waiting;
    g_state.frames++;
    int frame = g_session_frames++;
    g_pending[g_n_pending++] = Pending{bs, p->input_time_stamp, hash, frame};
    // With a hold of 2, frame 0 is released, frames 1 and 2 return kErrNeedMoreInput, and frame 3
    // releases all three. With 0, each frame is released at once.
    long hold = strtol(env("VXFAKE_NVENC_HOLD", "0"), nullptr, 10);
    // Frame 0 goes out at once; then `hold` frames wait for the next one.
    if (frame != 0 && g_n_pending <= hold)
        return kErrNeedMoreInput;
    release_pending();
    return kSuccess;
}

Status lock_bitstream(void *enc, LockBitstream *p)
{
    if (!session_ok(enc) || !p || p->version != struct_version(2) || !p->output_bitstream)
        return kErrInvalidParam;
    // Fails before the buffer is touched, so its picture stays ready and can be locked later.
    if (failing("lock_bitstream"))
        return fail_with((Status)-1, "fake lock failure");
    Bitstream *bs = (Bitstream *)p->output_bitstream;
    if (!bs->filled || bs->locked) {
        fault("locked a bitstream that holds no finished picture");
        return fail_with(kErrInvalidCall, "nothing encoded into this buffer");
    }
    bs->locked = true;
    // A size above the buffer's is the runtime's lie that the backend must
    // refuse before it reads.
    const char *size = getenv("VXFAKE_NVENC_SIZE");
    p->bitstream_size_in_bytes = size && *size ? (uint32_t)strtoul(size, nullptr, 10) : kFakePictureBytes;
    p->bitstream_buffer_ptr = bs->data;
    p->output_time_stamp = bs->pts;
    p->picture_type = bs->pic_type;
    return kSuccess;
}

Status unlock_bitstream(void *enc, void *buffer)
{
    Bitstream *bs = (Bitstream *)buffer;
    if (!session_ok(enc) || !bs || !bs->locked)
        return kErrInvalidParam;
    bs->locked = false;
    // Unlocking, not locking, makes the buffer free for the next encode and lowers the waiting
    // count.
    bs->filled = false;
    g_state.waiting--;
    return kSuccess;
}

const char *last_error(void *) { return g_last_error; }

Status destroy_encoder(void *enc)
{
    if (!session_ok(enc))
        return kErrInvalidParam;
    // A leak is recorded but does not stop the close: the session ends and the call succeeds.
    if (g_state.registered_live || g_state.bitstreams_live || g_state.mapped_live)
        fault("encoder destroyed with resources left");
    g_state.sessions_live--;
    g_state.initialized = 0;
    // Pictures still held are dropped without being written; an end-of-stream call must come first
    // to get them.
    g_n_pending = 0;
    return kSuccess;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) Status NvEncodeAPIGetMaxSupportedVersion(uint32_t *version)
{
    unsigned major = 12, minor = 1;
    // Both numbers are required, so "12" alone is an error. They are packed with the major above
    // the low four bits: 12.1 gives 12 * 16 + 1 = 193.
    if (sscanf(env("VXFAKE_NVENC_VERSION", "12.1"), "%u.%u", &major, &minor) != 2)
        return kErrGeneric;
    *version = major << 4 | minor;
    return kSuccess;
}

#ifndef FAKE_NVENC_NO_CREATE
__attribute__((visibility("default"))) Status NvEncodeAPICreateInstance(FunctionList *f)
{
    if (!f || f->version != struct_version(2))
        return kErrInvalidVersion;
    f->open_encode_session_ex = open_session;
    f->get_encode_guid_count = guid_count;
    f->get_encode_guids = guids;
    f->get_encode_caps = caps;
    f->get_encode_preset_config_ex = preset_config;
    f->initialize_encoder = initialize;
    f->create_bitstream_buffer = create_bitstream;
    f->destroy_bitstream_buffer = destroy_bitstream;
    f->register_resource = register_resource;
    f->unregister_resource = unregister_resource;
    f->map_input_resource = map_input;
    f->unmap_input_resource = unmap_input;
    f->encode_picture = encode;
    f->lock_bitstream = lock_bitstream;
    f->unlock_bitstream = unlock_bitstream;
    f->get_last_error_string = last_error;
    f->destroy_encoder = destroy_encoder;
    // Must follow the assignments above, or the entry would be filled in again.
    if (!strcmp(env("VXFAKE_NVENC_MISSING", ""), "lock_bitstream"))
        f->lock_bitstream = nullptr;
    return kSuccess;
}
#endif

// Points at the live state, not a snapshot, so a test sees later calls through the same pointer.
__attribute__((visibility("default"))) FakeNvencState *fake_nvenc_state() { return &g_state; }

// Also zeroes the live session count, so an older encoder handle is refused until a session is
// opened again.
__attribute__((visibility("default"))) void fake_nvenc_reset()
{
    memset(&g_state, 0, sizeof g_state);
    g_last_error[0] = 0;
    g_n_pending = 0;
}

// Skips the bytes between row_bytes and pitch, so padding never changes the result. The
// multiplication wraps at 32 bits by design of the hash, and no rows at all gives the starting
// value.
__attribute__((visibility("default"))) uint32_t fake_frame_hash(const uint8_t *rows, uint64_t row_bytes,
                                                                uint64_t pitch, uint64_t n_rows)
{
    uint32_t h = 2166136261u;
    for (uint64_t y = 0; y < n_rows; y++)
        for (uint64_t x = 0; x < row_bytes; x++)
            h = (h ^ rows[y * pitch + x]) * 16777619u;
    return h;
}

} // extern "C"
