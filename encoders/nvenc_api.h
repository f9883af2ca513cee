// Our declarations of the part of NVIDIA's video encoder interface (API 12.1)
// that the NVENC backend calls: status codes, the capability and format
// values, the GUIDs of the codecs, preset and profiles, the parameter records
// and the function list that NvEncodeAPICreateInstance fills. Written from
// the published API reference; the records keep the published field order,
// with reserved space where we use nothing. The runtime is loaded by name at
// run time, so nothing here is linked.
#pragma once
#include <cstdint>

namespace nvenc {

typedef int32_t Status;
enum : Status {
    kSuccess = 0,
    kErrNoEncodeDevice = 1,
    kErrUnsupportedDevice = 2,
    kErrInvalidDevice = 4,
    kErrInvalidPtr = 6,
    kErrInvalidParam = 8,
    kErrInvalidCall = 9,
    kErrOutOfMemory = 10,
    kErrEncoderNotInitialized = 11,
    kErrUnsupportedParam = 12,
    kErrLockBusy = 13,
    kErrNotEnoughBuffer = 14,
    kErrInvalidVersion = 15,
    kErrMapFailed = 16,
    kErrNeedMoreInput = 17, // frames held back for B-frame reordering
    kErrEncoderBusy = 18,
    kErrGeneric = 20,
    kErrUnimplemented = 22,
    kErrResourceRegisterFailed = 23,
    kErrResourceNotRegistered = 24,
    kErrResourceNotMapped = 25,
};

constexpr uint32_t kMajor = 12, kMinor = 1;
// The API version word: major in the low byte, minor in the top byte.
constexpr uint32_t kApiVersion = kMajor | (kMinor << 24);
// A record's version word: the API version, the record's own version and
// the fixed marker 7 in the top nibble; records marked "ext" set bit 31.
constexpr uint32_t struct_version(uint32_t v, bool ext = false)
{
    return kApiVersion | (v << 16) | (0x7u << 28) | (ext ? 0x80000000u : 0u);
}

struct Guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
inline bool guid_equal(const Guid &a, const Guid &b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; i++)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

constexpr Guid kCodecH264 = {0x6bc82762, 0x4e63, 0x4ca4, {0xaa, 0x85, 0x1e, 0x50, 0xf3, 0x21, 0xf6, 0xbf}};
constexpr Guid kCodecHevc = {0x790cdc88, 0x4522, 0x4d7b, {0x94, 0x25, 0xbd, 0xa9, 0x97, 0x5f, 0x76, 0x03}};
constexpr Guid kPresetP5 = {0x21c6e6b4, 0x297a, 0x4cba, {0x99, 0x8f, 0xb6, 0xcb, 0xde, 0x72, 0xad, 0xe3}};
constexpr Guid kProfileH264High = {0xe7cbc309, 0x4f7a, 0x4b89, {0xaf, 0x2a, 0xd5, 0x37, 0xc9, 0x2b, 0xe3, 0x10}};
constexpr Guid kProfileH264High444 = {0x7ac663cb, 0xa598, 0x4960, {0xb8, 0x44, 0x33, 0x9b, 0x26, 0x1a, 0x7d, 0x52}};
constexpr Guid kProfileHevcMain = {0xb514c39a, 0xb55b, 0x40fa, {0x87, 0x8f, 0xf1, 0x25, 0x3b, 0x4d, 0xfd, 0xec}};
constexpr Guid kProfileHevcMain10 = {0xfa4d2b6c, 0x3a5b, 0x411a, {0x80, 0x18, 0x0a, 0x3f, 0x5e, 0x3c, 0x9b, 0xe5}};

// Capabilities asked through nvEncGetEncodeCaps.
enum Caps : int32_t {
    kCapsNumMaxBframes = 0,
    kCapsSupportLossless = 34,
    kCapsSupport10Bit = 39,
};

enum BufferFormat : uint32_t { kFormatNv12 = 0x1, kFormatYuv420_10Bit = 0x10000 };
enum DeviceType : uint32_t { kDeviceDirectX = 0, kDeviceCuda = 1, kDeviceOpenGl = 2 };
enum ResourceType : uint32_t { kResourceCudaDevicePtr = 1 };
enum BufferUsage : uint32_t { kUsageInputImage = 0 };
enum RateControl : uint32_t { kRcConstQp = 0, kRcVbr = 1, kRcCbr = 2 };
enum Tuning : uint32_t { kTuningHighQuality = 1, kTuningLossless = 4 };
enum PicStruct : uint32_t { kPicStructFrame = 1 };
enum PicType : uint32_t { kPicTypeP = 0, kPicTypeB = 1, kPicTypeI = 2, kPicTypeIdr = 3 };
enum PicFlags : uint32_t { kPicFlagEos = 0x8 };
enum ChromaFormat : uint32_t { kChroma420 = 1 };

struct CapsParam {
    uint32_t version; // struct_version(1)
    int32_t caps_to_query;
    uint32_t reserved[62];
};

struct OpenSessionParams {
    uint32_t version; // struct_version(1)
    uint32_t device_type;
    void *device;     // the CUDA context on the CUDA road
    void *reserved;
    uint32_t api_version;
    uint32_t reserved1[253];
    void *reserved2[64];
};

struct Qp {
    uint32_t inter_p, inter_b, intra;
};

struct RcParams {
    uint32_t version;
    uint32_t rate_control_mode;
    Qp const_qp;
    uint32_t average_bit_rate; // bit/s
    uint32_t max_bit_rate;     // bit/s
    uint32_t vbv_buffer_size;
    uint32_t vbv_initial_delay;
    uint32_t flags; // enableMinQP .. aqStrength bit fields
    Qp min_qp, max_qp, initial_rc_qp;
    uint32_t temporal_layer_idx_mask;
    uint8_t temporal_layer_qp[8];
    uint8_t target_quality;
    uint8_t target_quality_lsb;
    uint16_t lookahead_depth;
    uint8_t low_delay_key_frame_scale;
    int8_t y_dc_qp_index_offset, u_dc_qp_index_offset, v_dc_qp_index_offset;
    uint32_t qp_map_mode;
    uint32_t multi_pass;
    uint32_t alpha_layer_bitrate_ratio;
    int8_t cb_qp_index_offset, cr_qp_index_offset;
    uint16_t reserved2;
    uint32_t reserved[4];
};

// H.264 configuration: the first word holds the bit fields; the two we set.
constexpr uint32_t kH264RepeatSpsPps = 1u << 12;
constexpr uint32_t kH264QpPrimeYZeroTransformBypass = 1u << 15;
struct ConfigH264 {
    uint32_t flags;
    uint32_t level;
    uint32_t idr_period;
    uint32_t separate_colour_plane_flag;
    uint32_t disable_deblocking_filter_idc;
    uint32_t num_temporal_layers;
    uint32_t sps_id, pps_id;
    uint32_t adaptive_transform_mode, fmo_mode, bdirect_mode, entropy_coding_mode, stereo_mode;
    uint32_t intra_refresh_period, intra_refresh_cnt;
    uint32_t max_num_ref_frames;
    uint32_t slice_mode, slice_mode_data;
    uint32_t vui[16]; // VUI parameters, left as the preset gives them
    uint32_t ltr_num_frames, ltr_trust_mode;
    uint32_t chroma_format_idc;
    uint32_t max_temporal_layers;
};

// HEVC configuration: the bit fields of its second word hold repeatSPSPPS.
constexpr uint32_t kHevcRepeatSpsPps = 1u << 7;
struct ConfigHevc {
    uint32_t level, tier;
    uint32_t min_cu_size, max_cu_size;
    uint32_t flags;
    uint32_t idr_period;
    uint32_t intra_refresh_period, intra_refresh_cnt;
    uint32_t max_num_ref_frames_in_dpb;
    uint32_t ltr_num_frames;
    uint32_t vps_id, sps_id, pps_id;
    uint32_t slice_mode, slice_mode_data;
    uint32_t max_temporal_layers_minus1;
    uint32_t vui[16];
    uint32_t ltr_trust_mode;
    uint32_t use_bframes_as_ref;
    uint32_t num_ref_l0, num_ref_l1;
    uint32_t chroma_format_idc_and_depth; // chromaFormatIDC:2, pixelBitDepthMinus8:3 (low bits)
};
constexpr uint32_t hevc_format_word(uint32_t chroma_idc, uint32_t depth_minus8)
{
    return (chroma_idc & 3u) | ((depth_minus8 & 7u) << 2);
}

union CodecConfig {
    ConfigH264 h264;
    ConfigHevc hevc;
    uint32_t reserved[320];
};

struct Config {
    uint32_t version; // struct_version(8, true)
    Guid profile_guid;
    uint32_t gop_length;
    int32_t frame_interval_p; // B-frames + 1
    uint32_t mono_chrome_encoding;
    uint32_t frame_field_mode;
    uint32_t mv_precision;
    RcParams rc_params;
    CodecConfig codec;
    uint32_t reserved[278];
    void *reserved2[64];
};

struct PresetConfig {
    uint32_t version; // struct_version(4, true)
    Config preset_cfg;
    uint32_t reserved1[255];
    void *reserved2[64];
};

struct MeHintCounts {
    uint32_t counts;
    uint32_t reserved1[3];
};

struct InitializeParams {
    uint32_t version; // struct_version(6, true)
    Guid encode_guid;
    Guid preset_guid;
    uint32_t encode_width, encode_height;
    uint32_t dar_width, dar_height;
    uint32_t frame_rate_num, frame_rate_den;
    uint32_t enable_encode_async;
    uint32_t enable_ptd;
    uint32_t flags;
    uint32_t priv_data_size;
    void *priv_data;
    Config *encode_config;
    uint32_t max_encode_width, max_encode_height;
    MeHintCounts max_me_hint_counts_per_block[2];
    uint32_t tuning_info;
    uint32_t buffer_format;
    uint32_t num_state_buffers;
    uint32_t output_stats_level;
    uint32_t reserved[284];
    void *reserved2[64];
};

struct CreateBitstreamBuffer {
    uint32_t version; // struct_version(1)
    uint32_t size;    // bytes asked for (advisory to the runtime)
    uint32_t memory_heap;
    uint32_t reserved;
    void *bitstream_buffer; // out
    void *bitstream_buffer_ptr;
    uint32_t reserved1[58];
    void *reserved2[64];
};

struct RegisterResource {
    uint32_t version; // struct_version(4)
    uint32_t resource_type;
    uint32_t width, height, pitch;
    uint32_t sub_resource_index;
    void *resource_to_register; // the CUDA device pointer's value
    void *registered_resource;  // out
    uint32_t buffer_format;
    uint32_t buffer_usage;
    void *input_fence_point;
    uint32_t reserved1[247];
    void *reserved2[61];
};

struct MapInputResource {
    uint32_t version; // struct_version(4)
    uint32_t sub_resource_index;
    void *input_resource;
    void *registered_resource;
    void *mapped_resource; // out
    uint32_t mapped_buffer_fmt; // out
    uint32_t reserved1[251];
    void *reserved2[63];
};

struct PicParams {
    uint32_t version; // struct_version(6, true)
    uint32_t input_width, input_height, input_pitch;
    uint32_t encode_pic_flags;
    uint32_t frame_idx;
    uint64_t input_time_stamp;
    uint64_t input_duration;
    void *input_buffer;
    void *output_bitstream;
    void *completion_event;
    uint32_t buffer_fmt;
    uint32_t picture_struct;
    uint32_t picture_type;
    uint32_t codec_pic_params[256];
    MeHintCounts me_hint_counts_per_block[2];
    void *me_external_hints;
    uint32_t reserved1[6];
    void *reserved2[2];
    int8_t *qp_delta_map;
    uint32_t qp_delta_map_size;
    uint32_t reserved_bit_fields;
    uint16_t me_hint_ref_pic_dist[2];
    uint32_t reserved3[286];
    void *reserved4[59];
};

struct LockBitstream {
    uint32_t version; // struct_version(2)
    uint32_t flags;   // doNotWait:1 ...
    void *output_bitstream;
    uint32_t *slice_offsets;
    uint32_t frame_idx;
    uint32_t hw_encode_status;
    uint32_t num_slices;
    uint32_t bitstream_size_in_bytes; // out
    uint64_t output_time_stamp;       // out: the frame's inputTimeStamp
    uint64_t output_duration;
    void *bitstream_buffer_ptr;       // out
    uint32_t picture_type;            // out
    uint32_t picture_struct;
    uint32_t frame_avg_qp;
    uint32_t frame_satd;
    uint32_t ltr_frame_idx;
    uint32_t ltr_frame_bitmap;
    uint32_t temporal_id;
    uint32_t reserved[12];
    uint32_t intra_mb_count, inter_mb_count;
    int32_t average_mvx, average_mvy;
    uint32_t alpha_layer_size_in_bytes;
    uint32_t reserved1[218];
    void *reserved2[64];
};

typedef Status (*OpenEncodeSessionExFn)(OpenSessionParams *, void **encoder);
typedef Status (*GetEncodeGuidCountFn)(void *, uint32_t *);
typedef Status (*GetEncodeGuidsFn)(void *, Guid *, uint32_t array_size, uint32_t *count);
typedef Status (*GetEncodeCapsFn)(void *, Guid codec, CapsParam *, int32_t *value);
typedef Status (*GetEncodePresetConfigExFn)(void *, Guid codec, Guid preset, uint32_t tuning, PresetConfig *);
typedef Status (*InitializeEncoderFn)(void *, InitializeParams *);
typedef Status (*CreateBitstreamBufferFn)(void *, CreateBitstreamBuffer *);
typedef Status (*DestroyBufferFn)(void *, void *buffer);
typedef Status (*RegisterResourceFn)(void *, RegisterResource *);
typedef Status (*UnregisterResourceFn)(void *, void *registered);
typedef Status (*MapInputResourceFn)(void *, MapInputResource *);
typedef Status (*UnmapInputResourceFn)(void *, void *mapped);
typedef Status (*EncodePictureFn)(void *, PicParams *);
typedef Status (*LockBitstreamFn)(void *, LockBitstream *);
typedef Status (*UnlockBitstreamFn)(void *, void *bitstream);
typedef const char *(*GetLastErrorStringFn)(void *);
typedef Status (*DestroyEncoderFn)(void *);
typedef void *Unused;

// The function list, in the published order; entries we never call are
// kept as untyped slots so that the ones we call sit where the runtime
// writes them.
struct FunctionList {
    uint32_t version; // struct_version(2)
    uint32_t reserved;
    Unused open_encode_session;
    GetEncodeGuidCountFn get_encode_guid_count;
    Unused get_encode_profile_guid_count;
    Unused get_encode_profile_guids;
    GetEncodeGuidsFn get_encode_guids;
    Unused get_input_format_count;
    Unused get_input_formats;
    GetEncodeCapsFn get_encode_caps;
    Unused get_encode_preset_count;
    Unused get_encode_preset_guids;
    Unused get_encode_preset_config;
    InitializeEncoderFn initialize_encoder;
    Unused create_input_buffer;
    DestroyBufferFn destroy_input_buffer;
    CreateBitstreamBufferFn create_bitstream_buffer;
    DestroyBufferFn destroy_bitstream_buffer;
    EncodePictureFn encode_picture;
    LockBitstreamFn lock_bitstream;
    UnlockBitstreamFn unlock_bitstream;
    Unused lock_input_buffer;
    Unused unlock_input_buffer;
    Unused get_encode_stats;
    Unused get_sequence_params;
    Unused register_async_event;
    Unused unregister_async_event;
    MapInputResourceFn map_input_resource;
    UnmapInputResourceFn unmap_input_resource;
    DestroyEncoderFn destroy_encoder;
    Unused invalidate_ref_frames;
    OpenEncodeSessionExFn open_encode_session_ex;
    RegisterResourceFn register_resource;
    UnregisterResourceFn unregister_resource;
    Unused reconfigure_encoder;
    Unused reserved1;
    Unused create_mv_buffer;
    Unused destroy_mv_buffer;
    Unused run_motion_estimation_only;
    GetLastErrorStringFn get_last_error_string;
    Unused set_io_cuda_streams;
    GetEncodePresetConfigExFn get_encode_preset_config_ex;
    Unused get_sequence_param_ex;
    Unused restore_encoder_state;
    Unused lookahead_picture;
    void *reserved2[275];
};

// The two exported entry points of the runtime.
typedef Status (*GetMaxSupportedVersionFn)(uint32_t *version); // major << 4 | minor
typedef Status (*CreateInstanceFn)(FunctionList *);

} // namespace nvenc
