// The packet rewriter of an H.264/HEVC stream: every SPS replaced by a copy
// whose VUI says the stream's real colour, and one HDR SEI unit (mastering
// display, content light level) in front of the first picture data of every
// packet that carries an SPS; every start code 4 bytes long. One rewriter per
// stream, owned by its creator, used from one thread; it owns its cached SPS
// pair, its SEI unit and the output buffer it hands out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encoders/bits/bits.h"

// The colour of the produced stream. Only the low 8 bits of primaries,
// transfer, matrix and full_range reach the SPS.
struct StreamColour {
    int32_t primaries;   // colour_primaries
    int32_t transfer;    // transfer_characteristics
    int32_t matrix;      // matrix coefficients
    int32_t full_range;  // video_full_range_flag
    int32_t has_mastering;  // the SEI carries mastering_display_colour_volume
    uint16_t display_x[3];  // green, blue, red; units of 0.00002
    uint16_t display_y[3];
    uint16_t white_x, white_y;  // units of 0.00002
    uint32_t max_luminance;     // units of 0.0001 cd/m2
    uint32_t min_luminance;
    int32_t has_light_level;  // the SEI carries content_light_level_info
    uint16_t max_cll;         // cd/m2
    uint16_t max_fall;        // cd/m2
};

struct AnnexbRewriter {
    int32_t hevc;
    StreamColour colour;
    uint8_t *sps_in;       // the last SPS unit seen, as it came (owned)
    uint8_t *sps_patched;  // its colour-patched replacement (owned)
    uint32_t sps_in_length;
    uint32_t sps_patched_length;
    uint8_t *sei;  // the whole HDR SEI unit, header and escaped payload; null without HDR metadata
    uint64_t sei_length;
    uint8_t *out;  // the rewritten packet of the last call
    uint64_t out_capacity;
    int32_t sei_placed;  // the last call put the SEI into its packet
    char message[256];
};

// A new rewriter for the codec (hevc non-zero: HEVC, else H.264) and a copy
// of *colour; null when memory runs out (nothing is left allocated). The SEI
// unit is built here when the colour has mastering data or a light level.
AnnexbRewriter *annexb_rewriter_create(int hevc, const StreamColour *colour);

// Rewrites one Annex-B packet: 0 with *out_data / *out_length (the
// rewriter's buffer, valid until the next call or the free), or -1 with the
// reason in the rewriter's message ("HEVC SPS not parsed", "H.264 SPS not
// parsed", "SPS too short", "SPS not serialized", "out of memory"). After a
// failure the cached SPS is unchanged and the rewriter can take the next
// packet. A packet of length 0 gives 0 and an empty output.
int annexb_rewrite_packet(AnnexbRewriter *rw, const uint8_t *packet, uint64_t length, const uint8_t **out_data,
                          uint64_t *out_length);

// Whether the last annexb_rewrite_packet call placed the SEI (1) or not (0):
// the samples that carry the light-level message.
int annexb_rewriter_sei_placed(const AnnexbRewriter *rw);

// The text of the last failure (NUL-terminated, empty after a success).
const char *annexb_rewriter_message(const AnnexbRewriter *rw);

// Frees the rewriter with everything it owns; null is ignored.
void annexb_rewriter_free(AnnexbRewriter *rw);

// Appends one SEI message to w, byte-aligned: payload type and size as one
// byte each (0..254, no extension bytes), then the payload. Returns 0, or -1
// for a type or size above 254 or a missing argument.
int annexb_write_sei_message(BitWriter *w, int payload_type, const uint8_t *payload, int payload_size);

// A colour-patched copy of one SPS unit (header included, escaped): a new
// heap block (free() it) and its length, or null with a message in err.
// With colour null the SPS is only parsed and written again. The rest of the
// SPS is kept as the parameter-set codec reads it.
uint8_t *annexb_patch_sps_colour(int hevc, const StreamColour *colour, const uint8_t *sps, uint32_t length,
                                 uint32_t *length_out, char *err, int errlen);

// Finds the first SPS of the packet and writes it back unpatched: 1 when the
// result has the input's bytes, 0 when it differs, -1 when there is no SPS
// or it cannot be read or written.
int annexb_sps_roundtrip_check(int hevc, const uint8_t *packet, uint64_t length);

// Test hook: when set, each allocation of the rewriter and the SPS patch
// asks it first (with the byte count) and fails when it returns 0. Null
// restores normal allocation. Not for production use; not thread-safe.
void annexb_rewriter_set_alloc_hook(int (*hook)(size_t bytes));
