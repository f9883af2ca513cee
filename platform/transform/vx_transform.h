// Encoder transforms: H.264 and HEVC encoders found by enumeration, each
// activated from a descriptor (its attributes: name, hardware flag, vendor,
// adapter, input subtypes), configured through codec properties and media
// types, and fed samples through process_input / process_output (synchronous
// transforms) or against events (asynchronous ones). Built in: the software
// libx264 (H.264 High, NV12) and libx265 (HEVC Main / Main 10, NV12 / P010)
// transforms; tests add scripted transforms through vxt_set_registry_for_test.
// A transform is used by one thread at a time; an asynchronous transform's
// own threads talk to its user only through its event queue.
#pragma once
#include <cstddef>
#include <cstdint>

// Status codes: 0 success, negative failure (printed as 0x%08x).
enum : int32_t {
    VXT_OK = 0,
    VXT_E_FAIL = (int32_t)0x8a710001,
    VXT_E_INVALIDARG = (int32_t)0x8a710002,
    VXT_E_OUTOFMEMORY = (int32_t)0x8a710003,
    VXT_E_NOT_FOUND = (int32_t)0x8a710004,      // attribute absent
    VXT_E_UNSUPPORTED = (int32_t)0x8a710005,    // property or message unknown to the transform
    VXT_E_REFUSED = (int32_t)0x8a710006,        // property known, value or moment refused
    VXT_E_INVALID_TYPE = (int32_t)0x8a710007,   // media type refused
    VXT_E_TYPE_NOT_SET = (int32_t)0x8a710008,   // a type is missing for this call
    VXT_E_NO_MORE_TYPES = (int32_t)0x8a710009,
    VXT_E_NOTACCEPTING = (int32_t)0x8a71000a,   // output must be taken before more input
    VXT_E_NEED_MORE_INPUT = (int32_t)0x8a71000b,// no output until more input (or drained)
    VXT_E_STREAM_CHANGE = (int32_t)0x8a71000c,  // output type must be set again
    VXT_E_ORDER = (int32_t)0x8a71000d,          // call out of order (e.g. input after drain)
    VXT_E_SHUTDOWN = (int32_t)0x8a71000e,       // transform shut down
    VXT_E_BUFFER_TOO_SMALL = (int32_t)0x8a71000f,
    VXT_E_NO_INTERFACE = (int32_t)0x8a710010,   // transform lacks codec properties / events
};

enum VxtCodec { VXT_CODEC_H264 = 0, VXT_CODEC_HEVC = 1 };

// Enumeration kinds.
enum : uint32_t {
    VXT_ENUM_HARDWARE = 1u,
    VXT_ENUM_SOFTWARE = 2u,
    VXT_ENUM_ALL = 3u,
};

// Attribute keys of descriptors, transforms, media types and samples.
enum VxtKey : uint32_t {
    // descriptor (activation) attributes
    VXT_FRIENDLY_NAME = 1,    // string, UTF-8
    VXT_FLAGS,                // u32: VXT_FLAG_*
    VXT_VENDOR_ID,            // string, "VEN_1002" form (hardware transforms)
    VXT_ADAPTER_NAME,         // string
    VXT_ADAPTER_LUID,         // u64
    VXT_INPUT_SUBTYPES,       // blob of u32 subtypes the transform takes
    // transform attributes
    VXT_ASYNC = 20,           // u32 1: asynchronous transform
    VXT_ASYNC_UNLOCK,         // u32 1: the user has unlocked asynchronous use
    VXT_D3D11_AWARE,          // u32 1: takes a Direct3D 11 device (never set here)
    // media type attributes
    VXT_MT_MAJOR = 40,        // u32 VXT_MAJOR_VIDEO
    VXT_MT_SUBTYPE,           // u32 VXT_SUBTYPE_*
    VXT_MT_FRAME_SIZE,        // u64 width << 32 | height
    VXT_MT_FRAME_RATE,        // u64 numerator << 32 | denominator
    VXT_MT_PIXEL_ASPECT,      // u64 numerator << 32 | denominator
    VXT_MT_INTERLACE,         // u32 VXT_PROGRESSIVE
    VXT_MT_AVG_BITRATE,       // u32 bit/s
    VXT_MT_PROFILE,           // u32 VXT_PROFILE_*
    VXT_MT_PRIMARIES,         // u32 colour primaries (ITU-T H.273 code)
    VXT_MT_TRANSFER,          // u32 transfer characteristics (H.273 code)
    VXT_MT_MATRIX,            // u32 matrix coefficients (H.273 code)
    VXT_MT_NOMINAL_RANGE,     // u32 VXT_RANGE_*
    VXT_MT_DEFAULT_STRIDE,    // u32 bytes per luma row
    // sample attributes
    VXT_SAMPLE_DECODE_TIME = 70, // u64 (an i64 time in 100-ns units)
    VXT_SAMPLE_CLEAN_POINT,      // u32 1: random-access picture
};

