// MP4 sound test writer: a minimal sound-only MP4 from chosen parts (movie
// and media headers v0/v1, handler, `mp4a` sample entry v0/v1/v2 with its
// esds direct or inside `wave`, the AudioSpecificConfig as bytes, stts,
// stsc, stsz (constant or per unit) or stz2, stco or co64, an optional edit
// list, an optional iTunSMPB tag, 64-bit box sizes) and `mdat` with access
// units of the given sizes whose bytes need not decode. Every box written is
// listed so that tests can damage it. Test-only code: it trusts its caller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One edit-list entry; media_time -1 is an empty edit.
struct Mp4bEdit {
    uint64_t duration;  // in the movie time scale
    int64_t media_time;  // in the media time scale
};

struct Mp4bSpec {
    bool ftyp = true;
    bool moov_first = false;   // the movie box ahead of the media data
    bool large_sizes = false;  // every box with a 64-bit size
    int mvhd_version = 0;
    uint32_t movie_scale = 1000;
    int mdhd_version = 0;
    uint32_t media_scale = 48000;
    bool other_track_first = false;  // a video track ahead of the sound track
    std::string handler = "soun";
    std::string entry_type = "mp4a";
    int entry_version = 0;  // sound description version 0, 1 or 2
    uint16_t channels = 2;  // sample entry fields
    uint16_t rate = 48000;
    bool esds = true;
    bool esds_in_wave = false;
    uint8_t object_type = 0x40;  // objectTypeIndication
    uint8_t es_flags = 0;        // 0x80 depends-on id, 0x40 URL, 0x20 OCR id follow
    int length_bytes = 1;        // bytes of every descriptor length (1..4)
    std::vector<uint8_t> asc = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
    // Access units: sizes in order, laid out chunk by chunk in mdat.
    std::vector<uint32_t> au_sizes = std::vector<uint32_t>(10, 200);
    uint32_t frame_len = 1024;  // delta of the default stts
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // (count, delta); empty: every unit frame_len
    uint32_t per_chunk = 0;   // units per chunk; 0: one chunk
    uint32_t chunk_gap = 0;   // filler bytes between chunks
    int size_bits = 32;       // 32: stsz with per-unit sizes; 0: stsz with one constant size
                              // (every unit the first's size); 4, 8, 16: stz2
    bool co64 = false;
    bool edit_list = false;
    int elst_version = 0;
    std::vector<Mp4bEdit> edits;
    std::string itunsmpb;     // non-empty: an iTunSMPB tag with this text
    bool meta_in_udta = true; // moov/udta/meta, else moov/meta
    bool meta_full_box = true;  // meta with version and flags
    uint64_t moov_free_bytes = 0;  // a `free` box of this payload at the end of moov
};

// One box as written: offset of its size field, its whole size and header.
struct Mp4bBox {
    std::string type;
    uint64_t offset;
    uint64_t size;
    int header_bytes;
};

struct Mp4bResult {
    std::vector<Mp4bBox> boxes;     // in file order
    std::vector<uint64_t> au_offsets;  // each access unit's file offset
    uint64_t moov_offset = 0;
};

// The file's bytes; out (null allowed) gets the boxes and unit offsets.
std::vector<uint8_t> mp4b_build(const Mp4bSpec &s, Mp4bResult *out = nullptr);

// An AudioSpecificConfig: object type (31 and above escaped), rate index
// (15: explicit_rate in 24 bits follows), channel configuration, and the
// frame-length flag for the types that carry it.
std::vector<uint8_t> mp4b_asc(int aot, int rate_index, int channel_config, bool frame960 = false,
                              uint32_t explicit_rate = 0);

// The first box of a type in a result's list; null when absent.
const Mp4bBox *mp4b_box(const Mp4bResult &r, const std::string &type);
