// Inside the stabilisation set-up: the set-up over an already loaded
// ImuData (the tests hand in made-up records), and the camera-path pieces.
#pragma once
#include "core/develop/imu/imu_data.h"
#include "core/develop/stab.h"

// The set-up after imu_load: the checks, the switches, the path, the frame
// times, orientations and corrections, the note. st is zeroed first; imu is
// only read. Results as stab_setup's.
int stab_setup_imu(StabState *st, const ImuData *imu, const Timeline *tl, const StabOptions *opt, char *err,
                   int errlen);

// The gyro axis mapping parsed from a three-letter text: gyro index and sign
// of each letter. 0, or -1 when the text is not three of X, Y, Z in either
// case.
struct StabAxes {
    int index[3];
    double sign[3];
};
int stab_parse_axes(const char *text, StabAxes *out);

// Integrates n samples into orientations (st->sample_orient and
// st->sample_time_us, allocated by the caller) from (1, 0, 0, 0).
void stab_integrate(StabState *st, const ImuSample *samples, int n, const StabAxes *axes);

// The orientation at time t from the sample orientations, interpolated
// between the two samples around it and clamped to the first and the last.
// *step carries the sample step found between calls (start with 0).
void stab_orientation_at(const StabState *st, double t, int *step, double out[4]);

// A number read from an environment switch with the C conversion in the C
// locale: the longest leading number, 0 when there is none or it is not
// finite. *set tells whether the switch exists.
double stab_switch(const char *name, int *set);
