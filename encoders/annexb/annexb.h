// Annex-B byte streams of H.264 and HEVC encoders: finding NAL units behind
// start codes, telling their types, capturing a stream's parameter sets and
// turning an access unit into a MOV sample of length-prefixed NAL units.
// Views (NalUnit) own nothing; ParameterSets owns its three blocks. Nothing
// here keeps state between calls, so distinct objects may be used from
// distinct threads. `hevc` is non-zero for HEVC, zero for H.264.
#pragma once
#include <cstddef>
#include <cstdint>

// NAL unit types these tools tell apart.
enum {
    NAL_HEVC_VPS = 32,
    NAL_HEVC_SPS = 33,
    NAL_HEVC_PPS = 34,
    NAL_HEVC_AUD = 35,
    NAL_HEVC_SEI_PREFIX = 39,  // picture data: types 0 to 31
    NAL_H264_SEI = 6,
    NAL_H264_SPS = 7,
    NAL_H264_PPS = 8,
    NAL_H264_AUD = 9,  // picture data: types 1 to 5
};

// One NAL unit inside a caller's buffer: `data` points at the first byte of
// its header (after the start code).
struct NalUnit {
    const uint8_t *data;
    uint64_t length;  // bytes
};

// The parameter sets of one stream, each a whole NAL unit with its header
// and without start code, in heap blocks owned by this record (null when not
// captured; `vps` stays null for H.264). Zero-initialise, fill with
// annexb_capture_parameter_sets, empty with annexb_clear_parameter_sets.
struct ParameterSets {
    uint8_t *vps;
    uint8_t *sps;
    uint8_t *pps;
    int32_t vps_length;
    int32_t sps_length;
    int32_t pps_length;
};

// Finds the next NAL unit at or after *position (start at 0 and pass the
// value back unchanged). A unit starts after 00 00 01 (a 4-byte start code's
// leading zero ends the unit before it) and ends before the next start code
// or at the end of the buffer, less the zero bytes that trail it. Returns 1
// with the unit and the new position, 0 when none is left. Units of length 0
// are returned too (callers skip them). One pass over the buffer in all.
int annexb_next_nal(const uint8_t *buf, uint64_t length, uint64_t *position, NalUnit *out);

// The unit's type: HEVC (byte 0 >> 1) & 63, H.264 byte 0 & 31; -1 for an
// empty unit.
int annexb_nal_type(int hevc, const NalUnit *nal);

// Copies the first SPS and PPS (and VPS for HEVC) of the packet into the
// empty slots of ps; a filled slot is kept. Returns 0, or -1 when a slot is
// still empty afterwards, a unit is too long for its 32-bit length, or
// memory runs out (what was captured stays in ps for the owner to clear).
int annexb_capture_parameter_sets(int hevc, const uint8_t *packet, uint64_t length, ParameterSets *ps);

// Frees the three blocks and zeroes pointers and lengths; null is ignored.
void annexb_clear_parameter_sets(ParameterSets *ps);

// Turns an Annex-B access unit into a sample: every unit of non-zero length
// behind a 4-byte big-endian length, except parameter sets (which must equal
// the captured ones byte for byte) and access unit delimiters, which are
// dropped. *buf and *capacity are the caller's and kept across packets (start
// with null and 0; the caller frees *buf); they grow as needed. Returns 0
// with the sample in the first *length_out bytes of *buf; -1 when memory
// runs out or a unit does not fit a 4-byte length; -2 when a parameter set
// differs from the captured one (or none of its kind was captured). On
// failure *length_out is 0.
int annexb_to_length_prefixed(int hevc, const uint8_t *packet, uint64_t length, const ParameterSets *ps,
                              uint8_t **buf, uint64_t *capacity, uint64_t *length_out);