enum : uint32_t { VXT_FLAG_HARDWARE = 1u, VXT_FLAG_ASYNC = 2u, VXT_FLAG_SYNC = 4u };
enum : uint32_t { VXT_MAJOR_VIDEO = 1 };
enum : uint32_t { VXT_SUBTYPE_H264 = 1, VXT_SUBTYPE_HEVC = 2, VXT_SUBTYPE_NV12 = 3, VXT_SUBTYPE_P010 = 4 };
enum : uint32_t { VXT_PROGRESSIVE = 2 };
enum : uint32_t { VXT_PROFILE_H264_HIGH = 100, VXT_PROFILE_HEVC_MAIN = 1, VXT_PROFILE_HEVC_MAIN10 = 2 };
enum : uint32_t { VXT_RANGE_0_255 = 1, VXT_RANGE_16_235 = 2 };
// H.273 codes the layer knows (others are refused in a media type).
enum : uint32_t {
    VXT_PRIMARIES_BT709 = 1, VXT_PRIMARIES_BT2020 = 9,
    VXT_TRANSFER_BT709 = 1, VXT_TRANSFER_PQ = 16, VXT_TRANSFER_HLG = 18,
    VXT_MATRIX_BT709 = 1, VXT_MATRIX_BT2020 = 9,
};

// Codec properties.
enum VxtProperty : uint32_t {
    VXT_PROP_RATE_CONTROL = 1, // u32 VXT_RC_*
    VXT_PROP_MEAN_BITRATE,     // u32 bit/s
    VXT_PROP_QUALITY,          // u32 0..100
    VXT_PROP_QP,               // u32 0..51
    VXT_PROP_B_COUNT,          // u32 default B-pictures between references
    VXT_PROP_GOP_SIZE,         // u32 frames between key frames (0: the encoder's choice)
    VXT_PROP_LOW_LATENCY,      // u32 1: no reordering, no look-ahead
};
enum : uint32_t { VXT_RC_CBR = 0, VXT_RC_PEAK_VBR = 1, VXT_RC_VBR = 2, VXT_RC_QUALITY = 3 };

// Messages.
enum VxtMessage : uint32_t {
    VXT_MSG_FLUSH = 1,
    VXT_MSG_DRAIN,
    VXT_MSG_BEGIN_STREAMING,
    VXT_MSG_END_STREAMING,
    VXT_MSG_START_OF_STREAM,
    VXT_MSG_END_OF_STREAM,
    VXT_MSG_SET_D3D_MANAGER,
};

// Event types of asynchronous transforms.
enum : uint32_t { VXT_EV_NEED_INPUT = 601, VXT_EV_HAVE_OUTPUT = 602, VXT_EV_DRAIN_COMPLETE = 603 };

