// movwrite's H.264/HEVC input: access units cut from the stream by the
// sidecar and passed through the packet rewriter (the SPS says the track's
// colour, HDR metadata goes in front of the pictures), parameter sets captured
// from the first one, every unit turned into a sample of length-prefixed NAL
// units without parameter sets.
#include "tools/movwrite/movwrite_annexb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_h264.h"
#include "encoders/paramsets/ps_hevc.h"

namespace
{

// The displayed picture size from the SPS: the coded size less the cropping
// (H.264) or the conformance window (HEVC), in luma samples.
bool picture_size(AnnexbInput *in)
{
    const ParameterSets &ps = in->sets;
    // The NAL header takes two bytes in HEVC and one in H.264. It is skipped because the parsers
    // start at the payload, and an SPS with nothing behind its header is refused.
    int head = in->hevc ? 2 : 1;
    if (ps.sps_length <= head)
        return false;
    size_t n = 0;
    // Emulation prevention bytes have to go before parsing, or the bit fields behind them would be
    // read shifted. The buffer belongs to this function and is freed whether or not the parse
    // succeeds.
    uint8_t *rbsp = annexb_unescape_rbsp(ps.sps + head, (size_t)ps.sps_length - head, &n);
    if (!rbsp)
        return false;
    bool ok = false;
    if (in->hevc) {
        HevcSps *s = (HevcSps *)malloc(sizeof *s);
        if (s && ps_hevc_sps_parse(rbsp, (uint32_t)n, s) == 0) {
            // Window offsets count chroma samples, so 4:2:0 doubles them both ways and 4:2:2 only
            // across. A 4:2:0 picture coded 1088 high with a bottom offset of 4 gives 1088 - 2 * 4
            // = 1080.
            uint32_t sub_w = s->chroma_format_idc == 1 || s->chroma_format_idc == 2 ? 2 : 1;
            uint32_t sub_h = s->chroma_format_idc == 1 ? 2 : 1;
            in->width = s->pic_width_in_luma_samples;
            in->height = s->pic_height_in_luma_samples;
            if (s->conformance_window_flag) {
                in->width -= sub_w * (s->conf_win_left_offset + s->conf_win_right_offset);
                in->height -= sub_h * (s->conf_win_top_offset + s->conf_win_bottom_offset);
            }
            ok = true;
        }
        free(s);
    } else {
        H264Sps *s = (H264Sps *)malloc(sizeof *s);
        if (s && ps_h264_sps_parse(rbsp, (uint32_t)n, s) == 0) {
            // Profiles that carry no chroma syntax are 4:2:0, hence the 1.
            uint32_t chroma = s->chroma_syntax_present ? (uint32_t)s->chroma_format_idc : 1;
            uint32_t unit_x = chroma == 0 || s->separate_colour_plane_flag ? 1 : chroma == 3 ? 1 : 2;
            // With frame_mbs_only_flag 0 a map unit covers two macroblock rows, so height and crop
            // unit both double: 34 units give 34 * 16 * 2 = 1088 lines, and a 4:2:0 bottom crop of
            // 2 removes 4 * 2, leaving 1080.
            uint32_t unit_y = (chroma == 1 ? 2 : 1) * (2 - s->frame_mbs_only_flag);
            if (chroma == 0 || s->separate_colour_plane_flag)
                unit_y = 2 - s->frame_mbs_only_flag;
            in->width = (s->pic_width_in_mbs_minus1 + 1) * 16;
            in->height = (s->pic_height_in_map_units_minus1 + 1) * 16 * (2 - s->frame_mbs_only_flag);
            if (s->frame_cropping_flag) {
                in->width -= unit_x * (s->frame_crop_left_offset + s->frame_crop_right_offset);
                in->height -= unit_y * (s->frame_crop_top_offset + s->frame_crop_bottom_offset);
            }
            ok = true;
        }
        free(s);
    }
    free(rbsp);
    return ok;
}

} // namespace

bool movwrite_read_file(const char *path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    // A zero from fread means end of file or an error, and ferror tells them apart. Bytes read
    // before an error stay in *out.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Expects a fresh *in: results are appended, and an empty sizes list is what marks the first unit.
// After a failure *in may hold partial samples and captured parameter sets, which
// movwrite_free_annexb releases.
bool movwrite_read_annexb(const char *path, int hevc, const StreamColour *colour, AnnexbInput *in,
                          std::string *err)
{
    in->hevc = hevc;
    std::vector<uint8_t> stream, side;
    if (!movwrite_read_file(path, &stream) ||
        !movwrite_read_file((std::string(path) + ".txt").c_str(), &side)) {
        *err = std::string("cannot read ") + path + " and its sidecar";
        return false;
    }
    AnnexbRewriter *rw = annexb_rewriter_create(hevc, colour);
    if (!rw) {
        *err = "out of memory";
        return false;
    }
    std::string text(side.begin(), side.end());
    uint64_t at = 0;
    uint8_t *buf = nullptr;
    uint64_t cap = 0;
    size_t line_start = 0;
    bool ok = true;
    while (ok && line_start < text.size()) {
        size_t end = text.find('\n', line_start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(line_start, end - line_start);
        line_start = end + 1;
        if (line.empty())
            continue;
        unsigned long long bytes = 0;
        long long pts = 0, dts = 0;
        int key = 0;
        // Comparing with the bytes left, not adding to `at`, keeps a huge count from wrapping.
        // With 100 bytes in the stream and `at` at 60, a count of 41 is refused. All four fields
        // must be present, though dts is not kept.
        if (sscanf(line.c_str(), "%llu %lld %lld %d", &bytes, &pts, &dts, &key) != 4 ||
            bytes > stream.size() - at) {
            *err = "bad sidecar line: " + line;
            ok = false;
            break;
        }
        const uint8_t *unit = nullptr;
        uint64_t unit_bytes = 0;
        if (annexb_rewrite_packet(rw, stream.data() + at, bytes, &unit, &unit_bytes) != 0) {
            *err = std::string("rewrite: ") + annexb_rewriter_message(rw);
            ok = false;
            break;
        }
        // Advances by the sidecar's count, not unit_bytes, since rewriting can change the length.
        at += bytes;
        // Captured from the rewritten unit, so the stored SPS already carries the track's colour.
        if (in->sizes.empty() && annexb_capture_parameter_sets(hevc, unit, unit_bytes, &in->sets) != 0) {
            *err = "the first access unit has no parameter sets";
            ok = false;
            break;
        }
        uint64_t n = 0;
        // buf and cap persist between rounds so the buffer can be reused; each sample is therefore
        // copied out before the next conversion.
        if (annexb_to_length_prefixed(hevc, unit, unit_bytes, &in->sets, &buf, &cap, &n) != 0) {
            *err = "an access unit cannot be made a sample: " + line;
            ok = false;
            break;
        }
        in->samples.insert(in->samples.end(), buf, buf + n);
        // sizes, pts and keys grow together, so one index serves all three, and a sample starts at
        // the sum of the sizes before it.
        in->sizes.push_back(n);
        in->pts.push_back(pts);
        in->keys.push_back(key);
    }
    // Failures inside the loop break instead of returning so that both of these releases are
    // reached.
    free(buf);
    annexb_rewriter_free(rw);
    if (ok && in->sizes.empty()) {
        *err = "no access units";
        ok = false;
    }
    if (ok && !picture_size(in)) {
        *err = "the SPS cannot be read";
        ok = false;
    }
    return ok;
}

void movwrite_free_annexb(AnnexbInput *in)
{
    // The vectors release their own memory; only the parameter sets need this call.
    annexb_clear_parameter_sets(&in->sets);
}
