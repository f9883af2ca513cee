// Lens profiles: the camera matrix and distortion of a calibration, its
// frame size, the readout time and the principal-point note.
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"

namespace {

constexpr size_t NOTE_BYTES = 256;

// Element (row, col) of a matrix given as an array of row arrays, 0 when
// missing.
double matrix_at(const JsonParser *p, int m, int row, int col)
{
    return imu_json_number_or0(p, json_at(p, json_at(p, m, row), col));
}

void read_profile(ImuData *imu, const JsonParser *p)
{
    const int fisheye = json_find(p, 0, "fisheye_params");
    const int m = json_find(p, fisheye, "camera_matrix");
    const double fx = matrix_at(p, m, 0, 0), cx = matrix_at(p, m, 0, 2);
    const double fy = matrix_at(p, m, 1, 1), cy = matrix_at(p, m, 1, 2);
    if (fx > 0 && fy > 0) {
        imu->fx = fx;
        imu->fy = fy;
        imu->cx = cx;
        imu->cy = cy;
        imu->lens_ok = 1;
        vx_snprintf_c(imu->lens_from, sizeof imu->lens_from, "lensprofile");
        // By position, k1, k2, p1, p2, k3; profiles of fisheye calibrations
        // hold four numbers, which land in k1, k2, p1, p2.
        const int c = json_find(p, fisheye, "distortion_coeffs");
        imu->dist = 0;
        for (int i = 0; i < 5; i++) {
            imu->k[i] = imu_json_number_or0(p, json_at(p, c, i));
            if (imu->k[i] != 0)
                imu->dist = 1;
        }
    }
    const int calib = json_find(p, 0, "calib_dimension");
    if (calib >= 0 && p->tokens[calib].kind == JSON_OBJECT) {
        imu->lens_w = imu_json_int32(p, json_find(p, calib, "w"));
        imu->lens_h = imu_json_int32(p, json_find(p, calib, "h"));
    }
    double ms = 0;
    if (imu_json_number(p, json_find(p, 0, "frame_readout_time"), &ms) && ms > 0)
        imu->readout_us = ms * 1000;
    char note[NOTE_BYTES];
    if (imu_json_text(p, json_find(p, 0, "note"), note, sizeof note) && !imu->pp_note[0]) {
        const char *semi = strchr(note, ';');
        if (semi) {
            // The text from the second character after the semicolon: the
            // first is taken to be the space that follows it.
            const size_t at = (size_t)(semi - note) + 2;
            const size_t n = strlen(note);
            vx_snprintf_c(imu->pp_note, sizeof imu->pp_note, "%s", at < n ? note + at : "");
        }
    }
}

}  // namespace

int lens_profile_parse(ImuData *imu, const char *text, int length)
{
    JsonParser p = {};
    const int root = length >= 0 && text ? json_parse_text(&p, text, (size_t)length) : -1;
    const bool ok = root == 0 && p.tokens[0].kind == JSON_OBJECT;
    if (ok)
        read_profile(imu, &p);
    else
        imu_warn(imu, "lensprofile.json не разобран");
    json_parser_free(&p);
    return ok ? 0 : -1;
}