// ---- attribute stores (descriptors, transforms, media types, samples) ----
struct VxtAttributes;
VxtAttributes *vxt_attr_create(void);
void vxt_attr_free(VxtAttributes *a);
// A copy (null when out of memory).
VxtAttributes *vxt_attr_copy(const VxtAttributes *a);
int32_t vxt_attr_set_u32(VxtAttributes *a, VxtKey key, uint32_t v);
int32_t vxt_attr_set_u64(VxtAttributes *a, VxtKey key, uint64_t v);
int32_t vxt_attr_set_string(VxtAttributes *a, VxtKey key, const char *s);
int32_t vxt_attr_set_blob(VxtAttributes *a, VxtKey key, const void *data, size_t n_bytes);
// VXT_E_NOT_FOUND when absent or of another kind.
int32_t vxt_attr_get_u32(const VxtAttributes *a, VxtKey key, uint32_t *out);
int32_t vxt_attr_get_u64(const VxtAttributes *a, VxtKey key, uint64_t *out);
// The string's bytes (owned by the store, valid until it changes).
int32_t vxt_attr_get_string(const VxtAttributes *a, VxtKey key, const char **out);
int32_t vxt_attr_get_blob(const VxtAttributes *a, VxtKey key, const void **data, size_t *n_bytes);
static inline uint64_t vxt_pack(uint32_t hi, uint32_t lo) { return (uint64_t)hi << 32 | lo; }

// ---- samples: one contiguous buffer, a time, a duration, attributes ----
struct VxtSample;
// A sample with a buffer of cap_bytes (length 0); null when out of memory.
VxtSample *vxt_sample_create(size_t cap_bytes);
void vxt_sample_free(VxtSample *s);
uint8_t *vxt_sample_data(VxtSample *s, size_t *cap_bytes, size_t *length);
int32_t vxt_sample_set_length(VxtSample *s, size_t length); // VXT_E_INVALIDARG beyond cap
void vxt_sample_set_time(VxtSample *s, int64_t t);
void vxt_sample_set_duration(VxtSample *s, int64_t d);
int32_t vxt_sample_get_time(const VxtSample *s, int64_t *t);      // VXT_E_NOT_FOUND when unset
int32_t vxt_sample_get_duration(const VxtSample *s, int64_t *d);
VxtAttributes *vxt_sample_attributes(VxtSample *s);

// ---- transforms ----
struct VxtTransform;

struct VxtStreamInfo {
    uint32_t provides_samples; // 1: process_output makes its own samples
    uint32_t buffer_bytes;     // size of a caller's output sample (0: not known)
};

struct VxtOutput {
    VxtSample *sample; // in: the caller's sample (when the transform does not
                       // provide them); out: the output (owned by the caller)
};

struct VxtEvent {
    uint32_t type;     // VXT_EV_* or another value
    int32_t status;    // negative: the transform failed
};

// The functions behind a transform. codec_set / codec_supported and
// get_event may be null (no codec properties, no event generator).
struct VxtTransformOps {
    VxtAttributes *(*attributes)(VxtTransform *t);
    int32_t (*codec_set)(VxtTransform *t, VxtProperty p, uint32_t value);
    int (*codec_supported)(VxtTransform *t, VxtProperty p); // 1 supported, 0 not
    int32_t (*set_output_type)(VxtTransform *t, const VxtAttributes *type);
    int32_t (*set_input_type)(VxtTransform *t, const VxtAttributes *type);
    int32_t (*get_output_available_type)(VxtTransform *t, uint32_t index, VxtAttributes **out);
    int32_t (*get_output_stream_info)(VxtTransform *t, VxtStreamInfo *out);
    int32_t (*process_message)(VxtTransform *t, VxtMessage m);
    int32_t (*process_input)(VxtTransform *t, VxtSample *s);
    int32_t (*process_output)(VxtTransform *t, VxtOutput *out);
    int32_t (*get_event)(VxtTransform *t, VxtEvent *out); // blocks until one is queued
    int32_t (*shutdown)(VxtTransform *t);
    int (*shutdown_done)(VxtTransform *t);                // 1 when shut down
    void (*free)(VxtTransform *t);
};

