// imu_load for .lirvo clips: the recording's own IMU samples, one frame
// record per frame whose metadata loads (timed from the frame's sensor
// time, exposure and rolling-shutter skew), the header's texts and rates,
// and the lens profile blob that applies at the first frame.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu_load_internal.h"

namespace {

// Per-frame metadata items and header fields read here.
constexpr u16 ITEM_EXPOSURE_NS = 1;
constexpr u16 ITEM_ISO = 3;
constexpr u16 ITEM_RS_SKEW_NS = 12;
constexpr u16 ITEM_FOCUS_DIST = 13;  // diopters
constexpr u16 ITEM_FOCAL_LEN = 14;
constexpr u16 ITEM_APERTURE = 15;
constexpr u16 ITEM_MODES = 21;
constexpr u16 ITEM_PHYS_ID = 27;
constexpr u16 FIELD_CAMERA_ID = 4102;
constexpr u16 FIELD_INTRINSICS = 4133;
constexpr u16 FIELD_IMU = 4160;
constexpr u16 FIELD_GCSV_ORIENTATION = 4161;
constexpr u16 BLOB_LENS_PROFILE = 4;

const char ANDROID_CENTER_NOTE[] = "principal point from Android is implausible";

i64 item_i64(const LirvoMeta *m, u16 key)
{
    const LirvoMetaEntry *e = lirvo_meta_find(m, key);
    return e && e->length >= 8 ? (i64)vx_le64(e->value) : 0;
}

i32 item_i32(const LirvoMeta *m, u16 key)
{
    const LirvoMetaEntry *e = lirvo_meta_find(m, key);
    return e && e->length >= 4 ? (i32)vx_le32(e->value) : 0;
}

float item_float(const LirvoMeta *m, u16 key)
{
    const LirvoMetaEntry *e = lirvo_meta_find(m, key);
    if (!e || e->length < 4)
        return 0;
    float v;
    memcpy(&v, e->value, 4);
    return std::isfinite(v) ? v : 0.0f;
}

// The samples of every IMU gyro chunk, sensor time ns / 1000 truncated. A
// time beyond the range in which every microsecond is exact is dropped. 0,
// or -1 when memory runs out.
int gather_samples(ImuData *imu, LirvoReader *r)
{
    i64 n = 0;
    LirvoImuSample *in = lirvo_imu_samples(r, &n);
    if (!in) {
        imu_warn(imu, "в записи .lirvo нет гиро (VXPG вида 1)");
        return 0;
    }
    int rc = 0;
    for (i64 i = 0; i < n && rc == 0; i++) {
        const i64 t = (i64)(in[i].time_ns / 1000);
        if ((double)t > IMU_TIME_LIMIT_US)
            continue;
        ImuSample s;
        s.t_us = t;
        memcpy(s.gyro, in[i].gyro, sizeof s.gyro);
        memcpy(s.accel, in[i].accel, sizeof s.accel);
        rc = imu_sample_append(imu, &s);
    }
    free(in);
    return rc;
}

// The ratio of recorded rows to the sensor's rows: the header's recorded
// row count (the first whole frame's height when it gives 0) over its
// sensor height, when positive and smaller; else 1.
double row_ratio(const ClipContext *clip, const LirvoReader *r)
{
    double a = r->header.v112[3];
    const double b = r->header.sensor_h;
    if (a == 0 && clip->first_dng_ok)
        a = clip->first_dng.height;
    return a > 0 && a < b ? a / b : 1.0;
}

// What only the first frame with metadata gives: the stabilisation mode,
// the readout when not yet set, and the camera module it names.
const LirvoModule *first_frame_items(ImuData *imu, LirvoReader *r, const LirvoMeta *m, double readout_us)
{
    const LirvoMetaEntry *modes = lirvo_meta_find(m, ITEM_MODES);
    strcpy(imu->ois, modes && modes->length >= 7 && modes->value[6] == 1 ? "on" : "off");
    if (!(imu->readout_us > 0))
        imu->readout_us = readout_us;
    const LirvoMetaEntry *phys = lirvo_meta_find(m, ITEM_PHYS_ID);
    return phys ? lirvo_module_find(r, (const char *)phys->value, phys->length) : nullptr;
}

// One record per clip frame whose metadata loads. *module gets the camera
// module the first one names. 0, or -1 when memory runs out.
int gather_frames(ImuData *imu, ImuGather *g, const ClipContext *clip, double ratio, const LirvoModule **module)
{
    LirvoReader *r = clip->lirvo;
    LirvoMeta meta = {};
    int rc = 0;
    for (int i = 0; i < clip->frame_count && rc == 0; i++) {
        const int rec = clip->frames[i].record;
        if (rec < 0 || rec >= r->n_frames || lirvo_meta_load(r, r->frames[rec].key, &meta) <= 0)
            continue;
        const double e = (double)item_i64(&meta, ITEM_EXPOSURE_NS) / 1000.0;
        const double s = (double)item_i64(&meta, ITEM_RS_SKEW_NS) / 1000.0;
        ImuSourceFrame f = {};
        f.first_row_us = (double)clip->frames[i].sensor_ts / 1000.0 + e + (s - ratio * s) / 2;
        f.last_row_us = f.first_row_us + ratio * s;
        f.exposure_us = e;
        f.iso = item_i32(&meta, ITEM_ISO);
        f.focal_mm = item_float(&meta, ITEM_FOCAL_LEN);
        f.f_number = item_float(&meta, ITEM_APERTURE);
        const float diopters = item_float(&meta, ITEM_FOCUS_DIST);
        f.focus_mm = diopters > 0 ? imu_float(1000.0 / diopters) : 0.0f;
        if (g->n_frames == 0)
            *module = first_frame_items(imu, r, &meta, ratio * s);
        rc = imu_gather_append_frame(g, &f);
    }
    lirvo_meta_free(&meta);
    return rc;
}

void header_texts(ImuData *imu, const ClipContext *clip, const LirvoReader *r)
{
    if (clip->first_dng_ok) {
        imu_field_from_bytes(imu->camera_brand, sizeof imu->camera_brand, clip->first_dng.make,
                             strnlen(clip->first_dng.make, sizeof clip->first_dng.make), sizeof imu->camera_brand - 1);
        memcpy(imu->lens_brand, imu->camera_brand, sizeof imu->lens_brand);
        imu_field_from_bytes(imu->camera_model, sizeof imu->camera_model, clip->first_dng.model,
                             strnlen(clip->first_dng.model, sizeof clip->first_dng.model), sizeof imu->camera_model - 1);
    }
    u32 n = 0;
    const u8 *v = lirvo_header_field(r, FIELD_GCSV_ORIENTATION, &n);
    imu_field_from_bytes(imu->orientation, sizeof imu->orientation, v, v ? n : 0, 7);
    v = lirvo_header_field(r, FIELD_CAMERA_ID, &n);
    imu_field_from_bytes(imu->camera_id, sizeof imu->camera_id, v, v ? n : 0, 15);
    imu->ts_source = r->header.b106;
    const LirvoHeaderFields &h = r->header;
    if (r->header_present && h.capture_num != 0 && h.capture_den != 0)
        imu->record_fps = (double)h.capture_num / (double)h.capture_den;
    else
        imu->record_fps = clip->capture_fps;
    imu->sensor_fps = imu->record_fps;
    imu->src_file_fps = clip->fps;
    v = lirvo_header_field(r, FIELD_IMU, &n);
    if (v && n >= 4) {
        float rate;
        memcpy(&rate, v, 4);
        if (rate > 0 && rate < 100000)
            imu->imu_rate = (int32_t)std::lround(rate);
    }
}

// The lens profile blob that applies at the first frame. A readout known
// before wins over the profile's.
void lens_blob(ImuData *imu, const ClipContext *clip, LirvoReader *r, const LirvoModule *module)
{
    int id = 0;
    if (clip->frame_count <= 0 || !lirvo_blob_latest(r, BLOB_LENS_PROFILE, clip->frames[0].sensor_ts, &id))
        return;
    u32 n = 0;
    const u8 *blob = lirvo_blob_get(r, BLOB_LENS_PROFILE, (u32)id, &n);
    if (!blob)
        return;
    // The blob lies in the reader's read window: everything wanted from it
    // is taken before the next read.
    const int centre = memmem(blob, n, ANDROID_CENTER_NOTE, sizeof ANDROID_CENTER_NOTE - 1) != nullptr;
    const double readout = imu->readout_us;
    if (lens_profile_parse(imu, (const char *)blob, (int)n) < 0)
        return;
    if (readout > 0)
        imu->readout_us = readout;
    strcpy(imu->lens_from, "vxpb");
    int len = 0;
    const int android = lirvo_field_find(r, module, FIELD_INTRINSICS, &len) && len >= 8;
    strcpy(imu->intrinsics_source, centre ? "android_center_substituted" : android ? "android" : "derived");
}

}  // namespace

int imu_load_lirvo(ImuData *imu, ImuGather *g, const ClipContext *clip)
{
    LirvoReader *r = clip->lirvo;
    if (!r)
        return 0;
    if (gather_samples(imu, r) < 0)
        return -1;
    const double ratio = row_ratio(clip, r);
    g->crop_ratio = ratio < 1 ? 1.0 / ratio : 0;
    const LirvoModule *module = nullptr;
    if (gather_frames(imu, g, clip, ratio, &module) < 0)
        return -1;
    header_texts(imu, clip, r);
    lens_blob(imu, clip, r, module);
    if (g->n_frames == 0 || imu->sample_count == 0)
        imu_warn(imu, ".lirvo: кадров с метаданными %d, сэмплов %d", g->n_frames, imu->sample_count);
    else
        imu->src = IMU_SRC_VXPG;
    return 0;
}
