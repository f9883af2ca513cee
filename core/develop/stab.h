// Gyro stabilisation of one clip: the camera's rotation path integrated from
// the clip's gyro, every frame's time and orientation on the gyro clock, and
// each frame's correction towards the path smoothed over time. StabState
// lives in the caller's storage and owns its arrays until stab_free; it
// keeps no pointer into the clip, so the clip and its timeline may be freed
// right after stab_setup. One thread at a time: the caller sets it up, the
// developer's thread then reads it; it must not be freed or set up again
// while frames are being developed.
#pragma once
#include <cstdint>

#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/develop/dev_params.h"

// The caller's choices; a zeroed record gives the defaults.
struct StabOptions {
    double smooth_sec;     // smoothing width in seconds; not above 0: 0.5
    double zoom;           // below 1: 1.1
    double zoom_max;       // below 1: 1.25; never below zoom
    int32_t dynamic_zoom;  // 1: the zoom follows each frame's need
    int32_t full_ois;      // 1: correct every axis even when the clip's optical stabilisation was on
};

// Quaternions are (w, x, y, z), Hamilton product.
struct StabState {
    int32_t frames;              // timeline frame count
    double (*corrections)[4];    // heap: per frame, the rotation from its orientation to the smoothed one
    double fx, fy, cx, cy;       // intrinsics in pixels of lens_w x lens_h
    int32_t lens_w, lens_h;
    double zoom;
    double smooth_sec;
    char axes[8];                // the clip's IMU orientation text
    uint32_t roll_only;          // 1: only roll is corrected (optical stabilisation was on)
    double frame_step_us;        // median positive step between frame times
    double (*frame_orient)[4];   // heap: per frame, the camera's orientation
    double *frame_time_us;       // heap: per frame, its time on the gyro clock
    double *frame_readout_us;    // heap: per frame, the readout of its recorded rows
    double *sample_time_us;      // heap: per gyro sample
    double (*sample_orient)[4];  // heap: per gyro sample, the integrated orientation
    int32_t samples;
    double rs_factor;            // rolling-shutter factor; 0 = off
    uint32_t adaptive;           // adaptive smoothing allowed
    double smooth_min;           // the solver's: smallest effective smoothing in seconds
    double *strength;            // heap, the solver's: per-frame correction strength 0..1
    double *frame_zoom;          // heap, the solver's: per-frame zoom
    double zoom_max;
    double zoom_used;            // the solver's: largest zoom applied
    uint32_t dynamic_zoom;
    int32_t capped_frames;       // the solver's: fixed zoom, frames zoom_max does not cover
    double geometry_key[8];      // the solver's: the geometry it solved for
    int32_t limited_frames;      // the solver's: frames whose strength is below 1
    double max_deg, mean_deg;    // largest and mean correction angle at full smoothing
    char note[256];              // one-line summary
};

// Loads the clip's gyro and lens (imu_load without flags), integrates the
// camera path, times every frame and computes its correction. Zeroes st
// first. 0, or -1 with the message in err (at most errlen bytes); after a
// failure st may hold arrays: stab_free it all the same. Reads the
// VXCONV_STAB_* switches of the environment once. Reads through the clip's
// own reader: the clip must not be used from another thread meanwhile.
int stab_setup(StabState *st, const ClipContext *clip, const Timeline *tl, const StabOptions *opt, char *err,
               int errlen);

// Frees every array and zeroes the record; null or a zeroed record is fine,
// so is a second call.
void stab_free(StabState *st);

// Frame `frame`'s correction for a Gaussian smoothing of width sigma_us over
// the frame orientations (frames within 3 sigma): into out. A frame outside
// the state, or a width that is not a positive number, gives the identity.
void stab_smooth_frame(const StabState *st, int frame, double sigma_us, double out[4]);

// The sixteen row-band homographies of frame `frame` (row-major, band 0 at
// the top; each maps an output pixel on the active-area grid to the picture
// before stabilisation, ahead of the lens warp when that is on) for the
// developer's parameters and the first frame's active size. The whole clip
// is solved first (zoom, smoothing, strengths) when the state has no
// solution yet or one for another geometry. 0, or -1 with sixteen identity
// matrices in h: a frame outside 0..frames-1, a state without corrections,
// no parameters, an active size below 1, memory running out while solving,
// or a matrix that is not finite. Called on the developing thread; no
// locking.
int stab_frame_warp(StabState *st, int frame, const DevParams *params, int active_width, int active_height,
                    float h[16][9]);

// stab_solve's result when the clip was solved but frame 0's matrices are
// not finite: the camera matrix of the lens profile (or the lens warp) is
// unusable at this geometry, which no retry mends.
constexpr int STAB_ERR_NOT_FINITE = -2;

// Solves the clip for this geometry ahead of the first frame (through
// stab_frame_warp of frame 0): 0; -1 when the state has no frames, for the
// arguments stab_frame_warp refuses or when memory runs out while solving;
// STAB_ERR_NOT_FINITE when frame 0's matrices are not finite.
int stab_solve(StabState *st, const DevParams *params, int active_width, int active_height);

// A developer's frame callback with the state as its user pointer: forwards
// to stab_frame_warp, the index read as an int (an index above INT_MAX
// reads as negative and gets -1 with identities).
int stab_frame_callback(void *user, uint32_t frame_index, const DevParams *params, int32_t active_width,
                        int32_t active_height, float h[16][9]);