// Every transform starts with this header.
struct VxtTransform {
    const VxtTransformOps *ops;
};

// The calls, each checking that the transform offers the function
// (VXT_E_NO_INTERFACE otherwise) and that t is set.
VxtAttributes *vxt_transform_attributes(VxtTransform *t);
int vxt_transform_has_codec_api(VxtTransform *t);
int32_t vxt_codec_set_value(VxtTransform *t, VxtProperty p, uint32_t value);
int vxt_codec_is_supported(VxtTransform *t, VxtProperty p);
int32_t vxt_transform_set_output_type(VxtTransform *t, const VxtAttributes *type);
int32_t vxt_transform_set_input_type(VxtTransform *t, const VxtAttributes *type);
int32_t vxt_transform_get_output_available_type(VxtTransform *t, uint32_t index, VxtAttributes **out);
int32_t vxt_transform_get_output_stream_info(VxtTransform *t, VxtStreamInfo *out);
int32_t vxt_transform_process_message(VxtTransform *t, VxtMessage m);
int32_t vxt_transform_process_input(VxtTransform *t, VxtSample *s);
int32_t vxt_transform_process_output(VxtTransform *t, VxtOutput *out);
int vxt_transform_has_event_generator(VxtTransform *t);
int32_t vxt_transform_get_event(VxtTransform *t, VxtEvent *out);
int32_t vxt_transform_shutdown(VxtTransform *t);
int vxt_transform_shutdown_done(VxtTransform *t);

// ---- descriptors (activation objects) and enumeration ----
// A registered transform: its descriptor attributes are filled by describe;
// create makes a new transform (0, or a negative status). user is passed on.
struct VxtRegistration {
    VxtCodec codec;
    int32_t (*describe)(const VxtRegistration *r, VxtAttributes *attrs);
    int32_t (*create)(const VxtRegistration *r, VxtTransform **out);
    void *user;
};

struct VxtActivate;
// The descriptor's attributes (owned by it).
VxtAttributes *vxt_activate_attributes(VxtActivate *a);
// Creates the transform once; later calls return the same one. The
// descriptor owns it.
int32_t vxt_activate_object(VxtActivate *a, VxtTransform **out);
// Frees the transform made by activate (after its own shutdown).
int32_t vxt_activate_shutdown(VxtActivate *a);
// Frees the descriptor (and a transform still held); null is ignored.
void vxt_activate_free(VxtActivate *a);

// Lists the transforms encoding codec whose kind matches kinds
// (VXT_ENUM_*), in registration order. *out is an array of *n_out
// descriptors, freed with vxt_enum_free. 0, or a negative status.
int32_t vxt_enum(VxtCodec codec, uint32_t kinds, VxtActivate ***out, uint32_t *n_out);
// Frees every descriptor still in the array (null entries skipped) and the array.
void vxt_enum_free(VxtActivate **list, uint32_t n);

// One-time start of the layer: finds which built-in transforms the
// installed libraries can open. Called by vxt_enum; thread-safe.
void vxt_startup(void);

// Tests: replace the registry by regs (copied; their user pointers must
// stay valid), with or without the built-in transforms after them. n 0 and
// keep_builtin 1 restore the normal set.
void vxt_set_registry_for_test(const VxtRegistration *regs, int n, int keep_builtin);

// ---- an event queue for asynchronous transforms ----
struct VxtEventQueue;
VxtEventQueue *vxt_event_queue_create(void);
void vxt_event_queue_free(VxtEventQueue *q);
int32_t vxt_event_queue_push(VxtEventQueue *q, uint32_t type, int32_t status);
// Waits for the oldest event. VXT_E_SHUTDOWN once the queue is shut down and empty.
int32_t vxt_event_queue_get(VxtEventQueue *q, VxtEvent *out);
void vxt_event_queue_shutdown(VxtEventQueue *q);
